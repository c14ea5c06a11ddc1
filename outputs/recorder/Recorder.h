#pragma once

#include "outputs/mic/MicCapture.h"
#include "outputs/mic/MicLevel.h"
#include "outputs/mic/SoundHooks.h"
#include "platform/PixelBuffer.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
class Defaults;
class DispatchQueue;
}  // namespace platform

namespace outputs {

// Why a recording could not start; what() is the sentence shown to the user.
class RecorderError : public std::runtime_error {
public:
    RecorderError(const std::string& what, int code)
        : std::runtime_error(what)
        , code_(code)
    {
    }
    int code() const { return code_; }

private:
    int code_;
};

struct RecorderOptions {
    // Opens the microphone; by default the one stored under keys::micID in `settings` (without settings,
    // the sound server's default) through the sound server.
    std::function<std::unique_ptr<MicCapture>()> openMicrophone;
    const platform::Defaults* settings = nullptr;  // read while the recorder is made, never after
    SoundHooks sound;
    std::string preset;        // x264 speed preset; empty: recorderEncoder()'s choice for this machine
    std::string x264Params;    // extra x264 settings ("key=value:key=value") with an explicit preset
    int maxPendingFrames = 3;  // pictures waiting for the encoder before new ones are dropped
};

// Writes one MPEG-4 movie: H.264 video (libx264) from finished output pictures and, when asked, an AAC
// track of the microphone after the automatic level, voice changer and sound mix.
//
// The file is a fragmented MP4 (moov first, then a fragment about every second, flushed to the disk),
// so a crash or power cut mid-recording still leaves a playable file up to the last fragment.
//
// Threads: appendFrame from one serial queue (the frame queue); pictures are converted and encoded on
// the recorder's own queue "quillora.record.video"; microphone blocks arrive on "quillora.record.audio";
// finish on any thread, its completion on the video queue. Made through create() because finishing
// outlives the caller's reference. The sound is levelled, mixed and encoded under a lock of its own,
// so a picture is never held up by the sound encoder.
class Recorder : public std::enable_shared_from_this<Recorder> {
public:
    using Options = RecorderOptions;
    using Completion = std::function<void(std::optional<std::filesystem::path>)>;

    // Creates the file (never replacing an existing one) and starts writing. Throws RecorderError.
    static std::shared_ptr<Recorder> create(const std::filesystem::path& file, int width, int height, bool withSound,
                                            std::int64_t videoBitRate, Options options = {});
    ~Recorder();

    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Stamps the picture with the host clock and appends it (see the overload).
    void appendFrame(const platform::PixelBufferRef& picture);
    // Appends the picture at `hostTime` unless finished, the encoder is busy or the time does not
    // increase; the first picture starts the movie's clock. Dropped pictures are counted.
    void appendFrame(const platform::PixelBufferRef& picture, double hostTime);
    // One block of 48 kHz mono float microphone sound whose first sample was taken at `hostTime`;
    // processed in place. Called on the audio thread (also usable directly to feed a test tone).
    void handleAudio(float* samples, int count, double hostTime);

    // Stops the microphone and closes the movie. With a picture written, the completion gets the file
    // when it was written completely, else none with failure() set (it then runs on the video queue).
    // Without a picture the file is removed and the completion gets none at once, on this thread.
    void finish(Completion completion);
    // finish() whose completion deletes the file, ignoring errors (a recording thrown away).
    void finishThenDelete();

    // Told true on the audio thread once the microphone delivered one second of digital silence,
    // false when sound comes back. Set right after creation.
    void setOnSilence(std::function<void(bool)> handler);
    // Told once, on the thread that wrote, when writing the movie failed (a full disk): nothing more
    // is written from then on, and failure() says why. Set right after creation.
    void setOnFailure(std::function<void(const std::string&)> handler);

    const std::filesystem::path& url() const { return url_; }
    int width() const { return width_; }
    int height() const { return height_; }
    bool hasAudio() const { return hasAudio_; }
    const std::optional<std::string>& micName() const { return micName_; }
    std::optional<std::string> failure() const;
    std::uint64_t droppedFrames() const;
    std::uint64_t writtenFrames() const;

