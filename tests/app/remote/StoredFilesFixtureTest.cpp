// The stored settings, the scenes file and the remote's messages, pinned byte for byte: a session
// over the real Pipeline writes what tests/fixtures/stored holds, and a Pipeline started on those
// files writes them back unchanged. QV_WRITE_FIXTURES=1 rewrites the fixtures (only on purpose).
#include "app/remote/PipelineRemoteHost.h"
#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PipelineScenes.h"
#include "tests/remote/RemoteRig.h"
#include "tests/support/FakeCameras.h"
#include "tests/support/Fits.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace remotetest;
using facetta::AccessoryKind;
using facetta::Effect;

namespace {

using namespace testing_fits;

const std::filesystem::path fixtures = std::filesystem::path(QUILLORA_SOURCE_DIR) / "tests/fixtures/stored";

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
}

bool rewriting()
{
    const char* v = std::getenv("QV_WRITE_FIXTURES");
    return v && std::string(v) == "1";
}

// Compares with the fixture, or writes it when rewriting.
void expectFixture(const std::string& name, const std::string& bytes)
{
    if (rewriting()) {
        writeFile(fixtures / name, bytes);
        return;
    }
    EXPECT_EQ(bytes, readFile(fixtures / name)) << name;
}

const std::vector<std::string> sceneIds{"0A1B2C3D-0000-4000-8000-000000000001",
                                        "0A1B2C3D-0000-4000-8000-000000000002",
                                        "0A1B2C3D-0000-4000-8000-000000000003"};

class SettingsSceneRemoteFixtures : public RemoteRig {
protected:
    void SetUp() override
    {
        quillora::test::widgetsApp();
        RemoteRig::SetUp();
    }
    void TearDown() override
    {
        RemoteRig::TearDown();
        adapter.reset();
        model.reset();
    }
    void start()
    {
        pipeline::Pipeline::Options o;
        o.defaults = defaults.get();
        o.appData = dir.path / "data";
        o.inhibitSleep = false;
        o.playSound = false;
        o.cameras = std::make_unique<quillora::test::FakeCameraSystem>();
        o.sink = std::make_unique<quillora::test::CountingSink>();
        model = std::make_unique<pipeline::Pipeline>(std::move(o));
        adapter = std::make_unique<app::remote::PipelineRemoteHost>(*model, *defaults);
        remote = std::make_unique<remote::RemoteControl>(adapter.get(), options());
    }
    std::string settingsBytes()
    {
        defaults->sync();
        return readFile(dir.path / "settings.json");
    }
    std::string messages() const { return remote->stateMessage().dump(2) + "\n" + remote->controls().dump(2) + "\n"; }
    std::unique_ptr<pipeline::Pipeline> model;
    std::unique_ptr<app::remote::PipelineRemoteHost> adapter;
};

