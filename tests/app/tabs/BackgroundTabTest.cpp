// The Background tab over the real Pipeline: the grid's tiles and order, the selection frame, "You in
// the picture" with its sign rules and placements, a window's tile, the link dialog, remove, and the
// background switch over a link.
#include "app/tabs/BackgroundTab.h"
#include "app/tabs/BackgroundSwitch.h"
#include "app/tabs/FitSliderRow.h"
#include "pipeline/Backgrounds.h"
#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PresenterSlides.h"
#include "platform/Defaults.h"
#include "tests/support/Fits.h"
#include "tests/support/QtApp.h"
#include "tests/support/QuietPipeline.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>

namespace app {
namespace {

using namespace testing_fits;

namespace fs = std::filesystem;

// Drives a BackgroundTab built on a real Pipeline whose options come from a temporary directory
// and a settings store inside it. The tests work in both directions: they press tiles, sliders and
// buttons and read the model back, or change the model and read what the tab shows. A chooser that
// returns the fixture's own optional path takes the place of the file panel, so adding a picture
// needs no dialog. The tab holds on to the pipeline it is given, so the fixture builds the
// pipeline first and takes it down last.
class BackgroundTabFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before any widget is made, and make() below builds the
        // first one.
        quillora::test::widgetsApp();
        model = std::make_unique<pipeline::Pipeline>(quillora::test::quietOptions(store, dir.path));
        make();
    }
    void TearDown() override
    {
        // The tab was built on *model, so it goes first; in the other order its destructor would
        // run against a pipeline that is already gone.
        tab.reset();
        model.reset();
    }
    void make(BackgroundTab::Options o = {})
    {
        // The old tab is destroyed before its successor is built, so two tabs never follow the
        // same model at once.
        tab.reset();
        // A chooser passed in by the caller is kept. The default one reads chosen when it is
        // called, so a test can set the path long after SetUp().
        if (!o.chooseFile)
            o.chooseFile = [this](QWidget*) { return chosen; };
        tab = std::make_unique<BackgroundTab>(*model, std::move(o));
    }
    std::vector<std::string> ids() const
    {
        std::vector<std::string> out;
        for (auto* t : tab->tiles())
            out.push_back(t->id());
        return out;
    }
    // Saves a 32 by 18 PNG in one flat colour and returns its path. A failed save is reported by
    // EXPECT, which does not stop the test, so the path comes back either way.
    fs::path picture(const std::string& name, QColor colour)
    {
        QImage image(32, 18, QImage::Format_RGB32);
        image.fill(colour);
        const fs::path file = dir.path / name;
        EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
        return file;
    }
    pipeline::FilterState& filters() { return model->filters(); }

    // Declared before store because the store's path is built from dir.path. Members are destroyed
    // in reverse, so the directory also outlasts the store.
    quillora::test::TempDir dir;
    platform::Defaults store{dir.path / "settings.json"};
    std::unique_ptr<pipeline::Pipeline> model;
    std::unique_ptr<BackgroundTab> tab;
    // What the file panel answers; an empty value stands for a cancelled panel.
    std::optional<fs::path> chosen;
};

TEST_F(BackgroundTabFixture, TilesInOrderOnlyTheChosenFramedAndAddingChoosesTheNewOne)
{
    EXPECT_EQ(ids(), (std::vector<std::string>{"none", "blur", "add", "studio.grey", "studio.blue", "studio.pink"}));
    EXPECT_TRUE(tab->tile("none")->chosen());

    tab->tile("blur")->click();
    EXPECT_EQ(model->selectedBackground(), "blur");
    // Looks at every tile and not just "blur", so a frame left behind on "none" would fail too.
    for (auto* t : tab->tiles())
        EXPECT_EQ(t->chosen(), t->id() == "blur") << t->id();

    chosen = picture("red.png", Qt::red);
    tab->tile("add")->click();
    const std::string added = model->selectedBackground();
    EXPECT_TRUE(added.ends_with(".png"));
    // Six tiles to begin with plus the new picture make seven; the new one goes to the end, after
    // the studio colours.
    ASSERT_EQ(ids().size(), 7u);
    EXPECT_EQ(ids().back(), added);
    EXPECT_TRUE(tab->tile(added)->chosen());

    // A slide-only background has no tile here.
    model->slides().addSlideFiles({picture("slide.png", Qt::green)});
    EXPECT_EQ(ids().size(), 7u);
    // A cancelled panel adds nothing.
    chosen.reset();
    tab->addFileButton()->click();
    EXPECT_EQ(ids().size(), 7u);
}

