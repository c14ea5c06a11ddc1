// Pack download tiles: the content names and completions, and the Faces grid over the real Pipeline
// with a cached catalogue.
#include "app/PackTiles.h"

#include "app/SharedWidgets.h"
#include "app/tabs/FaceGrid.h"
#include "app/tabs/FacesTab.h"
#include "app/tabs/PipelineFaces.h"
#include "pipeline/AnimalFaces.h"
#include "pipeline/PackStore.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PresenterSlides.h"
#include "platform/Defaults.h"
#include "platform/SettingKeys.h"
#include "tests/support/QtApp.h"
#include "tests/support/QuietPipeline.h"
#include "tests/support/TempDir.h"
#include "tests/support/TurnedClip.h"
#include "tests/support/Wait.h"

#include <QAbstractButton>
#include <QLocale>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace app {
namespace {

namespace fs = std::filesystem;

pipeline::Pack pack(std::vector<std::string> paths)
{
    pipeline::Pack p{"p", "face", "P", std::nullopt, std::nullopt, {}, {}};
    for (auto& path : paths)
        p.files.push_back({path, 1, std::string(64, 'a')});
    return p;
}

TEST(PackContentName, FirstDescriptionLessItsPrefixAndExtension)
{
    struct Case {
        std::vector<std::string> files;
        std::size_t prefix;
        std::optional<std::string> name;
    };
    const std::vector<Case> cases{
        {{"faces/face_fox.png", "faces/face_fox.json", "face_other.json"}, 5, "fox"},
        {{"torso_robot.png", "torso_robot.json"}, 6, "robot"},
        {{"visitor_cat.json"}, 8, "cat"},
        {{"face_.json"}, 5, ""},
        {{"a.json"}, 8, ""},  // shorter than its prefix
        {{"face_fox.png"}, 5, std::nullopt},
        {{}, 5, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(packContentName(pack(c.files), c.prefix), c.name) << (c.files.empty() ? "" : c.files[0]);
}

TEST(PackSizeText, SumOfTheCurrentFilesInDecimalUnits)
{
    pipeline::Pack p = pack({});
    EXPECT_EQ(pipeline::packSizeText(p), QLocale().formattedDataSize(0, 1, QLocale::DataSizeSIFormat));
    p.files = {{"a", 700'000, {}}, {"b", 800'000, {}}};
    p.oldFiles = {{"c", 9'000'000, {}}};  // the earlier form does not count
    EXPECT_EQ(pipeline::packSizeText(p), "1.5 MB");
    EXPECT_EQ(packHelpText(p), "P: download (1.5 MB)");
}

TEST(PackInstalled, FailureShowsTheSentenceSuccessReloadsAndApplies)
{
    std::vector<std::string> calls;
    std::vector<std::string> listed{"fox"};
    PackListHooks hooks;
    hooks.reload = [&] { calls.push_back("reload"); };
    hooks.names = [&] { return listed; };
    hooks.apply = [&](const std::string& name) { calls.push_back("apply " + name); };
    hooks.setStatus = [&](const QString& text) { calls.push_back("status " + text.toStdString()); };

    packInstalled(false, pack({"face_fox.json"}), "Couldn't download P.", 5, hooks);
    EXPECT_EQ(calls, (std::vector<std::string>{"status Couldn't download P."}));
    calls.clear();
    packInstalled(true, pack({"face_fox.png", "face_fox.json"}), {}, 5, hooks);
    EXPECT_EQ(calls, (std::vector<std::string>{"reload", "apply fox"}));
    calls.clear();
    packInstalled(true, pack({"face_owl.json"}), {}, 5, hooks);  // not listed after the reload
    EXPECT_EQ(calls, (std::vector<std::string>{"reload"}));
    calls.clear();
    backgroundPackInstalled(true, pack({"bg/turvel_cave.mp4", "x.png"}), {}, hooks);
    EXPECT_EQ(calls, (std::vector<std::string>{"reload", "apply turvel_cave.mp4"}));
}

// The Faces grid with a catalogue cached from an earlier run; the server is out of reach.
class FacePackTiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        quillora::test::widgetsApp();
        store.set(platform::keys::packsBase, std::string("https://127.0.0.1:1/packs/"));
        const std::string digest(64, 'a');
        auto file = [&](const std::string& path, int size) {
            return nlohmann::json{{"path", path}, {"size", size}, {"sha256", digest}};
        };
        nlohmann::json catalog{
            {"version", 1},
            {"packs",
             {{{"id", "face_panda"},
               {"kind", "face"},
               {"title", "Panda"},
               {"files", {file("face_panda/face_panda.json", 200), file("face_panda/face_panda.png", 1'500'000)}}},
              {{"id", "face_nightturvel"},
               {"kind", "face"},
               {"title", "Night turvel"},
               {"files", {file("face_nightturvel.json", 10)}}},
              {{"id", "face_evilturvel"},
               {"kind", "face"},
               {"title", "Evil turvel"},
               {"files", {file("face_evilturvel.json", 10)}}},
              {{"id", "face_owlstates"},
               {"kind", "face_states"},
               {"title", "Owl states"},
               {"files", {file("face_owl.png", 7)}}},
              {{"id", "bg_cave"}, {"kind", "background"}, {"title", "Cave"}, {"files", {file("cave.mp4", 10)}}}}}};
        fs::create_directories(dir.path / "data" / "Packs");
        std::ofstream(dir.path / "data" / "Packs" / "catalog.json") << catalog.dump();
        model = std::make_unique<pipeline::Pipeline>(quillora::test::quietOptions(store, dir.path));
        tab = std::make_unique<tabs::FacesTab>(tabs::facesBinding(*model, {}));
        tabs::followPipeline(*tab, *model, {}, facePackTiles(*model));
        // The cached catalogue is read on a worker; the grid follows it when it comes.
        ASSERT_TRUE(quillora::test::pumpUntil([&] { return model->packs().catalog().size() == 5; }));
    }
    void TearDown() override
    {
        tab.reset();
        model.reset();
    }
    std::vector<QString> keys() const
    {
        std::vector<QString> out;
        for (const auto& t : tab->faceGrid()->tiles())
            out.push_back(t.key);
        return out;
    }
    int at(const QString& key) const
    {
        const auto all = keys();
        auto it = std::find(all.begin(), all.end(), key);
        return it == all.end() ? -1 : int(it - all.begin());
    }

    quillora::test::TempDir dir{"face-packs"};
    platform::Defaults store{dir.path / "settings.json"};
    std::unique_ptr<pipeline::Pipeline> model;
    std::unique_ptr<tabs::FacesTab> tab;
};

TEST_F(FacePackTiles, OfferedPacksStandWhereTheirGroupsGo)
{
    ASSERT_EQ(model->packs().catalog().size(), 5u);
    // The built-in evil turvel is installed: no tile for its pack.
    EXPECT_EQ(at("pack:face_evilturvel"), -1);
    EXPECT_GE(at("evilturvel"), 0);
    // A variant not installed follows "Googly turvel"; the other face packs follow the animal faces.
    EXPECT_EQ(at("pack:face_nightturvel"), at("effect-Googly turvel") + 1);
    EXPECT_GT(at("pack:face_panda"), at("fox"));
    EXPECT_LT(at("pack:face_panda"), at("addYours"));
    // The owl's picture exists but with another size: a "face_states" pack is offered again.
    EXPECT_GE(at("pack:face_owlstates"), 0);
    EXPECT_EQ(at("pack:bg_cave"), -1);

    QAbstractButton* panda = tab->faceGrid()->button("pack:face_panda");
    ASSERT_NE(panda, nullptr);
    EXPECT_EQ(panda->toolTip(),
              "Panda: download (" + pipeline::packSizeText(*model->packs().find("face_panda")) + ")");
    EXPECT_EQ(pipeline::packSizeText(*model->packs().find("face_panda")), "1.5 MB");
}

TEST_F(FacePackTiles, AFailedDownloadSaysSoAndOffersThePackAgain)
{
    QAbstractButton* panda = tab->faceGrid()->button("pack:face_panda");
    ASSERT_NE(panda, nullptr);
    panda->click();
    panda->click();  // one download only
    EXPECT_EQ(model->packs().progress().size(), 1u);
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return model->packs().progress().empty(); }));
    EXPECT_EQ(model->status().toStdString(),
              "Couldn't download Panda. Check your internet connection and try again.");
    EXPECT_GE(at("pack:face_panda"), 0);
}

