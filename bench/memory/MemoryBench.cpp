// memory_bench: runs the quillora program on the sample clip (given on its command line) in a
// private X server (xvfb-run; offscreen when there is none) and prints its resident size as frames go by,
// with the growth between checkpoints. A steady app stays flat once its pools and caches are full: the
// last column should read 0 or near it. Steps of about 8 MB are frame pools taking one more 1080p
// picture, up to their fixed size. With each sample go the frames a second and the whole process's CPU
// (cores busy, and milliseconds of CPU per frame made).
//
//   memory_bench [--frames N] [--live] [--record] [--googly-blur] [--program PATH] [--clip PATH]
//   memory_bench --recorder [--frames N] [--x264-params KEY=VALUE:…]
//
// --frames:   run until the app has made N frames (default 5000, about three minutes at 30 a second).
// --live:     also stream the whole time to a private nginx-rtmp on loopback (needs nginx and its RTMP module).
// --record:   also record the whole time, the way the Record button starts it (into the run's own folder).
// --googly-blur: with googly eyes and the background blurred (the heaviest common look) instead of none.
// --program:  another build of quillora to measure (default: this build's).
// --clip:     the video to play (default: the sample clip setup makes).
// --recorder: the recorder alone, in this process: N 1080p pictures into a movie, as fast as it takes them.
// --x264-params: with --recorder, encoder settings to weigh against the recorder's own (threads=1, …).
#include "bench/AppEnvironment.h"
#include "bench/Inputs.h"
#include "bench/Models.h"
#include "outputs/recorder/Recorder.h"
#include "platform/PixelBuffer.h"
#include "tests/support/NginxRtmp.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <csignal>
#include <unistd.h>

