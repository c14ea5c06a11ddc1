/*
 * Drives the app through a scripted series of filter states and records how it coped with them.
 * backupSettings comes first, then start, which makes the probe and lets the event loop call run.
 * run fills a list of steps that hand on to one another through callbacks, mostly by way of
 * timers, so the main thread is free to do its normal work while it is measured. measure reads
 * counters fed from two sides: a pinger thread whose posted calls record delays, and the change
 * signals of the pipeline and its filters. The last step restores the settings before it quits.
 */
#include "app/PerfProbe.h"

#include "facetta/heads/ModelGPU.h"

#include "app/PerfBackup.h"
#include "facetta/core/ThingBoxes.h"
#include "facetta/faces/Inference.h"
#include "pipeline/FilterState.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/HeadModels.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/Recording.h"
#include "pipeline/Sources.h"
#include "platform/Defaults.h"
#include "platform/Env.h"
#include "platform/HostClock.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaMethod>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include <sys/resource.h>

#ifndef QUILLORA_APP_VERSION
// This goes into the backup's stamp as information only; reading a backup back does not compare
// it.
#define QUILLORA_APP_VERSION "0"
#endif

namespace app {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Holds the backup between backupSettings and restoreSettings. It keeps a reference to the
// settings store, so the store must outlive the last restore.
std::unique_ptr<PerfBackup>& backupHeld()
{
    static std::unique_ptr<PerfBackup> held;
    return held;
}

PerfProbe*& probeHeld()
{
    static PerfProbe* held = nullptr;
    return held;
}

double now()
{
    return platform::HostClock::now();
}

QString thingName(const facetta::Thing& thing)
{
    using C = facetta::Thing::Case;
    switch (thing.which()) {
    case C::face: return QStringLiteral("face");
    case C::wear:
        // The length is passed along with the pointer, so the text need not end in a zero byte.
        return QString::fromUtf8(facetta::textValue(thing.wearKind()).data(),
                                 qsizetype(facetta::textValue(thing.wearKind()).size()));
    case C::torso: return QStringLiteral("torso");
    case C::visitor: return QStringLiteral("visitor");
    case C::prop: return QStringLiteral("prop %1").arg(thing.propIndex());
    case C::you: return QStringLiteral("you");
    }
    // Reached only for a value outside the listed cases. The switch has no default, so a compiler
    // can warn when a new case is added.
    return {};
}

}  // namespace

bool PerfProbe::isEnabled()
{
    static const bool on = platform::envOnOnlyWhenOne("QV_PERF");
    return on;
}

void PerfProbe::backupSettings(platform::Defaults& store, const fs::path& dataFolder)
{
    // With the switch off, this object lives just long enough to put back a leftover backup. With
    // it on, it is held, because its snapshot is needed at the end of the run.
    auto backup = std::make_unique<PerfBackup>(store, dataFolder, QUILLORA_APP_VERSION);
    backup->atLaunch(isEnabled());
    if (isEnabled())
        backupHeld() = std::move(backup);
}

void PerfProbe::start(pipeline::Pipeline& pipeline, std::function<void()> quit)
{
    if (!isEnabled() || probeHeld())
        return;
    if (!quit)
        quit = [] { QCoreApplication::quit(); };
    // Kept for the life of the process, as the run's report says what it measured until the end.
    probeHeld() = new PerfProbe(pipeline, std::move(quit), &pipeline);
    // Clears the held pointer when the probe goes, so running() does not return a dangling one and
    // start could make a new probe.
    QObject::connect(probeHeld(), &QObject::destroyed, [] { probeHeld() = nullptr; });
    // A zero delay lets start return first; the scenario begins when the event loop next runs.
    QTimer::singleShot(0, probeHeld(), [] {
        if (PerfProbe* probe = probeHeld())
            probe->run();
    });
}

std::vector<std::string> PerfProbe::restoreSettings()
{
    // Called by the last step of the run and by the shell at quit. The repeated call is harmless
    // to the result, as it applies the same held snapshot.
    if (!isEnabled() || !backupHeld())
        return {};
    return backupHeld()->restore();
}

