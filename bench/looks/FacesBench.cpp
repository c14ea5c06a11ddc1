// Face paint on a 1920x1080 frame with one face (about 330 pixels wide): the raster, shading and laying
// of the paint with its mesh given (the mesh network's run is measured apart, as MeshRun); the photo
// eyes and talking mouth on the astronaut's custom face; and CustomFace.load of a 4000x3000 JPEG.
// Goals: paint ≤ 4 ms, eyes and mouth ≤ 2 ms on 8 cores; the load ≤ 0.5 s.
// Run: paint_faces_bench (all cores) or `paint_faces_bench --threads=2`. Needs the models, the paints and the
// photos made by scripts/setup and the build.

#include "bench/Inputs.h"
#include "bench/Models.h"
#include "bench/ThreadsOption.h"
#include "facetta/faces/FaceMesh.h"
#include "facetta/faces/FaceTracker.h"
#include "facetta/faces/Inference.h"
#include "facetta/image/PictureFile.h"
#include "facetta/looks/CustomFace.h"
#include "facetta/looks/FacePaint.h"
#include "facetta/looks/PhotoFeatures.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>

using namespace facetta;
namespace fs = std::filesystem;

namespace {

const fs::path paintFile = fs::path(QUILLORA_ART_DIR) / "paint_tiger.png";
const fs::path bigJpeg = fs::temp_directory_path() / "quillora-faces-bench-4000x3000.jpg";

struct Setup {
    cv::Mat frame;
    Face face;
    std::unique_ptr<FaceMesh> meshNet;
    std::optional<Mesh> mesh;
    std::shared_ptr<FacePaint> paint;
    CustomFace custom;
    Setup()
    {
        bench::requireInputs("paint_faces_bench", [] {
            auto files = bench::faceModels();
            files.push_back(modelFolder() / "selfie.onnx");
            files.push_back(bench::mediaFile("astronaut.png"));
            files.push_back(paintFile);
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
            std::fprintf(stderr, "paint_faces_bench: %s\n", found ? problem.c_str() : "no face found in the frame");
            std::exit(1);
        }
        face = *found;
        const MeshBox box = meshCropBox(face);
        mesh = meshNet->predict(frame, box.center, box.side, box.angle);
        paint = FacePaint::load(paintFile);
        if (!mesh || !paint) {
            std::fprintf(stderr, "paint_faces_bench: %s\n", mesh ? "the paint can't be read" : "no face mesh");
            std::exit(1);
        }
        // The 4000x3000 photo, made once from the astronaut.
        QImage astronaut(QString::fromStdString(bench::mediaFile("astronaut.png").string()));
        QImage canvas(4000, 3000, QImage::Format_RGB32);
        canvas.fill(QColor(120, 130, 140));
        {
            QPainter p(&canvas);
            p.drawImage(QRect(500, 0, 3000, 3000), astronaut);
        }
        canvas.save(QString::fromStdString(bigJpeg.string()), "JPEG", 90);
        custom = CustomFace::load(bench::mediaFile("astronaut.png"), 0, 0);
        if (!custom.body.eyes) {
            std::fprintf(stderr, "paint_faces_bench: no face in the astronaut photo\n");
            std::exit(1);
        }
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

void paintStage(benchmark::State& state)
{
    Setup& s = setup();
    cv::Mat frame = s.frame.clone();
    image::Img picture = image::Img::wrap(frame);
    const cv::Mat clean = s.frame;
    for (auto _ : state) {
        state.PauseTiming();
        clean.copyTo(frame);
        state.ResumeTiming();
        auto raster = s.paint->render(s.mesh->points, picture.extent);
        layPaint(picture, *raster, paintLight(0.5));
        benchmark::DoNotOptimize(frame.data);
    }
    state.counters["threads"] = cv::getNumThreads();
}

// The engine's path: the body copied into its working picture, the eyes drawn in it, the mouth into
// the second buffer. `copying` measures, for comparison, the calls that return new pictures.
void eyesAndMouth(benchmark::State& state, bool copying)
{
    Setup& s = setup();
    Face f = *s.custom.face;
    f.openA = f.openB = 0.05;  // blinking, so the lids are drawn
    f.mouthOpen = 0.5;
    EyeMotion m;
    m.eyeOpenRest = 0.3;
    m.gazeSteady = {0.05, 0};
    m.browLift = 0.2;
    const auto [a, b] = *s.custom.body.mouthCorners;
    const QPointF centre = (a + b) / 2;
    const double size = std::hypot(a.x() - b.x(), a.y() - b.y()) / 0.98;
    image::Img work, out;
    for (auto _ : state) {
        if (copying) {
            out = drawPhotoEyes(s.custom.body.image, *s.custom.body.eyes, f, m);
            out = drawPhotoMouth(out, f, centre.x(), centre.y(), size);
        } else {
            image::copy(s.custom.body.image, work);
            drawPhotoEyesInPlace(work, *s.custom.body.eyes, f, m);
            drawPhotoMouthInto(work, out, f, centre.x(), centre.y(), size);
            std::swap(work, out);
        }
        benchmark::DoNotOptimize(out.px.data);
    }
    state.counters["pixels"] = double(s.custom.body.image.px.total());
}

void customLoad(benchmark::State& state)
{
    setup();
    for (auto _ : state)
        benchmark::DoNotOptimize(CustomFace::load(bigJpeg, 0.3, 0.5));
}

void meshRun(benchmark::State& state)
{
    Setup& s = setup();
    const MeshBox box = meshFaceBox(*s.mesh);
    for (auto _ : state)
        benchmark::DoNotOptimize(s.meshNet->predict(s.frame, box.center, box.side, box.angle));
}

}  // namespace

BENCHMARK(paintStage)->Name("PaintStage1080p")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(eyesAndMouth, Engine, false)
    ->Name("PhotoEyesAndMouth")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(eyesAndMouth, Copying, true)
    ->Name("PhotoEyesAndMouthNewPictures")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(customLoad)->Name("CustomFaceLoad4000x3000")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(meshRun)->Name("MeshRun")->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    return runBenchmarksWithThreadsOption(argc, argv);
}
