// The animal tiles of the face grid: groups and order, titles, pictures and marks, and the tile's
// click and context menu over the Pipeline's animal faces.
#include "app/tabs/AnimalFaceTiles.h"

#include "pipeline/AnimalFaces.h"
#include "platform/Defaults.h"
#include "tests/support/QtApp.h"
#include "tests/support/TempDir.h"

#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace app::tabs;
using facetta::Effect;
namespace fs = std::filesystem;

namespace {

// Reduces tiles to their ids, so one comparison covers both which tiles are in a group and their
// order.
std::vector<std::string> ids(const std::vector<AnimalTile>& tiles)
{
    std::vector<std::string> out;
    for (const auto& t : tiles)
        out.push_back(t.id);
    return out;
}

}  // namespace

// The match is on the end of the id, so "turvel" itself counts but "turvels" and "turvel_fox" do
// not. The coffee bean is an exact match, which leaves "coffeebeans" out, and an empty id is no
// variant.
TEST(TurvelVariant, EndsInTurvelOrIsTheCoffeeBean)
{
    for (const char* id : {"evilturvel", "beastturvel", "turvel", "coffeebean"})
        EXPECT_TRUE(isTurvelVariant(id)) << id;
    for (const char* id : {"coffeebeans", "turvels", "fox", "turvel_fox", ""})
        EXPECT_FALSE(isTurvelVariant(id)) << id;
}

TEST(AnimalTiles, GroupsOrderTitlesAndMarks)
{
    // Already sorted with capitals first, which is why "Owl" comes before "big cat". Splitting
    // into two groups keeps this order within each.
    const std::vector<std::string> names{"Owl", "beastturvel", "big cat", "coffeebean", "evilturvel", "fox"};
    const std::map<std::string, std::string> titles{{"fox", "Red fox"}};
    // Its pixels are never set or read; the test asks just whether a tile got a picture.
    QImage thumb(8, 8, QImage::Format_ARGB32);
    const std::map<std::string, QImage> thumbs{{"fox", thumb}};
    const auto g = animalTileGroups(names, titles, thumbs, Effect::animal, std::string("evilturvel"));
    EXPECT_EQ(ids(g.turvelVariants), (std::vector<std::string>{"beastturvel", "coffeebean", "evilturvel"}));
    EXPECT_EQ(ids(g.animals), (std::vector<std::string>{"Owl", "big cat", "fox"}));
    // With no title given, one is made from the name by capitalising each word. The fox has a
    // given title, which is used as it stands.
    EXPECT_EQ(g.animals[1].title, "Big Cat");
    EXPECT_EQ(g.animals[2].title, "Red fox");
    EXPECT_TRUE(g.animals[1].picture.isNull());  // the paw stands in
    EXPECT_FALSE(g.animals[2].picture.isNull());
    EXPECT_TRUE(g.turvelVariants[2].on);
    EXPECT_FALSE(g.turvelVariants[0].on);

    // The mark needs the animal effect as well as the choice.
    const auto off = animalTileGroups(names, titles, thumbs, Effect::turvel, std::string("evilturvel"));
    EXPECT_FALSE(off.turvelVariants[2].on);
}

TEST(AnimalTiles, ClickChoosesAndMenuDeletes)
{
    quillora::test::widgetsApp();
    quillora::test::TempDir dir;
    const fs::path folder = dir.path / "faces";
    fs::create_directories(folder);
    // Copies just the fox and owl files into a folder of the test's own, so the expected list is
    // short and the delete below can't touch the real art.
    for (const auto& e : fs::directory_iterator(fs::path(QUILLORA_ART_DIR) / "faces"))
        if (e.path().filename().string().rfind("face_fox", 0) == 0 ||
            e.path().filename().string().rfind("face_owl", 0) == 0)
            fs::copy_file(e.path(), folder / e.path().filename());
    platform::Defaults store(dir.path / "settings.json");
    pipeline::AnimalFaces::Host h;
    h.defaults = &store;
    h.folder = folder;
    h.effect = [] { return Effect::none; };
    pipeline::AnimalFaces faces(std::move(h));
    // The list is read from the folder here, so the files have to be in place first.
    faces.reloadAnimals();
    int packsChanged = 0;
    const AnimalTileActions actions = animalTileActions(faces, [&] { ++packsChanged; });

    const auto groups = animalTileGroups(faces, Effect::none);
    ASSERT_EQ(ids(groups.animals), (std::vector<std::string>{"fox", "owl"}));
    QPushButton tile;
    // Wires up a plain button, so the click and menu are tested without building the grid. Index 1
    // is the owl.
    connectAnimalTile(&tile, groups.animals[1], actions);
    QTest::mouseClick(&tile, Qt::LeftButton);
    EXPECT_EQ(faces.selectedAnimal(), "owl");
    // Lets loading started by the click finish before the animal's files are deleted.
    faces.waitForLoads();

    auto* menu = tile.findChild<QMenu*>();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Delete from this computer");
    // The owl is both deleted and selected, so the selection has to be cleared with it. The fox
    // stays, and the callback runs once for the whole deletion.
    menu->actions()[0]->trigger();
    EXPECT_EQ(faces.animalNames(), std::vector<std::string>{"fox"});
    EXPECT_FALSE(faces.selectedAnimal());
    EXPECT_EQ(packsChanged, 1);
}

TEST(AnimalTiles, PictureFitsOrShowsAPaw)
{
    quillora::test::widgetsApp();
    // Twice as wide as high, so fitting and cropping give different results. In a 108 square with
    // 4 points of space on each side, 100 remain, and the picture is drawn 100 by 50, from about y
    // = 29 to 79. The centre is red, while (54, 10) lies above the picture and (2, 54) in the left
    // margin.
    QImage wide(200, 100, QImage::Format_ARGB32);
    wide.fill(Qt::red);
    AnimalTilePicture withThumb(wide);
    withThumb.resize(108, 108);
    const QImage shot = withThumb.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(54, 54)), QColor(Qt::red));
    EXPECT_NE(QColor(shot.pixel(54, 10)), QColor(Qt::red));  // fitted, not cropped to fill
    EXPECT_NE(QColor(shot.pixel(2, 54)), QColor(Qt::red));   // 4 points of space

    AnimalTilePicture paw{QImage()};
    paw.resize(108, 108);
    const QImage pawShot = paw.grab().toImage();
    int painted = 0;
    for (int y = 0; y < 108; ++y)
        for (int x = 0; x < 108; ++x)
            painted += qAlpha(pawShot.pixel(x, y)) > 0 &&
                       pawShot.pixel(x, y) != paw.palette().color(QPalette::Window).rgba();
    // A low bar out of 108 * 108 = 11664 pixels: it proves that something is drawn without fixing
    // the paw's shape or colour.
    EXPECT_GT(painted, 100);
}
