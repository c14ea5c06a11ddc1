#pragma once

#include "platform/PixelBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct x264_t;

namespace outputs {

using LiveBytes = std::vector<std::uint8_t>;

// One coded picture: length-prefixed NAL units (4-byte lengths), as FLV carries them.
struct CodedPicture {
    LiveBytes data;
    bool key = false;
    double time = 0;                             // host-clock presentation time
    std::shared_ptr<const LiveBytes> avcConfig;  // the stream's decoder configuration (avcC)
};

// H.264 for the live stream through libx264: real time (no lookahead, no B-frames, so decode order is
// presentation order), High profile, a key frame at least every 2 seconds (60 pictures), average rate
// with a one-second buffer at 1.5 times the average, BT.709 colour. Used by one thread at a time.
class LiveVideoEncoder {
public:
    // None when libx264 refuses; `status` then holds a negative code.
    static std::unique_ptr<LiveVideoEncoder> make(int width, int height, int videoBitrate, int& status);
    ~LiveVideoEncoder();
    LiveVideoEncoder(const LiveVideoEncoder&) = delete;
    LiveVideoEncoder& operator=(const LiveVideoEncoder&) = delete;

    // Encodes one BGRA picture of the encoder's size; none when the encoder gave nothing.
    std::optional<CodedPicture> encode(const platform::PixelBuffer& picture, double hostTime, bool forceKey);
    const std::shared_ptr<const LiveBytes>& avcConfig() const { return avcConfig_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    struct Converter;  // BGRA to I420, FFmpeg's
    LiveVideoEncoder();
    x264_t* x264_ = nullptr;
    std::unique_ptr<Converter> converter_;
    int width_ = 0, height_ = 0;
    std::vector<std::uint8_t> planes_;
    std::shared_ptr<const LiveBytes> avcConfig_;
};

// AAC LC, 48,000 Hz mono at 128 kbit/s through libavcodec. Frames of 1,024 samples in; raw AAC
// frames out, each stamped with the input sample position it starts at (the encoder's priming
// delay already taken off).
class LiveAudioEncoder {
public:
    static constexpr int frameSamples = 1024;
    struct Packet {
        LiveBytes data;
        std::int64_t samplePosition;  // may be negative for the priming frames
    };
    static std::unique_ptr<LiveAudioEncoder> make();
    ~LiveAudioEncoder();
    LiveAudioEncoder(const LiveAudioEncoder&) = delete;
    LiveAudioEncoder& operator=(const LiveAudioEncoder&) = delete;

    // One frame whose first sample is at `position`; appends the packets that come out.
    void encode(const float* samples, std::int64_t position, std::vector<Packet>& out);

private:
    struct Codec;  // FFmpeg's
    LiveAudioEncoder();
    std::unique_ptr<Codec> codec_;
};

// The FLV-shaped message bodies of the stream.
namespace flv {
// The AVC decoder configuration record from one SPS and one PPS (4-byte NAL lengths); none when the
// SPS is 3 bytes or shorter.
std::optional<LiveBytes> avcConfig(const LiveBytes& sps, const LiveBytes& pps);
LiveBytes videoSequenceHeader(const LiveBytes& avcConfig);
LiveBytes videoPicture(bool key, const LiveBytes& nals);
LiveBytes audioSequenceHeader();
LiveBytes audioFrame(const LiveBytes& aac);
// "@setDataFrame", "onMetaData" and the stream's description.
LiveBytes metadata(int width, int height, int videoBitrate, bool hasAudio);
}  // namespace flv

// Takes pictures at no more than 30 a second on average, measured on the host clock; a picture up to
// 4 ms early still counts as due; after a pause the next picture is due at once.
struct PicturePacer {
    double nextDue = 0;
    bool admit(double now)
    {
        if (now < nextDue - 0.004)
            return false;
        nextDue = std::max(nextDue + 1.0 / 30.0, now - 1.0 / 30.0);
        return true;
    }
};

// Leaves pictures out while the connection cannot keep up: an episode starts when more than two
// seconds of video at the target rate are unsent, and ends with the first key frame once less than
// half a second is unsent. Audio never passes here.
struct CongestionGate {
    enum class Decision { send, drop, dropAndAskKey };
    bool dropping = false;
    std::uint64_t dropped = 0;

    // `report` is told true when an episode starts and false when it ends.
    Decision decide(bool key, std::int64_t queued, std::int64_t videoBitrate,
                    const std::function<void(bool)>& report);
};

}  // namespace outputs
