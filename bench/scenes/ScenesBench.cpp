// Goals: loading 100 saved scenes with their thumbnails ≤ 100 ms, applying a scene ≤ 10 ms and saving
// one (capture, thumbnail, whole file) ≤ 25 ms, all on the main thread of a real Pipeline. Each
// result carries its goal as a counter ("goal_ms") and the ratio of the measured time to it.
#include "facetta/engine/FilterEngine.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PipelineScenes.h"
#include "pipeline/ScenesFile.h"
#include "platform/Defaults.h"
#include "tests/support/FakeCameras.h"
#include "tests/support/QtApp.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <QGuiApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

namespace fs = std::filesystem;
using pipeline::Pipeline;
using pipeline::SavedScene;

// Bed writes this many scenes and its constructor checks that they all came back. The 100 ms goal
// in BM_LoadHundredScenes is for this number, and the thumbnail hues leave room for at most 120.
constexpr int sceneCount = 100;

// The order of the members matters: they are destroyed from the last to the first, so the Pipeline
// goes before the Defaults it points to, and both go before the folder they use.
struct Bed {
    quillora::test::TempDir dir{"quillora-scenes-bench"};
    std::unique_ptr<platform::Defaults> store = std::make_unique<platform::Defaults>(dir.path / "settings.json");
    std::unique_ptr<Pipeline> model;

    Bed()
    {
        // A hundred saved scenes, each with a thumbnail, as a user would have them.
        const fs::path scenesDir = dir.path / "data" / "Scenes";
        fs::create_directories(scenesDir);
        QImage thumb(480, 270, QImage::Format_RGB32);
        std::vector<SavedScene> scenes;
        for (int i = 0; i < sceneCount; ++i) {
            SavedScene s;
            s.id = pipeline::PipelineScenes::newSceneId();
            s.name = "Scene " + std::to_string(i + 1);
            s.effect = i % 2 ? "googly" : "banana";
            s.wig = i % 3 ? "afro" : "none";
            s.worn = {{"hat", "party"}, {"glasses", "round"}};
            s.background = i % 2 ? "blur" : "studio.pink";
            // Only parameters marked for scenes are stored, each at its fallback.
            for (const auto& row : pipeline::parameters())
                if (row.has(pipeline::inScenes))
                    s.params[row.id] = row.fallback;
            // These maps are keyed by effect, so s.effect must be set by now. For i = 1 the keys
            // are "googly" and, below, "hat_party|googly".
            s.nums["shapeSizes"][s.effect] = 1.1;
            s.arrs["shapeNudges"][s.effect] = {0.1, 0.2, 3};
            s.arrs["accessoryFits"]["hat_party|" + s.effect] = {1, 0, 0, 0};
            s.props = std::vector<pipeline::PlacedProp>{};
            s.subject = std::vector<double>{1, 0, 0, 0};
            // The hue runs from 0 to 297 in steps of 3, inside Qt's range of 0 to 359, so each
            // scene gets its own colour.
            thumb.fill(QColor::fromHsv(i * 3, 200, 200));
            // The scene's id is the file name, which ties the picture to its scene.
            thumb.save(QString::fromStdString((scenesDir / (s.id + ".jpg")).string()), "jpg", 80);
            scenes.push_back(std::move(s));
        }
        if (!pipeline::writeScenesFile(scenesDir / "scenes.json", scenes))
            throw std::runtime_error("could not write the scenes file");

        Pipeline::Options o;
        o.defaults = store.get();
        // Must be the parent of the "Scenes" folder filled above: the Pipeline loads the scenes
        // from there without a further call.
        o.appData = dir.path / "data";
        o.inhibitSleep = false;
        o.playSound = false;
        o.cameras = std::make_unique<quillora::test::FakeCameraSystem>();
        o.sink = std::make_unique<quillora::test::CountingSink>();
        model = std::make_unique<Pipeline>(std::move(o));
        if (!model->hasEngine())
            throw std::runtime_error("no engine: " + model->status().toStdString());
        // A timeout is not reported here; the count of thumbnails below catches it.
        quillora::test::pumpUntil([&] { return !model->scenes().thumbnailsPending(); });
        // The list holds two entries more than the file and no thumbnails for them: 102 scenes,
        // 100 thumbnails.
        if (model->scenes().scenes().size() != sceneCount + 2 || model->scenes().sceneThumbs().size() != sceneCount)
            throw std::runtime_error("the saved scenes did not load");
    }

