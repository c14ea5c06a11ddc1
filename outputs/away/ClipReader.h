#pragma once
// Reads the pictures of a movie file in order, as BGRA pictures with their presentation times.
// Used by the loop baker and the loop player. One thread at a time.

#include "platform/PixelBuffer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct AVFrame;

namespace outputs {

class ClipReader {
public:
    // Pictures larger than the app records (a 4K camera's, either way up) are refused: a small file
    // of huge pictures would otherwise take gigabytes to play.
    static constexpr int largestSide = 3840;
    static constexpr std::int64_t largestPixels = 3840 * 2160;
    // Movie files larger than this are refused (a 60 s loop at 10 Mbit/s is about 75 MB).
    static constexpr std::uintmax_t largestFile = std::uintmax_t(2) << 30;

    // Opens the first video stream of `file`; none with `error` saying why in a few words. The decoder
    // runs on `decoderThreads` threads (0: as many as playback needs, platform::av::playbackThreads).
    static std::unique_ptr<ClipReader> open(const std::filesystem::path& file, std::string& error,
                                            int decoderThreads = 0);
    ~ClipReader();
    ClipReader(const ClipReader&) = delete;
    ClipReader& operator=(const ClipReader&) = delete;

    // The pictures' size as the stream opened; toBgra hands every picture at it.
    int width() const;
    int height() const;
    // The stream's length in seconds, 0 when the file does not say.
    double duration() const;
    // The stream's nominal pictures per second, 0 when the file does not say.
    double frameRate() const;

    // Moves to the key picture at or before `seconds`; the next pictures read come from there.
    bool seek(double seconds);

    // The next decoded picture in FFmpeg's form (valid until the next call) and its time in seconds;
    // null at the end of the stream, or when the stream cannot be decoded any further.
    const AVFrame* nextFrame(double& time);
    // The picture last returned by nextFrame as BGRA, scaled to width() × height() when the stream
    // changed size; none when the conversion fails.
    platform::PixelBufferRef toBgra(const AVFrame* frame);
    // The green byte the BGRA picture would hold at (x, y), read from the decoded picture directly
    // where its format allows it (no conversion of the whole picture); none when it does not.
    static std::optional<std::uint8_t> greenAt(const AVFrame* frame, int x, int y);

    // What was wrong with the pictures read so far: a clause such as "its pictures stop at 3.2 s: the
    // rest of the file is missing or damaged" (the file is cut short) or "2 of its pictures are
    // damaged"; none while every picture read well.
    std::optional<std::string> damage() const;

    // The next picture as BGRA; none at the end.
    struct Picture {
        platform::PixelBufferRef picture;
        double time = 0;
    };
    std::optional<Picture> next();

    struct Impl;

private:
    explicit ClipReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace outputs
