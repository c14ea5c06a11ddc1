// The Faces tab's face grid over the real Pipeline: the built-in faces, the animal faces between and
// after them, and a click that puts a face on.
#include "app/tabs/AnimalFaceTiles.h"
#include "app/tabs/FaceGrid.h"
#include "app/tabs/FacesTab.h"
#include "app/tabs/PipelineFaces.h"
#include "app/tabs/TabControls.h"
#include "pipeline/AnimalFaces.h"
#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"
#include "platform/Defaults.h"
#include "tests/support/FakeCameras.h"
#include "tests/support/QtApp.h"
#include "tests/support/QuietPipeline.h"
#include "tests/support/TempDir.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace app::tabs {
namespace {

// Builds a FacesTab bound to a real Pipeline, connects the two and reads the face grid back
// through its tiles. Small helpers turn the tiles into titles, positions and lookups, so the tests
// can speak of faces by the names a user sees. Tiles are a snapshot of the model, so a test that
// changes the face rebuilds the grid before it looks at the marks. Tests that need pictures which
// may be absent skip themselves.
class FaceGridPipeline : public ::testing::Test {
protected:
    void SetUp() override
    {
        quillora::test::widgetsApp();
        model = std::make_unique<pipeline::Pipeline>(quillora::test::quietOptions(store, dir.path));
        tab = std::make_unique<FacesTab>(facesBinding(*model, {}));
        // The last argument makes the googly eyes. A plain widget with a known name is used, so a
        // test can tell that an overlay came from here.
        followPipeline(*tab, *model, [] {
            auto* eyes = new QWidget;
            eyes->setObjectName("googly");
            return eyes;
        });
        tab->faceGrid()->rebuild();
    }
    void TearDown() override
    {
        // The tab's binding was made from *model, so the tab has to go before the pipeline does.
        tab.reset();
        model.reset();
    }
    std::vector<QString> titles() const
    {
        std::vector<QString> out;
        // A tile with no title gives an empty string and is not left out, so positions here match
        // those in the grid.
        for (const auto& tile : tab->faceGrid()->tiles())
            out.push_back(tile.title.value_or(QString()));
        return out;
    }
    // Gives the number of tiles when the title is missing: with 12 tiles an absent "Fox" is at 12.
    // Callers therefore compare with the size before they trust a position of a face that may be
    // absent.
    int at(const QString& title) const
    {
        const auto all = titles();
        return int(std::find(all.begin(), all.end(), title) - all.begin());
    }
    // The pointer leads into the grid's list of tiles, so look the tile up again after a rebuild;
    // null means no tile has that title.
    const GridTile* tile(const QString& title) const
    {
        for (const auto& t : tab->faceGrid()->tiles())
            if (t.title == title)
                return &t;
        return nullptr;
    }

