#pragma once
// Plays a baked loop clip as an endless, natural-looking stream of pictures: each pass runs from the
// loop's start to one of its cuts chosen at random, then jumps back; now and then a short freeze
// (followed by a soft patch the caller draws) or a choppy stretch, as an ordinary call connection shows.
//
// Threads: made on any thread, then used from one queue (the frame queue) only. Each pass decodes a
// few pictures ahead on a reader thread of its own and the next pass is opened ahead in the
// background, so nextFrame never waits for the decoder (unless made with `waitForPictures`).

#include "outputs/away/LoopBaker.h"
#include "platform/PixelBuffer.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace outputs {

class LoopPass;

class LoopPlayer {
public:
    enum class Hiccup { freeze, choppy };

    struct Options {
        // Seeds the random choices (cuts, hiccups); none: a seed from the system.
        std::optional<std::uint32_t> seed;
        // Each picture read waits for the decoder: for tools and tests that step a clock of their own.
        bool waitForPictures = false;
    };

    // The player for the clip; none when it has no video, no usable description and is 1 s long or
    // less, or its first pass does not open. The description is read from beside the clip.
    static std::unique_ptr<LoopPlayer> open(const std::filesystem::path& clip, Options options);
    static std::unique_ptr<LoopPlayer> open(const std::filesystem::path& clip) { return open(clip, Options{}); }
    ~LoopPlayer();
    LoopPlayer(const LoopPlayer&) = delete;
    LoopPlayer& operator=(const LoopPlayer&) = delete;

    // The picture to show at clock time `now` (seconds); none until the first picture is read.
    platform::PixelBufferRef nextFrame(double now);

    // Starts a hiccup at `now` (nextFrame starts them at random; callers may force one).
    void startHiccup(Hiccup kind, double now);
    // The end of a running freeze, none while none runs.
    std::optional<double> holdUntil() const { return holdUntil_; }

    // The soft patch after a freeze: from softFrom() for softFor() seconds (0: none yet), starting at
    // strength softPeak() and stepping down in thirds.
    double softFrom() const { return softFrom_; }
    double softFor() const { return softFor_; }
    double softPeak() const { return softPeak_; }

    const LoopBaker::Meta& meta() const { return meta_; }
    int repeats() const { return repeats_; }
    // Repeats at which the next pass had no picture ready yet (the reader fell behind).
    int repeatsThatWaited() const { return repeatsWaited_; }
    // Observer of hiccups and repeats: the event's text and the clock time.
    void setOnEvent(std::function<void(const std::string&, double)> handler) { onEvent_ = std::move(handler); }

private:
    LoopPlayer() = default;
    std::unique_ptr<LoopPass> openPass(bool inBackground);
    void event(const std::string& text, double now);
    double uniform(double a, double b);
    bool repeat(double now, double& position, double& passLen, double& cutScore);

    std::filesystem::path clip_;
    LoopBaker::Meta meta_;
    Options options_;
    std::unique_ptr<LoopPass> pass_;
    std::unique_ptr<LoopPass> spare_;
    platform::PixelBufferRef current_;
    struct Pending {
        platform::PixelBufferRef picture;
        double time = 0;
    };
    std::optional<Pending> pending_;
    bool exhausted_ = false;
    double passLast_ = -1;  // time of the latest picture read from the pass; -1: none yet
    std::optional<double> start_;
    int repeats_ = 0;
    int repeatsWaited_ = 0;
    std::mt19937 rng_;
    std::optional<double> nextHiccup_;
    std::optional<double> holdUntil_;
    double holdFrom_ = 0;
    double chopUntil_ = 0;
    double chopStep_ = 0;
    double chopShownAt_ = 0;
    platform::PixelBufferRef chopShown_;
    double softFrom_ = 0;
    double softFor_ = 0;
    double softPeak_ = 0;
    std::function<void(const std::string&, double)> onEvent_;
    double lastRetry_ = -1e9;  // when a pass that would not open was last tried again
    bool retryLogged_ = false;
};

}  // namespace outputs
