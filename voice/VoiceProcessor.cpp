/*
 * Runs microphone blocks through a voice chain with a buffering delay. Each block is appended to a
 * ring, and the chain takes its input back out through pull(), so the two need not move in equal
 * steps. Until enough is buffered, process() only prefills and returns silence; after that it
 * renders into a separate buffer and copies the result over the caller's samples.
 */
#include "voice/VoiceProcessor.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace voice {

std::unique_ptr<VoiceProcessor> VoiceProcessor::make()
{
    try {
        return std::make_unique<VoiceProcessor>();
    } catch (const std::exception&) {
        return nullptr;
    }
}

VoiceProcessor::VoiceProcessor()
    : fifo_(fifoSize, 0.0f)
    , out_(largestBlock, 0.0f)
{
}

void VoiceProcessor::restart()
{
    chain_.clear();
    applied_ = {};
    fifoStart_ = fifoEnd_ = 0;
    primed_ = false;
    held_ = 0;
    starved_ = 0;
}

void VoiceProcessor::append(const float* samples, int count)
{
    // Positions are running totals; the mask maps them into the ring because its size is a power
    // of two: total 65540 lands at index 4.
    constexpr std::int64_t mask = fifoSize - 1;
    for (int i = 0; i < count; ++i)
        fifo_[std::size_t((fifoEnd_ + i) & mask)] = samples[i];
    fifoEnd_ += count;
    // Never more than the ring holds: keep the newest at priming depth (as after a failed render).
    if (fifoEnd_ - fifoStart_ > fifoSize - largestBlock)
        fifoStart_ = fifoEnd_ - primingDepth;
}

bool VoiceProcessor::process(float* samples, int count, const VoiceSettings& settings)
{
    if (count < 1 || count > largestBlock || !samples)
        return false;
    if (!sameSettings(settings, applied_)) {
        chain_.apply(settings);
        applied_ = settings;
    }
    append(samples, count);
    // With 480-sample blocks the threshold is 480 + 5120 = 5600. As long as FIFO and in-flight
    // samples add up to the input, eleven blocks (5280) stay silent and the twelfth (5760)
    // renders, leaving held_ at 5280.
    if (!primed_) {
        // What the pitch stage took ahead still counts as buffered.
        if (fifoEnd_ - fifoStart_ + chain_.pitch().inFlight() < std::int64_t(count) + primingDepth) {
            held_ += count;
            chain_.prefill(count, *this);
            std::fill(samples, samples + count, 0.0f);
            return false;
        }
        primed_ = true;
    }
    try {
        chain_.render(out_.data(), count, *this);
    } catch (const std::exception&) {
        // A failed render must not let the FIFO grow without end.
        if (fifoEnd_ - fifoStart_ > primingDepth)
            fifoStart_ = fifoEnd_ - primingDepth;
        std::fill(samples, samples + count, 0.0f);
        return false;
    }
    std::memcpy(samples, out_.data(), sizeof(float) * std::size_t(count));
    return true;
}

void VoiceProcessor::pull(float* samples, int count)
{
    constexpr std::int64_t mask = fifoSize - 1;
    const int have = int(std::min<std::int64_t>(count, fifoEnd_ - fifoStart_));
    for (int i = 0; i < have; ++i)
        samples[i] = fifo_[std::size_t((fifoStart_ + i) & mask)];
    fifoStart_ += have;
    // starved_ counts short calls, not missing samples.
    if (have < count) {
        std::fill(samples + have, samples + count, 0.0f);
        ++starved_;
    }
}

}  // namespace voice
