// Cost of the body effect on one face of a 1080p frame, beyond tracking: the turvel with the
// wearer's features, the same dressed in a wig, hat and beard, googly eyes and the whole head. The
// placement moves by a fraction of a pixel every frame, as a live face does. Goal: 8 ms per frame on
// 8 cores for the features and the dressed body. Wall time and the whole process's CPU time.
#include "bench/Inputs.h"
#include "bench/Models.h"
#include "bench/ThreadsOption.h"
#include "facetta/bodies/BodyEffect.h"
#include "facetta/core/EngineClock.h"
#include "facetta/faces/FaceTracker.h"
#include "facetta/wearables/Assets.h"

#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <cstdlib>

using namespace facetta;
using image::Img;

namespace {

struct Scene {
    Assets assets;
    Img frame;
    Face face;
};

Scene& scene()
{
    static Scene s = [] {
        Scene out{Assets::load(QUILLORA_ART_DIR), {}, {}};
        // The astronaut photo at 1080 pixels high in the middle of a 1080p frame.
        const QImage photo = QImage(QString::fromStdString(bench::mediaFile("astronaut.png").string()))
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                 .scaled(1080, 1080, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        out.frame = Img::clear(cv::Rect(0, 0, 1920, 1080));
        out.frame.px.setTo(cv::Scalar(90, 90, 90, 255));
        cv::Mat(1080, 1080, CV_8UC4, const_cast<uchar*>(photo.constBits()), size_t(photo.bytesPerLine()))
            .copyTo(out.frame.px(cv::Rect(420, 0, 1080, 1080)));
        FaceTracker tracker;
        auto face = tracker.detectOne(out.frame.px);
        if (!face) {
            std::fprintf(stderr, "bodies_bench: no face found in the astronaut photo; nothing measured.\n");
            std::exit(2);
        }
        out.face = *face;
        return out;
    }();
    return s;
}

void runEffect(benchmark::State& state, Effect effect, ShapeFace shape, bool dressed)
{
    Scene& s = scene();
    EngineSettings settings;
    settings.effect = effect;
    settings.shapeFace = shape;
    if (dressed) {
        settings.wig = Wig::bob;
        settings.worn = {{AccessoryKind::hat, "tophat"}, {AccessoryKind::beard, "full"}};
    }
    EngineTuning tuning;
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
    Placement placement{s.face.center.x(),
                        s.face.center.y(),
                        s.face.eyeMid().x(),
                        s.face.eyeMid().y(),
                        s.face.faceW,
                        s.face.eyeDistance(),
                        s.face.roll,
                        0,
                        0};
    const Body& body = effect == Effect::orange ? s.assets.orange() : s.assets.turvel();
    const bodies::BodyFlags flags{shape == ShapeFace::googly, shape == ShapeFace::whole, false, false};
    bodies::BodyMemory memory;  // the body's tone is measured once, as in the engine
    Img canvas;
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        image::copy(s.frame, canvas);
        state.ResumeTiming();
        ++ctx.frameIndex;
        ctx.noted.clear();
        Placement p = placement;
        p.cx += 0.37 * (i % 5);
        p.size += 0.6 * (i % 3);
        ++i;
        bodies::drawBodyEffect(ctx, s.frame, s.face, p, body, false, flags, canvas, {}, &memory);
        benchmark::ClobberMemory();
    }
    state.counters["faceW"] = s.face.faceW;
}

void BM_TurvelFeatures(benchmark::State& state)
{
    runEffect(state, Effect::turvel, ShapeFace::features, false);
}
BENCHMARK(BM_TurvelFeatures)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_TurvelFeaturesWigHatBeard(benchmark::State& state)
{
    runEffect(state, Effect::turvel, ShapeFace::features, true);
}
BENCHMARK(BM_TurvelFeaturesWigHatBeard)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_TurvelGoogly(benchmark::State& state)
{
    runEffect(state, Effect::turvel, ShapeFace::googly, false);
}
BENCHMARK(BM_TurvelGoogly)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_OrangeWholeHead(benchmark::State& state)
{
    runEffect(state, Effect::orange, ShapeFace::whole, false);
}
BENCHMARK(BM_OrangeWholeHead)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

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
BENCHMARK(BM_FrameCopy1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv)
{
    bench::requireInputs("bodies_bench", bench::faceModels());
    bench::requireInputs("bodies_bench", {bench::mediaFile("astronaut.png")});
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return runBenchmarksWithThreadsOption(argc, argv);
}
