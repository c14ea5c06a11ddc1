#pragma once
// A media player over FFmpeg: a video file's pictures, upright and in BGRA, at the times its
// presentation clock says, looping at the end; its sound played through PipeWire on a chosen output
// at a chosen volume. Used for the video-file source and the video backgrounds, and without pictures
// for the sound clips.
//
// Threads: made and controlled (play, pause, seek, volume, output) from one thread (the main
// thread); pictureForHostTime from one consumer thread (the frame queue). Decoding runs on the
// player's own thread, a little ahead of the clock; sound on PipeWire's thread.

#include "platform/PictureLimits.h"
#include "platform/PixelBuffer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace pipeline {

class MediaPlayer {
public:
    struct Options {
        bool playSound = true;     // false: the sound is decoded for nobody (tests, muted players)
        std::string outputDevice;  // PipeWire node name; empty: the default output
        float volume = 1.0f;
        bool loop = true;      // false: the clock stops at the end (position() stays at duration())
        bool pictures = true;  // false: the sound alone (a clip); a file without sound is refused
        std::string soundName = "Quillora video sound";  // the sound stream's name on the desktop
        // Larger pictures (either way up) are scaled down to fit as they are decoded, so a file larger
        // than the pictures made from it costs no more memory or time than they do. At most 4K.
        int largestWidth = platform::largestKeptWidth;
        int largestHeight = platform::largestKeptHeight;
    };

    // Opens the file; none with `error` set when it has no playable video (no playable sound when
    // `pictures` is off).
    static std::unique_ptr<MediaPlayer> open(const std::filesystem::path& file, const Options& options,
                                             std::string& error);
    ~MediaPlayer();
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    // The clock starts paused at 0.
    void play();
    void pause();
    bool paused() const;
    // Exact: the next picture is the one showing at `seconds`.
    void seek(double seconds);
    // Seconds into the file (0 ≤ position < duration while looping).
    double position() const;
    // Seconds into the file being played at host time `hostTime`; none while paused. Any thread.
    std::optional<double> mediaTimeAt(double hostTime) const;
    double duration() const;
    int width() const;  // upright picture size, as handed out now; any thread
    int height() const;
    // A new bound for the pictures (as Options::largestWidth/Height), from the next decoded one on;
    // those already decoded keep their size.
    void setLargest(int width, int height);
    int rotation() const;  // degrees the file asks to turn its pictures (0, 90, 180, 270)
    bool hasSound() const;
    bool soundPlaying() const;  // the sound stream is connected to an output
    std::uint64_t loops() const;
    // Pictures handed out that do not follow the one before: the file started again or was sought.
    // Any thread.
    std::uint64_t jumps() const;
    // Why the player gave up on the file after it opened (its pictures cannot be decoded); none while
    // it plays. Once set, no more pictures come. Any thread.
    std::optional<std::string> failure() const;

    // The picture showing at host time `hostTime` (platform::HostClock seconds) when it is a new one
    // since the last call; none when the picture has not changed or none is decoded yet.
    platform::PixelBufferRef pictureForHostTime(double hostTime);

    void setVolume(float volume);
    void setOutputDevice(const std::string& node);

    struct Impl;

private:
    explicit MediaPlayer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The display-matrix turn in degrees for a file's video (0 without one).
int rotationOf(const std::filesystem::path& file);

}  // namespace pipeline