PerfProbe* PerfProbe::running()
{
    return probeHeld();
}

double PerfProbe::rounded(double x)
{
    // For example, 12.25 becomes 122.5, then 123, then 12.3, and -0.25 becomes -0.3.
    return std::round(x * 10) / 10;  // std::round takes halves away from zero
}

double PerfProbe::lagPercentile(const std::vector<double>& sorted, double q)
{
    if (sorted.empty())
        return -1;
    const std::size_t n = sorted.size();
    // The product is cut to a whole index. With ten values, q = 0.5 gives index 5, the sixth
    // value, and q = 0.95 gives 9, the last. The limit matters when q is 1, which would point past
    // the end.
    const std::size_t index = std::min(n - 1, std::size_t(double(n) * q));
    return sorted[index];
}

double PerfProbe::percentile(const std::vector<double>& sorted, double q)
{
    return sorted.empty() ? -1 : rounded(lagPercentile(sorted, q));
}

Json PerfProbe::work(const std::vector<pipeline::FrameRoad::PerfSample>& samples)
{
    // The null result makes measure leave "work" out of the line.
    if (samples.size() < 3)
        return nullptr;
    std::vector<double> ms, engine;
    int over33 = 0, gapsOver50 = 0;
    double gapMax = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ms.push_back(samples[i].ms);
        engine.push_back(samples[i].engine);
        over33 += samples[i].ms > 33.4;
        if (i + 1 < samples.size()) {
            // Gaps run from the start of one frame to the start of the next, in milliseconds, so n
            // samples give n - 1 gaps. Starts at 1.000 and 1.060 s give 60 and count as over 50.
            // The samples must be in time order.
            const double gap = (samples[i + 1].start - samples[i].start) * 1000;
            gapsOver50 += gap > 50;
            gapMax = std::max(gapMax, gap);
        }
    }
    // The two lists are sorted separately, after the gaps are taken from the untouched samples. A
    // percentile of one therefore need not belong to the same frame as that of the other.
    std::sort(ms.begin(), ms.end());
    std::sort(engine.begin(), engine.end());
    return Json{{"n", samples.size()},
                {"p50", percentile(ms, 0.5)},
                {"p95", percentile(ms, 0.95)},
                {"max", rounded(ms.back())},
                {"engineP50", percentile(engine, 0.5)},
                {"engineP95", percentile(engine, 0.95)},
                {"engineMax", rounded(engine.back())},
                {"over33", over33},
                {"gapsOver50", gapsOver50},
                {"gapMax", rounded(gapMax)}};
}

QString PerfProbe::thingsSummary(const pipeline::FilterState& filters)
{
    QStringList shown;
    for (const facetta::Thing& thing : filters.thingsShown())
        shown << thingName(thing);
    const auto& picked = filters.selectedThing();
    return (shown.isEmpty() ? QStringLiteral("nothing") : shown.join(", ")) +
           "; picked: " + (picked ? thingName(*picked) : QStringLiteral("none"));
}

int PerfProbe::residentMB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The text after the six characters of "VmRSS:" is padding, a number and a unit; stoll
        // skips the padding and stops at the unit. 204800 kB gives 200.
        if (line.rfind("VmRSS:", 0) != 0)
            continue;
        try {
            return int(std::stoll(line.substr(6)) / 1024);  // the line says kB
        } catch (...) {
            // stoll throws when there are no digits or the number is too large.
            return -1;
        }
    }
    return -1;
}