    struct Encoder;  // FFmpeg state, owned by the video queue after construction

private:
    Recorder(const std::filesystem::path& file, int width, int height, bool withSound, std::int64_t videoBitRate,
             Options options);
    void encodePicture(const platform::PixelBufferRef& picture, std::int64_t pts);
    void watchSilence(const float* samples, int count);
    void writeAudio(const float* samples, int count, double movieTime);
    void queueAudio(const float* samples, int count);
    void closeSound();
    void finalize(Completion completion);

    const std::filesystem::path url_;
    const int width_;
    const int height_;
    Options options_;
    bool hasAudio_ = false;  // set during construction only
    std::optional<std::string> micName_;

    mutable std::mutex lock_;  // held briefly, never while encoding
    // guarded by lock_
    bool started_ = false;
    bool finished_ = false;
    std::optional<double> lastVideo_;
    double sessionStart_ = 0;
    std::int64_t lastVideoPts_ = -1;
    int pendingFrames_ = 0;
    std::function<void(bool)> onSilence_;
    std::optional<std::string> failure_;
    std::uint64_t dropped_ = 0;
    std::uint64_t written_ = 0;

    // A write failure as it happens (any writing thread); never held while lock_ is taken.
    mutable std::mutex failureLock_;
    std::optional<std::string> writeFailure_;
    std::function<void(const std::string&)> onFailure_;

    // Held by the audio thread through a whole block, and by closeSound; taken before lock_ when both
    // are needed.
    std::mutex soundLock_;
    // guarded by soundLock_, with the encoder's sound half
    MicLevel level_;
    SoundMixState mixed_;
    std::unique_ptr<VoiceProcessorHook> voice_;
    std::optional<double> lastAudioEnd_;
    double silentFor_ = 0;
    bool warnedSilent_ = false;
    bool soundClosed_ = false;  // the sound is flushed: later blocks are dropped

    std::unique_ptr<Encoder> encoder_;
    std::unique_ptr<platform::DispatchQueue> videoQueue_;
    std::unique_ptr<MicCapture> mic_;  // last: stopped before the rest goes
};

// The encoding threads the recorder gives x264: half the cores the process may use, 1 or 2.
int recorderThreads();
// The pictures x264 looks ahead at for its rate control.
inline constexpr int recorderLookahead = 5;

// The x264 preset (and extra settings) the recorder uses on this machine: slower presets where more
// cores are free, so that a 1080p recording keeps up with 30 pictures a second next to the engine.
struct EncoderChoice {
    std::string preset;
    std::string x264Params;
};
EncoderChoice recorderEncoder();

// ---- Recording files: the rules of the recording actions, as plain functions.

struct RecordingFormat {
    int width;
    int height;
    std::int64_t bitRate;
};
// 1920×1080 at 10 Mbit/s, or 1280×720 at 5 Mbit/s when `recordingSize` is 720; swapped when vertical.
RecordingFormat recordingFormat(bool vertical, std::int64_t recordingSize);

// "Quillora yyyy-MM-dd at HH.mm.ss.mp4" in local time; `counter` > 1 adds " (counter)" before the
// extension so that two recordings started within the same second get different names.
QString recordingFileName(const QDateTime& start, int counter = 1);

// The recordings folder: the user's Videos folder + "/Quillora", created when missing (a failure is
// ignored: creating the recorder then reports it).
std::filesystem::path moviesFolder();

// A file name in `folder` for a recording started at `start` that no file has yet.
std::filesystem::path newRecordingPath(const std::filesystem::path& folder, const QDateTime& start);

// Whether `movie` is one of our movies that holds no picture at all: only the header a recording
// writes first (it was cut off before its first fragment), which nothing can play.
bool holdsNoPicture(const std::filesystem::path& movie);

// Removes from `folder` the recordings of ours (by their name and owner) that hold no picture, except
// movies this process is still writing. Returns the files removed.
std::vector<std::filesystem::path> removeEmptyRecordings(const std::filesystem::path& folder);

}  // namespace outputs