namespace {

std::optional<long> residentKb(qint64 pid)
{
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return std::nullopt;
}

// CPU seconds the process has used, all its threads together.
double cpuSeconds(qint64 pid)
{
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // utime and stime are the 14th and 15th fields; the list starts at the 3rd.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The process below `root` (itself included) whose name is `name`; 0 when there is none yet.
qint64 findBelow(qint64 root, const QString& name)
{
    std::multimap<qint64, qint64> children;
    std::map<qint64, QString> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        bool number = false;
        const qint64 pid = QString::fromStdString(entry.path().filename().string()).toLongLong(&number);
        if (!number)
            continue;
        QFile f(QString("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const int open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        names[pid] = QString::fromUtf8(stat.mid(open + 1, close - open - 1));
        children.emplace(stat.mid(close + 2).split(' ').value(1).toLongLong(), pid);
    }
    std::vector<qint64> todo{root};
    while (!todo.empty()) {
        const qint64 pid = todo.back();
        todo.pop_back();
        if (names[pid] == name.left(15))  // the kernel keeps 15 characters
            return pid;
        for (auto [it, end] = children.equal_range(pid); it != end; ++it)
            todo.push_back(it->second);
    }
    return 0;
}

struct Sample {
    double seconds;
    long frames;
    long rssKb;
    double cpu = -1;  // CPU seconds so far; below 0 when not measured
};

// Every 1000 frames and the target itself.
std::vector<long> checkpointsUpTo(long target)
{
    std::vector<long> c;
    for (long n = 1000; n <= target; n += 1000)
        c.push_back(n);
    if (c.back() != target)
        c.push_back(target);
    return c;
}

void printTable(const char* title, const std::vector<Sample>& samples)
{
    std::printf("%s (load average %.1f)\n", title, loadAverage());
    std::printf("%8s %8s %10s %16s %8s %8s %12s\n", "frames", "seconds", "RSS MB", "growth KB/s", "fps", "cores",
                "CPU ms/frame");
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto& s = samples[i];
        if (i == 0) {
            std::printf("%8ld %8.0f %10.1f %16s\n", s.frames, s.seconds, s.rssKb / 1024.0, "-");
            continue;
        }
        const auto& p = samples[i - 1];
        const double dt = s.seconds - p.seconds, frames = double(s.frames - p.frames);
        std::printf("%8ld %8.0f %10.1f %16.1f %8.1f", s.frames, s.seconds, s.rssKb / 1024.0,
                    double(s.rssKb - p.rssKb) / dt, frames / dt);
        if (s.cpu >= 0 && p.cpu >= 0)
            std::printf(" %8.2f %12.1f", (s.cpu - p.cpu) / dt, (s.cpu - p.cpu) * 1000 / frames);
        std::printf("\n");
    }
    long peak = 0;
    for (const auto& s : samples)
        peak = std::max(peak, s.rssKb);
    if (!samples.empty())
        std::printf("peak RSS %.1f MB\n", peak / 1024.0);
    if (samples.size() >= 2)
        std::printf("RSS at %ld frames / RSS at %ld frames: %.3f\n", samples.back().frames, samples.front().frames,
                    double(samples.back().rssKb) / double(samples.front().rssKb));
}

// The recorder alone: moving pictures (so the encoder has work), 30 a second of movie time.
int recorderRun(long target, const std::string& x264Params)
{
    constexpr int W = 1920, H = 1080;
    const auto file = std::filesystem::temp_directory_path() /
                      ("quillora-memory-" + std::to_string(getpid()) + ".mp4");
    std::filesystem::remove(file);
    const auto format = outputs::recordingFormat(false, 1080);
    std::shared_ptr<outputs::Recorder> recorder;
    try {
        outputs::RecorderOptions options;
        if (!x264Params.empty()) {
            options.preset = outputs::recorderEncoder().preset;
            options.x264Params = x264Params;
        }
        recorder = outputs::Recorder::create(file, format.width, format.height, false, format.bitRate,
                                             std::move(options));
    } catch (const outputs::RecorderError& e) {
        std::fprintf(stderr, "the recorder did not start: %s\n", e.what());
        return 1;
    }
    platform::PixelBufferPool pool(W, H, 3);
    const auto checkpoints = checkpointsUpTo(target);
    std::vector<Sample> samples;
    QElapsedTimer clock;
    clock.start();
    double t = 1000.0;
    for (long frame = 1; frame <= target; ++frame) {
        platform::PixelBufferRef b;
        while (!(b = pool.take()))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        for (int y = 0; y < H; ++y)
            std::memset(b->row(y), int((y + frame * 3) & 0xff), std::size_t(W) * 4);
        const int x0 = int(frame * 9 % (W - 200)), y0 = int(frame * 5 % (H - 200));
        for (int y = y0; y < y0 + 200; ++y)
            std::memset(b->row(y) + x0 * 4, 230, 200 * 4);
        recorder->appendFrame(b, t);
        t += 1.0 / 30;
        if (frame == checkpoints[samples.size()])
            if (const auto kb = residentKb(getpid()))
                samples.push_back({clock.elapsed() / 1000.0, frame, *kb});
    }
    std::promise<void> done;
    recorder->finish([&](std::optional<std::filesystem::path>) { done.set_value(); });
    done.get_future().wait();
    const auto written = recorder->writtenFrames();
    recorder.reset();
    std::filesystem::remove(file);
    printTable("the recorder alone, 1080p pictures", samples);
    std::printf("written %llu of %ld pictures\n", static_cast<unsigned long long>(written), target);
    return samples.size() == checkpoints.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    long target = 5000;
    bool live = false;
    bool record = false;
    bool recorderOnly = false;
    bool googlyBlur = false;
    std::string x264Params;
    QString program = QUILLORA_APP_EXE;
    QString clip = QUILLORA_SAMPLE_CLIP;
    for (int i = 1; i < argc; ++i) {
        const QString a = argv[i];
        if (a == "--frames" && i + 1 < argc)
            target = QString(argv[++i]).toLong();
        else if (a == "--live")
            live = true;
        else if (a == "--record")
            record = true;
        else if (a == "--recorder")
            recorderOnly = true;
        else if (a == "--x264-params" && i + 1 < argc)
            x264Params = argv[++i];
        else if (a == "--googly-blur")
            googlyBlur = true;
        else if (a == "--program" && i + 1 < argc)
            program = argv[++i];
        else if (a == "--clip" && i + 1 < argc)
            clip = argv[++i];
        else {
            std::fprintf(stderr, "usage: memory_bench [--frames N] [--live] [--record] [--googly-blur] [--program "
                                 "PATH] [--clip PATH] | "
                                 "--recorder [--frames N] [--x264-params KEY=VALUE:...]\n");
            return 2;
        }
    }
    if (target < 1000) {
        std::fprintf(stderr, "--frames needs at least 1000.\n");
        return 2;
    }
    if (recorderOnly)
        return recorderRun(target, x264Params);
    // The app finds faces and masks on the sample clip it plays when there is no camera.
    auto inputs = bench::faceModels();
    inputs.push_back(bench::mediaFile("sample.mp4"));
    bench::requireInputs("memory_bench", inputs);
    if (!QFileInfo(clip).isFile()) {
        std::fprintf(stderr, "no clip at %s (scripts/setup makes the sample)\n", qPrintable(clip));
        return 1;
    }

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    auto env = bench::appEnvironment(dir.path());
    if (googlyBlur) {
        QDir().mkpath(dir.path() + "/config/Quillora");
        QFile settings(dir.path() + "/config/Quillora/settings.json");
        if (!settings.open(QIODevice::WriteOnly) ||
            settings.write(R"({"effect": {"type": "string", "value": "googly"}, )"
                           R"("background": {"type": "string", "value": "blur"}})") < 0) {
            std::fprintf(stderr, "can't write %s\n", qPrintable(settings.fileName()));
            return 1;
        }
    }

    if (record)
        env.insert("QV_RECORD_TEST", "1");

    std::optional<live_testing::NginxRtmp> server;
    if (live) {
        if (!live_testing::nginxInstalled()) {
            std::fprintf(stderr, "--live needs nginx with its RTMP and stream modules.\n");
            return 1;
        }
        server.emplace();
        QString problem;
        if (!server->start(problem)) {
            std::fprintf(stderr, "nginx did not start: %s\n", qPrintable(problem));
            return 1;
        }
        env.insert("QV_LIVE_TEST", server->rtmpUrl() + "/bench");
        env.insert("QV_LIVE_TEST_SECS", "100000");
    }

    QProcess quillora;
    quillora.setProcessChannelMode(QProcess::MergedChannels);
    const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
    if (xvfb.isEmpty()) {
        env.insert("QT_QPA_PLATFORM", "offscreen");
        quillora.setProcessEnvironment(env);
        quillora.start(program, {clip});
    } else {
        env.remove("QT_QPA_PLATFORM");
        quillora.setProcessEnvironment(env);
        quillora.start(xvfb, {"-a", "-s", "-screen 0 1600x1000x24", program, clip});
    }
    if (!quillora.waitForStarted(10'000)) {
        std::fprintf(stderr, "quillora did not start\n");
        return 1;
    }

    // The app logs "frames made: R a second" about every 5 s; R × 5 is the count since the last line.
    const QRegularExpression made("frames made: ([0-9.]+) a second");
    const QRegularExpression goneLive("quillora.live: live");
    long frames = 0;
    bool streaming = !live;
    const auto checkpoints = checkpointsUpTo(target);
    std::vector<Sample> samples;
    QElapsedTimer clock;
    clock.start();
    QByteArray pending;
    while (quillora.state() == QProcess::Running && samples.size() < checkpoints.size()) {
        quillora.waitForReadyRead(200);
        pending += quillora.readAll();
        int nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(nl));
            pending.remove(0, nl + 1);
            if (const auto m = made.match(line); m.hasMatch() && streaming)
                frames += std::lround(m.captured(1).toDouble() * 5);
            if (goneLive.match(line).hasMatch())
                streaming = true;
        }
        if (frames >= checkpoints[samples.size()]) {
            const qint64 pid = findBelow(quillora.processId(), QFileInfo(program).fileName());
            if (const auto kb = residentKb(pid))
                samples.push_back({clock.elapsed() / 1000.0, frames, *kb, cpuSeconds(pid)});
        }
        if (clock.elapsed() > 1000LL * (target / 10 + 120))
            break;  // far slower than real time: report what there is
    }
    const bool ended = quillora.state() != QProcess::Running;
    // End the app itself: xvfb-run then stops its X server and ends (ending xvfb-run first would leave
    // the server running).
    if (const qint64 app = findBelow(quillora.processId(), QFileInfo(program).fileName()))
        ::kill(pid_t(app), SIGTERM);
    if (!quillora.waitForFinished(60'000)) {
        quillora.terminate();
        if (!quillora.waitForFinished(10'000))
            quillora.kill();
    }

    const QString where = xvfb.isEmpty() ? "offscreen" : "in Xvfb";
    QString title = live ? "quillora on the sample clip while streaming to a loopback nginx-rtmp"
                         : "quillora on the sample clip";
    if (googlyBlur)
        title += ", googly eyes and the background blurred";
    if (record)
        title += ", recording";
    printTable(qPrintable(title + ", " + where), samples);
    if (record) {
        // The movie the run made: proof that the recording ran.
        qint64 bytes = 0;
        int movies = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path().toStdString()))
            if (entry.is_regular_file() && entry.path().extension() == ".mp4") {
                ++movies;
                bytes += qint64(entry.file_size());
            }
        std::printf("recorded %d movie(s), %.1f MB\n", movies, bytes / 1e6);
        if (movies == 0) {
            std::fprintf(stderr, "the recording did not start\n");
            return 1;
        }
    }
    if (ended) {
        std::fprintf(stderr, "quillora ended early:\n%s\n", pending.constData());
        return 1;
    }
    return samples.size() == checkpoints.size() ? 0 : 1;
}
