// Scenes on the real Pipeline: loaded at start, the fade queued before every hand-off of a scene,
// and a scene's background held back until the fade clock starts.
#include "../PipelineTestSupport.h"

#include "facetta/engine/FilterEngine.h"
#include "pipeline/FilterState.h"
#include "pipeline/PipelineScenes.h"
#include "pipeline/ScenesFile.h"

#include <cstring>

using namespace pipeline;
using namespace pipeline::testing;

namespace {

class ScenesOnPipeline : public ::testing::Test {
protected:
    Pipeline::Options options()
    {
        Pipeline::Options o = quietOptions(*store, dir.path);
        o.engineHandOffs = [this](const std::string& what) { handOffs.push_back(what); };
        return o;
    }
    void deliverOneFrame(Pipeline& p)
    {
        auto picture = platform::PixelBuffer::create(640, 360);
        std::memset(picture->data(), 90, picture->bytesPerRow() * std::size_t(picture->height()));
        const auto before = p.frameCounters().rendered;
        p.toEngine("frame", [&p, picture](facetta::FilterEngine&) { p.deliverFrame(picture); });
        ASSERT_TRUE(waitUntil([&] { return p.frameCounters().rendered > before; }));
    }
    bool engineBlur(Pipeline& p)
    {
        bool blur = false;
        p.toEngine("probe", [&](facetta::FilterEngine& e) { blur = e.settings().blurBackground; });
        p.drainFrameQueue();
        return blur;
    }
    TempDir dir;
    std::unique_ptr<platform::Defaults> store = std::make_unique<platform::Defaults>(dir.path / "settings.json");
    std::vector<std::string> handOffs;
};

TEST_F(ScenesOnPipeline, StartUpLoadsTheFileAndTheStoredActiveScene)
{
    SavedScene s;
    s.id = "AAAAAAAA-0000-4000-8000-00000000000A";
    s.name = "Kept";
    std::filesystem::create_directories(dir.path / "data" / "Scenes");
    ASSERT_TRUE(writeScenesFile(dir.path / "data" / "Scenes" / "scenes.json", {s}));
    store->set("activeScene", "gone-since");
    Pipeline p(options());
    ASSERT_EQ(p.scenes().scenes().size(), 3u);
    EXPECT_EQ(p.scenes().scenes()[2].name, "Kept");
    EXPECT_EQ(p.activeScene(), std::optional<std::string>("gone-since"));
}

TEST_F(ScenesOnPipeline, FadeIsQueuedBeforeEveryHandOffAndTheBackgroundWaitsForItsClock)
{
    Pipeline p(options());
    p.filters().setEffect(facetta::Effect::googly);
    p.selectBackground("blur", false);
    p.scenes().saveScene("Blurred");
    const std::string id = p.scenes().scenes().back().id;
    p.filters().setEffect(facetta::Effect::banana);
    p.selectBackground("none", false);
    deliverOneFrame(p);
    ASSERT_FALSE(engineBlur(p));

    handOffs.clear();
    p.scenes().applyScene(id);
    ASSERT_GE(handOffs.size(), 2u);
    EXPECT_EQ(handOffs.front(), "queue:sceneFade");
    EXPECT_EQ(std::count(handOffs.begin(), handOffs.end(), "queue:sceneFade"), 1);
    EXPECT_EQ(p.filters().effect(), facetta::Effect::googly);
    EXPECT_EQ(p.selectedBackground(), "blur");
    EXPECT_EQ(p.status().toStdString(), "Scene \u201CBlurred\u201D.");
    // Staged: the engine keeps its old background until a frame starts the fade clock.
    EXPECT_FALSE(engineBlur(p));
    ASSERT_TRUE(waitUntil([&] {
        deliverOneFrame(p);
        return engineBlur(p);
    }));
}

TEST_F(ScenesOnPipeline, WithoutAPictureYetTheSceneChangesAtOnce)
{
    Pipeline p(options());
    p.scenes().saveScene("Plain");
    const std::string id = p.scenes().scenes().back().id;
    p.selectBackground("blur", false);
    p.scenes().applyScene(id);
    EXPECT_FALSE(engineBlur(p));  // "none" reached the engine: no fade was waiting
    EXPECT_EQ(p.selectedBackground(), "none");
}

TEST_F(ScenesOnPipeline, RemoveAllFiltersMarksNone)
{
    Pipeline p(options());
    p.filters().setWig(facetta::Wig::afro);
    p.scenes().allFiltersOff();
    EXPECT_EQ(p.filters().effect(), facetta::Effect::none);
    EXPECT_EQ(p.filters().wig(), facetta::Wig::none);
    EXPECT_EQ(p.activeScene(), std::optional<std::string>("builtin.none"));
    EXPECT_EQ(store->string("activeScene"), std::optional<std::string>("builtin.none"));
}

}  // namespace
