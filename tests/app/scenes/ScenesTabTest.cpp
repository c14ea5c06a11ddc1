// The Scenes tab on the real Pipeline, driven through its widgets.
#include "app/tabs/ScenesTab.h"
#include "app/tabs/BackgroundSwitch.h"
#include "app/tabs/GreenSwitch.h"
#include "app/tabs/SceneTile.h"
#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PipelineScenes.h"
#include "pipeline/ScenesFile.h"
#include "platform/Defaults.h"
#include "tests/support/FakeCameras.h"
#include "tests/support/QtApp.h"
#include "tests/support/QuietPipeline.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace app {
namespace {

using namespace std::chrono_literals;
using quillora::test::TempDir;

// Each test gets its own folder, settings, Pipeline and visible tab, so scenes saved in one test
// cannot show up in another.
class ScenesTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come first, because Qt widgets cannot be created before the application object
        // exists.
        quillora::test::widgetsApp();
        model = std::make_unique<pipeline::Pipeline>(quillora::test::quietOptions(store, dir.path));
        tab = std::make_unique<ScenesTab>(*model, store);
        tab->resize(420, 900);
        tab->show();
    }
    void TearDown() override
    {
        // The tab was built on the model, so it goes first.
        tab.reset();
        model.reset();
    }
    // The user's scenes in the model's order, without the built-in ones, which are there in each
    // test.
    std::vector<std::string> ownNames() const
    {
        std::vector<std::string> out;
        for (const auto& s : model->scenes().scenes())
            if (!pipeline::isBuiltInScene(s.id))
                out.push_back(s.name);
        return out;
    }
    // The grid is rebuilt from queued deletes: let them run.
    void settle() { quillora::test::pumpQtEvents(50ms); }

    // Members are built in this order and destroyed in reverse: the store needs the folder's path,
    // and the folder must outlast the store, the model and the tab that use files in it.
    TempDir dir;
    platform::Defaults store{dir.path / "settings.json"};
    std::unique_ptr<pipeline::Pipeline> model;
    std::unique_ptr<ScenesTab> tab;
};

