/*
 * Carries the microphone into a virtual microphone node while some program records from it. Device
 * snapshots arrive from the watcher, are queued onto this object's thread and reach apply, which
 * updates the published state and starts or stops the feed when use of the node changes. While the
 * feed runs, the capture callback measures, alters and mixes each block and writes it to the ring,
 * and the PipeWire callback plays from that ring. The ring is the meeting point of those two
 * threads, so it is reset only before either one runs.
 */
#include "voice/CallVoice.h"

#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/PipeWireStream.h"
#include "platform/SettingKeys.h"
#include "voice/RingPlayback.h"
#include "voice/SoundMix.h"
#include "voice/VoiceSettings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>

#include <algorithm>

namespace voice {

CallVoice::CallVoice(Options options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , ring_(std::make_unique<FeedRing>())
{
    // An opener passed in by the caller is kept; the default fills only an empty one, so startFeed
    // can call it unchecked.
    if (!options_.openMicrophone)
        options_.openMicrophone = [](const std::string& id) {
            return outputs::openMicrophone(id, "quillora.callvoice");
        };
}

CallVoice::~CallVoice()
{
    // The watcher stops first, so that it delivers no more snapshots while the feed is being torn
    // down.
    watcher_.stop();
    stopFeed();
}

CallVoice& CallVoice::shared()
{
    // Allocated once and never deleted, so the destructor does not run for this instance at exit.
    static CallVoice* instance = [] {
        Options o;
        // Installed side by side; in the build tree the driver lives in its own folder.
        const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
        // The first executable match wins. With no application object dir is empty, no candidate
        // is accepted, and apply never launches a driver.
        for (const QString& candidate : {dir + "/turvelmic", dir + "/../audio_driver/turvelmic"}) {
            if (!dir.isEmpty() && QFileInfo(candidate).isExecutable()) {
                o.driverProgram = QFileInfo(candidate).canonicalFilePath().toStdString();
                break;
            }
        }
        return new CallVoice(std::move(o));
    }();
    return *instance;
}

void CallVoice::start()
{
    if (started_)
        return;
    started_ = true;
    QPointer<CallVoice> self(this);
    watcher_.start([self](const DeviceSnapshot& snapshot) {
        // Queued, so apply runs on this object's thread and not on the watcher's; self is checked
        // again there because the object may be gone by then.
        QMetaObject::invokeMethod(
            self.data(),
            [self, snapshot] {
                if (self)
                    self->apply(snapshot);
            },
            Qt::QueuedConnection);
    });
}

void CallVoice::apply(const DeviceSnapshot& s)
{
    if (s.connected != serverUp_) {
        serverUp_ = s.connected;
        // Only the message set by the disconnect is cleared on reconnecting; one such as "No
        // microphone found." stays.
        if (!s.connected)
            setProblem("The sound server stopped. Quillora reconnects when it is back.");
        else if (problem_ && problem_->rfind("The sound server stopped", 0) == 0)
            setProblem(std::nullopt);
    }
    // The size is compared first: with 2 known outputs and 3 in the snapshot the loop is skipped,
    // so outputs_ is never indexed past its end.
    bool changedOutputs = s.outputs.size() != outputs_.size();
    for (std::size_t i = 0; !changedOutputs && i < s.outputs.size(); ++i)
        changedOutputs = s.outputs[i].uid != outputs_[i].uid || s.outputs[i].name != outputs_[i].name;
    if (changedOutputs) {
        outputs_ = s.outputs;
        emit outputsChanged();
    }
    const bool installed = s.mic != 0 && s.feed != 0;
    if (installed != installed_) {
        installed_ = installed;
        emit installedChanged();
    }
    // The nodes are missing on a server that answers: start the driver from beside the app, once.
    if (s.connected && !installed && !driverLaunched_ && !options_.driverProgram.empty()) {
        // Set before the launch, so a failed start is not tried again with every snapshot.
        driverLaunched_ = true;
        if (!QProcess::startDetached(QString::fromStdString(options_.driverProgram), {}))
            platform::log(platform::Category::audio, platform::Level::warning,
                          "the virtual microphone could not be started: " + options_.driverProgram);
    }
    // Losing either node counts as no longer in use, which stops the feed.
    const bool running = installed && s.micRunning;
    if (running == inUse_)
        return;
    inUse_ = running;
    emit inUseChanged();
    if (inUse_)
        startFeed();
    else
        stopFeed();
}

void CallVoice::setProblem(std::optional<std::string> problem)
{
    if (problem == problem_)
        return;
    problem_ = std::move(problem);
    emit problemChanged();
}

void CallVoice::startFeed()
{
    // capture_ is set only once both ends run, so it marks a live feed; each failure path leaves
    // it null.
    if (capture_)
        return;
    platform::Defaults& defaults = options_.defaults ? *options_.defaults : platform::Defaults::standard();
    auto capture = options_.openMicrophone(defaults.string(platform::keys::micID).value_or(""));
    if (!capture) {
        setProblem("No microphone found.");
        return;
    }
    // Neither thread runs yet: the capture state and the ring start afresh.
    level_ = outputs::MicLevel{};
    // Made here, not on the capture thread when a voice is first chosen: making one allocates.
    voice_ = VoiceProcessor::make();
    mixed_ = outputs::SoundMixState{};
    ring_->reset();

    // Made before it opens: the real-time callback finds it through feed_.
    feed_ = std::make_unique<platform::PipeWireStream>();
    platform::PipeWireStream::Setup setup;
    setup.threadName = "quillora.voicefeed";
    setup.streamName = "Quillora voice";
    setup.category = "Playback";
    setup.role = "Communication";
    setup.nodeName = "quillora-voice";
    setup.target = feedUid;
    setup.direction = PW_DIRECTION_OUTPUT;
    setup.rate = 48000;
    setup.channels = 1;
    setup.realtime = true;
    if (!feed_->open(setup, &CallVoice::onFeedProcess, this)) {
        feed_.reset();
        setProblem("Couldn't reach the Quillora Microphone.");
        return;
    }
    // Capture starts last, once the reader is open; if it fails, the feed just opened is closed
    // again.
    if (!capture->start([this](float* samples, int count, double time) { handleBlock(samples, count, time); })) {
        feed_->close();
        feed_.reset();
        setProblem("Couldn't open the microphone.");
        return;
    }
    capture_ = std::move(capture);
    setProblem(std::nullopt);
}

void CallVoice::stopFeed()
{
    // The writer stops before the reader, and both before their objects are destroyed.
    if (capture_) {
        capture_->stop();
        capture_.reset();
    }
    if (feed_) {
        feed_->close();
        feed_.reset();
    }
}

void CallVoice::handleBlock(float* samples, int count, double hostTime)
{
    if (!samples || count < 1)
        return;
    ++captured_;
    // Measured before the voice changer and the mix, so the level is that of the raw microphone,
    // even for blocks dropped below.
    level_.process(samples, count);
    const VoiceSettings settings = liveVoiceSettings();
    if (settings.anyOn()) {
        if (!voice_ || !voice_->process(samples, count, settings))
            return;  // priming, or no voice changer: the block never reaches the call
    } else if (voice_ && voice_->held() > 0) {
        voice_->restart();  // a later voice primes from scratch
    }
    // Clips are mixed in after the voice changer, which therefore does not alter them.
    SoundMix::shared().mix(samples, count, hostTime, mixed_);
    ring_->write(samples, count);
}

void CallVoice::onFeedProcess(void* data)
{
    auto* self = static_cast<CallVoice*>(data);
    if (!self->readerSeen_.load(std::memory_order_relaxed)) {
        self->readerThread_ = std::this_thread::get_id();
        // The release store pairs with the acquire load in readerThread, so whoever sees the flag
        // set also sees the id.
        self->readerSeen_.store(true, std::memory_order_release);
    }
    playFromRing(self->feed_ ? self->feed_->stream() : nullptr, *self->ring_);
}

std::optional<std::thread::id> CallVoice::readerThread() const
{
    if (!readerSeen_.load(std::memory_order_acquire))
        return std::nullopt;
    return readerThread_;
}

}  // namespace voice
