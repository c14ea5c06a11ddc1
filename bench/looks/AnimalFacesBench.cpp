// The animal-face stages' cost for one person on a 1920x1080 frame (face about 330 pixels wide): the
// evil turvel with every eye, brow and mouth feature at work and a wig, hat, glasses and a split beard
// worn; the beast turvel flexing with its stretched mouth and items; the fox's mouth sheet; the lost
// kitten's jaw drop. The goal is 3 ms a person on 8 cores. The "Moving" rows shift and turn the face
// a little every frame, so they show the cost when nothing drawn the frame before can be kept.
// Run: animal_faces_bench (all cores) or `animal_faces_bench --threads=2`. Needs the models and photos
// made by scripts/setup.

#include "bench/Inputs.h"
#include "bench/Models.h"
#include "bench/ThreadsOption.h"
#include "facetta/core/EngineClock.h"
#include "facetta/faces/FaceTracker.h"
#include "facetta/image/PictureFile.h"
#include "facetta/looks/AnimalFaceStage.h"
#include "facetta/wearables/Assets.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <cstdio>

using namespace facetta;

namespace {

struct Setup {
    cv::Mat frame;
    Face face;
    Placement placement;
    Assets assets;
    std::filesystem::path resources = QUILLORA_ART_DIR;
    EngineClock clock;
    Person me;
    std::vector<Face> faces;
    std::optional<image::Img> mask;
    std::shared_ptr<FacePaint> paint;
    std::shared_ptr<HeadModel> model;

    Setup()
    {
        bench::requireInputs("animal_faces_bench", [] {
            auto files = bench::faceModels();
            files.push_back(bench::mediaFile("astronaut.png"));
            files.push_back(std::filesystem::path(QUILLORA_ART_DIR) / "faces" / "face_evilturvel.json");
            return files;
        }());
        std::string problem;
        const auto photo = image::readPicture(bench::mediaFile("astronaut.png"), &problem);
        cv::Mat big;
        cv::resize(photo->px, big, cv::Size(1024, 1024), 0, 0, cv::INTER_LINEAR);
        frame = cv::Mat(1080, 1920, CV_8UC4, cv::Scalar(90, 100, 110, 255));
        big(cv::Rect(0, 0, 1024, 1024 - 60)).copyTo(frame(cv::Rect(480, 40, 1024, 1024 - 60)));
        FaceTracker tracker;
        auto found = tracker.detectOne(frame);
        if (!found) {
            std::fprintf(stderr, "animal_faces_bench: no face found in the frame\n");
            std::exit(2);
        }
        face = *found;
        const QPointF mid = face.eyeMid();
        placement.ex = placement.cx = mid.x();
        placement.ey = placement.cy = mid.y();
        placement.eyeDist = face.eyeDistance();
        placement.size = face.faceW;
        placement.roll = face.roll;
        assets = Assets::load(resources);
        faces = {face};
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

// `moving`: the face shifts and turns a little every frame, as a tracked face does, so nothing
// placed the frame before can be kept.
void drawPerson(benchmark::State& state, Effect effect, const char* name, bool wear, EngineTuning tuning,
                bool moving = false)
{
    Setup& s = setup();
    EngineSettings settings;
    settings.effect = effect;
    if (name)
        settings.animalFace = AnimalFace::init(name, s.resources / "faces");
    if (wear) {
        settings.wig = Wig::swept;
        settings.worn = {{AccessoryKind::hat, "tophat"},
                         {AccessoryKind::glasses, "round"},
                         {AccessoryKind::beard, "full"}};
    }
    FrameContext ctx(settings, tuning, s.assets, s.resources, s.clock, s.me, s.faces, s.mask, s.paint, s.model,
                     [] { return nullptr; });
    ctx.cur = s.me;
    AnimalStageState stage;
    image::Img canvas = image::Img::wrap(s.frame.clone());
    const image::Img person = image::Img::wrap(s.frame);
    Placement p = s.placement;
    for (auto _ : state) {
        if (moving) {
            const int k = int(ctx.frameIndex % 8);
            p.ex = s.placement.ex + 0.37 * k;
            p.ey = s.placement.ey - 0.23 * k;
            p.eyeDist = s.placement.eyeDist * (1 + 0.002 * k);
            p.roll = s.placement.roll + 0.003 * k;
        }
        drawAnimalFace(ctx, stage, canvas, s.face, p, person);
        drawAnimalWear(ctx, canvas, s.face, p);
        ++ctx.frameIndex;
        benchmark::ClobberMemory();
    }
}

EngineTuning everyFeature()
{
    EngineTuning t;
    t.debugMouthOpen = 0.6;
    t.debugBrowLift = 0.2;
    t.debugLid = 0.5;
    t.debugFlex = 0.5;
    return t;
}

void EvilTurvelEverythingWorn(benchmark::State& state)
{
    drawPerson(state, Effect::animal, "evilturvel", true, everyFeature());
}
void EvilTurvelEverythingWornMoving(benchmark::State& state)
{
    drawPerson(state, Effect::animal, "evilturvel", true, everyFeature(), true);
}
void BeastTurvelFlexWorn(benchmark::State& state)
{
    drawPerson(state, Effect::animal, "beastturvel", true, everyFeature());
}
void FoxMouthSheet(benchmark::State& state)
{
    drawPerson(state, Effect::animal, "fox", false, everyFeature());
}
void LostKittenJawDrop(benchmark::State& state)
{
    drawPerson(state, Effect::lostKitten, nullptr, false, everyFeature());
}
void LostKittenJawDropMoving(benchmark::State& state)
{
    drawPerson(state, Effect::lostKitten, nullptr, false, everyFeature(), true);
}

}  // namespace

BENCHMARK(EvilTurvelEverythingWorn)->Unit(benchmark::kMillisecond);
BENCHMARK(EvilTurvelEverythingWornMoving)->Unit(benchmark::kMillisecond);
BENCHMARK(BeastTurvelFlexWorn)->Unit(benchmark::kMillisecond);
BENCHMARK(FoxMouthSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(LostKittenJawDrop)->Unit(benchmark::kMillisecond);
BENCHMARK(LostKittenJawDropMoving)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return runBenchmarksWithThreadsOption(argc, argv);
}
