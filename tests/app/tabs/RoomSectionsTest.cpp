// The props and room-visitor sections over the real Pipeline: tiles that place props, the placed list
// and its count, the selected prop's sliders with the mirror's sign, the groups, and the visitor's
// tiles and controls.
#include "app/tabs/RoomSections.h"
#include "app/tabs/FigureTile.h"
#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Recording.h"
#include "pipeline/RoomExtras.h"
#include "platform/Defaults.h"
#include "tests/support/Fits.h"
#include "tests/support/QtApp.h"
#include "tests/support/QuietPipeline.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

namespace app::tabs {
namespace {

using namespace testing_fits;

using facetta::Thing;
using pipeline::Param;

// Exercises the props and visitor sections by clicking their tiles and moving their sliders, then
// reads the outcome from the Pipeline's filters, and also changes filters directly to see the
// widgets follow. Both sections share one model and the same undo hooks. Pictures load in the
// background and replaced widgets are deleted later, so tests call settle() after a click that
// adds, removes or selects something and then fetch rows and sliders again.
class RoomSections : public ::testing::Test {
protected:
    void SetUp() override
    {
        quillora::test::widgetsApp();
        model = std::make_unique<pipeline::Pipeline>(quillora::test::quietOptions(store, dir.path));
        pipeline::Recording::Services services;
        // Keeps the recording folder inside the test's temporary directory.
        services.folder = dir.path / "movies";
        model->recording().setServices(services);
        RoomSectionHooks hooks;
        // The hooks keep a reference into the model, so the model has to outlive both sections.
        auto& f = model->filters();
        hooks.undo.markUndo = [&f] { f.markUndo(); };
        hooks.undo.refreshUndoState = [&f] { f.refreshUndoState(); };
        props = std::make_unique<PropsSection>(*model, hooks);
        visitors = std::make_unique<VisitorsSection>(*model, hooks);
    }
    void settle()
    {
        model->roomExtras().waitForLoads();
        // No event loop runs here, so widgets waiting for deletion would linger; this deletes them
        // now. Pointers to rows or sliders taken before settle() may be dead afterwards.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    FigureTile* tile(const QString& title)
    {
        for (FigureTile* t : props->tiles())
            if (t->title() == title)
                return t;
        return nullptr;
    }
    // Takes the list as an argument so that it serves both sections; the result is null if no
    // slider has that title.
    FitSlider* slider(const std::vector<FitSlider*>& all, const QString& title)
    {
        for (FitSlider* s : all)
            if (s->title() == title)
                return s;
        return nullptr;
    }

    // The order matters because destruction runs backwards: sections first, then the model, the
    // store and finally the folder. That is why no TearDown is needed.
    quillora::test::TempDir dir;
    platform::Defaults store{dir.path / "settings.json"};
    std::unique_ptr<pipeline::Pipeline> model;
    std::unique_ptr<PropsSection> props;
    std::unique_ptr<VisitorsSection> visitors;
};

TEST_F(RoomSections, PropTilesPlaceCopiesThatTheListCountsAndSelects)
{
    ASSERT_TRUE(tile("Boxing elf"));
    EXPECT_TRUE(tile("Boxing elf")->hasPicture());
    EXPECT_EQ(tile("Dog")->toolTip(), "Add Dog to your room");
    ASSERT_TRUE(props->addYoursTile());
    EXPECT_TRUE(props->addYoursTile()->isEnabled());
    // The section is never shown on screen, so isVisible() would be false for every child;
    // isVisibleTo() asks whether the label would appear if the section did.
    EXPECT_FALSE(props->inYourRoom()->isVisibleTo(props.get()));
    EXPECT_TRUE(props->help()->text().startsWith("Little extras"));

    for (int i = 0; i < 3; ++i)
        tile("Boxing elf")->click();
    settle();
    EXPECT_EQ(props->inYourRoom()->text(), "In your room: 3");
    ASSERT_EQ(props->placedRows().size(), 3u);
    // Props are numbered from 0, so after three clicks the newest one, number 2, is selected.
    EXPECT_EQ(model->filters().selectedThing(), Thing::prop(2));
    EXPECT_TRUE(props->help()->text().startsWith("Click one to place it"));
    ASSERT_EQ(props->sliders().size(), 5u);

    // Clicking the selected row lets it go; the controls go with it.
    props->placedRows()[2]->click();
    settle();
    EXPECT_FALSE(model->filters().selectedThing());
    EXPECT_TRUE(props->sliders().empty());
    props->removeButtons()[0]->click();
    settle();
    EXPECT_EQ(props->inYourRoom()->text(), "In your room: 2");

    // Answers in place of a question to the user, and agrees only to 2. The list is therefore
    // emptied only if the section passes on the right count.
    props->confirmClear = [](int n) { return n == 2; };
    props->clearAllButton()->click();
    settle();
    EXPECT_TRUE(model->filters().props().empty());
}

TEST_F(RoomSections, SlidersFollowTheMirrorAndResetShowsAwayFromItsValue)
{
    tile("Plant")->click();
    settle();
    FitSlider* leftRight = slider(props->sliders(), "Left / right");
    FitSlider* upDown = slider(props->sliders(), "Up / down");
    FitSlider* walk = slider(props->sliders(), "Walk");
    ASSERT_TRUE(leftRight && upDown && walk);
    // Mirrored: the prop at x 0.4 stands at -0.4 on the slider.
    EXPECT_NEAR(leftRight->shown(), -0.4, 1e-9);
    EXPECT_TRUE(upDown->resetButton()->isHidden());  // a new prop stands at the reset height
    EXPECT_TRUE(walk->resetButton()->isHidden());
    // The widget counts in whole steps up to 1000, which stands for the right end of the range.
    // With the mirror on, 0.7 on the screen is stored as -0.7.
    leftRight->slider()->setValue(1000);  // all the way right: 0.7 on the screen
    EXPECT_NEAR(model->filters().props()[0].fit.x, -0.7, 1e-9);
    upDown->slider()->setValue(0);
    EXPECT_FALSE(upDown->resetButton()->isHidden());
    upDown->resetButton()->click();
    // The reset writes the starting height itself, so the comparison can be exact.
    EXPECT_EQ(model->filters().props()[0].fit.y, 0.2);
    EXPECT_TRUE(model->filters().canUndo());
}

TEST_F(RoomSections, TiltAndWalkWriteThePropAndADragIsOneUndoStep)
{
    tile("Plant")->click();
    settle();
    FitSlider* tilt = slider(props->sliders(), "Tilt");
    FitSlider* walk = slider(props->sliders(), "Walk");
    ASSERT_TRUE(tilt && walk);
    const double before = model->filters().props()[0].fit.tilt;
    // One drag, several steps: mirrored, a turn to the right on the screen is stored turned the other way.
    tilt->slider()->setSliderDown(true);
    tilt->slider()->setValue(750);
    tilt->slider()->setValue(1000);
    tilt->slider()->setSliderDown(false);
    EXPECT_NEAR(model->filters().props()[0].fit.tilt, -45, 1e-9);
    EXPECT_NEAR(tilt->shown(), 45, 1e-9);
    model->filters().undo();
    ASSERT_EQ(model->filters().props().size(), 1u);
    EXPECT_NEAR(model->filters().props()[0].fit.tilt, before, 1e-9);
    model->filters().redo();
    EXPECT_NEAR(model->filters().props()[0].fit.tilt, -45, 1e-9);
    // Only the display changes: the stored tilt stays -45, and without the mirror the slider shows
    // it with its own sign.
    model->filters().set(Param::mirrorPreview, false);
    EXPECT_NEAR(slider(props->sliders(), "Tilt")->shown(), -45, 1e-9);

    // Step 500 of 1000 is stored as 0.5.
    walk->slider()->setValue(500);
    EXPECT_EQ(model->filters().props()[0].walk, std::optional<double>(0.5));
    EXPECT_NEAR(slider(props->sliders(), "Walk")->shown(), 0.5, 1e-9);
}

TEST_F(RoomSections, TheSeasonalGroupWithNothingInItSaysSo)
{
    model->filters().set(Param::propGroup, std::string("Seasonal"));
    ASSERT_TRUE(props->emptyGroupText());
    EXPECT_EQ(props->emptyGroupText()->text(), "No seasonal props right now.");
    // The tile for adding one's own prop is missing from the seasonal group and returns with the
    // general one.
    EXPECT_FALSE(props->addYoursTile());
    EXPECT_TRUE(props->tiles().empty());
    model->filters().set(Param::propGroup, std::string("General"));
    EXPECT_TRUE(props->addYoursTile());
}

TEST_F(RoomSections, AVisitorTileBringsUpItsControlsAndNobodyTakesThemAway)
{
    const auto tiles = visitors->tiles();
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0]->title(), "Nobody");
    // An outline of 2 marks the chosen tile and 0 one that is not chosen.
    EXPECT_EQ(tiles[0]->outline(), 2);
    EXPECT_EQ(tiles[1]->title(), "Elf");
    EXPECT_EQ(tiles[1]->toolTip(), "Elf visits your room");
    EXPECT_TRUE(visitors->controls()->isHidden());

