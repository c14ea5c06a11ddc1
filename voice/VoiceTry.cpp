/*
 * Records a short sample and loops it through a voice chain so that the chosen voice can be heard.
 * start() opens the microphone, handleSamples() collects its blocks, and the full recording is
 * queued to play() on the object's thread. play() starts a render thread that fills a ring, which
 * the playback callback drains. chainLock_ keeps settings changes and rendering apart, and stop()
 * takes everything down from whichever phase it is in.
 */
#include "voice/VoiceTry.h"

#include "platform/PipeWireStream.h"
#include "voice/RingPlayback.h"
#include "voice/VoiceStore.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <chrono>

namespace voice {

// The recording, played round and round.
class VoiceTry::Loop final : public VoiceInput {
public:
    explicit Loop(std::vector<float> samples)
        : samples_(std::move(samples))
    {
    }
    void pull(float* out, int count) override
    {
        // Wraps at the end of the recording, so any count can be filled. samples_ must not be
        // empty; play() is handed exactly recordingLength samples.
        for (int i = 0; i < count; ++i) {
            out[i] = samples_[at_];
            if (++at_ == samples_.size())
                at_ = 0;
        }
    }

private:
    std::vector<float> samples_;
    std::size_t at_ = 0;
};

namespace {
constexpr int renderBlock = 480;
// A block is added only while fewer than this many wait, so at most 4095 + 480 = 4575 samples are
// queued, about 95 ms at 48 kHz. A voice change is heard only after those.
constexpr std::int64_t renderAhead = 4096;  // samples kept waiting for the playback
}  // namespace

VoiceTry::VoiceTry()
    : VoiceTry(Options{})
{
}

VoiceTry::VoiceTry(Options options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , ring_(std::make_unique<FeedRing>())
{
    if (!options_.openMicrophone)
        options_.openMicrophone = [](const std::string& id) {
            return outputs::openMicrophone(id, "quillora.voice.try");
        };
    // Leaves room for a last block of up to 8192 samples that runs past the end, so such inserts
    // do not reallocate on the capture thread.
    samples_.reserve(recordingLength + 8192);
}

VoiceTry::~VoiceTry()
{
    stop();
}

void VoiceTry::setPhase(Phase phase)
{
    if (phase == phase_)
        return;
    phase_ = phase;
    emit phaseChanged();
}

void VoiceTry::setProblem(std::optional<std::string> problem)
{
    if (problem == problem_)
        return;
    problem_ = std::move(problem);
    emit problemChanged();
}

void VoiceTry::start(const std::string& micID)
{
    stop();
    setProblem(std::nullopt);
    // Linux asks no microphone permission: the device opens or it does not.
    auto capture = options_.openMicrophone(micID);
    if (!capture) {
        setProblem("No microphone found.");
        return;
    }
    // These fields are reset before capture->start(), because the capture thread uses them from
    // then on.
    samples_.clear();  // keeps its storage
    level_ = outputs::MicLevel{};
    recordingGeneration_ = ++generation_;
    if (!capture->start([this](float* samples, int count, double) { handleSamples(samples, count); })) {
        setProblem("Couldn't open the microphone.");
        return;
    }
    capture_ = std::move(capture);
    setPhase(Phase::recording);
}

void VoiceTry::handleSamples(const float* samples, int count)
{
    // Blocks arriving once the recording is full are dropped, so play() is queued once per
    // recording.
    if (!samples || count < 1 || samples_.size() >= std::size_t(recordingLength))
        return;
    const std::size_t at = samples_.size();
    samples_.insert(samples_.end(), samples, samples + count);
    level_.process(samples_.data() + at, count);
    if (samples_.size() < std::size_t(recordingLength))
        return;
    // Cuts off the overshoot: with 1024-sample blocks the 141st brings the total to 144384, and
    // the last 384 samples are left out.
    std::vector<float> recording(samples_.begin(), samples_.begin() + recordingLength);
    QPointer<VoiceTry> self(this);
    // Travels with the queued call: a stop() or a new start() in between raises generation_, and
    // the old recording is then ignored.
    const unsigned generation = recordingGeneration_;
    QMetaObject::invokeMethod(
        this,
        [self, generation, recording = std::move(recording)]() mutable {
            if (self && self->generation_ == generation)
                self->play(std::move(recording));
        },
        Qt::QueuedConnection);
}

void VoiceTry::play(std::vector<float> recording)
{
    if (phase_ != Phase::recording)
        return;  // stopped meanwhile
    if (capture_) {
        capture_->stop();
        capture_.reset();
    }
    VoiceStore& store = options_.store ? *options_.store : VoiceStore::shared();
    {
        std::lock_guard g(chainLock_);
        chain_ = std::make_unique<VoiceChain>();
        loop_ = std::make_unique<Loop>(std::move(recording));
        applied_ = store.effectiveSettings();
        chain_->apply(applied_);
    }
    // Reset before the render thread and the output exist, so nothing else is using the ring yet.
    ring_->reset();
    // A little sound is ready before the playback asks for it.
    rendering_ = true;
    renderer_ = std::thread([this] { renderLoop(); });

    output_ = std::make_unique<platform::PipeWireStream>();
    platform::PipeWireStream::Setup setup;
    setup.threadName = "quillora.voice.play";
    setup.streamName = "Quillora voice try";
    setup.category = "Playback";
    setup.role = "Music";
    setup.nodeName = "quillora-voice-try";
    setup.target = options_.outputDevice;
    setup.direction = PW_DIRECTION_OUTPUT;
    setup.rate = kVoiceRate;
    setup.channels = 1;
    setup.realtime = true;
    // The render thread is already running here, so a refused output needs the full stop().
    if (!output_->open(setup, &VoiceTry::onPlayback, this)) {
        stop();
        setProblem("Couldn't play: the sound server refused the playback.");
        return;
    }
    watch_.push_back(connect(&store, &VoiceStore::modeChanged, this, &VoiceTry::reapplyVoice));
    watch_.push_back(connect(&store, &VoiceStore::customChanged, this, &VoiceTry::reapplyVoice));
    setPhase(Phase::playing);
}

void VoiceTry::reapplyVoice()
{
    VoiceStore& store = options_.store ? *options_.store : VoiceStore::shared();
    std::lock_guard g(chainLock_);
    if (!chain_)
        return;
    applied_ = store.effectiveSettings();
    chain_->apply(applied_);
}

VoiceSettings VoiceTry::playingSettings() const
{
    std::lock_guard g(chainLock_);
    return applied_;
}

void VoiceTry::renderLoop()
{
    std::vector<float> block(renderBlock);
    while (rendering_.load()) {
        if (ring_->written() - ring_->readPosition() >= renderAhead) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        {
            // Held for one block, so new settings take effect between blocks. The chain and loop
            // stay valid here because stop() joins this thread before it frees them.
            std::lock_guard g(chainLock_);
            chain_->render(block.data(), renderBlock, *loop_);
        }
        ring_->write(block.data(), renderBlock);
    }
}

void VoiceTry::onPlayback(void* data)
{
    auto* self = static_cast<VoiceTry*>(data);
    playFromRing(self->output_ ? self->output_->stream() : nullptr, *self->ring_);
}

void VoiceTry::stop()
{
    ++generation_;
    for (auto& c : watch_)
        disconnect(c);
    watch_.clear();
    if (capture_) {
        capture_->stop();
        capture_.reset();
    }
    if (output_) {
        output_->close();
        output_.reset();
    }
    // The join must come before the chain is freed and without chainLock_ held: the render thread
    // may need that lock to finish its block, and waiting for it under the lock would deadlock.
    rendering_ = false;
    if (renderer_.joinable())
        renderer_.join();
    {
        std::lock_guard g(chainLock_);
        chain_.reset();
        loop_.reset();
    }
    setPhase(Phase::idle);
}

}  // namespace voice
