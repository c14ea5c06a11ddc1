#include "EngineTestSupport.h"

#include "platform/DispatchQueue.h"
#include "tests/support/Rows.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <unistd.h>

using namespace facetta;
using namespace enginetest;
namespace fs = std::filesystem;

TEST(EngineConstruction, FieldsStartAtTheirFirstValues)
{
    auto engine = makeEngine();
    EXPECT_EQ(engine->effect(), Effect::turvel);
    EXPECT_FALSE(engine->effectAfterModel());
    EXPECT_TRUE(engine->presenterArms());
    EXPECT_FALSE(engine->presenter());
    EXPECT_DOUBLE_EQ(engine->verticalCenter(), 0.5);
    EXPECT_EQ(engine->lastSize().src, QSizeF(1920, 1080));
    EXPECT_EQ(engine->lastSize().dst, QSizeF(1920, 1080));
    EXPECT_FALSE(engine->asyncTracking);
    EXPECT_DOUBLE_EQ(engine->holdSeconds, 1.5);
    EXPECT_DOUBLE_EQ(engine->maskTighten, 0.35);
    EXPECT_DOUBLE_EQ(engine->wholeScale, 1.2);
    EXPECT_EQ(engine->look, Look::none);
    EXPECT_FALSE(engine->me.placement);
}

TEST(EngineConstruction, ClockCountsFramesOfflineAndFollowsMediaTimeLive)
{
    auto engine = makeEngine();
    engine->frameIndex = 45;
    EXPECT_DOUBLE_EQ(engine->clock(), 1.5);
    engine->clockSource.setMediaSource([] { return 123.25; });
    EXPECT_DOUBLE_EQ(engine->clock(), 1.5);
    engine->asyncTracking = true;
    EXPECT_DOUBLE_EQ(engine->clock(), 123.25);
}

TEST(EngineConstruction, AMissingBuiltInPictureStopsTheEngineWithItsName)
{
    const fs::path dir = fs::temp_directory_path() / ("engine-art-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& entry : fs::directory_iterator(QUILLORA_ART_DIR))
        if (entry.path().filename() != "banana.png")
            fs::copy_file(entry.path(), dir / entry.path().filename());
    try {
        FilterEngine engine(dir);
        FAIL() << "the engine was made without its pictures";
    } catch (const EngineError& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("missing asset ", 0), 0u) << what;
        EXPECT_NE(what.find("banana"), std::string::npos) << what;
        EXPECT_NE(what.find(dir.string()), std::string::npos) << what;
    }
    fs::remove_all(dir);
}

using quillora::test::PrintTo;

struct WholeCase {
    const char* name;
    const char* value;
    double top, width, surface, scale;
};

class WholeSwitch : public ::testing::TestWithParam<WholeCase> {
protected:
    void TearDown() override { ::unsetenv("QV_WHOLE"); }
};

TEST_P(WholeSwitch, SetsAllFourOrNone)
{
    ::setenv("QV_WHOLE", GetParam().value, 1);
    auto engine = makeEngine();
    EXPECT_DOUBLE_EQ(engine->wholeTop, GetParam().top);
    EXPECT_DOUBLE_EQ(engine->wholeWidth, GetParam().width);
    EXPECT_DOUBLE_EQ(engine->wholeSurface, GetParam().surface);
    EXPECT_DOUBLE_EQ(engine->wholeScale, GetParam().scale);
}

INSTANTIATE_TEST_SUITE_P(Engine, WholeSwitch,
                         ::testing::Values(WholeCase{"FourValues", "1,0.5,0.2,1.1", 1, 0.5, 0.2, 1.1},
                                           WholeCase{"EmptyPartsSkipped", "1,,0.5,0.2,1.1", 1, 0.5, 0.2, 1.1},
                                           WholeCase{"ThreeKeepDefaults", "1,0.5,0.2", 0.9, 0.48, 0.3, 1.2},
                                           WholeCase{"NotANumberKeepsDefaults", "1,x,0.2,1.1", 0.9, 0.48, 0.3, 1.2}),
                         quillora::test::RowName());

// ------------------------------------------------------------------ settings

namespace {

// A head-model loader that holds each load until the test lets it go.
struct FakeLoader {
    std::mutex m;
    std::condition_variable cv;
    int released = 0;
    std::atomic<int> calls{0};

