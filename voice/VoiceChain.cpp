#include "voice/VoiceChain.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace voice {

namespace {
double finiteOrZero(double v)
{
    return std::isfinite(v) ? v : 0.0;
}
constexpr int feedChunk = 512;
}  // namespace

PitchStage::PitchStage()
    : history_(historySize, 0.0f)
    , scratch_(maxBlock, 0.0f)
{
    using RB = RubberBand::RubberBandStretcher;
    // Smooth transients: phase resets split a held vowel into two beating partials.
    rb_ = std::make_unique<RB>(std::size_t(kVoiceRate), 1,
                               RB::OptionProcessRealTime | RB::OptionEngineFaster | RB::OptionFormantShifted |
                                   RB::OptionTransientsSmooth,
                               1.0, 1.0);
    rb_->setMaxProcessSize(maxBlock);
    warmUp();
}

// Rubber Band touches its buffers' pages only when it first works through them. Left to the audio
// thread, the first pitched block would fault in a few hundred fresh pages (about 5 ms). Here it works
// once, pitched, and is then set back as a new stretcher starts.
void PitchStage::warmUp()
{
    std::vector<float> silence(maxBlock, 0.0f), sink(maxBlock, 0.0f);
    const float* in[1] = {silence.data()};
    float* out[1] = {sink.data()};
    rb_->setPitchScale(std::pow(2.0, warmUpSemitones / 12.0));
    for (int fed = 0; fed < warmUpSamples; fed += feedChunk) {
        rb_->process(in, std::size_t(feedChunk), false);
        while (rb_->available() > 0)
            rb_->retrieve(out, std::size_t(std::min(rb_->available(), maxBlock)));
    }
    rb_->reset();
    rb_->setPitchScale(1.0);
}

PitchStage::~PitchStage() = default;

void PitchStage::setSemitones(double semitones)
{
    semitones = std::clamp(finiteOrZero(semitones), -24.0, 24.0);
    if (semitones == semitones_)
        return;
    semitones_ = semitones;
    if (semitones_ == 0) {
        // The next render hands out what the stretcher held, unchanged.
        running_ = false;
        next_ = produced_;
        return;
    }
    rb_->setPitchScale(std::pow(2.0, semitones_ / 12.0));
    if (!running_)
        restart();
}

// A new stretch of pitched sound: the stretcher starts empty from the first input sample not yet
// given out, padded so that its first output sample lines up with it.
void PitchStage::restart()
{
    rb_->reset();
    rb_->setPitchScale(std::pow(2.0, semitones_ / 12.0));
    next_ = produced_;
    int pad = int(rb_->getPreferredStartPad());
    std::fill(scratch_.begin(), scratch_.end(), 0.0f);
    while (pad > 0) {
        const int n = std::min(pad, maxBlock);
        const float* channels[1] = {scratch_.data()};
        rb_->process(channels, std::size_t(n), false);
        pad -= n;
    }
    toDrop_ = int(rb_->getStartDelay());
    running_ = true;
}

void PitchStage::clear()
{
    rb_->reset();
    semitones_ = 0;
    running_ = false;
    fed_ = next_ = produced_ = 0;
    toDrop_ = 0;
}

// Input by total index: first what was taken before and not handed on, then new samples.
void PitchStage::take(float* dst, int count, VoiceInput& in)
{
    constexpr std::int64_t mask = historySize - 1;
    int done = 0;
    while (done < count && next_ < fed_) {
        dst[done++] = history_[std::size_t(next_ & mask)];
        ++next_;
    }
    if (done < count) {
        const int n = count - done;
        in.pull(dst + done, n);
        for (int i = 0; i < n; ++i)
            history_[std::size_t((fed_ + i) & mask)] = dst[done + i];
        fed_ += n;
        next_ += n;
    }
}

void PitchStage::render(float* out, int count, VoiceInput& in)
{
    if (!running_) {
        take(out, count, in);
        produced_ += count;
        return;
    }
    int got = 0;
    // Each pass either retrieves output or feeds input; the stretcher's latency bounds the passes.
    for (int guard = 0; got < count && guard < 1000; ++guard) {
        int avail = rb_->available();
        if (avail > 0) {
            float* channels[1] = {toDrop_ > 0 ? scratch_.data() : out + got};
            const int want = toDrop_ > 0 ? std::min({avail, toDrop_, maxBlock}) : std::min(avail, count - got);
            const int n = int(rb_->retrieve(channels, std::size_t(want)));
            if (toDrop_ > 0)
                toDrop_ -= n;
            else
                got += n;
            continue;
        }
        int need = int(rb_->getSamplesRequired());
        need = std::clamp(need, 1, feedChunk);
        take(scratch_.data(), need, in);
        const float* channels[1] = {scratch_.data()};
        rb_->process(channels, std::size_t(need), false);
    }
    if (got < count)
        std::fill(out + got, out + count, 0.0f);
    produced_ += count;
}

void PitchStage::prefill(int count, VoiceInput& in)
{
    if (!running_)
        return;
    for (int taken = 0; taken < count && (toDrop_ > 0 || rb_->available() == 0);) {
        if (const int avail = rb_->available(); avail > 0) {
            float* channels[1] = {scratch_.data()};
            toDrop_ -= int(rb_->retrieve(channels, std::size_t(std::min({avail, toDrop_, maxBlock}))));
            continue;
        }
        const int need = std::min(std::clamp(int(rb_->getSamplesRequired()), 1, feedChunk), count - taken);
        take(scratch_.data(), need, in);
        const float* channels[1] = {scratch_.data()};
        rb_->process(channels, std::size_t(need), false);
        taken += need;
    }
}

VoiceChain::VoiceChain()
{
    apply({});
}

VoiceChain::~VoiceChain() = default;

void VoiceChain::apply(const VoiceSettings& s)
{
    pitch_.setSemitones(s.pitch);
    const std::pair<EffectUnit*, std::pair<double, double>> units[] = {{&growl_, {s.growl, 0.6}},
                                                                       {&warble_, {s.warble, 0.8}},
                                                                       {&echo_, {s.echo, 0.5}},
                                                                       {&room_, {s.reverb, 0.6}}};
    for (const auto& [unit, amount] : units) {
        const double v = finiteOrZero(amount.first);
        unit->setMix(v * amount.second);
        unit->setBypass(v <= 0);
    }
}

void VoiceChain::clear()
{
    pitch_.clear();
    apply({});  // every unit bypassed: each empties itself when it is switched on again
}

void VoiceChain::render(float* out, int count, VoiceInput& in)
{
    pitch_.render(out, count, in);
    growl_.process(out, count);
    warble_.process(out, count);
    echo_.process(out, count);
    room_.process(out, count);
}

}  // namespace voice