    // One full-size frame through the road, so the preview holds a picture (for thumbnails) and the
    // fade has a last picture.
    void showOneFrame()
    {
        auto picture = platform::PixelBuffer::create(1920, 1080);
        // Filled by bytesPerRow, not width times pixel size, so any padding at the end of a row is
        // covered too.
        std::memset(picture->data(), 120, picture->bytesPerRow() * std::size_t(picture->height()));
        bool shown = false;
        // Connected before the frame is sent, or the signal could come and go unseen.
        auto connection = QObject::connect(&model->frames(), &pipeline::FrameRoad::previewReady,
                                           [&] { shown = true; });
        // The lambda holds its own copy of the picture pointer, as it runs later on the engine's
        // side.
        model->toEngine("frame", [this, picture](facetta::FilterEngine&) { model->frames().deliverFrame(picture); });
        if (!quillora::test::pumpUntil([&] { return shown; }))
            throw std::runtime_error("no preview picture");
        // The slot writes to a local variable, and the Pipeline lives on for the next benchmarks.
        QObject::disconnect(connection);
    }
};

Bed& bed()
{
    // Built on the first call, which main makes before the benchmarks run, so the set-up falls
    // into no measurement.
    static Bed instance;
    return instance;
}

using Clock = std::chrono::steady_clock;

// The mean main-thread milliseconds of the timed calls, and their ratio to the goal (at most 1 meets
// it).
void goal(benchmark::State& state, Clock::duration spent, double goalMs)
{
    // At least 1, so a run without iterations does not divide by zero. For example, 400 ms over 10
    // iterations is 40 ms, a ratio of 0.4 to a goal of 100.
    const double ms = std::chrono::duration<double, std::milli>(spent).count() /
                      double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["ms"] = ms;
    state.counters["goal_ms"] = goalMs;
    state.counters["ratio"] = ms / goalMs;
}

void BM_LoadHundredScenes(benchmark::State& state)
{
    Bed& b = bed();
    Clock::duration spent{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        b.model->scenes().loadScenes();
        spent += Clock::now() - t0;
        state.PauseTiming();
        // Waits until the thumbnails are in, so the next load does not start with the last one's
        // still pending.
        quillora::test::pumpUntil([&] { return !b.model->scenes().thumbnailsPending(); });
        state.ResumeTiming();
    }
    goal(state, spent, 100);
}
BENCHMARK(BM_LoadHundredScenes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApplyScene(benchmark::State& state)
{
    Bed& b = bed();
    b.showOneFrame();
    const auto& list = b.model->scenes().scenes();
    // Copies of the ids, not references into the list. The two are neighbours, and the saved
    // scenes alternate between odd and even, so each apply changes the effect and the background.
    const std::string first = list[2].id, second = list[3].id;
    bool flip = false;
    Clock::duration spent{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        b.model->scenes().applyScene(flip ? first : second);
        spent += Clock::now() - t0;
        flip = !flip;
        state.PauseTiming();
        b.model->drainFrameQueue();  // the frame queue's share is not the main thread's
        state.ResumeTiming();
    }
    goal(state, spent, 10);
}
BENCHMARK(BM_ApplyScene)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveScene(benchmark::State& state)
{
    Bed& b = bed();
    // Gives the preview a picture for saveScene to make its thumbnail from.
    b.showOneFrame();
    auto& scenes = b.model->scenes();
    Clock::duration spent{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        scenes.saveScene("Benchmark");
        spent += Clock::now() - t0;
        state.PauseTiming();
        // Relies on the new scene being last in the list. Without the delete, the file written by
        // each save would grow with the iterations.
        scenes.deleteScene(scenes.scenes().back().id);  // back to 100 saved scenes
        state.ResumeTiming();
    }
    goal(state, spent, 25);
}
BENCHMARK(BM_SaveScene)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // Must come before guiApp(): Qt picks its platform when the application object is made.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    quillora::test::guiApp();
    // Takes the flags it knows out of argv, so what is left is reported as unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    try {
        // Builds the shared Bed here, where a failed set-up ends the program with a message and
        // code 1.
        bed();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scenes_bench: %s\n", e.what());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
