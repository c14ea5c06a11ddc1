// Cost of the head-wear stage on one face of a 1080p frame: wig, hat, glasses and beard seated with
// the face mesh (measured once beforehand: the mesh network runs apart), the same without the mesh,
// and the bald cap alone. Goals: 3 ms per face for the four items, 1.5 ms for the cap, on 8 cores.
#include "bench/Inputs.h"
#include "bench/Models.h"
#include "bench/ThreadsOption.h"
#include "facetta/core/EngineClock.h"
#include "facetta/faces/FaceMesh.h"
#include "facetta/faces/FaceTracker.h"
#include "facetta/headwear/HeadWearStage.h"
#include "facetta/wearables/Assets.h"

#include <QGuiApplication>
#include <QImage>

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>

using namespace facetta;
using image::Img;

namespace {

// Inputs shared by the benchmarks. The face was detected in this same frame, so its coordinates
// are frame pixels and can go straight into the placement.
struct Scene {
    Assets assets;
    Img frame;
    Face face;
    std::shared_ptr<const Mesh> mesh;
};

// Built on the first call and kept until exit. Callers fetch it before their timing loop starts,
// so loading the assets, detection and the mesh prediction stay out of the measured time. A
// missing face or mesh ends the program with code 2, because the numbers would mean nothing.
Scene& scene()
{
    static Scene s = [] {
        Scene out{Assets::load(QUILLORA_ART_DIR), {}, {}, {}};
        // The astronaut photo at 1080 pixels high in the middle of a 1080p frame.
        const QImage photo = QImage(QString::fromStdString(bench::mediaFile("astronaut.png").string()))
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                 .scaled(1080, 1080, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        out.frame = Img::clear(cv::Rect(0, 0, 1920, 1080));
        // Opaque grey fills the side bands: the square photo covers columns 420 to 1499, since
        // (1920 - 1080) / 2 = 420.
        out.frame.px.setTo(cv::Scalar(90, 90, 90, 255));
        // This matrix only borrows the image's bytes, with the image's own row length. The copy
        // moves them into the frame, so the photo may go away when the lambda returns.
        cv::Mat(1080, 1080, CV_8UC4, const_cast<uchar*>(photo.constBits()), size_t(photo.bytesPerLine()))
            .copyTo(out.frame.px(cv::Rect(420, 0, 1080, 1080)));
        FaceTracker tracker;
        auto face = tracker.detectOne(out.frame.px);
        if (!face) {
            std::fprintf(stderr, "wear_bench: no face found in the astronaut photo; nothing measured.\n");
            std::exit(2);
        }
        out.face = *face;
        auto mesher = FaceMesh::create(modelFolder());
        const MeshBox box = meshCropBox(out.face);
        auto mesh = mesher ? mesher->predict(out.frame.px, box.center, box.side, box.angle) : std::nullopt;
        // Written as a negated comparison so that a NaN presence is rejected too; exactly 0.5 also
        // counts as no face.
        if (!mesh || !(mesh->presence > 0.5f)) {
            std::fprintf(stderr, "wear_bench: the face mesh found no face; nothing measured.\n");
            std::exit(2);
        }
        out.mesh = std::make_shared<const Mesh>(std::move(*mesh));
        return out;
    }();
    return s;
}

// Runs the stage on the shared scene with one choice of items. Settings, context and canvas are
// prepared once; the loop times the drawing plus a counter step and the clearing of the notes.
void runStage(benchmark::State& state, Wig wig, std::map<AccessoryKind, std::string> worn, bool withMesh)
{
    Scene& s = scene();
    EngineSettings settings;
    settings.effect = Effect::none;
    settings.wig = wig;
    settings.worn = std::move(worn);
    EngineTuning tuning;
    tuning.useMesh = withMesh;
    const std::filesystem::path resources = QUILLORA_ART_DIR;
    EngineClock clock;
    Person me;
    std::vector<Face> faces;
    std::optional<Img> mask;
    std::shared_ptr<FacePaint> paint;
    std::shared_ptr<HeadModel> model;
    FrameContext ctx(settings, tuning, s.assets, resources, clock, me, faces, mask, paint, model,
                     [] { return nullptr; });
    ctx.noted.noting = true;
    // Set even when withMesh is false: tuning.useMesh is the one input that differs between the
    // runs with and without the mesh.
    ctx.wearerMesh = s.mesh;
    const Placement placement{s.face.center.x(),
                              s.face.center.y(),
                              s.face.eyeMid().x(),
                              s.face.eyeMid().y(),
                              s.face.faceW,
                              s.face.eyeDistance(),
                              s.face.roll,
                              0,
                              0};
    Img canvas;
    // Copied once, outside the loop, so the frame copy is not part of the measured cost. Each
    // iteration draws over the canvas the previous one left, while s.frame stays unchanged as the
    // source.
    image::copy(s.frame, canvas);
    for (auto _ : state) {
        ++ctx.frameIndex;
        // Without this the boxes of all iterations would pile up and drawnPx would grow with the
        // iteration count.
        ctx.noted.clear();
        drawHeadWear(ctx, canvas, s.face, placement, s.frame);
        benchmark::ClobberMemory();
    }
    state.counters["eyeDistance"] = s.face.eyeDistance();
    // The notes left are those of the last iteration. Overlapping boxes count twice: two boxes of
    // 200 by 100 give 40000, wherever they lie.
    double drawn = 0;  // pixels inside the items' boxes
    for (const NotedBox& b : ctx.noted.entries())
        drawn += b.rect.width() * b.rect.height();
    state.counters["drawnPx"] = drawn;
}

void BM_HeadWearFourItemsMesh(benchmark::State& state)
{
    runStage(state, Wig::swept,
             {{AccessoryKind::hat, "cowboy"}, {AccessoryKind::glasses, "aviator"}, {AccessoryKind::beard, "full"}},
             true);
}
// Wall time decides the result, since CPU time of the calling thread would miss work done on other
// threads.
BENCHMARK(BM_HeadWearFourItemsMesh)->Unit(benchmark::kMillisecond)->UseRealTime();

// Same items as the run above, so the difference between the two is the cost of using the mesh.
void BM_HeadWearFourItemsNoMesh(benchmark::State& state)
{
    runStage(state, Wig::swept,
             {{AccessoryKind::hat, "cowboy"}, {AccessoryKind::glasses, "aviator"}, {AccessoryKind::beard, "full"}},
             false);
}
BENCHMARK(BM_HeadWearFourItemsNoMesh)->Unit(benchmark::kMillisecond)->UseRealTime();

// One item at a time, to see where the four items' cost goes.
void BM_HeadWearOneItem(benchmark::State& state)
{
    // The wig travels in its own parameter and the other items in the map, hence Wig::none in
    // cases 1 to 3.
    switch (state.range(0)) {
    case 0: runStage(state, Wig::swept, {}, true); break;
    case 1: runStage(state, Wig::none, {{AccessoryKind::hat, "cowboy"}}, true); break;
    case 2: runStage(state, Wig::none, {{AccessoryKind::glasses, "aviator"}}, true); break;
    default: runStage(state, Wig::none, {{AccessoryKind::beard, "full"}}, true); break;
    }
    static const char* names[] = {"wig", "hat", "glasses", "beard"};
    // The clamp matches the switch's default: an argument above 3 runs the beard and gets its
    // label.
    state.SetLabel(names[std::min<std::int64_t>(state.range(0), 3)]);
}
BENCHMARK(BM_HeadWearOneItem)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BaldCap(benchmark::State& state)
{
    runStage(state, Wig::bald, {}, true);
}
BENCHMARK(BM_BaldCap)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick for a busy machine: one copy of the 1080p frame, measured in the same run.
void BM_FrameCopy1080p(benchmark::State& state)
{
    Scene& s = scene();
    Img canvas;
    for (auto _ : state) {
        image::copy(s.frame, canvas);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrameCopy1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    bench::requireInputs("wear_bench", bench::faceModels());
    bench::requireInputs("wear_bench", {bench::mediaFile("astronaut.png")});
    // Must precede the application object, which picks its platform plugin when constructed. It
    // replaces a value already set in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return runBenchmarksWithThreadsOption(argc, argv);
}