TEST_F(ScenesTabTest, BlankNameWithTwoScenesSavesScene3EmptiesTheFieldAndMarksTheTile)
{
    // The made-up name counts only the user's scenes: with A and B saved, the next is the third,
    // "Scene 3". Counting the two built-in scenes as well would give 5.
    model->scenes().saveScene("A");
    model->scenes().saveScene("B");
    tab->nameField()->setText("   ");
    QTest::mouseClick(tab->saveButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(ownNames(), (std::vector<std::string>{"A", "B", "Scene 3"}));
    EXPECT_TRUE(tab->nameField()->text().isEmpty());
    // A saved scene is added at the end, so the last entry is the new one. Several tests below
    // find their scene's id this way.
    const std::string id = model->scenes().scenes().back().id;
    ASSERT_NE(tab->tile(id), nullptr);
    EXPECT_TRUE(tab->tile(id)->isActive());
    EXPECT_EQ(model->status().toStdString(), "Saved scene \u201CScene 3\u201D.");
}

TEST_F(ScenesTabTest, ReturnInTheNameFieldSavesAsTheButtonDoes)
{
    tab->nameField()->setText("Party");
    QTest::keyClick(tab->nameField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(ownNames(), (std::vector<std::string>{"Party"}));
    EXPECT_TRUE(tab->nameField()->text().isEmpty());
}

TEST_F(ScenesTabTest, BuiltInTilesHaveNoMenuAndTheShortHelp)
{
    for (const char* id : {"builtin.none", "builtin.evilturvel"}) {
        SceneTile* t = tab->tile(id);
        ASSERT_NE(t, nullptr) << id;
        // Made without a parent, so the test owns the menu and the unique_ptr deletes it. A
        // built-in scene gives an empty menu, not a null one.
        std::unique_ptr<QMenu> menu(t->makeMenu(nullptr));
        EXPECT_TRUE(menu->isEmpty()) << id;
        EXPECT_EQ(t->toolTip(), "Click to switch.");
    }
    // The grid starts with them, in order.
    auto tiles = tab->tiles();
    ASSERT_GE(tiles.size(), 2u);
    EXPECT_EQ(tiles[0]->sceneId(), "builtin.none");
    EXPECT_EQ(tiles[1]->sceneId(), "builtin.evilturvel");
}

TEST_F(ScenesTabTest, UserTileMenuHasThreeItemsWithRenameAndTwoWithout)
{
    model->scenes().saveScene("Mine");
    settle();
    const std::string id = model->scenes().scenes().back().id;
    // Builds a fresh menu and looks the tile up again on each call, since the entries depend on
    // whether a rename action is set and the tile may have been replaced in between.
    auto texts = [&] {
        std::unique_ptr<QMenu> menu(tab->tile(id)->makeMenu(nullptr));
        QStringList out;
        for (QAction* a : menu->actions())
            out << a->text();
        return out;
    };
    EXPECT_EQ(texts(), (QStringList{"Update with what's on now", "Delete"}));
    EXPECT_EQ(tab->tile(id)->toolTip(), "Click to switch. Right-click to update, rename or delete.");

    std::string renamed;
    // Takes the place of asking the user: it receives the scene's id and its present name and
    // renames at once, so "Mine" becomes "Mine 2".
    tab->setRenameAction([&](const std::string& which, const QString& name) {
        renamed = which;
        model->scenes().renameScene(which, name.toStdString() + " 2");
    });
    settle();
    EXPECT_EQ(texts(), (QStringList{"Update with what's on now", "Rename\u2026", "Delete"}));
    std::unique_ptr<QMenu> menu(tab->tile(id)->makeMenu(nullptr));
    // Index 1 is the rename entry, as the list checked just above shows.
    menu->actions()[1]->trigger();
    EXPECT_EQ(renamed, id);
    EXPECT_EQ(ownNames(), (std::vector<std::string>{"Mine 2"}));
}

TEST_F(ScenesTabTest, DeleteRemovesTheSceneAtOnce)
{
    model->scenes().saveScene("Gone");
    settle();
    const std::string id = model->scenes().scenes().back().id;
    std::unique_ptr<QMenu> menu(tab->tile(id)->makeMenu(nullptr));
    // Delete is the last entry, with or without the rename one. No question comes in between, so
    // the scene must be gone after this single trigger.
    menu->actions().back()->trigger();
    settle();
    EXPECT_TRUE(ownNames().empty());
    EXPECT_EQ(tab->tile(id), nullptr);
}

TEST_F(ScenesTabTest, ClickingATileAppliesItsScene)
{
    // Set before saving, so that the scene contains it. Changing to another effect and then to
    // none afterwards makes sure that banana can only come back from the saved scene.
    model->filters().setEffect(facetta::Effect::banana);
    model->scenes().saveScene("Banana");
    settle();
    const std::string id = model->scenes().scenes().back().id;
    model->filters().setEffect(facetta::Effect::googly);
    QTest::mouseClick(tab->tile("builtin.none"), Qt::LeftButton);
    EXPECT_EQ(model->filters().effect(), facetta::Effect::none);
    QTest::mouseClick(tab->tile(id), Qt::LeftButton);
    EXPECT_EQ(model->filters().effect(), facetta::Effect::banana);
    EXPECT_TRUE(tab->tile(id)->isActive());
    // The mark moves with the click, so the tile that was active before has to lose it.
    EXPECT_FALSE(tab->tile("builtin.none")->isActive());
}

TEST_F(ScenesTabTest, BackgroundSwitchFollowsTheChoiceAndBringsBackTheLastOne)
{
    BackgroundSwitch* sw = tab->backgroundSwitch();
    EXPECT_FALSE(sw->isOn());
    QTest::mouseClick(sw->pill(), Qt::LeftButton);  // no stored "lastBackground": blur
    EXPECT_EQ(model->selectedBackground(), "blur");
    EXPECT_TRUE(sw->isOn());
    model->selectBackground("studio.blue", false);
    EXPECT_EQ(model->lastBackground(), "studio.blue");  // the Pipeline notes the last one
    QTest::mouseClick(sw->pill(), Qt::LeftButton);
    EXPECT_EQ(model->selectedBackground(), "none");
    EXPECT_FALSE(sw->isOn());
    // Switching off selected "none" but did not overwrite the remembered choice; otherwise this
    // click would have nothing to bring back.
    QTest::mouseClick(sw->pill(), Qt::LeftButton);
    EXPECT_EQ(model->selectedBackground(), "studio.blue");
}

TEST_F(ScenesTabTest, RemoveAllFiltersMarksNoneAndTheSwitchesFollowTheModel)
{
    model->filters().setWig(facetta::Wig::afro);
    model->filters().set(pipeline::Param::bodyless, true);
    EXPECT_TRUE(tab->floatingHeadSwitch()->isOn());
    QTest::mouseClick(tab->removeAllButton(), Qt::LeftButton);
    // Removing all filters counts as choosing the built-in empty scene, so its tile gets the mark
    // as if it had been clicked.
    EXPECT_EQ(model->scenes().activeScene(), std::optional<std::string>("builtin.none"));
    EXPECT_TRUE(tab->tile("builtin.none")->isActive());
    EXPECT_FALSE(tab->floatingHeadSwitch()->isOn());
    EXPECT_EQ(model->filters().wig(), facetta::Wig::none);

    // "Filters on" is the shared green switch: its pill takes the click, and it follows the model.
    GreenSwitch* filters = tab->filtersSwitch();
    EXPECT_TRUE(filters->isOn());
    QTest::mouseClick(filters->pill(), Qt::LeftButton);
    EXPECT_FALSE(model->filters().flag(pipeline::Param::filtersOn));
    // Changed in the model this time, to show that the switch follows without being clicked.
    model->filters().set(pipeline::Param::filtersOn, true);
    EXPECT_TRUE(filters->isOn());
}

TEST_F(ScenesTabTest, MirroredPreviewMirrorsSavedThumbnailsButNotTheAnimalScenesPicture)
{
    // A thumbnail whose left half is white: shown mirrored, the white is on the right.
    model->scenes().saveScene("Half");
    const std::string id = model->scenes().scenes().back().id;
    QImage half(480, 270, QImage::Format_RGB32);
    half.fill(Qt::black);
    for (int y = 0; y < 270; ++y)
        for (int x = 0; x < 240; ++x)
            half.setPixel(x, y, qRgb(255, 255, 255));
    // Replaces the scene's thumbnail on disk under the name made from its id. The model knows
    // nothing of the new picture until the scenes are loaded again.
    ASSERT_TRUE(half.save(QString::fromStdString((model->scenesDir() / (id + ".jpg")).string()), "jpg", 95));
    model->filters().set(pipeline::Param::mirrorPreview, true);
    model->scenes().loadScenes();  // reads the picture and rebuilds the tiles
    // The pictures are read in the background. Looking at the tile before none is pending could
    // still show the old one.
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return !model->scenes().thumbnailsPending(); }));
    settle();
    const QImage shown = tab->tile(id)->shownPicture();
    ASSERT_EQ(shown.width(), 480);
    // Mirroring a width of 480 sends x to 479 - x: the pixel shown at 400 comes from 79, in the
    // white half, and the one at 80 from 399, in the black half. The limits 240 and 15 leave room
    // for JPEG loss.
    EXPECT_GT(qRed(shown.pixel(400, 100)), 240);
    EXPECT_LT(qRed(shown.pixel(80, 100)), 15);
    // The built-in animal scene's picture comes from the art and is never mirrored.
    const QImage art(QString::fromStdString((model->resources() / "scene_evilturvel.jpg").string()));
    ASSERT_FALSE(art.isNull());
    EXPECT_EQ(tab->tile("builtin.evilturvel")->shownPicture(), art);
}

