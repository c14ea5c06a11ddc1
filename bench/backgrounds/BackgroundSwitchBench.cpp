// bench_backgrounds: switching between two 1920×1080 picture backgrounds of the Backgrounds folder.
// "main thread" is what the interface waits for (the choice, stopping players, the hand-off); "until
// the engine has it" adds the frame queue's read of the picture and its hand-over to the engine.
#include "pipeline/Pipeline.h"
#include "pipeline/PresenterSlides.h"
#include "platform/Defaults.h"

#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;

// Stands in for the machine's cameras: the list is empty and open returns null without filling in
// the error, so no camera frames mix with the figures.
class NoCameras : public pipeline::CameraSystem {
public:
    std::vector<pipeline::CameraInfo> list() override { return {}; }
    std::vector<pipeline::CameraFormat> formats(const pipeline::CameraInfo&) override { return {}; }
    std::optional<pipeline::CameraFormat> activeFormat(const pipeline::CameraInfo&) override { return {}; }
    std::unique_ptr<pipeline::CameraStream> open(const pipeline::CameraInfo&, std::optional<pipeline::CameraFormat>,
                                                 std::optional<double>, pipeline::CameraOpenError&) override
    {
        return nullptr;
    }
};

// Drops each frame it is sent, so no output device adds to the cost.
class NoSink : public pipeline::FrameSink {
public:
    void send(const platform::PixelBufferRef&) override {}
};

// Member order matters: the store's path comes from dir, and the model holds a bare pointer to the
// store. Destruction runs in reverse, so the model goes first and the folder last.
struct Setup {
    Setup()
        : store(fs::path(dir.path().toStdString()) / "settings.json")
    {
        pipeline::Pipeline::Options o;
        o.defaults = &store;
        o.appData = fs::path(dir.path().toStdString()) / "data";
        o.inhibitSleep = false;
        o.playSound = false;
        o.cameras = std::make_unique<NoCameras>();
        o.sink = std::make_unique<NoSink>();
        model = std::make_unique<pipeline::Pipeline>(std::move(o));
        for (QColor colour : {QColor(200, 40, 40), QColor(40, 40, 200)}) {
            // A photo-like picture: a gradient with noise, so the JPEG is not trivially small.
            QImage picture(1920, 1080, QImage::Format_RGB32);
            for (int y = 0; y < picture.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
                // The mask wraps a channel past 255: in the first picture red at x = 448, y = 0 is
                // 200 + 56 = 256, which becomes 0 and makes a hard edge.
                for (int x = 0; x < picture.width(); ++x)
                    row[x] = qRgb((colour.red() + x / 8 + (x * y) % 17) & 255, (colour.green() + y / 5) & 255,
                                  (colour.blue() + (x ^ y) % 23) & 255);
            }
            // The name is the colour without its '#', so the two files are c82828.jpg and
            // 2828c8.jpg.
            const fs::path file = fs::path(dir.path().toStdString()) / (colour.name().mid(1).toStdString() + ".jpg");
            picture.save(QString::fromStdString(file.string()), "JPG", 90);
            // A failed add still stores an id, "none", so ids has two entries and the index i % 2
            // stays in range.
            ids.push_back(model->slides().addBackground(file).value_or("none"));
        }
    }
    QTemporaryDir dir;
    platform::Defaults store;
    std::unique_ptr<pipeline::Pipeline> model;
    std::vector<std::string> ids;
};

// Built on the first call, which comes after main has made the QGuiApplication and before a timed
// loop starts. Both benchmarks share it.
Setup& setup()
{
    static Setup s;
    return s;
}

void BM_SwitchPictureBackgroundMainThread(benchmark::State& state)
{
    auto& s = setup();
    std::size_t i = 0;
    for (auto _ : state)
        s.model->selectBackground(s.ids[i++ % 2], false);
    // Outside the timed loop: finishes the reads still queued so they don't run into the next
    // benchmark.
    s.model->drainFrameQueue();
}
// A fixed, even count limits how much queued work can pile up, and ends on ids[1], so the next
// benchmark's first pick, ids[0], is again a change.
BENCHMARK(BM_SwitchPictureBackgroundMainThread)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_SwitchPictureBackgroundUntilTheEngineHasIt(benchmark::State& state)
{
    auto& s = setup();
    std::size_t i = 0;
    for (auto _ : state) {
        s.model->selectBackground(s.ids[i++ % 2], false);
        // Inside the loop, so each iteration includes its own picture's queued work.
        s.model->drainFrameQueue();
    }
}
BENCHMARK(BM_SwitchPictureBackgroundUntilTheEngineHasIt)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