    quillora::test::TempDir dir{"face-grid"};
    platform::Defaults store{dir.path / "settings.json"};
    std::unique_ptr<pipeline::Pipeline> model;
    std::unique_ptr<FacesTab> tab;
};

TEST_F(FaceGridPipeline, BuiltInFacesComeFirstWithTheTurvelVariantsAmongThem)
{
    const auto all = titles();
    // The eight faces named below are expected whatever else is there: seven built-in ones and
    // "Add yours". The assert also guards the indexing that follows.
    ASSERT_GE(all.size(), 8u);
    EXPECT_EQ(all[0], "My face");
    EXPECT_EQ(all[1], "Turvel");
    EXPECT_EQ(all[2], "Googly turvel");
    EXPECT_LT(at("Googly turvel"), at("Orange"));
    EXPECT_LT(at("Orange"), at("Banana"));
    EXPECT_LT(at("Banana"), at("Broccoli"));
    EXPECT_LT(at("Broccoli"), at("Lost kitten"));
    EXPECT_EQ(all.back(), "Add yours");
    // The built-in turvel variants sit between the googly turvel and the orange; other animals after the kitten.
    if (at("Evil turvel") < int(all.size())) {
        EXPECT_GT(at("Evil turvel"), at("Googly turvel"));
        EXPECT_LT(at("Evil turvel"), at("Orange"));
    }
    if (at("Fox") < int(all.size()))
        EXPECT_GT(at("Fox"), at("Lost kitten"));
}

TEST_F(FaceGridPipeline, AClickPutsTheFaceOnAndMovesTheMark)
{
    ASSERT_TRUE(tile("Turvel"));
    // Compared with the model's current effect, so the check holds whichever face the pipeline
    // starts with.
    EXPECT_EQ(tile("Turvel")->on, model->filters().effect() == facetta::Effect::turvel);
    QAbstractButton* orange = tab->faceGrid()->button(tile("Orange")->key);
    ASSERT_TRUE(orange);
    orange->click();
    EXPECT_EQ(model->filters().effect(), facetta::Effect::orange);
    tab->faceGrid()->rebuild();
    EXPECT_TRUE(tile("Orange")->on);
    EXPECT_FALSE(tile("Turvel")->on);

    tab->faceGrid()->button(tile("My face")->key)->click();
    EXPECT_EQ(model->filters().effect(), facetta::Effect::none);
    // "My face" takes off a worn 3D model as well as the effect.
    EXPECT_TRUE(model->filters().model().empty());
    tab->faceGrid()->rebuild();
    EXPECT_TRUE(tile("My face")->on);
}

TEST_F(FaceGridPipeline, OnlyTheGooglyTurvelWearsGooglyEyesOverItsPicture)
{
    for (const QString& title : {QStringLiteral("Googly turvel"), QStringLiteral("Turvel")}) {
        SCOPED_TRACE(title.toStdString());
        ASSERT_TRUE(tile(title));
        // picture() makes a new widget on each call, and here the test owns it.
        std::unique_ptr<QWidget> made(tile(title)->picture());
        auto* picture = qobject_cast<AnimalTilePicture*>(made.get());
        ASSERT_TRUE(picture);
        // The skip returns from the whole test, not just from this turn of the loop.
        if (picture->image().isNull())
            GTEST_SKIP() << "the built-in turvel picture is made by the art build";
        // Shown before it is resized, because Qt holds back a hidden widget's resize event until
        // it is shown, and the overlay's place is checked straight away.
        picture->show();
        picture->resize(120, 100);
        if (title == "Turvel") {
            EXPECT_FALSE(picture->overlay());
            continue;
        }
        ASSERT_TRUE(picture->overlay());
        EXPECT_EQ(picture->overlay()->objectName(), "googly");
        // The eyes lie over the fitted picture, not the whole tile, and follow its size.
        EXPECT_EQ(picture->overlay()->geometry(), picture->pictureArea().toAlignedRect());
        // Clicks have to pass through the eyes to the tile beneath.
        EXPECT_TRUE(picture->overlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
        // Narrow and tall, so the width now limits the picture; at most 52 of the 60 pixels may be
        // covered.
        picture->resize(60, 200);
        EXPECT_EQ(picture->overlay()->geometry(), picture->pictureArea().toAlignedRect());
        EXPECT_LE(picture->overlay()->width(), 52);
    }
}

// The plain-picture test runs on the real face pack folder: the "Face" picker follows the file.
TEST_F(FaceGridPipeline, AnAnimalFaceWithAPlainPictureOffersItsMouthAndMine)
{
    const std::filesystem::path folder = model->facesPackFolder();
    if (!std::filesystem::exists(folder / "face_fox.png"))
        GTEST_SKIP() << "the built-in fox face is made by the art build";
    // The fox's normal picture serves as its plain one, since the picker's choices depend on the
    // file being there and not on what it shows.
    std::filesystem::copy_file(folder / "face_fox.png", folder / "face_fox_plain.png");
    model->animals().reloadAnimals();
    ASSERT_TRUE(model->animals().selectAnimal("fox"));
    model->animals().waitForLoads();
    ASSERT_EQ(model->filters().effect(), facetta::Effect::animal);
    tab->refresh();
    EXPECT_EQ(tab->shapeFacePicker()->titles(), (std::vector<QString>{"Its mouth", "My mouth", "Whole face"}));

    std::filesystem::remove(folder / "face_fox_plain.png");
    // The animals are not reloaded this time: a refresh alone must notice that the file has gone.
    tab->refresh();
    EXPECT_EQ(tab->shapeFacePicker()->titles(), (std::vector<QString>{"Animal's eyes", "Whole face"}));
}

}  // namespace
}  // namespace app::tabs
