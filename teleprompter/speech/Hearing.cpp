/*
 * Turns microphone audio into recognition results across two threads. The feeding thread filters
 * each block down to 16 kHz and queues it; a worker started by the constructor takes either a
 * waiting task or a tenth of a second of audio, passes it to the recogniser and delivers what
 * changed. One lock guards the queue, the waiting task and the stop flag, and it is released
 * during decoding and delivery so that a slow decoder doesn't hold up the capture. Stopping is
 * final, as the worker is not started again.
 */
#include "teleprompter/speech/Hearing.h"

#include "outputs/mic/MicCapture.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace teleprompter::speech {

namespace {

constexpr int decimation = 3;  // 48 kHz to 16 kHz
// An odd count gives the filter a middle tap, index 16, around which it is symmetric.
constexpr int taps = 33;
// At most this much audio waits for the decoder; older audio goes first when it falls behind.
constexpr std::size_t maxWaiting = std::size_t(Recognizer::sampleRate) * 5;
// 1600 samples, a tenth of a second.
constexpr std::size_t chunk = Recognizer::sampleRate / 10;

// A windowed-sinc low-pass at 7 kHz, so nothing above the new Nyquist frequency folds back.
const std::array<float, taps>& lowPass()
{
    static const std::array<float, taps> filter = [] {
        std::array<float, taps> h{};
        const double cutoff = 7000.0 / 48000.0;
        double sum = 0;
        for (int i = 0; i < taps; ++i) {
            const double n = i - (taps - 1) / 2.0;
            // At the middle tap the general formula would be 0/0, so its limit is used.
            const double sinc = n == 0 ? 2 * cutoff
                                       : std::sin(2 * std::numbers::pi * cutoff * n) / (std::numbers::pi * n);
            const double window = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (taps - 1));
            h[std::size_t(i)] = float(sinc * window);
            sum += sinc * window;
        }
        // Scaling the taps to a sum of 1 keeps the level of the passed sound unchanged.
        for (float& v : h)
            v = float(v / sum);
        return h;
    }();
    return filter;
}

}  // namespace

Hearing::Hearing(std::shared_ptr<Recognizer> recognizer, std::unique_ptr<outputs::MicCapture> microphone,
                 Deliver deliver)
    : recognizer_(std::move(recognizer))
    , microphone_(std::move(microphone))
    , deliver_(std::move(deliver))
{
    // Silence stands in for the 32 samples before the first, so the first output already has 33 to
    // read.
    history_.assign(taps - 1, 0.0f);
    // Started in the body, when all members have been initialised, because run() uses the lock and
    // the queue at once.
    thread_ = std::thread([this] { run(); });
}

Hearing::~Hearing()
{
    stop();
}

bool Hearing::start()
{
    if (!microphone_)
        return true;  // fed by push() alone
    return microphone_->start([this](float* samples, int count, double) { push(samples, count); });
}

// The microphone stops first so that no new audio comes in, then the worker is told to end. The
// join waits for a decode or delivery in progress, so this must not be called from `deliver`,
// which runs on the thread being joined.
void Hearing::stop()
{
    if (microphone_)
        microphone_->stop();
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void Hearing::startTask(std::uint64_t number, Vocabulary vocabulary)
{
    {
        std::lock_guard guard(lock_);
        // A task the worker has not yet picked up is replaced, and nothing is ever delivered for
        // it.
        nextTask_.emplace(number, std::move(vocabulary));
    }
    wake_.notify_all();
}

void Hearing::push(const float* samples, int count)
{
    const auto& h = lowPass();
    std::vector<std::int16_t> out;
    out.reserve(std::size_t(count / decimation + 1));
    for (int i = 0; i < count; ++i) {
        history_.push_back(samples[i]);
        // The phase carries over between blocks, so every third sample is kept whatever the block
        // size: 100 samples from phase 0 give 33 outputs and leave the phase at 1.
        if (++phase_ == decimation) {
            phase_ = 0;
            const float* x = history_.data() + history_.size() - taps;
            float y = 0;
            for (int k = 0; k < taps; ++k)
                y += h[std::size_t(k)] * x[taps - 1 - k];
            // Clamping comes first because a value beyond full scale would not fit in 16 bits.
            out.push_back(std::int16_t(std::lround(std::clamp(y, -1.0f, 1.0f) * 32767.0f)));
        }
    }
    // The last 32 samples stay, as the next block's first output reaches back to them.
    history_.erase(history_.begin(), history_.end() - (taps - 1));
    {
        std::lock_guard guard(lock_);
        audio_.insert(audio_.end(), out.begin(), out.end());
        if (audio_.size() > maxWaiting)
            audio_.erase(audio_.begin(), audio_.begin() + std::ptrdiff_t(audio_.size() - maxWaiting));
    }
    wake_.notify_all();
}

void Hearing::run()
{
    pthread_setname_np(pthread_self(), "prompter.audio");
    std::optional<std::uint64_t> task;  // the running task, none while waiting for the next
    std::vector<std::int16_t> block;
    std::vector<QString> lastKeys;
    for (;;) {
        std::optional<std::pair<std::uint64_t, Vocabulary>> next;
        {
            std::unique_lock guard(lock_);
            // Audio alone wakes the worker only while a task runs. Between tasks it collects, up
            // to the five-second cap, and the next task starts with it.
            wake_.wait(guard, [&] { return stopping_ || nextTask_ || (task && audio_.size() >= chunk); });
            if (stopping_)
                return;
            // A waiting task goes ahead of queued audio, which stays in the queue for it.
            if (nextTask_) {
                next = std::move(nextTask_);
                nextTask_.reset();
            } else {
                block.assign(audio_.begin(), audio_.begin() + std::ptrdiff_t(chunk));
                audio_.erase(audio_.begin(), audio_.begin() + std::ptrdiff_t(chunk));
            }
        }
        if (next) {
            std::string problem;
            task = next->first;
            lastKeys.clear();
            if (!recognizer_->begin(next->second, &problem)) {
                deliver_({next->first, {}, false, problem});
                task.reset();
            }
            continue;
        }
        Hypothesis heard;
        std::string problem;
        if (!recognizer_->feed(block.data(), int(block.size()), heard, &problem)) {
            deliver_({*task, {}, false, problem});
            task.reset();
            continue;
        }
        // Partial results with unchanged words are dropped, but a final one is always delivered
        // because it ends the task.
        if (heard.final || heard.keys != lastKeys) {
            lastKeys = heard.keys;
            deliver_({*task, std::move(heard.keys), heard.final, std::nullopt});
        }
        if (heard.final)
            task.reset();  // the next task takes the audio from here
    }
}

}  // namespace teleprompter::speech
