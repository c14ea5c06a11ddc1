// Cost of the torso stage on a 1080p picture, beyond tracking and the person cut-out: the built-in
// hoodie (sprite sheets) and suit (stacked-alpha clips) placed under a face 220 pixels wide and drawn
// over the picture, the hoodie once with its arms hanging and once pointing with the stick, and the
// arms' drawing alone. The clock runs at 30 frames a second, so the clips play. Goal: a torso with
// arms adds at most 3 ms per frame on 8 cores and 6 ms on 2. After the run: the clip video figures
// (frames asked for, late, missed).
#include "facetta/core/EngineClock.h"
#include "facetta/torso/ClipVideo.h"
#include "facetta/torso/TorsoStage.h"
#include "facetta/wearables/Assets.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <thread>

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

void drawLoop(benchmark::State& state, const std::string& pack, bool pointing)
{
    Rig rig(pack, pointing);
    image::Img work;
    for (auto _ : state) {
        state.PauseTiming();
        image::copy(rig.canvas, work);
        rig.t += 1.0 / 30;
        ++rig.ctx.frameIndex;
        // Real frames come 1/30 s apart: the clip readers decode in between.
        std::this_thread::sleep_for(std::chrono::milliseconds(pack == "suit" ? 20 : 0));
        state.ResumeTiming();
        drawTorso(rig.ctx, rig.arms, rig.poses, *rig.settings.torso, work, rig.place);
        benchmark::DoNotOptimize(work.px.data);
    }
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
        auto picture = renderArms(poses, Rgb{0.84f, 0.63f, 0.48f}, false, Rgb{0.24f, 0.59f, 0.43f}, 60);
        benchmark::DoNotOptimize(picture);
    }
}

}  // namespace

BENCHMARK(BM_HoodieArmsHanging)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_HoodieArmsPointing)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SuitClips)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ArmsAlone)->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const auto s = torso::ClipVideo::stats();
    std::printf("clip video: %llu frames asked for, %llu late, %llu missed\n",
                static_cast<unsigned long long>(s.requests), static_cast<unsigned long long>(s.late),
                static_cast<unsigned long long>(s.missed));
    return 0;
}
