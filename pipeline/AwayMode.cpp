// Unattended mode. Main thread, except the frame-queue half at the end.
#include "pipeline/AwayMode.h"

#include "pipeline/AwayMix.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Published.h"
#include "pipeline/Sources.h"

#include "outputs/away/ClipReader.h"
#include "outputs/away/LoopBaker.h"
#include "outputs/away/LoopPlayer.h"
#include "outputs/recorder/Recorder.h"
#include "platform/Defaults.h"
#include "platform/DispatchQueue.h"
#include "platform/HostClock.h"
#include "platform/CText.h"
#include "platform/Log.h"
#include "platform/SettingKeys.h"
#include "voice/MicMeter.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <system_error>

namespace pipeline {

namespace fs = std::filesystem;

namespace {
// The countdown shows 3, 2 and 1 for a second each, so recording starts three seconds after
// recordLoop().
constexpr int countdownSeconds = 3;
// With a loop length of 10 the recording is ended 11.5 s after it starts. The extra covers the
// time until the first picture arrives, since the raw file begins with that picture.
constexpr double finishGrace = 1.5;  // the recording runs this much past the chosen length
constexpr std::int64_t rawBitRate = 10'000'000;
constexpr double tickInterval = 1.0 / 30;
constexpr double meterRestartDelay = 0.5;
constexpr const char* recordFirst = "Record your loop first (Unattended → Record your loop).";

// Takes an optional so callers can pass a path that may not exist. The error_code overload keeps a
// failed removal from throwing, and a file that is already gone counts as no error.
void deleteQuietly(const std::optional<fs::path>& file)
{
    std::error_code ec;
    if (file)
        fs::remove(*file, ec);
}

// Warns only when even the best cut is rough. Scores of 7 and 9 give a smallest of 7, above 6, so
// the warning shows; 4 and 9 give 4, so it doesn't. Without cuts, smallest stays at its huge start
// value, which is why the empty case is tested first.
QString savedMessage(const outputs::LoopBaker::Meta& meta)
{
    double smallest = 1e300;
    for (const auto& c : meta.cuts)
        smallest = std::min(smallest, c.score);
    if (!meta.cuts.empty() && smallest > 6)
        return QStringLiteral("Loop saved, but you moved too much for a clean repeat: it will show a small jump. "
                              "Record again sitting still, ending the way you started.");
    char text[128];
    std::snprintf(text, sizeof text, "Loop saved: about %.0f seconds. Switch Unattended on when you step away.",
                  meta.length());
    return QString::fromUtf8(text);
}

// Bakes the raw recording and puts clip and description in place together. The old pair stays until
// the new one is complete in the Loop folder, so a failure never loses the stored loop and no clip
// ever sits beside another clip's cuts. Runs on the save queue; returns the status text.
QString saveLoop(const std::optional<fs::path>& raw, const fs::path& loopURL)
{
    namespace LB = outputs::LoopBaker;
    if (!raw)
        return QStringLiteral("The loop could not be saved.");
    // Shared exit for failures: it removes the raw recording as well, so a failed save leaves no
    // large temporary file behind and the user has to record again.
    auto failed = [&](const std::string& why) {
        deleteQuietly(raw);
        return QStringLiteral("The loop could not be saved: ") + QString::fromStdString(why);
    };
    LB::Meta meta;
    try {
        meta = LB::bake(*raw);
    } catch (const LB::Error& e) {
        // Too short gets its own sentence because recording again cures it; other bake errors are
        // passed on in their own words.
        if (e.failure() == LB::Failure::tooShort) {
            deleteQuietly(raw);
            return QStringLiteral("The loop came out too short. Record it again.");
        }
        return failed(e.what());
    }
    const fs::path folder = loopURL.parent_path();
    // Both new files are written under other names in the same folder as the final ones. The
    // renames further down then stay within one file system, where they replace the old file
    // without copying any data.
    const fs::path newClip = folder / "loop.new.mp4";
    const fs::path newMeta = folder / "loop.new.json";
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Copied, not moved: the temporary folder may sit on another file system.
    fs::copy_file(*raw, newClip, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        deleteQuietly(newClip);
        return failed(platform::errorText(ec) + ".");
    }
    try {
        LB::writeMetaTo(meta, newMeta);
    } catch (const LB::Error& e) {
        deleteQuietly(newClip);
        return failed(std::string(e.what()) + ".");
    }
    // The clip and its description change names only after both have been fully written. An error
    // from the first rename skips the second, and the cleanup can name both new files because
    // removing a missing one does no harm.
    fs::rename(newClip, loopURL, ec);
    if (!ec)
        fs::rename(newMeta, LB::metaPath(loopURL), ec);
    if (ec) {
        deleteQuietly(newClip);
        deleteQuietly(newMeta);
        return failed(platform::errorText(ec) + ".");
    }
    deleteQuietly(raw);
    return savedMessage(meta);
}
}  // namespace

// ---------------------------------------------------------------- main thread

AwayMode::AwayMode(Pipeline& pipeline, double loopLength)
    : p_(pipeline)
    , queue_(pipeline.frameQueue())
    , loopLength_(loopLength)
    , q_(std::make_unique<FrameSide>())
{
}

AwayMode::~AwayMode() = default;

void AwayMode::setServices(Services services)
{
    assertMainThread("AwayMode");
    services_ = std::move(services);
    // The frame queue gets its own copies of the folder and clock, because services_ belongs to
    // the main thread and may be replaced while pictures are being handled.
    queue_.async([this, folder = services_.temporaryFolder, clock = services_.mediaClock] {
        q_->loopTemporaryFolder = folder;
        q_->mediaClock = clock;
    });
}

// The setting is written only when publish() returns true. A recording that is already running
// keeps its end time, since that was worked out when it started.
void AwayMode::setLoopLength(double seconds)
{
    if (publish(*this, loopLength_, seconds, &AwayMode::loopLengthChanged))
        p_.defaults().set("loopLength", seconds);
}

fs::path AwayMode::loopURL() const
{
    const fs::path folder = p_.appData() / "Loop";
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows later, when the loop is saved or read
    return folder / "loop.mp4";
}

// The work runs only if this object still exists when the time is up: QPointer turns null once the
// QObject is destroyed. Seconds become whole milliseconds for QTimer, so 11.5 gives 11500.
void AwayMode::later(double seconds, std::function<void(AwayMode&)> work)
{
    QPointer<AwayMode> self(this);
    auto run = [self, work = std::move(work)] {
        if (self)
            work(*self);
    };
    if (services_.after)
        services_.after(seconds, std::move(run));
    else
        QTimer::singleShot(int(seconds * 1000), this, std::move(run));
}

// The caller's work takes no AwayMode, but it still goes through later(), so it is dropped if this
// object is destroyed before the time is up.
void AwayMode::after(double seconds, std::function<void()> work)
{
    later(seconds, [work = std::move(work)](AwayMode&) { work(); });
}

// First step of a chain driven by timers: countdown, recording, preparing, then idle again. It
// starts only from idle and only while live, so a loop is never recorded over a running away mix.
// Each later step checks the phase it expects before doing anything.
void AwayMode::recordLoop()
{
    assertMainThread("AwayMode");
    if (loopPhase_.kind != LoopPhase::Kind::idle || isUnattended())
        return;
    if (p_.sources().source().kind != Source::Kind::camera) {
        p_.setStatus("Turn your camera on first: the loop is recorded from it.");
        return;
    }
    publish(*this, loopPhase_, LoopPhase{LoopPhase::Kind::countdown, countdownSeconds, {}},
            &AwayMode::loopPhaseChanged);
    p_.setStatus("Get ready: sit the way you sit when you're listening.");
    later(1, [](AwayMode& a) { a.loopCountdownTick(); });
}

// Runs once a second. From 3 the first tick publishes 2 and the second publishes 1; the third
// finds 1, which is below 2, and starts the recording instead of showing 0.
void AwayMode::loopCountdownTick()
{
    // Cancelling doesn't recall the pending timer. It sets the phase to idle, and a tick that
    // finds it so ends the chain here.
    if (loopPhase_.kind != LoopPhase::Kind::countdown)
        return;
    if (loopPhase_.secondsLeft >= 2) {
        publish(*this, loopPhase_, LoopPhase{LoopPhase::Kind::countdown, loopPhase_.secondsLeft - 1, {}},
                &AwayMode::loopPhaseChanged);
        later(1, [](AwayMode& a) { a.loopCountdownTick(); });
        return;
    }
    publish(*this, loopPhase_, LoopPhase{LoopPhase::Kind::recording, 0, QDateTime::currentDateTime()},
            &AwayMode::loopPhaseChanged);
    p_.setStatus("Recording your loop: look at the screen, small natural movements, don't talk.");
    // This only opens the gate. The recorder itself is made by takeLoopPicture() when the first
    // picture comes, because its size isn't known before that.
    queue_.async([this] { q_->loopRecording = true; });
    later(loopLength_ + finishGrace, [](AwayMode& a) { a.finishLoopRecording(); });
}

// Hands the recording over in three hops: the frame queue closes the gate and takes the recorder,
// the save queue bakes and stores the file, and the main thread reports the result. The phase
// stays at preparing until loopSaveFinished(), which keeps a second recording from starting
// meanwhile.
void AwayMode::finishLoopRecording()
{
    if (loopPhase_.kind != LoopPhase::Kind::recording)
        return;
    publish(*this, loopPhase_, LoopPhase{LoopPhase::Kind::preparing, 0, {}}, &AwayMode::loopPhaseChanged);
    p_.setStatus(QString::fromUtf8("Preparing your loop…"));
    // Made at the first save and kept for later ones. Baking here keeps that slow work off both
    // the main thread and the frame queue.
    if (!saveQueue_)
        saveQueue_ = std::make_unique<platform::DispatchQueue>("quillora.loop.save", platform::QoS::userInitiated);
    QPointer<AwayMode> self(this);
    auto* saves = saveQueue_.get();
    // loopURL() is evaluated on the main thread, while the lambda is being built, because it reads
    // the Pipeline's data folder. The gate closes before the recorder is taken, so no later
    // picture can create a new one.
    queue_.async([this, self, saves, url = loopURL()] {
        q_->loopRecording = false;
        auto recorder = std::exchange(q_->loopRecorder, nullptr);
        if (!recorder) {
            platform::postToMain([self] {
                if (self)
                    self->loopSaveFinished("No loop was recorded: no picture came from the camera.");
            });
            return;
        }
        // The completion runs while the recorder is alive.
        auto* r = recorder.get();
        recorder->finish([self, saves, url, r](std::optional<fs::path> raw) {
            std::optional<std::string> failure;
            if (!raw) {
                // A failed recording keeps what it wrote (a full disk, say): a loop can't use it.
                failure = r->failure();
                // With no raw path handed over, the recorder is asked for its own file name so the
                // partial file can be removed.
                deleteQuietly(r->url());
            }
            saves->async([self, raw, url, failure] {
                const QString message = failure ? QStringLiteral("The loop could not be saved: ") +
                                                      QString::fromStdString(*failure) + QStringLiteral(".")
                                                : saveLoop(raw, url);
                platform::postToMain([self, message] {
                    if (self)
                        self->loopSaveFinished(message);
                });
            });
        });
    });
}

// Reached after success and failure alike. The stored loop is reread in both cases, so after a
// failed save the date and length shown are those of whatever clip is on disk.
void AwayMode::loopSaveFinished(const QString& message)
{
    publish(*this, loopPhase_, LoopPhase{}, &AwayMode::loopPhaseChanged);
    refreshLoopState();
    p_.setStatus(message);
}

// Does nothing once the phase is preparing, because by then the recorder is being passed on to the
// save and there is nothing left here to stop.
void AwayMode::cancelLoopRecording()
{
    assertMainThread("AwayMode");
    if (loopPhase_.kind == LoopPhase::Kind::idle || loopPhase_.kind == LoopPhase::Kind::preparing)
        return;
    publish(*this, loopPhase_, LoopPhase{}, &AwayMode::loopPhaseChanged);
    p_.setStatus("Loop recording cancelled.");
    queue_.async([this] {
        q_->loopRecording = false;
        // During the countdown there is no recorder and this does nothing. Otherwise exchange()
        // empties the field first, so the recorder can't be finished a second time.
        if (auto recorder = std::exchange(q_->loopRecorder, nullptr))
            recorder->finishThenDelete();
    });
}

// Publishes the clip's date, then its length. The date is what lets setUnattended() go ahead, so
// this has to run after a save before the new loop can be used.
void AwayMode::refreshLoopState()
{
    assertMainThread("AwayMode");
    const fs::path url = loopURL();
    std::error_code ec;
    if (!fs::exists(url, ec)) {
        publish(*this, loopRecorded_, std::optional<QDateTime>{}, &AwayMode::loopRecordedChanged);
        return;
    }
    const QFileInfo info(QString::fromStdString(url.string()));
    std::optional<QDateTime> when;
    if (info.lastModified().isValid())
        when = info.lastModified();
    publish(*this, loopRecorded_, when, &AwayMode::loopRecordedChanged);

    double seconds = 0;
    std::string why;
    double duration = 0;
    if (auto reader = outputs::ClipReader::open(url, why))
        duration = reader->duration();
    // The clip's real duration goes along when it could be read; an unreadable clip passes nullopt
    // rather than a false length of 0.
    auto meta = outputs::LoopBaker::readMeta(outputs::LoopBaker::metaPath(url),
                                             duration > 0 ? std::optional(duration) : std::nullopt);
    // The length between the cuts wins over the length of the file. Without usable cuts an 8 s
    // clip counts as 8, while one of 0.6 s counts as 0.
    if (meta && !meta->cuts.empty())
        seconds = meta->length();
    else if (duration > 1)
        seconds = duration;
    publish(*this, loopSeconds_, seconds, &AwayMode::loopSecondsChanged);
}

void AwayMode::restoreMicrophones()
{
    if (services_.restoreMicrophones)
        services_.restoreMicrophones();
    else
        outputs::MicMute::restore(p_.defaults());
}

void AwayMode::restartMicMeter()
{
    auto& meter = voice::MicMeter::shared();
    meter.start(p_.defaults().string(platform::keys::micID).value_or(""));
}

// Switching on does everything that can fail before it changes anything: the loop must be idle,
// recorded and openable, and only then are microphones muted. Switching off undoes the steps on
// the main thread at once but lets the picture fade back on the frame queue.
void AwayMode::setUnattended(bool on)
{
    assertMainThread("AwayMode");
    if (on == isUnattended())
        return;
    if (on) {
        if (loopPhase_.kind != LoopPhase::Kind::idle)
            return;
        if (!loopRecorded_) {
            p_.setStatus(recordFirst);
            return;
        }
        // loopRecorded_ tells only what the last refresh saw. The clip may have been removed or
        // damaged since, so opening the player is the real test.
        const fs::path url = loopURL();
        std::unique_ptr<outputs::LoopPlayer> player = services_.openPlayer ? services_.openPlayer(url)
                                                                           : outputs::LoopPlayer::open(url);
        if (!player) {
            p_.setStatus(recordFirst);
            return;
        }
        auto& meter = voice::MicMeter::shared();
        // Read before stop(), since afterwards the meter could no longer tell whether it had been
        // running and should come back.
        const bool listening = meter.listening();
        meter.stop();
        const auto mics = services_.muteMicrophones ? services_.muteMicrophones()
                                                    : outputs::MicMute::muteAll(p_.defaults());
        if (listening)
            later(meterRestartDelay, [](AwayMode& a) { a.restartMicMeter(); });
        micsMuted_ = mics.muted;
        micsLive_ = mics.live;
        micsIdle_ = mics.idle;
        micsUnreached_ = !mics.reached;
        emit micsChanged();
        publish(*this, unattendedSince_, std::optional(QDateTime::currentDateTime()),
                &AwayMode::unattendedSinceChanged);
        p_.setStatus("UNATTENDED: the call sees your loop.");
        if (services_.badge)
            services_.badge(QStringLiteral("AWAY"));
        // The mini window is opened only if it isn't showing already, and the flag remembers that
        // this code opened it. A window the user had open therefore stays when the mode goes off.
        if (services_.showMini && !(services_.miniShown && services_.miniShown())) {
            services_.showMini();
            miniOpenedForAway_ = true;
        }
        // The player moves into a shared_ptr because a lambda holding a unique_ptr can't be
        // copied, and a std::function needs one that can.
        queue_.async([this, shared = std::shared_ptr<outputs::LoopPlayer>(std::move(player))] { startAway(shared); });
        return;
    }
    restoreMicrophones();
    micsMuted_.clear();
    micsLive_.clear();
    micsIdle_.clear();
    micsUnreached_ = false;
    emit micsChanged();
    publish(*this, unattendedSince_, std::optional<QDateTime>{}, &AwayMode::unattendedSinceChanged);
    if (services_.badge)
        services_.badge(QString());
    if (miniOpenedForAway_) {
        if (services_.hideMini)
            services_.hideMini();
        miniOpenedForAway_ = false;
    }
    p_.setStatus("LIVE: the call sees your camera and your microphones are back as they were.");
    // Only the target changes. awayTick() keeps running, brings the mix down to 0 and then stops
    // its own timer, so outputs don't jump from the loop to the camera.
    queue_.async([this] { q_->awayTarget = 0; });
}

AwayMode::Progress AwayMode::progress()
{
    Progress progress;
    // The block writes into a local variable through a reference, so it must be sync: an async
    // block could run after this method has returned.
    queue_.sync([&] {
        progress.active = q_->awayActive;
        progress.mix = q_->awayMix;
        progress.target = q_->awayTarget;
        progress.recording = q_->loopRecording;
    });
    return progress;
}

// Ends the mix without a fade and waits until that is done. The timer is cancelled before the
// player goes, and an unfinished raw recording is finished and deleted, not saved.
void AwayMode::stopForShutdown()
{
    queue_.sync([this] {
        if (q_->awayTimer)
            q_->awayTimer->cancel();
        q_->awayTimer.reset();
        q_->away.reset();
        q_->awayActive = false;
        q_->loopRecording = false;
        if (auto recorder = std::exchange(q_->loopRecorder, nullptr))
            recorder->finishThenDelete();
    });
}

// ---------------------------------------------------------------- frame queue

double AwayMode::mediaNow() const
{
    return q_->mediaClock ? q_->mediaClock() : platform::HostClock::now();
}

// The picture is kept even while the loop is showing, because the dissolve needs it and it is the
// first one shown when the mode ends. True tells the caller that awayTick() does the rendering
// now.
bool AwayMode::takeLivePicture(const platform::PixelBufferRef& picture)
{
    q_->liveLatest = picture;
    return q_->awayActive;
}

// With no live picture left, a fade back ends at the next tick, and a fade in shows the loop by
// itself.
void AwayMode::forgetLivePicture()
{
    q_->liveLatest.reset();
}

// Pictures are ignored until the gate opens. The first one after that makes the recorder with its
// own width and height, under a random file name so recordings can't overwrite each other.
void AwayMode::takeLoopPicture(const platform::PixelBufferRef& picture)
{
    auto& f = *q_;
    if (!f.loopRecording || !picture)
        return;
    if (!f.loopRecorder) {
        const fs::path folder = f.loopTemporaryFolder.empty() ? fs::temp_directory_path() : f.loopTemporaryFolder;
        const fs::path file = folder /
                              ("loop-raw-" +
                               QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".mp4");
        try {
            f.loopRecorder = outputs::Recorder::create(file, picture->width(), picture->height(), false, rawBitRate);
        } catch (const std::exception&) {
            return;  // the next picture tries again; with none made, the finish says no picture came
        }
    }
    // Stamped by the media clock, the one the loop later plays by.
    f.loopRecorder->appendFrame(picture, mediaNow());
}

void AwayMode::startAway(std::shared_ptr<outputs::LoopPlayer> player)
{
    auto& f = *q_;
    f.away = std::move(player);
    f.awayTarget = 1;
    f.awayActive = true;
    // Without this the first tick would count all the time since the last away period as one step,
    // and the fade in would be skipped.
    f.awayLast = mediaNow();
    // Suppose the mode is switched on again when the mix has come down to 0.4. The running timer
    // is kept and the mix climbs from 0.4, with no second timer and no jump to 0.
    if (f.awayTimer && !f.awayTimer->isCancelled())
        return;  // still fading back: the mix turns round from where it is
    if (!f.mixer)
        f.mixer = std::make_unique<AwayMixer>();
    f.awayTimer = std::make_unique<platform::TimerSource>(queue_, [this] { awayTick(); });
    f.awayTimer->start(tickInterval, 0, 0);
}

// Runs about 30 times a second while away or fading. A mix of 0 is the live picture and 1 the
// loop; it moves by elapsed time rather than by ticks, so late ticks don't stretch the fade. Each
// tick hands at most one picture to the outputs.
void AwayMode::awayTick()
{
    auto& f = *q_;
    const double now = mediaNow();
    f.awayMix = stepMix(f.awayMix, f.awayTarget, now - f.awayLast);
    f.awayLast = now;

    platform::PixelBufferRef loop = f.away ? f.away->nextFrame(now) : nullptr;
    if (loop && f.away) {
        const double strength = softStrength(now, f.away->softFrom(), f.away->softFor(), f.away->softPeak());
        // Strengths of 0.03 or less are skipped to save the work. If softening gives nothing, the
        // plain loop picture is used.
        if (strength > 0.03) {
            if (auto soft = f.mixer->soften(*loop, strength))
                loop = soft;
        }
    }
    auto render = [this](const platform::PixelBufferRef& picture) { p_.frames().renderSource(picture); };
    if (f.awayTarget == 0) {
        // The fade back ends at 0, or early when either picture is missing, as there is then
        // nothing to dissolve between.
        if (f.awayMix <= 0 || !f.liveLatest || !loop) {
            f.awayTimer->cancel();
            f.away.reset();
            f.awayActive = false;
            f.awayMix = 0;
            // Live pictures have been held back while the mix was active, so the newest is shown
            // now instead of leaving the outputs on the last mixed one until the camera delivers
            // again.
            if (f.liveLatest)
                render(f.liveLatest);
            // The timer goes once its handler has returned.
            queue_.async([this] {
                // The mode may have been switched on again before this block runs. startAway() has
                // then put a new timer in place, and awayActive being true keeps it from being
                // thrown away.
                if (!q_->awayActive)
                    q_->awayTimer.reset();
            });
            return;
        }
    } else if (!loop) {
        // The loop has no picture yet, so the camera stays visible instead of a gap.
        if (f.liveLatest)
            render(f.liveLatest);
        return;
    }
    // Nothing to blend when the fade in is complete or no live picture exists; this saves a
    // dissolve on each tick of a long absence.
    if (f.awayMix >= 1 || !f.liveLatest) {
        render(loop);
        return;
    }
    auto mixed = f.mixer->dissolve(*f.liveLatest, *loop, f.awayMix);
    render(mixed ? mixed : loop);
}

}  // namespace pipeline