double PerfProbe::cpuSeconds()
{
    // RUSAGE_SELF adds up all threads of the process, so the seconds can grow faster than the
    // clock does.
    rusage use{};
    if (::getrusage(RUSAGE_SELF, &use) != 0)
        return 0;
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

PerfProbe::PerfProbe(pipeline::Pipeline& pipeline, std::function<void()> quit, QObject* parent)
    : QObject(parent)
    , p_(pipeline)
    , quit_(std::move(quit))
    , out_(pipeline.recording().moviesFolder() / ".quillora_perf.jsonl")
{
    // A report of an earlier run is emptied.
    if (QFile f(QString::fromStdString(out_.string())); f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.close();

    // Every change notice of the model counts: the Pipeline's published fields and its filter state's.
    const int slot = metaObject()->indexOfMethod("countChange()");
    // The signals are found by name at run time, so a newly added "...Changed" signal is counted
    // without a change here. Starting after QObject's own methods leaves out objectNameChanged.
    for (QObject* model : {static_cast<QObject*>(&p_), static_cast<QObject*>(&p_.filters())}) {
        const QMetaObject* meta = model->metaObject();
        for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
            const QMetaMethod m = meta->method(i);
            if (m.methodType() == QMetaMethod::Signal && m.name().endsWith("Changed"))
                QMetaObject::connect(model, i, this, slot);
        }
    }
    startPinger();
}

// The flag falls before the thread is joined. Posted pings hold their own share of it, so reading
// it does not depend on the probe's members. The join is required: destroying a thread that is
// still joinable ends the process.
PerfProbe::~PerfProbe()
{
    *alive_ = false;
    stopPinger();
}

void PerfProbe::startPinger()
{
    // First now, then every 10 ms; each ping notes the clock and waits in the main thread's queue.
    pinger_ = std::thread([this, alive = alive_] {
        auto next = std::chrono::steady_clock::now();
        // The lock is held except while waiting, which is what makes reading pingStop_ in the loop
        // condition sound.
        std::unique_lock lock(pingMutex_);
        while (!pingStop_) {
            const double t0 = now();
            // The delay is the time from posting to running. If the main thread is busy for 50 ms,
            // about five pings pile up and report roughly 50, 40, 30, 20 and 10 ms. Only the main
            // thread touches lags_, so it needs no lock.
            QMetaObject::invokeMethod(
                this,
                [this, t0, alive] {
                    if (*alive)
                        lags_.push_back((now() - t0) * 1000);
                },
                Qt::QueuedConnection);
            // The next time is counted from the previous target and not from now, so late wake-ups
            // do not add up to a drift.
            next += std::chrono::milliseconds(10);
            pingWake_.wait_until(lock, next, [this] { return pingStop_; });
        }
    });
}

void PerfProbe::stopPinger()
{
    {
        // Setting the flag under the lock keeps the change from slipping in between the pinger's
        // check and its sleep, where the wake-up would be missed.
        std::lock_guard lock(pingMutex_);
        pingStop_ = true;
    }
    pingWake_.notify_all();
    // The run stops the pinger and the destructor does so again; after the first join this test is
    // false. Joining from the main thread cannot deadlock, because the pinger posts without
    // waiting for an answer.
    if (pinger_.joinable())
        pinger_.join();
}

void PerfProbe::writeLine(const Json& line)
{
    std::ofstream out(out_, std::ios::app | std::ios::binary);
    if (!out)
        return;  // dropped: the report is a developer's, and the run goes on
    // Compact output keeps each object on one line. Invalid UTF-8, possible in file or model
    // names, is replaced where the default handling would throw.
    out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

void PerfProbe::after(double seconds, Next next)
{
    // The probe is the timer's context, so a pending step is dropped if the probe is destroyed.
    QTimer::singleShot(int(seconds * 1000), this, std::move(next));
}

void PerfProbe::resetFilters()
{
    p_.slides().setPresenter(false);
    p_.filters().set(pipeline::Param::bodyless, false);
    p_.filters().setModel("");
    p_.selectBackground("none", false);
    p_.filters().setEffect(facetta::Effect::turvel);
}

// Takes about 5.5 seconds: 1.5 to settle, then a window of 4. The stepper, if given, runs through
// both parts and receives the seconds since it was set up. next is called after the line is
// written, so the caller may undo the state there.
void PerfProbe::measure(const QString& label, std::function<void(double)> stepper, Next next)
{
    QTimer* stepTimer = nullptr;
    if (stepper) {
        stepTimer = new QTimer(this);
        stepTimer->setTimerType(Qt::PreciseTimer);
        stepTimer->setInterval(8);  // about 1/120 s
        const double made = now();
        connect(stepTimer, &QTimer::timeout, this, [stepper, made] { stepper(now() - made); });
        stepTimer->start();
    }
    // The new state settles, then the window opens.
    after(1.5, [this, label, stepTimer, next] {
        // Everything gathered while settling is thrown away here. The shown count and processor
        // time are running totals, so their starting values are kept and subtracted later.
        lags_.clear();
        redraws_ = 0;
        p_.frames().clearPerfTimes();
        const int shown0 = p_.frames().perfShown();
        const double cpu0 = cpuSeconds();
        const double t0 = now();
        after(4, [this, label, stepTimer, next, shown0, cpu0, t0] {
            // The timer can fire late when the main thread is busy, so rates are divided by the
            // time that really passed, not by 4.
            const double elapsed = now() - t0;
            if (stepTimer) {
                stepTimer->stop();
                stepTimer->deleteLater();
            }
            std::vector<double> lags = lags_;
            std::sort(lags.begin(), lags.end());
            // A lag of -1 means that no ping was answered in the window. The processor figure is
            // 100 for one core kept fully busy: 6 processor seconds in 4 seconds give 150.
            Json line = {
                {"state", label.toStdString()},
                {"lagP50", rounded(lagPercentile(lags, 0.5))},
                {"lagP95", rounded(lagPercentile(lags, 0.95))},
                {"lagMax", lags.empty() ? -1.0 : rounded(lags.back())},
                {"shownFps", rounded((p_.frames().perfShown() - shown0) / elapsed)},
                {"redraws", rounded(double(redraws_) / elapsed)},
                {"frameMs", rounded(p_.frames().stats().ms())},
                {"cpu", rounded((cpuSeconds() - cpu0) / elapsed * 100)},
                {"memMB", residentMB()},
                {"things", thingsSummary(p_.filters()).toStdString()},
            };
            if (Json w = work(p_.frames().perfTimes()); !w.is_null())
                line["work"] = w;
            if (const std::string drawnOn = facetta::modelDrawingNote(); !drawnOn.empty())
                line["headsDrawn"] = drawnOn;
            writeLine(line);
            next();
        });
    });
}

// Each step must call its Next once, directly or through after or measure, or the scenario stops
// there; the last one ends the run instead. The steps outlive this call, and f stands for the
// pipeline's own filter state, which they go on using.
void PerfProbe::run()
{
    constexpr double kPi = 3.14159265358979323846;
    auto& f = p_.filters();
    steps_ = {
        [this](Next next) {
            if (auto clip = platform::envText("QV_PERF_CLIP"))
                p_.sources().openVideo(*clip);  // a clip that won't open leaves what plays
            after(8, next);
        },
        [this](Next next) {
            resetFilters();
            measure("idle", {}, next);
        },
        [this](Next next) {
            p_.selectBackground("studio.blue", false);
            measure("background", {}, next);
        },
        [this, &f](Next next) {
            p_.selectBackground("none", false);
            f.set(pipeline::Param::bodyless, true);
            measure("floating head", {}, next);
        },
        [this, &f](Next next) {
            f.set(pipeline::Param::bodyless, false);
            // Without a model the step still writes a line, so the report shows that the state was
            // skipped, and moves on.
            if (p_.models().mineModels().empty()) {
                writeLine({{"state", "3D head"}, {"note", "skipped: no imported model on this computer"}});
                next();
                return;
            }
            const std::string name = p_.models().mineModels().front();
            f.setEffect(facetta::Effect::none);
            f.setModel(name);
            // Together with the settling time in measure, the window opens about 7.5 seconds after
            // the model is set. The name is captured by value because it is used after this step
            // has returned.
            after(6, [this, &f, name, next] {
                measure(QString::fromStdString("3D head " + name), {}, [&f, next] {
                    f.setModel("");
                    f.setEffect(facetta::Effect::turvel);
                    next();
                });
            });
        },
        [this](Next next) {
            p_.slides().setPresenter(true);
            measure("presenter", {}, next);
        },
        [this, &f](Next next) {
            f.setSelectedThing(facetta::Thing::face());
            f.updateOutline();
            f.beginGesture();  // the moved pieces hold back their notices, as during a drag
            // Taken before the first drag step, as the starting point for the distance reported in
            // the next step.
            box0_ = f.selectedBox();
            // The direction of the shift turns once every 2 seconds: (0.002, 0) at the start, (0,
            // 0.002) after half a second. The 5.5 seconds make 2.75 turns, so the path ends away
            // from where it began and the distance shows whether the drag worked.
            measure(
                "presenter dragging character",
                [&f](double t) { f.dragSelected(0.002 * std::cos(kPi * t), 0.002 * std::sin(kPi * t)); }, next);
        },
        [this, &f](Next next) {
            const auto box1 = f.selectedBox();
            std::string note = "no box";
            if (box0_ && box1) {
                // The distance is between the centres of the boxes: a shift of 0.03 across and
                // 0.04 down is reported as 0.050.
                const QPointF d = box1->rect.center() - box0_->rect.center();
                char text[64];
                std::snprintf(text, sizeof text, "box moved %.3f of the picture", std::hypot(d.x(), d.y()));
                note = text;
            }
            writeLine({{"state", "drag moved the character"}, {"note", note}});
            if (f.gestureQuiet())
                f.endGesture();  // the held notice, once
            next();
        },
        [this](Next next) {
            p_.slides().setPresenter(false);
            p_.selectBackground("studio.blue", false);
            p_.recording().toggleRecording();
            // Only a recording that started is the run's: a failed start leaves the last file named.
            recording_ = p_.recording().recordingSince() ? p_.recording().recordingFile() : std::nullopt;
            measure("recording with background", {}, next);
        },
        [this](Next next) {
            // The call is a toggle, so without this test a recording that failed to start, or
            // already ended, would be started here.
            if (p_.recording().recordingSince())
                p_.recording().toggleRecording();
            after(2, next);
        },
        [this](Next next) {
            // The run's own movie goes, nothing the user recorded.
            if (recording_)
                QFile::moveToTrash(QString::fromStdString(recording_->string()));
            resetFilters();
            writeLine({{"state", "go live"}, {"note", "not measured: needs a streaming destination"}});
            std::string onOpenCV;
            for (const std::string& f : facetta::Inference::fallbacks())
                onOpenCV += (onOpenCV.empty() ? "" : "; ") + f;
            writeLine({{"state", "networks that asked for XNNPACK and run on OpenCV"},
                       {"note", onOpenCV.empty() ? "none" : onOpenCV}});
            // No window is measured after this point, so the pings are no longer needed.
            stopPinger();
            after(1, next);
        },
        [this](Next) {
            const std::vector<std::string> keys = restoreSettings();
            std::string note;
            // The backup file goes only when nothing differs. Otherwise it stays on disk, and the
            // next launch without the switch applies it.
            if (keys.empty()) {
                if (backupHeld())
                    backupHeld()->removeFile();
                note = "yes, every setting matches the copy taken at the start";
            } else {
                note = "NO: still different: ";
                for (std::size_t i = 0; i < keys.size(); ++i)
                    note += (i ? ", " : "") + keys[i];
                note += " (the next ordinary launch tries again)";
            }
            writeLine({{"state", "settings put back"}, {"note", note}});
            // Listeners hear of the end before the quit, when the report is already complete.
            emit finished();
            if (quit_)
                quit_();
        },
    };
    step(0);
}

void PerfProbe::step(std::size_t index)
{
    if (index >= steps_.size())
        return;
    // The index is captured by value, so the callback stays valid after this call returns. The
    // running step lives inside steps_, so the list must not be changed during the scenario.
    steps_[index]([this, index] { step(index + 1); });
}

}  // namespace app