TEST_F(FacePackTiles, AFaceInPlaceLeavesTheGridAndADeletedOneComesBack)
{
    // The panda's files arrive (as an install would put them) and the store is told.
    const fs::path faces = model->packs().facesFolder();
    for (const char* name : {"face_panda.json", "face_panda.png"})
        std::ofstream(faces / name) << "x";
    model->packs().raiseInstalledVersion();
    EXPECT_EQ(at("pack:face_panda"), -1);

    // Deleting the built-in evil turvel offers its pack in its place.
    ASSERT_TRUE(tab->faceGrid()->chooseMenuItem("evilturvel", "Delete from this computer"));
    EXPECT_EQ(at("evilturvel"), -1);
    EXPECT_EQ(at("pack:face_evilturvel"), at("effect-Googly turvel") + 2);
}

// The Background grid's pack tiles over the same cached catalogue.
TEST_F(FacePackTiles, TheBackgroundGridOffersItsPacksAndTakesOneOutOnceInPlace)
{
    QWidget grid;
    auto tiles = backgroundPackTiles(*model, &grid);
    ASSERT_EQ(tiles.size(), 1u);
    auto* cave = qobject_cast<QAbstractButton*>(tiles.front());
    ASSERT_NE(cave, nullptr);
    EXPECT_EQ(cave->objectName(), "pack:bg_cave");
    EXPECT_EQ(cave->toolTip(), "Cave: download (" + pipeline::packSizeText(*model->packs().find("bg_cave")) + ")");
    // The server is out of reach: the sentence on the status line, nothing chosen.
    cave->click();
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return model->packs().progress().empty(); }));
    EXPECT_EQ(model->status().toStdString(), "Couldn't download Cave. Check your internet connection and try again.");
    EXPECT_EQ(model->selectedBackground(), "none");
    // Its file in place: no tile any more.
    std::ofstream(model->packs().kindFolder("background") / "cave.mp4") << "x";
    model->packs().raiseInstalledVersion();
    EXPECT_TRUE(backgroundPackTiles(*model, &grid).empty());
}

// A pack background removed from its tile is offered for download again on the grid's next rebuild.
TEST_F(FacePackTiles, ABackgroundRemovedFromItsTileIsOfferedAgain)
{
    QWidget grid;
    ASSERT_TRUE(quillora::test::makePhoneClip(model->packs().kindFolder("background") / "cave.mp4", 0.5));
    model->slides().reloadBackgrounds();
    ASSERT_NE(model->slides().findBackground("cave.mp4"), nullptr);
    EXPECT_TRUE(backgroundPackTiles(*model, &grid).empty());  // installed, and remembered so
    int rebuilds = 0;
    QObject::connect(&model->packs(), &pipeline::PackStore::installedVersionChanged, [&] { ++rebuilds; });
    model->slides().deleteSlideBackground("cave.mp4");  // the tile's "Remove"
    EXPECT_FALSE(fs::exists(model->packs().kindFolder("background") / "cave.mp4"));
    EXPECT_EQ(rebuilds, 1);
    const auto tiles = backgroundPackTiles(*model, &grid);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles.front()->objectName(), "pack:bg_cave");
}

}  // namespace
}  // namespace app
