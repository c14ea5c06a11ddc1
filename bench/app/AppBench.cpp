// app_bench: the real quillora program playing the sample clip offscreen, one run per setting, and
// what it costs the machine: processor cores used by the whole process (every thread, from
// /proc/PID/stat), resident memory, frames shown a second, processor time per frame, and the person
// masks the app made a frame (from its rate lines). A busy machine makes the mask job skip frames, and
// the processor time a frame falls with it: compare rows at equal masks a frame.
//
//   app_bench [--seconds N] [--only TEXT] [--program PATH] [--clip PATH]
//
// --seconds: how long each setting is measured after its warm-up (default 60).
// --only:    run the settings whose name holds TEXT.
// --program: another build of quillora to measure (default: this build's).
// --clip:    the video to play (default: the sample clip setup makes).
//
// Each setting starts the program afresh with its own settings file; the measurement starts at the
// second frame-rate line the app logs (after about 10 s of pictures) and lasts --seconds. Run it under
// `taskset -c LIST` to pin the app to known cores; the cores it may use are printed.
#include "bench/AppEnvironment.h"
#include "bench/Inputs.h"
#include "bench/Models.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Setting {
    const char* name;
    const char* settingsJson;  // the app's settings file ("~/.config/Quillora/settings.json")
};

// The settings file's typed entries: {"key": {"type": ..., "value": ...}}.
const Setting settings[] = {
    {"no effect", R"({"effect": {"type": "string", "value": "none"}})"},
    {"googly + blur",
     R"({"effect": {"type": "string", "value": "googly"}, "background": {"type": "string", "value": "blur"}})"},
    {"default scene", "{}"},  // a new user's: the turvel body with the user's own features
};

struct ProcessTimes {
    double cpuSeconds = 0;  // user + system, all threads
    long rssKb = 0;
};

std::optional<ProcessTimes> processTimes(qint64 pid)
{
    ProcessTimes t;
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // After the name: state is field 3, utime field 14 and stime field 15.
    const QList<QByteArray> f = line.mid(close + 2).split(' ');
    if (f.size() < 13)
        return std::nullopt;
    const double tick = double(sysconf(_SC_CLK_TCK));
    t.cpuSeconds = (f[11].toDouble() + f[12].toDouble()) / tick;
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& l : status.readAll().split('\n'))
        if (l.startsWith("VmRSS:"))
            t.rssKb = l.mid(6).trimmed().split(' ').value(0).toLong();
    return t;
}

struct Result {
    double seconds = 0, cores = 0, rssMb = 0, framesPerSecond = 0, cpuMsPerFrame = 0;
    double masksPerFrame = -1;  // below 0 when the app did not say
};

// The frame-rate lines the app logs about every 5 s: "frames made: R a second, masks a frame M". Every
// frame made is handed to the preview (and the virtual camera), so this is also the rate of frames shown.
struct Rates {
    double sum = 0, masks = 0;  // masks weighed by the frames of their line
    int lines = 0, maskLines = 0;
};

