/*
 * Takes captured microphone blocks through level, voice changer and sound mix, in that order, and
 * hands them to a sink with a corrected time. The sink and its alive test are set together under
 * sinkLock_ and copied for each block, so a new target can be set while blocks arrive. Blocks are
 * changed in place, so each step works on what the one before it left.
 */
#include "outputs/live/LiveMic.h"

#include "outputs/live/LiveStream.h"
#include "platform/Defaults.h"

namespace outputs {

std::unique_ptr<LiveMic> LiveMic::create(const platform::Defaults& settings, const std::string& defaultsKey,
                                         SoundHooks hooks)
{
    const std::string saved = settings.string(defaultsKey).value_or("");
    auto capture = openMicrophone(saved, "quillora.live.audio");
    if (!capture)
        return nullptr;
    return std::make_unique<LiveMic>(std::move(capture), std::move(hooks));
}

LiveMic::LiveMic(std::unique_ptr<MicCapture> capture, SoundHooks hooks)
    : capture_(std::move(capture))
    , hooks_(std::move(hooks))
    , name_(capture_ ? capture_->name() : std::string())
{
}

// The capture calls back through a bare this, so it is stopped while the members that handleBuffer
// uses still exist.
LiveMic::~LiveMic()
{
    stop();
}

void LiveMic::setStream(const std::weak_ptr<LiveStream>& stream)
{
    std::lock_guard g(sinkLock_);
    alive_ = [stream] { return !stream.expired(); };
    sink_ = [stream](const float* samples, int count, double time) {
        auto s = stream.lock();
        if (!s)
            return false;
        s->appendAudio(samples, count, time);
        return true;
    };
}

void LiveMic::setSink(Sink sink)
{
    std::lock_guard g(sinkLock_);
    alive_ = nullptr;
    sink_ = std::move(sink);
}

bool LiveMic::start()
{
    return capture_ &&
           capture_->start([this](float* samples, int count, double time) { handleBuffer(samples, count, time); });
}

void LiveMic::stop()
{
    if (capture_)
        capture_->stop();
}

void LiveMic::handleBuffer(float* samples, int count, double hostTime)
{
    Sink sink;
    std::function<bool()> alive;
    {
        // Copied so that the sink runs without the lock; a block already under way may still reach
        // the old sink after a change.
        std::lock_guard g(sinkLock_);
        sink = sink_;
        alive = alive_;
    }
    // A block for a stream that is gone is dropped before any work.
    if (!sink || (alive && !alive()) || !samples || count <= 0)
        return;
    level_.process(samples, count);
    const VoiceSettings settings = hooks_.liveVoiceSettings ? hooks_.liveVoiceSettings() : VoiceSettings{};
    double shift = 0;
    if (settings.anyOn() && !voice_) {
        if (hooks_.makeVoiceProcessor)
            voice_ = hooks_.makeVoiceProcessor();
        if (!voice_)
            return;  // no voice changer: blocks are dropped while it is on
    }
    // Once made, the processor stays, so the delay it adds stays the same for the whole stream.
    if (voice_) {
        if (!voice_->process(samples, count, settings))
            return;  // still filling
        // What comes out was captured earlier by as many samples as the processor holds, so the
        // block's time moves back by that count over the sample rate.
        shift = double(voice_->held()) / MicCapture::sampleRate;
    }
    const double time = hostTime - shift;
    if (hooks_.mix)
        hooks_.mix(samples, count, time, mixed_);
    sink(samples, count, time);
}

}  // namespace outputs
