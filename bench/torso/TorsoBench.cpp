// Cost of the torso stage on a 1080p picture, beyond tracking and the person cut-out: the built-in
// hoodie (sprite sheets) and suit (stacked-alpha clips) placed under a face 220 pixels wide and drawn
// over the picture, the hoodie once with its arms hanging and once pointing with the stick, and the
// arms' drawing alone. The clock runs at 30 frames a second, so the clips play. Goal: a torso with
// arms adds at most 3 ms per frame on 8 cores and 6 ms on 2. After the run: the clip video figures
// (frames asked for, late, missed). With --clip-run SECONDS: the suit played in real time instead;
// --threads=N gives the parallel loops N threads.
#include "facetta/core/EngineClock.h"
#include "facetta/image/Parallel.h"
#include "facetta/torso/ClipVideo.h"
#include "facetta/torso/TorsoStage.h"
#include "facetta/wearables/Assets.h"

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <time.h>

using namespace facetta;

namespace {

struct Rig {
    explicit Rig(const std::string& pack, bool pointing)
    {
        settings.torso = std::make_shared<TorsoPack>(pack, QUILLORA_ART_DIR);
        settings.effect = Effect::none;
        settings.presenter = pointing;
        clock.setMediaSource([this] { return t; });
        ctx.torsoPlayer = std::make_shared<TorsoPlayer>();
        if (pointing) {
            ctx.pointAt = QPointF(0.25, 0.3);
            ctx.pointHeld = true;
        }
        place.cx = 960;
        place.cy = 640;
        place.size = 220;
        place.eyeDist = 90;
        canvas = image::Img::clear(cv::Rect(0, 0, 1920, 1080));
        canvas.px.setTo(cv::Scalar(90, 110, 130, 255));
        // Let the clip readers decode their first frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    EngineSettings settings;
    EngineTuning tuning;
    Assets assets;
    std::filesystem::path resources = QUILLORA_ART_DIR;
    EngineClock clock;
    Person me;
    std::vector<Face> faces;
    std::optional<image::Img> mask;
    std::shared_ptr<FacePaint> paint;
    std::shared_ptr<HeadModel> model;
    FrameContext ctx{settings, tuning, assets, resources, clock, me, faces, mask, paint, model, [] {
                         return static_cast<FaceMesh*>(nullptr);
                     }};
    ArmsMemory arms;
    PoseMemory poses;
    Placement place;
    image::Img canvas;
    double t = 0;
};

// Processor time of the whole process (every thread), seconds.
double processCpu()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

void drawLoop(benchmark::State& state, const std::string& pack, bool pointing)
{
    Rig rig(pack, pointing);
    image::Img work;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        image::copy(rig.canvas, work);
        rig.t += 1.0 / 30;
        ++rig.ctx.frameIndex;
        // Real frames come 1/30 s apart: the clip readers decode in between.
        std::this_thread::sleep_for(std::chrono::milliseconds(pack == "suit" ? 20 : 0));
        state.ResumeTiming();
        const double c0 = processCpu();
        drawTorso(rig.ctx, rig.arms, rig.poses, *rig.settings.torso, work, rig.place);
        cpu += processCpu() - c0;
        benchmark::DoNotOptimize(work.px.data);
    }
    // The whole process's processor time a frame, helpers included.
    state.counters["process_cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}

void BM_HoodieArmsHanging(benchmark::State& state)
{
    drawLoop(state, "hoodie", false);
}
void BM_HoodieArmsPointing(benchmark::State& state)
{
    drawLoop(state, "hoodie", true);
}
void BM_SuitClips(benchmark::State& state)
{
    drawLoop(state, "suit", false);
}

void BM_ArmsAlone(benchmark::State& state)
{
    std::vector<ArmPose> poses{{{860, 560}, {800, 420}, {760, 300}, QPointF(600, 120), -1},
                               {{1060, 560}, {1090, 440}, {1080, 330}, std::nullopt, 1}};
    for (auto _ : state) {
        auto picture = renderArms(poses, Rgb{0.84f, 0.63f, 0.48f}, false, Rgb{0.24f, 0.59f, 0.43f}, 60, false);
        benchmark::DoNotOptimize(picture);
    }
}

}  // namespace

BENCHMARK(BM_HoodieArmsHanging)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_HoodieArmsPointing)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SuitClips)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ArmsAlone)->Unit(benchmark::kMillisecond)->MinTime(2);

// The suit played in real time for `seconds`: a frame every 1/30 s, the pointer raising a pose to
// one side or the other now and then and the signature move asked for again whenever it ends, so
// its clips change, rewind and play.
void clipRun(double seconds)
{
    Rig rig("suit", true);
    rig.clock.setMediaSource({});
    image::Img work;
    const auto start = std::chrono::steady_clock::now();
    auto due = start;
    std::vector<double> ms;
    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
        due += std::chrono::microseconds(33333);
        std::this_thread::sleep_until(due);
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Pointing for 3 s of every 20 (the pose then stays up 6 s and comes down), flexing otherwise.
        const bool pointing = std::fmod(t, 20) < 3;
        rig.ctx.pointHeld = pointing;
        if (pointing)
            rig.ctx.pointAt = QPointF(std::fmod(t, 40) < 20 ? 0.25 : 0.75, 0.3);
        else
            rig.ctx.pointAt.reset();
        if (!pointing && !rig.ctx.torsoPlayer->signatureAt)
            rig.ctx.torsoPlayer->signatureWanted = true;
        ++rig.ctx.frameIndex;
        image::copy(rig.canvas, work);
        const auto t0 = std::chrono::steady_clock::now();
        drawTorso(rig.ctx, rig.arms, rig.poses, *rig.settings.torso, work, rig.place);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("suit played for %.0f s: %zu frames, torso stage median %.2f ms, p95 %.2f ms\n", seconds, ms.size(),
                ms[ms.size() / 2], ms[ms.size() * 95 / 100]);
}

int main(int argc, char** argv)
{
    // The engine's own parallel runner, as in the app: its idle threads sleep.
    image::installParallelRunner();
    double runSeconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--clip-run" && i + 1 < argc)
            runSeconds = std::atof(argv[i + 1]);
        if (a.rfind("--threads=", 0) == 0)
            cv::setNumThreads(std::stoi(a.substr(10)));
    }
    benchmark::Initialize(&argc, argv);
    if (runSeconds > 0)
        clipRun(runSeconds);
    else
        benchmark::RunSpecifiedBenchmarks();
    const auto s = torso::ClipVideo::stats();
    std::printf("clip video: %llu frames asked for, %llu late, %llu missed\n",
                static_cast<unsigned long long>(s.requests), static_cast<unsigned long long>(s.late),
                static_cast<unsigned long long>(s.missed));
    return 0;
}
