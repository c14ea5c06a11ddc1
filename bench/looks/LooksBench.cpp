// The look renderer's cost on a 1920x1080 frame with one face (about 330 pixels wide): each recipe
// look with its face mesh given (the mesh network's own run is measured apart, as MeshRun), and the
// two network looks with their network. Wall time, and processor time of the whole process (the
// recipe looks find the mesh and paint the makeup on a helper thread beside the colour passes).
// Run: looks_bench (all cores) or `looks_bench --threads=2`. Needs the models and photos made by
// scripts/setup.

#include "bench/Inputs.h"
#include "bench/Models.h"
#include "bench/ThreadsOption.h"
#include "facetta/faces/FaceMesh.h"
#include "facetta/faces/FaceTracker.h"
#include "facetta/faces/Inference.h"
#include "facetta/image/PictureFile.h"
#include "facetta/looks/LookRenderer.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>

using namespace facetta;

namespace {

// Hands out the mesh found once, so the look's own work is what is timed.
class GivenMesh : public MeshRunner {
public:
    std::optional<Mesh> mesh;
    std::optional<Mesh> predict(const image::Img&, const MeshBox&) override { return mesh; }
    double lastMs() const override { return 0; }
};

struct Setup {
    cv::Mat frame;
    Face face;
    std::unique_ptr<FaceMesh> meshNet;
    GivenMesh given;
    Setup()
    {
        bench::requireInputs("looks_bench", [] {
            auto files = bench::faceModels();
            files.push_back(modelFolder() / "glam.onnx");
            files.push_back(modelFolder() / "old.onnx");
            files.push_back(bench::mediaFile("astronaut.png"));
            return files;
        }());
        Inference::setThreads(0);
        std::string problem;
        const auto photo = image::readPicture(bench::mediaFile("astronaut.png"), &problem);
        cv::Mat big;
        cv::resize(photo->px, big, cv::Size(1024, 1024), 0, 0, cv::INTER_LINEAR);
        frame = cv::Mat(1080, 1920, CV_8UC4, cv::Scalar(90, 100, 110, 255));
        big(cv::Rect(0, 0, 1024, 1024 - 60)).copyTo(frame(cv::Rect(480, 40, 1024, 1024 - 60)));
        FaceTracker tracker;
        auto found = tracker.detectOne(frame);
        meshNet = FaceMesh::create(modelFolder(), &problem);
        if (!found || !meshNet) {
            std::fprintf(stderr, "looks_bench: %s\n", found ? problem.c_str() : "no face found in the frame");
            std::exit(1);
        }
        face = *found;
        given.mesh = meshTrustedByFace(meshNet->predict(frame, meshCropBox(face).center, meshCropBox(face).side,
                                                        meshCropBox(face).angle),
                                       face);
        if (!given.mesh) {
            std::fprintf(stderr, "looks_bench: the face mesh was not found\n");
            std::exit(1);
        }
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

void look(benchmark::State& state, Look which)
{
    Setup& s = setup();
    LookRenderer renderer([&]() -> MeshRunner* { return &s.given; },
                          [](bool old) {
                              return old ? GlamNet::make(loadLookNetwork(modelFolder(), "old.onnx"), 1.0, 0.3)
                                         : GlamNet::make(loadLookNetwork(modelFolder(), "glam.onnx"), std::nullopt,
                                                         1.0);
                          });
    cv::Mat frame = s.frame.clone();
    image::Img picture = image::Img::wrap(frame);
    double now = 1;
    for (auto _ : state) {
        renderer.apply(picture, s.face, {which, 1.0, false, now});
        now += 1 / 30.0;
        benchmark::DoNotOptimize(frame.data);
    }
    state.counters["threads"] = cv::getNumThreads();
}

// The mesh makeup alone (the two bitmaps painted and laid over), Bold at strength 1.
void makeup(benchmark::State& state)
{
    Setup& s = setup();
    std::vector<QPointF> points;
    for (const auto& p : s.given.mesh->points)
        points.emplace_back(p.x(), p.y());
    cv::Mat frame = s.frame.clone();
    image::Img picture = image::Img::wrap(frame);
    MakeupPainter painter;
    const LookRecipe w = effectiveWeights(Look::bold, 1, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(painter.paint(picture, points, w));
}

void meshRun(benchmark::State& state)
{
    Setup& s = setup();
    const MeshBox box = meshFaceBox(*s.given.mesh);
    for (auto _ : state)
        benchmark::DoNotOptimize(s.meshNet->predict(s.frame, box.center, box.side, box.angle));
}

// Wall time, with the processor time of every thread of the process beside it.
void wallAndProcess(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->MinTime(1.0)->MeasureProcessCPUTime()->UseRealTime();
}

}  // namespace

BENCHMARK_CAPTURE(look, Natural, Look::natural)->Apply(wallAndProcess);
BENCHMARK_CAPTURE(look, Glam, Look::glam)->Apply(wallAndProcess);
BENCHMARK_CAPTURE(look, Bold, Look::bold)->Apply(wallAndProcess);
BENCHMARK_CAPTURE(look, BoldGlamourNetwork, Look::glamour)->Apply(wallAndProcess);
BENCHMARK_CAPTURE(look, OldAgeNetwork, Look::old)->Apply(wallAndProcess);
BENCHMARK(makeup)->Name("MakeupBold")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(meshRun)->Name("MeshRun")->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv)
{
    return runBenchmarksWithThreadsOption(argc, argv);
}
