#pragma once
// Owning handles for FFmpeg's objects, each freed by its own FFmpeg call, and FFmpeg's error texts.
// A target of its own (platform_av), so that only the code that uses FFmpeg links it.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/PictureLimits.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::av {

namespace deleters {
struct Input {
    void operator()(AVFormatContext* f) const noexcept { avformat_close_input(&f); }
};
struct Output {
    void operator()(AVFormatContext* f) const noexcept
    {
        // FFmpeg opened the file itself unless the format needs none or the caller wrote through its own.
        if (!(f->oformat->flags & AVFMT_NOFILE) && !(f->flags & AVFMT_FLAG_CUSTOM_IO))
            avio_closep(&f->pb);
        avformat_free_context(f);
    }
};
struct IO {
    void operator()(AVIOContext* io) const noexcept
    {
        av_freep(&io->buffer);  // FFmpeg may have replaced the buffer it was given
        avio_context_free(&io);
    }
};
struct Codec {
    void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
struct Frame {
    void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};
struct Packet {
    void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
struct Scaler {
    void operator()(SwsContext* s) const noexcept { sws_freeContext(s); }
};
struct Resampler {
    void operator()(SwrContext* s) const noexcept { swr_free(&s); }
};
}  // namespace deleters

using InputFormat = std::unique_ptr<AVFormatContext, deleters::Input>;    // a file being read
using OutputFormat = std::unique_ptr<AVFormatContext, deleters::Output>;  // a file being written
using IOContext = std::unique_ptr<AVIOContext, deleters::IO>;             // a custom reader or writer
using CodecContext = std::unique_ptr<AVCodecContext, deleters::Codec>;
using Frame = std::unique_ptr<AVFrame, deleters::Frame>;
using Packet = std::unique_ptr<AVPacket, deleters::Packet>;
using Scaler = std::unique_ptr<SwsContext, deleters::Scaler>;
using Resampler = std::unique_ptr<SwrContext, deleters::Resampler>;

// FFmpeg's own words for an error code.
inline std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

inline Frame makeFrame()
{
    return Frame(av_frame_alloc());
}
inline Packet makePacket()
{
    return Packet(av_packet_alloc());
}

// `url` opened for reading (its streams not yet probed); none with `error` set to FFmpeg's code.
inline InputFormat openInput(const char* url, int& error)
{
    AVFormatContext* raw = nullptr;
    error = avformat_open_input(&raw, url, nullptr, nullptr);
    return InputFormat(error < 0 ? nullptr : raw);
}

// A file of `format` (a short name such as "mp4") to write at `url`; none with `error` set.
inline OutputFormat makeOutput(const char* format, const char* url, int& error)
{
    AVFormatContext* raw = nullptr;
    error = avformat_alloc_output_context2(&raw, nullptr, format, url);
    return OutputFormat(error < 0 ? nullptr : raw);
}

// The threads a decoder playing `stream` at its own pace gets: two up to 1080p, four beyond. FFmpeg's
// own choice (a frame thread per core and one more, each holding pictures of its own) costs memory
// that playback doesn't need.
// Pictures beyond 4K get one thread: each frame thread holds pictures of its own, and at 8192 × 8192
// each one is 100 MB.
inline int playbackThreads(const AVStream* stream)
{
    const auto* p = stream->codecpar;
    const std::int64_t pixels = std::int64_t(p->width) * p->height;
    return pixels > std::int64_t(3840) * 2160 ? 1 : pixels > std::int64_t(1920) * 1088 ? 4 : 2;
}

// The largest picture any of our decoders makes (8192 × 8192). The decoder refuses a larger one
// before it sets aside memory for it, whether the header or a picture mid-stream claims it.
constexpr std::int64_t largestDecodedPixels = std::int64_t(8192) * 8192;

// Decoded pictures are kept at most 4K (platform/PictureLimits.h).
using platform::fitWithin;

// A decoder for `stream`, opened, on `threads` threads (0: as many as FFmpeg thinks fit), refusing
// pictures of more than `maxPixels` (set before opening, so every decoding thread keeps it); none
// with `error` set.
inline CodecContext openDecoder(const AVStream* stream, int& error, int threads = 0,
                                std::int64_t maxPixels = largestDecodedPixels)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        error = AVERROR_DECODER_NOT_FOUND;
        return nullptr;
    }
    CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder) {
        error = AVERROR(ENOMEM);
        return nullptr;
    }
    error = avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    if (error < 0)
        return nullptr;
    decoder->thread_count = threads;
    decoder->max_pixels = maxPixels;
    error = avcodec_open2(decoder.get(), codec, nullptr);
    if (error < 0)
        return nullptr;
    return decoder;
}

// The clockwise turn (0, 90, 180 or 270 degrees) that shows `stream`'s pictures upright, from the
// display matrix a phone writes for a picture stored on its side.
inline int uprightTurn(const AVStream* stream)
{
    std::size_t size = 0;
    const auto* matrix = reinterpret_cast<const std::int32_t*>(
        av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
    if (!matrix || size < 9 * sizeof(std::int32_t))
        return 0;
    const double angle = av_display_rotation_get(matrix);  // counter-clockwise degrees
    if (std::isnan(angle))
        return 0;
    int turn = int(std::lround(-angle)) % 360;
    if (turn < 0)
        turn += 360;
    return (turn + 45) / 90 * 90 % 360;
}

// Makes `scaler` fit for these sizes and formats, keeping it when it already is; false when FFmpeg
// can't make one (the handle is then empty).
inline bool fitScaler(Scaler& scaler, int srcWidth, int srcHeight, AVPixelFormat srcFormat, int dstWidth,
                      int dstHeight, AVPixelFormat dstFormat, int flags = SWS_BILINEAR)
{
    scaler.reset(sws_getCachedContext(scaler.release(), srcWidth, srcHeight, srcFormat, dstWidth, dstHeight,
                                      dstFormat, flags, nullptr, nullptr, nullptr));
    return scaler != nullptr;
}

}  // namespace platform::av