    std::shared_ptr<HeadModel> load(const HeadModelLoad& request)
    {
        const int mine = ++calls;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return released >= mine; });
        // Any non-null pointer stands for a model; the engine only hands it back to the stages.
        // Its value tells the models apart: 2 for "b.glb", else 1.
        const int which = request.file.filename() == "b.glb" ? 2 : 1;
        return std::shared_ptr<HeadModel>(reinterpret_cast<HeadModel*>(new int(which)),
                                          [](HeadModel* p) { delete reinterpret_cast<int*>(p); });
    }
    void release(int n)
    {
        std::lock_guard lock(m);
        released = n;
        cv.notify_all();
    }
};

}  // namespace

class EngineModels : public ::testing::Test {
protected:
    void SetUp() override
    {
        FaceStages stages;
        stages.loadHeadModel = [this](const HeadModelLoad& r) { return loader.load(r); };
        stages.applyModelFit = [this](HeadModel&, const ModelFit& fit) { applied.push_back(fit); };
        stages.modelCounts = [](const HeadModel& m) {
            return HeadModelCounts{*reinterpret_cast<const int*>(&m), 0};
        };
        engine = makeEngine(std::move(stages));
        engine->modelQueue = &queue;
        engine->onModel = [this](std::optional<HeadModelCounts> c) { results.push_back(c); };
    }
    // Waits until the load thread has handed its result to the queue and the queue ran it.
    void settle()
    {
        EXPECT_TRUE(quillora::test::waitUntil([&] {
            bool handedBack = false;
            queue.sync([&] { handedBack = engine->headModelGen() == engine->modelGen(); });
            return handedBack;
        })) << "the load never handed its result back";
    }
    void TearDown() override
    {
        loader.release(1000);
        settle();
    }

    FakeLoader loader;
    platform::DispatchQueue queue{"engine-test.models"};
    std::unique_ptr<FilterEngine> engine;
    std::vector<std::optional<HeadModelCounts>> results;
    std::vector<ModelFit> applied;
};

TEST_F(EngineModels, EffectNoneIsHeldBackWhileAHeadModelLoads)
{
    queue.sync([&] { engine->setModelFile(fs::path("/tmp/head.glb")); });
    queue.sync([&] { engine->setEffect(Effect::none); });
    queue.sync([&] {
        EXPECT_EQ(engine->effect(), Effect::turvel);
        EXPECT_EQ(engine->effectAfterModel(), Effect::none);
    });
    loader.release(1);
    settle();
    queue.sync([&] {
        EXPECT_EQ(engine->effect(), Effect::none);
        EXPECT_FALSE(engine->effectAfterModel());
        EXPECT_TRUE(engine->headModel());
    });
}

TEST_F(EngineModels, OnlyTheNewestOfTwoLoadsIsPutInPlace)
{
    queue.sync([&] {
        engine->setModelFile(fs::path("/tmp/a.glb"));
        engine->setModelFile(fs::path("/tmp/b.glb"));
    });
    loader.release(2);
    settle();
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(results[0]->file, 2);  // the second load's model
}

TEST_F(EngineModels, SameFileStartsNoLoadButReloadDoes)
{
    queue.sync([&] { engine->setModelFile(fs::path("/tmp/a.glb")); });
    loader.release(1);
    settle();
    queue.sync([&] { engine->setModelFile(fs::path("/tmp/a.glb")); });
    EXPECT_EQ(loader.calls.load(), 1);
    queue.sync([&] { engine->reloadModel(); });
    loader.release(2);
    settle();
    EXPECT_EQ(loader.calls.load(), 2);
}

TEST_F(EngineModels, AFitWrittenDuringALoadIsAppliedAtTheHandBack)
{
    ModelFit fit;
    fit.scale = 1.3;
    queue.sync([&] {
        engine->setModelFile(fs::path("/tmp/a.glb"));
        engine->setModelFit(fit);
    });
    EXPECT_TRUE(applied.empty());
    loader.release(1);
    settle();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0], fit);
    queue.sync([&] { engine->setModelFit(fit); });  // equal: nothing happens
    EXPECT_EQ(applied.size(), 1u);
}

TEST(EngineSettings, BuiltInModelNamesMustBePlainNames)
{
    auto engine = makeEngine();
    engine->setModel("box");
    ASSERT_TRUE(engine->modelFile());
    EXPECT_EQ(engine->modelFile()->filename(), "model_box.glb");
    EXPECT_EQ(engine->modelFile()->parent_path(), fs::path(QUILLORA_ART_DIR));
    for (const char* bad : {"../box", "a/b", "..", ""}) {
        engine->setModel(std::string(bad));
        EXPECT_FALSE(engine->modelFile()) << bad;
    }
    engine->setModel(std::nullopt);
    EXPECT_FALSE(engine->modelFile());
}