    tiles[1]->click();
    settle();
    EXPECT_EQ(model->filters().visitor(), "elf");
    EXPECT_FALSE(visitors->controls()->isHidden());
    EXPECT_EQ(visitors->tiles()[1]->outline(), 2);
    EXPECT_EQ(visitors->tiles()[0]->outline(), 0);
    // Unmirrored, a tilt of 10 stands at -10; "How often" resets to 15.
    model->filters().set(Param::mirrorPreview, false);
    // The sign runs opposite to the props: there an unmirrored slider shows the stored tilt as it
    // is, here it shows it negated.
    setFitPart(model->filters(), {pipeline::PieceKind::visitor}, &pipeline::Fit::tilt, 10);
    EXPECT_NEAR(slider(visitors->sliders(), "Tilt")->shown(), -10, 1e-9);
    // Moves the value away from 15, since the reset button is hidden while a slider stands at its
    // reset value.
    model->filters().set(Param::visitorEvery, 60.0);
    FitSlider* often = slider(visitors->sliders(), "How often");
    EXPECT_FALSE(often->resetButton()->isHidden());
    often->resetButton()->click();
    EXPECT_EQ(model->filters().number(Param::visitorEvery), 15);
    visitors->ghost()->click();
    EXPECT_TRUE(model->filters().flag(Param::visitorGhost));

    visitors->tiles()[0]->click();
    settle();
    // Nobody is stored as the word "none", not as an empty string.
    EXPECT_EQ(model->filters().visitor(), "none");
    EXPECT_TRUE(visitors->controls()->isHidden());
}

}  // namespace
}  // namespace app::tabs