TEST_F(BackgroundTabFixture, YouInThePictureFollowsTheBackgroundAndItsSignRules)
{
    // The tab is never shown here, so isVisible() would be false for everything in it; isHidden()
    // tells what the tab itself decided.
    EXPECT_TRUE(tab->subjectGroup()->isHidden());
    tab->tile("studio.blue")->click();
    EXPECT_FALSE(tab->subjectGroup()->isHidden());

    // Mirrored (the default): the Left / right slider shows the negated value and stores negated.
    setFitPart(filters(), {pipeline::PieceKind::you}, &pipeline::Fit::x, 0.3);
    // The value went straight into the filters, so the row is brought up to date by hand before
    // its slider is read.
    tab->subjectRow(1)->refresh();
    // The slider has whole-number positions, so a value read through it is only near the stored
    // one: 0.3 stored reads as about -0.3.
    EXPECT_NEAR(tab->subjectRow(1)->valueAt(tab->subjectRow(1)->slider()->value()), -0.3, 1e-3);
    tab->subjectRow(1)->slider()->setValue(tab->subjectRow(1)->positionOf(0.5));
    EXPECT_NEAR(filters().fit({pipeline::PieceKind::you}).x, -0.5, 1e-3);
    EXPECT_EQ(tab->placeButton(0)->text(), "Bottom right");
    EXPECT_EQ(tab->placeButton(1)->text(), "Bottom left");

    // No refresh() follows: the tab has to notice the changed parameter by itself and swap the
    // button's side.
    filters().set(pipeline::Param::mirrorPreview, false);
    EXPECT_EQ(tab->placeButton(0)->text(), "Bottom left");
    // This also needs the slider to have followed the switch. The stored -0.5 now shows as -0.5;
    // had the slider stayed where 0.5 lies, setValue() would change nothing, send no signal and
    // leave x at -0.5.
    tab->subjectRow(1)->slider()->setValue(tab->subjectRow(1)->positionOf(0.5));
    EXPECT_NEAR(filters().fit({pipeline::PieceKind::you}).x, 0.5, 1e-3);
    // Unmirrored tilt shows negated; its Reset stores 0.
    setFitPart(filters(), {pipeline::PieceKind::you}, &pipeline::Fit::tilt, 10);
    tab->subjectRow(3)->refresh();
    // Tilt has the opposite rule to Left / right: x is negated while mirrored, tilt while not, so
    // 10 stored reads as -10.
    EXPECT_NEAR(tab->subjectRow(3)->valueAt(tab->subjectRow(3)->slider()->value()), -10, 1e-2);
    EXPECT_FALSE(tab->subjectRow(3)->resetButton()->isHidden());
    tab->subjectRow(3)->resetButton()->click();
    EXPECT_EQ(filters().fit({pipeline::PieceKind::you}).tilt, 0);

    // Size 0.999 shows Reset; pressing it stores 1 and leaves one undo point.
    setFitPart(filters(), {pipeline::PieceKind::you}, &pipeline::Fit::size, 0.999);
    tab->subjectRow(0)->refresh();
    EXPECT_FALSE(tab->subjectRow(0)->resetButton()->isHidden());
    tab->subjectRow(0)->resetButton()->click();
    EXPECT_EQ(filters().fit({pipeline::PieceKind::you}).size, 1.0);
    // The button hides itself once the value is back at 1, with no refresh() in between.
    EXPECT_TRUE(tab->subjectRow(0)->resetButton()->isHidden());
    EXPECT_TRUE(filters().canUndo());

    // "Bottom left" unmirrored: size 0.45, x -0.245, y 0, the tilt kept; "Full size" puts all back.
    setFitPart(filters(), {pipeline::PieceKind::you}, &pipeline::Fit::tilt, 5);
    tab->placeButton(0)->click();
    EXPECT_EQ(filters().fit({pipeline::PieceKind::you}).size, 0.45);
    EXPECT_NEAR(filters().fit({pipeline::PieceKind::you}).x, -0.245, 1e-12);
    EXPECT_EQ(filters().fit({pipeline::PieceKind::you}).y, 0);
    EXPECT_EQ(filters().fit({pipeline::PieceKind::you}).tilt, 5);
    tab->placeButton(2)->click();
    EXPECT_EQ(filters().fit({pipeline::PieceKind::you}).size, 1);
    EXPECT_EQ(filters().fit({pipeline::PieceKind::you}).x, 0);
    EXPECT_EQ(filters().fit({pipeline::PieceKind::you}).tilt, 0);

    tab->tile("none")->click();
    EXPECT_TRUE(tab->subjectGroup()->isHidden());
}