// A representative session: effects and their fits, looks, the room's switches and sliders, worn
// items, yourself in the picture, props; three scenes captured along the way.
TEST_F(SettingsSceneRemoteFixtures, SessionWritesTheFixtures)
{
    defaults->set("remoteRoom", "0123456789abcdef0123456789abcdef");  // else a random one
    start();
    auto& f = model->filters();
    auto& sc = model->scenes();
    std::vector<pipeline::SavedScene> scenes;

    f.setEffect(Effect::banana);
    setFitPart(f, {pipeline::PieceKind::shape}, &pipeline::Fit::size, 1.3);
    setFitPart(f, {pipeline::PieceKind::shape}, &pipeline::Fit::x, 0.1);
    setFitPart(f, {pipeline::PieceKind::shape}, &pipeline::Fit::y, -0.05);
    setFitPart(f, {pipeline::PieceKind::shape}, &pipeline::Fit::tilt, 12);
    f.setShapeFace(facetta::ShapeFace::googly);
    f.set(pipeline::Param::look, facetta::Look::glam);
    f.set(pipeline::Param::lookStrength, 0.7);
    f.set(pipeline::Param::lookMasculine, true);
    f.set(pipeline::Param::bodyless, true);
    f.set(pipeline::Param::headSize, 1.2);
    f.set(pipeline::Param::visitorGhost, true);
    f.set(pipeline::Param::visitorEvery, 30.0);
    setFitPart(f, {pipeline::PieceKind::you}, &pipeline::Fit::size, 0.8);
    setFitPart(f, {pipeline::PieceKind::you}, &pipeline::Fit::x, 0.2);
    setFitPart(f, {pipeline::PieceKind::you}, &pipeline::Fit::tilt, -10);
    f.setProps({{"dog", {1.5, 0.25, 0.5, 10}, 0.3, {}}, {"plant", {0.8, 0.7, 0.6, 0}, {}, 0.25}});
    scenes.push_back(sc.captureScene("Banana glam", sceneIds[0]));

    f.setEffect(Effect::none);
    f.setWig(facetta::Wig::afro);
    f.setWorn({{AccessoryKind::glasses, "round"}, {AccessoryKind::hat, "cap"}});
    f.setAccKind(AccessoryKind::glasses);
    setFitPart(f, wornPiece(f), &pipeline::Fit::size, 1.1);
    setFitPart(f, wornPiece(f), &pipeline::Fit::x, 0.05);
    setFitPart(f, wornPiece(f), &pipeline::Fit::tilt, -8);
    f.set(pipeline::Param::look, facetta::Look::natural);
    f.set(pipeline::Param::lookMasculine, false);
    f.set(pipeline::Param::lookStrength, 1.25);
    f.set(pipeline::Param::bodyless, false);
    f.set(pipeline::Param::edgeTighten, 0.4);
    f.set(pipeline::Param::edgeBlend, 0.65);
    f.set(pipeline::Param::greenScreen, true);
    f.set(pipeline::Param::screenColor, facetta::ScreenColor::blue);
    f.set(pipeline::Param::keyStrength, 0.3);
    scenes.push_back(sc.captureScene("Dressed up", sceneIds[1]));

    f.setEffect(Effect::orange);
    setFitPart(f, {pipeline::PieceKind::shape}, &pipeline::Fit::size, 0.8);
    f.setShapeFace(facetta::ShapeFace::whole);
    f.set(pipeline::Param::look, facetta::Look::none);
    f.set(pipeline::Param::headSize, 0.9);
    setFitPart(f, {pipeline::PieceKind::you}, &pipeline::Fit::size, 1);
    setFitPart(f, {pipeline::PieceKind::you}, &pipeline::Fit::x, 0);
    setFitPart(f, {pipeline::PieceKind::you}, &pipeline::Fit::tilt, 0);
    scenes.push_back(sc.captureScene("Orange", sceneIds[2]));
    f.set(pipeline::Param::filtersOn, false);
    f.set(pipeline::Param::filtersOn, true);
    f.set(pipeline::Param::mirrorPreview, true);

    auto file = pipeline::encodeScenesFile(scenes);
    ASSERT_TRUE(file);
    expectFixture("scenes.json", *file);
    writeFile(dir.path / "data/Scenes/scenes.json", *file);
    sc.loadScenes();
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return !model->animalNames().empty(); }));
    expectFixture("remote-messages.json", messages());
    expectFixture("settings.json", settingsBytes());
}

// A Pipeline started on the fixtures writes the same files and sends the same messages; each scene
// applied and captured again is the scene read.
TEST_F(SettingsSceneRemoteFixtures, StartedOnTheFixturesWritesThemBack)
{
    if (rewriting())
        GTEST_SKIP() << "rewriting the fixtures";
    // A first run elsewhere installs the built-in animal faces into the data folder, as the
    // session's first run did.
    defaults = std::make_unique<platform::Defaults>(dir.path / "first-run.json");
    start();
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return !model->animalNames().empty(); }));
    remote.reset();
    adapter.reset();
    model.reset();
    defaults.reset();
    writeFile(dir.path / "settings.json", readFile(fixtures / "settings.json"));
    defaults = std::make_unique<platform::Defaults>(dir.path / "settings.json");
    std::filesystem::create_directories(dir.path / "data/Scenes");
    writeFile(dir.path / "data/Scenes/scenes.json", readFile(fixtures / "scenes.json"));
    start();
    auto& sc = model->scenes();
    sc.loadScenes();
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return !model->animalNames().empty(); }));
    EXPECT_EQ(messages(), readFile(fixtures / "remote-messages.json"));
    ASSERT_TRUE(sc.saveScenes());
    EXPECT_EQ(readFile(dir.path / "data/Scenes/scenes.json"), readFile(fixtures / "scenes.json"));
    EXPECT_EQ(settingsBytes(), readFile(fixtures / "settings.json"));

    // Apply and capture: the scene's own values come back. The stored per-item dictionaries grow
    // with each scene, so each capture holds at least the scene's entries; props that are not
    // installed here are left out when applied.
    for (const auto& id : sceneIds) {
        const auto* read = [&]() -> const pipeline::SavedScene* {
            for (const auto& s : sc.scenes())
                if (s.id == id)
                    return &s;
            return nullptr;
        }();
        ASSERT_NE(read, nullptr) << id;
        sc.applyScene(id);
        auto again = sc.captureScene(read->name, id);
        auto same = *read;
        same.nums = again.nums;
        same.arrs = again.arrs;
        same.bools = again.bools;
        same.props = again.props;
        EXPECT_EQ(pipeline::sceneToJson(again).dump(2), pipeline::sceneToJson(same).dump(2)) << read->name;
        for (const auto& [entry, items] : read->arrs)
            for (const auto& [item, v] : items)
                EXPECT_EQ(again.arrs[entry][item], v) << entry << " " << item;
    }
}

}  // namespace
