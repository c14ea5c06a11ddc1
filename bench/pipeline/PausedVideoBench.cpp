// bench_paused_video: the Pipeline the app runs, playing the sample clip and then with the clip
// paused, wearing a photo face (the sample portrait) and the Suit, over the blue studio backdrop
// with two props placed: what animates on the paused picture (the torso's gestures, walking props)
// keeps moving.
// For each phase: frames rendered a second and processor cores used by the whole process (every
// thread), and the processor time per rendered frame.
//
//   bench_paused_video [--seconds N] [--clip PATH]
#include "bench/Inputs.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/PhotoFaces.h"
#include "pipeline/Pipeline.h"
#include "pipeline/RoomExtras.h"
#include "pipeline/Sources.h"
#include "pipeline/Torsos.h"
#include "platform/Defaults.h"
#include "platform/HostClock.h"
#include "tests/support/QuietPipeline.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

double processSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Turns the event loop for `seconds`.
void run(double seconds)
{
    QTimer::singleShot(int(seconds * 1000), qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
}

struct Phase {
    double fps = 0, cores = 0, cpuMsPerFrame = 0;
};

Phase measure(pipeline::Pipeline& model, double seconds)
{
    const auto before = model.frames().frameCounters().rendered;
    const double cpu0 = processSeconds(), t0 = platform::HostClock::now();
    run(seconds);
    const double cpu = processSeconds() - cpu0, wall = platform::HostClock::now() - t0;
    const auto frames = double(model.frames().frameCounters().rendered - before);
    return {frames / wall, cpu / wall, frames > 0 ? cpu * 1000 / frames : 0};
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 20;
    fs::path clip = bench::mediaFile("sample.mp4");
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--clip"))
            clip = argv[i + 1];
    }
    const fs::path portrait = bench::mediaFile("astronaut.png");
    bench::requireInputs("bench_paused_video", {clip, portrait});
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    platform::Defaults store(root / "settings.json");
    pipeline::Pipeline model(quillora::test::quietOptions(store, root));
    model.sources().openVideo(clip.string());
    model.photoFaces().addFace(portrait);
    run(3);
    if (!model.photoFaces().faces().empty())
        model.photoFaces().selectFace(model.photoFaces().faces().front().id, true);
    bool suit = false;
    for (const auto& name : model.torsos().names())
        if (QString::fromStdString(name).compare(QStringLiteral("suit"), Qt::CaseInsensitive) == 0) {
            model.torsos().load(name);
            suit = true;
        }
    if (!suit)
        std::printf("no Suit among the torsos: measured without one\n");
    model.selectBackground("studio.blue", false);
    for (std::size_t i = 0; i < 2 && i < model.roomExtras().propNames().size(); ++i)
        model.roomExtras().placeProp(model.roomExtras().propNames()[i]);
    run(8);  // models loaded, the first masks made
    std::printf("status: %s\n", model.status().toStdString().c_str());
    std::fflush(stdout);
    std::printf("playing from %.1f s\n", platform::HostClock::now());
    std::fflush(stdout);
    const Phase playing = measure(model, seconds);
    model.sources().toggleVideoPause();
    run(2);
    std::printf("paused from %.1f s\n", platform::HostClock::now());
    std::fflush(stdout);
    const Phase paused = measure(model, seconds);
    std::printf("%-8s %10s %8s %14s\n", "phase", "frames/s", "cores", "CPU ms/frame");
    std::printf("%-8s %10.1f %8.2f %14.1f\n", "playing", playing.fps, playing.cores, playing.cpuMsPerFrame);
    std::printf("%-8s %10.1f %8.2f %14.1f\n", "paused", paused.fps, paused.cores, paused.cpuMsPerFrame);
    return 0;
}