TEST_F(BackgroundTabFixture, AWindowTileHasItsBadgeHelpAndCropBeforeRemove)
{
    const fs::path file = model->backgroundsDir() / "W.window";
    ASSERT_TRUE(presenter::writeWindowFile(file, {"org.example.Editor", "Editor", "notes", std::nullopt, 7, {}}));
    // The file was written straight into the folder, so the folder is read again before the tile
    // is looked up.
    model->slides().reloadBackgrounds();
    ASSERT_NE(tab->showWindowButton(), nullptr);
    BackgroundTile* tile = tab->tile("W.window");
    ASSERT_TRUE(tile);
    // The tooltip is put together from the file's second and third fields, "Editor" and "notes".
    EXPECT_EQ(tile->toolTip(), "Editor: notes: shown live");
    const auto actions = tab->tileActions(tile);
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0]->text(), "Crop\u2026");
    EXPECT_EQ(actions[1]->text(), "Remove");
    // A picture has Remove only.
    model->slides().addBackground(picture("red.png", Qt::red));
    // Adding the picture also chose it, so the selection gives the id of its tile.
    EXPECT_EQ(tab->tileActions(tab->tile(model->selectedBackground())).size(), 1u);
}

TEST_F(BackgroundTabFixture, RemovingTheChosenBackgroundChoosesNoneAndTakesItsTileAway)
{
    model->slides().addBackground(picture("red.png", Qt::red));
    const std::string id = model->selectedBackground();
    const auto actions = tab->tileActions(tab->tile(id));
    ASSERT_EQ(actions.size(), 1u);
    actions[0]->trigger();
    // Lets anything the removal queued run before the tab is checked.
    QApplication::processEvents();
    EXPECT_EQ(model->selectedBackground(), "none");
    EXPECT_FALSE(tab->tile(id));
    // The id is also the file's name in the backgrounds folder, so this shows the file itself was
    // deleted.
    EXPECT_FALSE(fs::exists(model->backgroundsDir() / id));
}

TEST_F(BackgroundTabFixture, TheLinkDialogTakesAVideoLinkFromTheClipboard)
{
    QApplication::clipboard()->setText(QStringLiteral("https://youtu.be/dQw4w9WgXcQ"));
    // The clipboard is read while the dialog is being built, so the text has to be set first.
    VideoLinkDialog filled;
    EXPECT_EQ(filled.field()->text(), "https://youtu.be/dQw4w9WgXcQ");
    QApplication::clipboard()->setText(QStringLiteral("just words"));
    VideoLinkDialog empty;
    EXPECT_TRUE(empty.field()->text().isEmpty());
    EXPECT_EQ(empty.field()->placeholderText(), "https://www.youtube.com/watch?v=\u2026");

    // Pasting a video link into the tab saves it; its tile shows the link symbol until its first picture.
    QApplication::clipboard()->setText(QStringLiteral("https://youtu.be/dQw4w9WgXcQ"));
    tab->paste();
    const std::string id = model->selectedBackground();
    EXPECT_TRUE(id.ends_with(".link")) << id;
    EXPECT_TRUE(tab->tile(id));
}

TEST_F(BackgroundTabFixture, TheBackgroundSwitchTurnsALinkOffAndBackOnWithItsPlayer)
{
    // The mini window's and the tray's switch: off is "none", on the last background, live again.
    struct Idle : pipeline::LiveBackground {
        explicit Idle(int& stops)
            : stops(stops)
        {
        }
        void stop() override { ++stops; }
        int& stops;
    };
    int started = 0, stopped = 0;
    model->backgroundState().setWebPlayer([&](const presenter::WebSite&, std::shared_ptr<pipeline::BackgroundFeed>) {
        ++started;
        return std::unique_ptr<pipeline::LiveBackground>(new Idle(stopped));
    });
    model->backgroundState().addVideoLink("https://youtu.be/dQw4w9WgXcQ");
    const std::string link = model->selectedBackground();
    ASSERT_EQ(started, 1);
    BackgroundSwitch sw(*model, store);
    EXPECT_TRUE(sw.isOn());
    // Off makes "none" the selection, so the link's id must be kept elsewhere for the second click
    // to bring it back.
    QTest::mouseClick(sw.pill(), Qt::LeftButton);
    EXPECT_EQ(model->selectedBackground(), "none");
    EXPECT_EQ(stopped, 1);
    EXPECT_TRUE(tab->tile("none")->chosen());
    QTest::mouseClick(sw.pill(), Qt::LeftButton);
    EXPECT_EQ(model->selectedBackground(), link);
    // Turning it on again makes a new player, which takes the count from 1 to 2.
    EXPECT_EQ(started, 2);
    EXPECT_TRUE(tab->tile(link)->chosen());
}

}  // namespace
}  // namespace app