std::optional<Result> measure(const Setting& setting, const QString& program, const QString& clip, double seconds,
                              QString& problem)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        problem = "no temporary folder";
        return std::nullopt;
    }
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString config = dir.path() + "/config/Quillora";
    if (!QDir().mkpath(config)) {
        problem = "can't make " + config;
        return std::nullopt;
    }
    QFile file(config + "/settings.json");
    if (!file.open(QIODevice::WriteOnly) || file.write(setting.settingsJson) < 0) {
        problem = "can't write " + file.fileName();
        return std::nullopt;
    }
    file.close();

    auto env = bench::appEnvironment(dir.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess app;
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.setProcessEnvironment(env);
    app.start(program, {clip});
    if (!app.waitForStarted(10'000)) {
        problem = "quillora did not start";
        return std::nullopt;
    }
    const qint64 pid = app.processId();

    const QRegularExpression made("frames made: ([0-9.]+) a second(?:, masks a frame ([0-9.]+))?");
    std::optional<ProcessTimes> start;
    QElapsedTimer clock, window;
    clock.start();
    Rates rates;
    int warmLines = 0;
    QByteArray pending, log;
    bool done = false;
    while (app.state() == QProcess::Running && !done) {
        app.waitForReadyRead(200);
        const QByteArray more = app.readAll();
        pending += more;
        log += more;
        if (log.size() > 64 * 1024)
            log = log.right(16 * 1024);
        int nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(nl));
            pending.remove(0, nl + 1);
            if (const auto m = made.match(line); m.hasMatch()) {
                if (!start) {
                    // Warmed up (networks loaded, pools full) at the second rate line, after about
                    // 10 s of pictures.
                    if (++warmLines == 2) {
                        start = processTimes(pid);
                        window.start();
                    }
                } else {
                    rates.sum += m.captured(1).toDouble();
                    ++rates.lines;
                    if (m.hasCaptured(2)) {
                        rates.masks += m.captured(2).toDouble() * m.captured(1).toDouble();
                        ++rates.maskLines;
                    }
                }
            }
        }
        if (start && window.elapsed() >= qint64(seconds * 1000))
            done = true;
        if (!start && clock.elapsed() > 60'000) {
            problem = "the app made no pictures within a minute";
            break;
        }
    }
    std::optional<ProcessTimes> end = done ? processTimes(pid) : std::nullopt;
    const double elapsed = window.isValid() ? window.elapsed() / 1000.0 : 0;
    const bool ended = app.state() != QProcess::Running;
    if (!ended) {
        ::kill(pid_t(pid), SIGTERM);
        if (!app.waitForFinished(30'000)) {
            app.kill();
            app.waitForFinished(10'000);
        }
    }
    if (!done || !start || !end) {
        if (problem.isEmpty())
            problem = ended ? "quillora ended early:\n" + QString::fromUtf8(log.right(4000)) : "no process figures";
        return std::nullopt;
    }
    if (rates.lines == 0) {
        problem = "no frame-rate line within the measured time (try more --seconds)";
        return std::nullopt;
    }
    Result r;
    r.seconds = elapsed;
    r.cores = (end->cpuSeconds - start->cpuSeconds) / elapsed;
    r.rssMb = end->rssKb / 1024.0;
    r.framesPerSecond = rates.sum / rates.lines;
    r.cpuMsPerFrame = r.framesPerSecond > 0 ? r.cores * 1000 / r.framesPerSecond : 0;
    if (rates.maskLines == rates.lines && rates.sum > 0)
        r.masksPerFrame = rates.masks / rates.sum;
    return r;
}

std::string allowedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return "?";
    std::string out;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            out += (out.empty() ? "" : ",") + std::to_string(c);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication qapp(argc, argv);
    double seconds = 60;
    QString only;
    QString program = QUILLORA_APP_EXE;
    QString clip = QUILLORA_SAMPLE_CLIP;
    for (int i = 1; i < argc; ++i) {
        const QString a = argv[i];
        if (a == "--seconds" && i + 1 < argc)
            seconds = QString(argv[++i]).toDouble();
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--program" && i + 1 < argc)
            program = argv[++i];
        else if (a == "--clip" && i + 1 < argc)
            clip = argv[++i];
        else {
            std::fprintf(stderr, "usage: app_bench [--seconds N] [--only TEXT] [--program PATH] [--clip PATH]\n");
            return 2;
        }
    }
    if (!(seconds >= 6)) {
        std::fprintf(stderr, "--seconds needs at least 6 (the app logs its rates every 5 s).\n");
        return 2;
    }
    // The app finds faces and masks on the clip; without the models the figures would be of nothing.
    auto inputs = bench::faceModels();
    inputs.push_back(clip.toStdString());
    bench::requireInputs("app_bench", inputs);
    if (!QFileInfo(program).isExecutable()) {
        std::fprintf(stderr, "no program at %s\n", qPrintable(program));
        return 2;
    }

    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 1)
        load[0] = -1;
    std::printf("quillora offscreen on %s, %.0f s per setting after warm-up, cores %s, load average %.1f\n",
                qPrintable(QFileInfo(clip).fileName()), seconds, allowedCores().c_str(), load[0]);
    std::printf("%-16s %8s %8s %14s %14s %14s %6s\n", "setting", "cores", "RSS MB", "frames shown/s", "CPU ms/frame",
                "masks a frame", "load");
    std::fflush(stdout);
    int failures = 0;
    for (const Setting& s : settings) {
        if (!only.isEmpty() && !QString(s.name).contains(only))
            continue;
        QString problem;
        const auto r = measure(s, program, clip, seconds, problem);
        if (!r) {
            std::fprintf(stderr, "%s: %s\n", s.name, qPrintable(problem));
            ++failures;
            continue;
        }
        std::printf("%-16s %8.2f %8.0f %14.1f %14.1f ", s.name, r->cores, r->rssMb, r->framesPerSecond,
                    r->cpuMsPerFrame);
        if (r->masksPerFrame >= 0)
            std::printf("%14.2f", r->masksPerFrame);
        else
            std::printf("%14s", "-");
        double now[1] = {-1};
        getloadavg(now, 1);
        std::printf(" %6.1f\n", now[0]);
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