TEST(EngineSettings, PaintIsLoadedOnceAndOnlyFromPlainNames)
{
    const fs::path dir = fs::temp_directory_path() / ("engine-paint-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& entry : fs::directory_iterator(QUILLORA_ART_DIR))
        fs::copy_file(entry.path(), dir / entry.path().filename());
    fs::copy_file(dir / "turvel.png", dir / "paint_tiger.png");
    int loads = 0;
    FaceStages stages;
    stages.loadFacePaint = [&](const fs::path& png) {
        ++loads;
        EXPECT_EQ(png.filename(), "paint_tiger.png");
        return std::shared_ptr<FacePaint>(reinterpret_cast<FacePaint*>(new int(1)),
                                          [](FacePaint* p) { delete reinterpret_cast<int*>(p); });
    };
    FilterEngine engine(dir, stages);
    engine.setPaint("tiger");
    engine.setPaint("tiger");
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(engine.facePaint());
    engine.paintLum = 0.7;
    engine.setPaint("../tiger");
    EXPECT_FALSE(engine.facePaint());
    EXPECT_DOUBLE_EQ(engine.paintLum, 0);
    engine.setPaint("absent");
    EXPECT_FALSE(engine.facePaint());
    EXPECT_EQ(loads, 1);
    fs::remove_all(dir);
}

TEST(EngineSettings, SameEffectKeepsSmoothingAnotherRestartsIt)
{
    auto engine = makeEngine();
    Face f;
    f.eyeA = {900, 600};
    f.eyeB = {1000, 600};
    f.center = {950, 560};
    f.faceW = 220;
    engine->me.update(f, 0);
    ASSERT_TRUE(engine->me.placement);
    engine->setEffect(Effect::turvel);
    EXPECT_TRUE(engine->me.placement);
    engine->setEffect(Effect::googly);
    EXPECT_FALSE(engine->me.placement);
}

TEST(EngineSettings, TheSameTorsoKeepsItsPlayerNoneThenThePackRestartsIt)
{
    int made = 0;
    FaceStages stages;
    stages.makeTorsoPlayer = [&] {
        ++made;
        return std::shared_ptr<TorsoPlayer>(reinterpret_cast<TorsoPlayer*>(new int(made)),
                                            [](TorsoPlayer* p) { delete reinterpret_cast<int*>(p); });
    };
    auto engine = makeEngine(stages);
    EXPECT_EQ(made, 1);
    auto pack = std::shared_ptr<TorsoPack>(reinterpret_cast<TorsoPack*>(new int(0)),
                                           [](TorsoPack* p) { delete reinterpret_cast<int*>(p); });
    engine->setTorso(pack);
    EXPECT_EQ(made, 2);
    engine->setTorso(pack);
    EXPECT_EQ(made, 2);
    engine->setTorso(nullptr);
    engine->setTorso(pack);
    EXPECT_EQ(made, 4);
}

TEST(EngineSettings, PresenterOffClearsPointingAndArms)
{
    int resets = 0;
    FaceStages stages;
    stages.resetArmStates = [&](FilterEngine&) { ++resets; };
    auto engine = makeEngine(stages);
    engine->setPresenter(true);
    engine->setPointAt(QPointF(0.3, 0.4));
    engine->setPointAt(QPointF(0.3, 0.5));
    EXPECT_TRUE(engine->pointHeld);
    EXPECT_TRUE(engine->pointFresh);
    EXPECT_FALSE(engine->pointReleased);
    EXPECT_TRUE(engine->isPointing());
    engine->setPresenter(false);
    EXPECT_FALSE(engine->pointAt());
    EXPECT_FALSE(engine->isPointing());
    EXPECT_EQ(resets, 1);
    engine->setPresenterArms(false);
    EXPECT_EQ(resets, 2);
}

TEST(EngineSettings, PointingLastsOneAndAHalfSecondsAfterRelease)
{
    auto engine = makeEngine();
    engine->setPointAt(QPointF(0.5, 0.5));
    engine->pointHeld = false;
    engine->frameIndex = 30;
    engine->pointReleased = 1.0;
    engine->frameIndex = 72;  // 2.4 s: exactly 1.4 s later
    EXPECT_TRUE(engine->isPointing());
    engine->frameIndex = 73;
    EXPECT_FALSE(engine->isPointing());
}
