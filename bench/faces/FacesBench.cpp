// Face tracking and mesh cost per 1920x1080 frame with one face, as the application runs them:
// analysis picture 640 wide, a full detection every fourth pass, seeded passes between, and the
// 478-point mesh of the tracked face on every frame.
// Run: faces_bench (all cores), `faces_bench --threads=2`, or `taskset -c 0,1 faces_bench --threads=2`.
// Needs the models and photos made by scripts/setup.

#include "bench/Inputs.h"
#include "bench/Models.h"
#include "facetta/faces/FaceMesh.h"
#include "facetta/faces/FaceTracker.h"
#include "facetta/faces/Inference.h"
#include "facetta/image/PictureFile.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace facetta;

namespace {

// The astronaut photo, enlarged so that her face is about 330 pixels wide, on a 1080p frame; `shift`
// moves it so that successive frames differ like a moving head.
cv::Mat frameWithFace(int shift)
{
    static const cv::Mat face = [] {
        std::string problem;
        const auto photo = image::readPicture(bench::mediaFile("astronaut.png"), &problem);
        if (!photo) {
            std::fprintf(stderr, "faces_bench: %s (run scripts/setup)\n", problem.c_str());
            std::exit(1);
        }
        cv::Mat bgr;
        cv::cvtColor(photo->px, bgr, cv::COLOR_BGRA2BGR);
        cv::Mat big, bgra;
        cv::resize(bgr, big, cv::Size(1024, 1024), 0, 0, cv::INTER_LINEAR);
        cv::cvtColor(big, bgra, cv::COLOR_BGR2BGRA);
        return bgra;
    }();
    cv::Mat frame(1080, 1920, CV_8UC4, cv::Scalar(90, 100, 110, 255));
    const cv::Rect src(0, 0, 1024, 1024 - 60);
    face(src).copyTo(frame(cv::Rect(480 + shift, 40 + shift / 2, src.width, src.height)));
    return frame;
}

struct Setup {
    FaceTracker tracker{modelFolder()};
    std::unique_ptr<FaceMesh> mesh;
    std::vector<cv::Mat> frames;
    Setup()
    {
        for (int i = 0; i < 8; ++i)
            frames.push_back(frameWithFace(i * 6));
        std::string error;
        mesh = FaceMesh::create(modelFolder(), &error);
        if (!tracker.available() || !mesh) {
            std::fprintf(stderr, "faces_bench: the models don't load: %s\n",
                         (tracker.available() ? error : tracker.unavailableReason()).c_str());
            std::exit(1);
        }
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

// As the application tracks: a full detection every fourth pass on a 640-wide analysis picture.
Setup& steadyTracking(benchmark::State& state)
{
    Inference::setThreads(int(state.range(0)));
    Setup& s = setup();
    s.tracker.detectEvery = 4;
    s.tracker.analysisWidth = 640;
    return s;
}

void BM_TrackerAndMesh(benchmark::State& state)
{
    Setup& s = steadyTracking(state);
    size_t i = 0, found = 0;
    for (auto _ : state) {
        const cv::Mat& frame = s.frames[i++ % s.frames.size()];
        const auto r = s.tracker.track(frame, false, false, {960, 540}, false, {}, false);
        if (!r.faces.empty()) {
            const MeshBox box = meshCropBox(r.faces[0]);
            const auto mesh = s.mesh->predict(frame, box.center, box.side, box.angle);
            benchmark::DoNotOptimize(mesh);
            ++found;
        }
    }
    state.counters["faceFound"] = double(found) / double(i);
}

// The same frames, taking the mesh the tracker measured the face from instead of running it again.
void BM_TrackerWithItsMesh(benchmark::State& state)
{
    Setup& s = steadyTracking(state);
    size_t i = 0, found = 0;
    for (auto _ : state) {
        const cv::Mat& frame = s.frames[i++ % s.frames.size()];
        const auto r = s.tracker.track(frame, false, false, {960, 540}, false, {}, false);
        if (!r.meshes.empty() && r.meshes[0])
            ++found;
        benchmark::DoNotOptimize(r);
    }
    state.counters["meshFound"] = double(found) / double(i);
}

void BM_FullDetection(benchmark::State& state)
{
    Inference::setThreads(int(state.range(0)));
    Setup& s = setup();
    s.tracker.analysisWidth = 640;
    for (auto _ : state)
        benchmark::DoNotOptimize(s.tracker.track(s.frames[0], true, false, {}, true, {}, false));
}

void BM_SeededPass(benchmark::State& state)
{
    Inference::setThreads(int(state.range(0)));
    Setup& s = setup();
    s.tracker.detectEvery = 1000000;
    s.tracker.analysisWidth = 640;
    s.tracker.track(s.frames[0], true, false, {}, true, {}, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(s.tracker.track(s.frames[1], false, false, {}, true, {}, false));
}

void BM_MeshOnly(benchmark::State& state)
{
    Inference::setThreads(int(state.range(0)));
    Setup& s = setup();
    const auto face = s.tracker.detectOne(s.frames[0]);
    if (!face) {
        state.SkipWithError("no face");
        return;
    }
    const MeshBox box = meshCropBox(*face);
    for (auto _ : state)
        benchmark::DoNotOptimize(s.mesh->predict(s.frames[0], box.center, box.side, box.angle));
}

void BM_PetSearch(benchmark::State& state)
{
    Inference::setThreads(int(state.range(0)));
    Setup& s = setup();
    s.tracker.analysisWidth = 640;
    // Every second call runs the detector; two calls per iteration. The detector loads on first use.
    s.tracker.track(s.frames[0], true, true, {}, true, {}, false);
    s.tracker.track(s.frames[0], true, true, {}, true, {}, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.tracker.track(s.frames[0], true, true, {}, true, {}, false));
        benchmark::DoNotOptimize(s.tracker.track(s.frames[0], true, true, {}, true, {}, false));
    }
}

}  // namespace

BENCHMARK(BM_TrackerAndMesh)->Arg(8)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TrackerWithItsMesh)->Arg(8)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FullDetection)->Arg(8)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeededPass)->Arg(8)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshOnly)->Arg(8)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PetSearch)->Arg(8)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    auto inputs = bench::faceModels();
    inputs.push_back(bench::mediaFile("astronaut.png"));
    bench::requireInputs("faces_bench", inputs);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
