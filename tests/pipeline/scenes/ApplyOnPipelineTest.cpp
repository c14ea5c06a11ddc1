// Scenes on the real Pipeline: loaded at start, the fade queued before every hand-off of a scene,
// a scene's background held back until the fade clock starts, and photo faces and picture or video
// backgrounds carried by scenes (and named when they are gone).
#include "../PipelineTestSupport.h"

#include "facetta/engine/FilterEngine.h"
#include "pipeline/FilterState.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/PhotoFaces.h"
#include "pipeline/PipelineScenes.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/SceneFadeStep.h"
#include "pipeline/ScenesFile.h"
#include "tests/support/Fits.h"
#include "tests/support/Rows.h"
#include "tests/support/SolidPicture.h"

#include <QImage>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>

using namespace pipeline;
using namespace pipeline::testing;

namespace {

using namespace testing_fits;

// Builds Pipelines on a temporary folder and looks at the engine through jobs put on its queue.
// The store, the list of hand-offs and the clock live in the fixture, so they outlast a Pipeline
// that is local to a test.
class ScenesOnPipeline : public ::testing::Test {
protected:
    Pipeline::Options options()
    {
        Pipeline::Options o = quietOptions(*store, dir.path);
        o.engineHandOffs = [this](const std::string& what) { handOffs.push_back(what); };
        return o;
    }
    // Pushes one grey 640 by 360 frame through and returns once it is rendered. The ASSERT leaves
    // only this helper, so the calling test goes on after a failure here.
    void deliverOneFrame(Pipeline& p)
    {
        auto picture = platform::PixelBuffer::create(640, 360);
        std::memset(picture->data(), 90, picture->bytesPerRow() * std::size_t(picture->height()));
        // Read before the frame is queued: read later, it might include this frame already, and
        // the wait would then time out.
        const auto before = p.frames().frameCounters().rendered;
        p.toEngine("frame", [&p, picture](facetta::FilterEngine&) { p.frames().deliverFrame(picture); });
        ASSERT_TRUE(waitUntil([&] { return p.frames().frameCounters().rendered > before; }));
    }
    // Asks the engine itself, not the selection. The job writes to a local by reference, so the
    // queue must be drained before the value is read and the function returns; the two probes
    // below work the same way.
    bool engineBlur(Pipeline& p)
    {
        bool blur = false;
        p.toEngine("probe", [&](facetta::FilterEngine& e) { blur = e.settings().blurBackground; });
        p.drainFrameQueue();
        return blur;
    }
    bool fadeWaiting(Pipeline& p)
    {
        bool waiting = false;
        p.toEngine("probe", [&](facetta::FilterEngine& e) { waiting = e.fadeWaiting(); });
        p.drainFrameQueue();
        return waiting;
    }
    bool engineHasBackground(Pipeline& p)
    {
        bool has = false;
        p.toEngine("probe", [&](facetta::FilterEngine& e) { has = e.hasBackground(); });
        p.drainFrameQueue();
        return has;
    }
    // The engine's clock from here on: `engineTime`, which the test moves.
    void driveEngineClock(Pipeline& p)
    {
        p.toEngine("clock",
                   [t = engineTime](facetta::FilterEngine& e) { e.setMediaClock([t] { return t->load(); }); });
        p.drainFrameQueue();
    }
    TempDir dir;
    std::unique_ptr<platform::Defaults> store = std::make_unique<platform::Defaults>(dir.path / "settings.json");
    std::vector<std::string> handOffs;
    // Seconds, starting at 1000; tests store 1000 plus the time since the fade began.
    std::shared_ptr<std::atomic<double>> engineTime = std::make_shared<std::atomic<double>>(1000.0);
};

TEST_F(ScenesOnPipeline, StartUpLoadsTheFileAndTheStoredActiveScene)
{
    SavedScene s;
    s.id = "AAAAAAAA-0000-4000-8000-00000000000A";
    s.name = "Kept";
    std::filesystem::create_directories(dir.path / "data" / "Scenes");
    // Written before the Pipeline exists, because the scenes are read while it is constructed.
    ASSERT_TRUE(writeScenesFile(dir.path / "data" / "Scenes" / "scenes.json", {s}));
    store->set("activeScene", "gone-since");
    Pipeline p(options());
    // Two built-in scenes come first, so the one from the file is third; the stored active id is
    // kept although no scene has it.
    ASSERT_EQ(p.scenes().scenes().size(), 3u);
    EXPECT_EQ(p.scenes().scenes()[2].name, "Kept");
    EXPECT_EQ(p.scenes().activeScene(), std::optional<std::string>("gone-since"));
}

TEST_F(ScenesOnPipeline, FadeIsQueuedBeforeEveryHandOffAndTheBackgroundWaitsForItsClock)
{
    Pipeline p(options());
    // The saved scene holds googly and blur; the lines after saving set a different effect, look,
    // bodyless and background, so applying it has to change each of them back.
    p.filters().setEffect(facetta::Effect::googly);
    p.selectBackground("blur", false);
    p.scenes().saveScene("Blurred");
    const std::string id = p.scenes().scenes().back().id;
    p.filters().setEffect(facetta::Effect::banana);
    p.filters().set(Param::look, facetta::Look::glam);
    p.filters().set(Param::bodyless, true);
    p.selectBackground("none", false);
    // A fade needs a picture to fade from: without a frame the scene would change at once, as
    // WithoutAPictureYetTheSceneChangesAtOnce shows.
    deliverOneFrame(p);
    ASSERT_FALSE(engineBlur(p));

    handOffs.clear();
    p.scenes().applyScene(id);
    // The fade first, then the whole scene (effect, parameters, fits, background) as one hand-off.
    EXPECT_EQ(handOffs, (std::vector<std::string>{"queue:sceneFade", "queue:scene"}));
    // The filter state and the selection switch at once; the engine's picture is what waits for
    // the fade.
    EXPECT_EQ(p.filters().choice<facetta::Look>(Param::look), facetta::Look::none);
    EXPECT_FALSE(p.filters().flag(Param::bodyless));
    EXPECT_EQ(p.filters().effect(), facetta::Effect::googly);
    EXPECT_EQ(p.selectedBackground(), "blur");
    EXPECT_EQ(p.status().toStdString(), "Scene \u201CBlurred\u201D.");
    // Staged: the engine keeps its old background until a frame starts the fade clock.
    EXPECT_FALSE(engineBlur(p));
    // The test doesn't drive the clock here, so frames are sent until more than 100 ms have passed
    // and one of them brings the blur in.
    ASSERT_TRUE(waitUntil([&] {
        deliverOneFrame(p);
        return engineBlur(p);
    }));
}

// Applying a scene is one change: one hand-off to the engine, and each parameter that changed sends
// one notice (the others none).
TEST_F(ScenesOnPipeline, ApplyingASceneIsOneEnginePushAndOneNoticePerChangedParameter)
{
    Pipeline p(options());
    p.filters().setEffect(facetta::Effect::banana);
    p.filters().setWig(facetta::Wig::afro);
    p.filters().set(Param::look, facetta::Look::glam);
    p.filters().set(Param::lookStrength, 0.6);
    p.filters().set(Param::headSize, 1.2);
    setFitPart(p.filters(), {PieceKind::you}, &Fit::size, 0.8);
    p.scenes().saveScene("Banana");
    const std::string id = p.scenes().scenes().back().id;
    p.filters().setEffect(facetta::Effect::orange);
    p.filters().setWig(facetta::Wig::none);
    p.filters().set(Param::look, facetta::Look::none);
    p.filters().set(Param::lookStrength, 0.6);  // as in the scene
    p.filters().set(Param::headSize, 0.9);
    setFitPart(p.filters(), {PieceKind::you}, &Fit::size, 1);

    std::map<Param, int> notices;
    // Connected after the changes above, so the map counts only what applying the scene sends.
    QObject::connect(&p.filters(), &FilterState::parameterChanged, [&](Param changed) { ++notices[changed]; });
    handOffs.clear();
    p.scenes().applyScene(id);
    EXPECT_EQ(handOffs, (std::vector<std::string>{"queue:sceneFade", "queue:scene"}));
    // lookStrength is absent since it already had the scene's 0.6; effect, wig and fit change too
    // but aren't sent as parameters, so they add no entry.
    EXPECT_EQ(notices, (std::map<Param, int>{{Param::look, 1}, {Param::headSize, 1}}));
    EXPECT_EQ(p.filters().effect(), facetta::Effect::banana);
    EXPECT_EQ(p.filters().wig(), facetta::Wig::afro);
    EXPECT_EQ(p.filters().fit({PieceKind::you}).size, 0.8);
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

struct FadeStepRow {
    const char* name;
    double elapsed;
    int loadsPending;
    // bgStaged means a background waits with the scene; bgPending means that background, a video,
    // has no picture yet, which counts only while it is staged.
    bool bgStaged, bgPending;
    SceneFadeStep step;
};

class SceneFadeSteps : public ::testing::TestWithParam<FadeStepRow> {};

// Both limits are strict: exactly 0.1 s and exactly 1.2 s with loads running still wait. In
// between, a running load or a staged video without a picture holds the step back; past 1.2 s
// neither does. Once let through, a staged background gives swapIn, otherwise startClock.
TEST_P(SceneFadeSteps, NewLookAfterItsLoadsNotBefore100msAtTheLatest1200ms)
{
    const FadeStepRow& r = GetParam();
    EXPECT_EQ(sceneFadeStep(r.elapsed, r.loadsPending, r.bgStaged, r.bgPending), r.step);
}

// For example, readyStaged at 0.15 s has no load and a staged background, so swapIn; loadsPending
// at 0.5 s waits for its one load; loadsPendingLate at 1.25 s swaps in with the load still
// running. A count below zero is treated as no loads.
INSTANTIATE_TEST_SUITE_P(
    Rows, SceneFadeSteps,
    ::testing::Values(FadeStepRow{"tooEarly", 0.05, 0, true, false, SceneFadeStep::wait},
                      FadeStepRow{"exactly100ms", 0.1, 0, false, false, SceneFadeStep::wait},
                      FadeStepRow{"readyStaged", 0.15, 0, true, false, SceneFadeStep::swapIn},
                      FadeStepRow{"readyNothingStaged", 0.15, 0, false, false, SceneFadeStep::startClock},
                      FadeStepRow{"videoWithoutPicture", 0.5, 0, true, true, SceneFadeStep::wait},
                      FadeStepRow{"videoWithoutPictureLate", 1.25, 0, true, true, SceneFadeStep::swapIn},
                      FadeStepRow{"pendingOnlyCountsWhenStaged", 0.15, 0, false, true, SceneFadeStep::startClock},
                      FadeStepRow{"loadsPending", 0.5, 1, true, false, SceneFadeStep::wait},
                      FadeStepRow{"loadsPendingExactly1200ms", 1.2, 2, true, false, SceneFadeStep::wait},
                      FadeStepRow{"loadsPendingLate", 1.25, 1, true, false, SceneFadeStep::swapIn},
                      FadeStepRow{"loadsPendingLateNothingStaged", 1.25, 1, false, false, SceneFadeStep::startClock},
                      FadeStepRow{"countBelowZero", 0.15, -1, false, false, SceneFadeStep::startClock}),
    quillora::test::RowName());

struct SceneLoadRow {
    const char* name;
    bool staged;                                  // the scene's background differs from the current one
    bool loadPending;                             // a load is in flight when the scene is applied
    std::optional<double> loadEndsAt;             // when it ends (seconds after the fade began)
    std::vector<std::pair<double, bool>> frames;  // a frame at this time: whether the new look is in
};

class SceneLoads : public ScenesOnPipeline, public ::testing::WithParamInterface<SceneLoadRow> {};

// On the engine's clock: the fade's clock starts and the staged blur comes in on the frame the rule says.
TEST_P(SceneLoads, TheNewLookComesInWhenItsLoadsAreDoneOrLate)
{
    const SceneLoadRow& row = GetParam();
    Pipeline p(options());
    // The scene is saved with blur or with none, then none is selected again, so only the staged
    // rows give the fade a background to bring in.
    p.selectBackground(row.staged ? "blur" : "none", false);
    p.scenes().saveScene("Scene");
    const std::string id = p.scenes().scenes().back().id;
    p.selectBackground("none", false);
    deliverOneFrame(p);
    driveEngineClock(p);
    // The raised count acts as a load in flight, which the test ends when the row says so.
    if (row.loadPending)
        p.frames().raiseLoadsPending();
    p.scenes().applyScene(id);
    p.drainFrameQueue();  // the fade begins at the clock's start, before the test moves it
    bool ended = false;
    for (const auto& [at, in] : row.frames) {
        SCOPED_TRACE(at);
        // The load ends just before the first frame past loadEndsAt, and ended keeps the count
        // from being lowered twice. In the half-second row the frame at 0.3 still waits; the one
        // at 0.55 lowers the count first and brings the look in.
        if (row.loadEndsAt && at > *row.loadEndsAt && !ended) {
            p.frames().lowerLoadsPending();
            ended = true;
        }
        engineTime->store(1000.0 + at);
        deliverOneFrame(p);
        EXPECT_EQ(fadeWaiting(p), !in);
        EXPECT_EQ(engineBlur(p), in && row.staged);
    }
}

// The last row has no background to swap in, yet its fade still waits for the load: 0.5 s is held
// back, 1.25 s is past the 1.2 s limit.
INSTANTIATE_TEST_SUITE_P(
    Rows, SceneLoads,
    ::testing::Values(
        SceneLoadRow{"nothingPending", true, false, std::nullopt, {{0.05, false}, {0.15, true}}},
        SceneLoadRow{"loadNeverEnds", true, true, std::nullopt, {{0.15, false}, {1.1, false}, {1.25, true}}},
        SceneLoadRow{"loadEndsAtHalfASecond", true, true, 0.5, {{0.3, false}, {0.55, true}}},
        SceneLoadRow{"nothingStagedLoadNeverEnds", false, true, std::nullopt, {{0.5, false}, {1.25, true}}}),
    quillora::test::RowName());

TEST_F(ScenesOnPipeline, RemoveAllFiltersMarksNone)
{
    Pipeline p(options());
    p.filters().setWig(facetta::Wig::afro);
    // Clearing makes the built-in empty scene the active one, both in memory and in the settings
    // store.
    p.scenes().allFiltersOff();
    EXPECT_EQ(p.filters().effect(), facetta::Effect::none);
    EXPECT_EQ(p.filters().wig(), facetta::Wig::none);
    EXPECT_EQ(p.scenes().activeScene(), std::optional<std::string>("builtin.none"));
    EXPECT_EQ(store->string("activeScene"), std::optional<std::string>("builtin.none"));
}

// ---------------------------------------------------------------------- photo faces and backgrounds

const fs::path mediaFolder = fs::path(QUILLORA_SOURCE_DIR) / "resources/media/generated";

// Adds one photo face to the fixture and holds the Pipeline as a member. The tests save a scene
// with its pieces, switch them off or delete them, and apply it again.
class ScenesWithPieces : public ScenesOnPipeline {
protected:
    void SetUp() override
    {
        if (!fs::exists(mediaFolder / "astronaut.png"))
            GTEST_SKIP() << "sample media not made (scripts/setup.d/30-media.sh)";
        // A photo face already in the Faces folder at start: listed once its list picture is made.
        fs::create_directories(dir.path / "data" / "Faces");
        fs::copy_file(mediaFolder / "astronaut.png", dir.path / "data" / "Faces" / "astronaut.png");
        p = std::make_unique<Pipeline>(options());
        ASSERT_TRUE(pumpUntil([&] { return !p->photoFaces().faces().empty(); }, 60s)) << "the face was never listed";
        faceId = p->photoFaces().faces().front().id;
    }
    // Runs after a skipped SetUp too, when p is still null; the reset then does nothing.
    void TearDown() override { p.reset(); }

    fs::path picture(const std::string& name, QColor colour)
    {
        const fs::path file = dir.path / name;
        EXPECT_TRUE(quillora::test::writeSolidPicture(file, colour));
        return file;
    }
    // Saves what is on now as a scene and turns everything off; the scene's id.
    std::string saveThenSwitchOff(const std::string& name)
    {
        p->scenes().saveScene(name);
        const std::string id = p->scenes().scenes().back().id;
        p->scenes().allFiltersOff();
        // The background is selected through the Pipeline, apart from the filters, and gets its
        // own switch-off.
        p->selectBackground("none", false);
        return id;
    }

    std::unique_ptr<Pipeline> p;
    std::string faceId;
};

TEST_F(ScenesWithPieces, APhotoFaceAndAPictureBackgroundComeBackWithTheirScene)
{
    const auto room = p->slides().addBackground(picture("room.png", Qt::darkCyan));
    ASSERT_TRUE(room);
    p->photoFaces().selectFace(faceId, true);
    p->filters().setEffect(facetta::Effect::custom);
    p->filters().setNeck(0.4);
    const std::string id = saveThenSwitchOff("Party");
    const SavedScene& saved = p->scenes().scenes().back();
    EXPECT_EQ(saved.face, std::optional<std::string>(faceId));
    EXPECT_EQ(saved.background, *room);
    // The neck value is kept per face, under the face's id in the scene's necks table.
    EXPECT_DOUBLE_EQ(saved.nums.at("necks").at(faceId), 0.4);
    p->filters().setNeck(0);  // another value stored for the face meanwhile
    ASSERT_EQ(p->filters().effect(), facetta::Effect::none);

    p->scenes().applyScene(id);
    EXPECT_EQ(p->filters().effect(), facetta::Effect::custom);
    EXPECT_EQ(p->filters().selectedFace(), std::optional<std::string>(faceId));
    EXPECT_DOUBLE_EQ(p->filters().neck(), 0.4) << "the face's own values come back with it";
    EXPECT_EQ(p->selectedBackground(), *room);
    EXPECT_EQ(p->status().toStdString(), "Scene \u201CParty\u201D.");
}

TEST_F(ScenesWithPieces, AGoneFaceAndBackgroundAreNamedInOneSentence)
{
    const auto room = p->slides().addBackground(picture("room.png", Qt::darkCyan));
    ASSERT_TRUE(room);
    p->photoFaces().selectFace(faceId, true);
    p->filters().setEffect(facetta::Effect::custom);
    p->filters().setWig(facetta::Wig::afro);
    const std::string id = saveThenSwitchOff("Party");

    p->photoFaces().deleteFace(faceId);
    // Both pieces go after the scene was saved; the reload makes the slides drop the removed file
    // from their list before the scene looks for it.
    fs::remove(p->slides().findBackground(*room)->url);
    p->slides().reloadBackgrounds();
    p->scenes().applyScene(id);
    EXPECT_EQ(p->status().toStdString(),
              "Scene \u201CParty\u201D, without its face picture, its background (deleted since it was saved).");
    // Without its face the custom effect falls back to none, and the missing background does the
    // same.
    EXPECT_EQ(p->filters().effect(), facetta::Effect::none);
    EXPECT_EQ(p->selectedBackground(), "none");
    EXPECT_EQ(p->filters().wig(), facetta::Wig::afro) << "the other pieces still apply";
}

// A scene's video background: its pictures wait with the rest of the scene, and come in with the fade.
TEST_F(ScenesWithPieces, AStagedVideoBackgroundWaitsForTheSceneAndComesInWithIt)
{
    if (!fs::exists(mediaFolder / "sample.mp4"))
        GTEST_SKIP() << "sample clip not made (scripts/setup.d/30-media.sh)";
    const auto clip = p->slides().addBackground(mediaFolder / "sample.mp4");
    ASSERT_TRUE(clip);
    const std::string id = saveThenSwitchOff("Moving");
    deliverOneFrame(*p);
    ASSERT_FALSE(engineHasBackground(*p));
    driveEngineClock(*p);
    p->frames().raiseLoadsPending();  // holds the scene back while its video plays
    p->scenes().applyScene(id);
    // The player starts as soon as the scene is applied, so the video can already be running when
    // the scene comes in; its pictures are what is kept from the engine.
    ASSERT_TRUE(p->slides().hasBackgroundPlayer());
    // Half a second is past the 100 ms minimum and short of the 1.2 s limit. The clock stands
    // still there, so however long the video takes to get going, the late limit can't let the
    // scene in while the load is pending.
    engineTime->store(1000.5);
    ASSERT_TRUE(waitUntil([&] {
        deliverOneFrame(*p);
        const auto at = p->slides().backgroundPlayback();
        return at && at->second > 0.3;
    })) << "the background video did not play";
    EXPECT_TRUE(fadeWaiting(*p));
    EXPECT_FALSE(engineHasBackground(*p)) << "the video's pictures reached the engine before the scene";

    p->frames().lowerLoadsPending();
    // The scene and its video come in together on the frames that follow (a busy machine may take more than one).
    EXPECT_TRUE(waitUntil([&] {
        deliverOneFrame(*p);
        return !fadeWaiting(*p) && engineHasBackground(*p);
    })) << "the scene did not come in with its video once nothing held it back";
}

TEST_F(ScenesWithPieces, AVideoBackgroundPlaysAndApplyingTheSceneAgainKeepsItRunning)
{
    if (!fs::exists(mediaFolder / "sample.mp4"))
        GTEST_SKIP() << "sample clip not made (scripts/setup.d/30-media.sh)";
    const auto clip = p->slides().addBackground(mediaFolder / "sample.mp4");
    ASSERT_TRUE(clip);
    const std::string id = saveThenSwitchOff("Moving");
    // Selecting none closed the player, so the one below is started by the scene.
    ASSERT_FALSE(p->slides().hasBackgroundPlayer());

    p->scenes().applyScene(id);
    EXPECT_EQ(p->selectedBackground(), *clip);
    ASSERT_TRUE(p->slides().hasBackgroundPlayer());
    int restarts = 0;
    // Connected after the first apply, whose new player would otherwise be counted.
    QObject::connect(&p->slides(), &PresenterSlides::bgPlayerChanged, [&] { ++restarts; });
    // The clip is already the selected background, so the running player is kept and the video
    // isn't started again.
    p->scenes().applyScene(id);
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(p->slides().hasBackgroundPlayer());
}

}  // namespace