// Thousands of saved scenes: opening the tab makes the first page of tiles only; the next page comes
// when the end of the last one is scrolled into view, at most one page a turn of the event loop, in
// the scenes' order.
TEST(ScenesTabMany, TilesAreMadeAPageAtATimeAsTheyAreScrolledTo)
{
    // Does without the fixture, because the scenes file has to be on disk before the Pipeline that
    // reads it is built.
    quillora::test::widgetsApp();
    TempDir dir;
    std::vector<pipeline::SavedScene> saved;
    for (int i = 0; i < 1000; ++i) {
        pipeline::SavedScene s;
        s.id = pipeline::PipelineScenes::newSceneId();
        s.name = "Scene " + std::to_string(i + 1);
        saved.push_back(std::move(s));
    }
    std::filesystem::create_directories(dir.path / "data" / "Scenes");
    ASSERT_TRUE(pipeline::writeScenesFile(dir.path / "data" / "Scenes" / "scenes.json", saved));
    platform::Defaults store{dir.path / "settings.json"};
    pipeline::Pipeline model(quillora::test::quietOptions(store, dir.path));
    // The 1000 saved scenes plus the two built-in ones.
    ASSERT_EQ(model.scenes().scenes().size(), 1002u);

    QScrollArea area;
    area.setWidgetResizable(true);
    area.resize(420, 700);
    auto* tab = new ScenesTab(model, store);
    // The scroll area takes ownership of the tab. It is declared after the model and the store, so
    // it is destroyed first and takes the tab with it.
    area.setWidget(tab);
    area.show();
    const std::size_t page = ScenesTab::tilesPerPage;
    EXPECT_EQ(tab->tiles().size(), page);
    EXPECT_TRUE(tab->tilesPending());

    std::size_t before = tab->tiles().size();
    // Each round scrolls to the end, which moves further away as tiles are added, and lets the
    // event loop run once. Comparing the counts around that one turn catches a tab that makes more
    // than a page at a time.
    while (tab->tilesPending()) {
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        QCoreApplication::processEvents(QEventLoop::AllEvents, 0);
        const std::size_t now = tab->tiles().size();
        ASSERT_LE(now - before, page);
        before = now;
    }
    const auto tiles = tab->tiles();
    ASSERT_EQ(tiles.size(), 1002u);
    // The two built-in tiles hold places 0 and 1, so the first saved scene is at 2. Checking the
    // first and the last one shows that paging kept the order.
    EXPECT_EQ(tiles[2]->sceneId(), saved[0].id);
    EXPECT_EQ(tiles.back()->sceneId(), saved.back().id);
    EXPECT_EQ(tiles.back()->accessibleName(), "Scene 1000");

    // A change starts over from the first page of the new list.
    model.scenes().deleteScene(saved[0].id);
    // No events are processed after the deletion, so the rebuild has to be immediate. The second
    // saved scene has moved up to place 2.
    ASSERT_EQ(tab->tiles().size(), page);
    EXPECT_EQ(tab->tiles()[2]->sceneId(), saved[1].id);
}

}  // namespace
}  // namespace app
