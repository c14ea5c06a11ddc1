#pragma once

#include "teleprompter/speech/Recognizer.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace outputs {
class MicCapture;
}

namespace teleprompter::speech {

// Listening to a microphone for the recogniser: the capture's 48 kHz blocks are filtered down to
// 16 kHz and decoded on a thread of their own ("prompter.audio"), one recognition task at a time.
// What each task hears goes to `deliver` on that thread, tagged with the task's number.
class Hearing {
public:
    struct Heard {
        std::uint64_t task = 0;
        std::vector<QString> keys;
        bool final = false;
        std::optional<std::string> error;
    };
    using Deliver = std::function<void(Heard)>;

    Hearing(std::shared_ptr<Recognizer> recognizer, std::unique_ptr<outputs::MicCapture> microphone, Deliver deliver);
    ~Hearing();

    // Starts the capture; false when the sound server refused it.
    bool start();
    // Ends the running task and starts task `number` expecting `vocabulary`. Thread-safe.
    void startTask(std::uint64_t number, Vocabulary vocabulary);
    // Stops the capture and the decoding; nothing is delivered after it returns. Idempotent.
    void stop();

    // Audio as the microphone gives it (48 kHz mono): what the capture calls, and tests.
    void push(const float* samples, int count);

private:
    void run();

    std::shared_ptr<Recognizer> recognizer_;
    std::unique_ptr<outputs::MicCapture> microphone_;
    Deliver deliver_;

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::int16_t> audio_;  // 16 kHz, waiting to be decoded
    std::optional<std::pair<std::uint64_t, Vocabulary>> nextTask_;
    bool stopping_ = false;
    std::thread thread_;

    // The capture thread's filter state (only it touches these).
    std::vector<float> history_;
    int phase_ = 0;
};

}  // namespace teleprompter::speech
