/*
 * Opens a movie file, pulls its video pictures out one at a time through FFmpeg and converts them
 * to BGRA on request. Opening checks the file and its picture size before a decoder exists, and
 * gives a reader only when each step worked. Reading takes a picture from the decoder when one is
 * ready, else feeds it the next packet, and drains it once the file runs out. The end is
 * remembered until a seek clears it. Conversion works on the frame last read, which the next read
 * overwrites, and the damage report comes from flags and counts kept while reading.
 */
#include "outputs/away/ClipReader.h"

#include "platform/av/AvHandles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace outputs {

namespace {
// Pictures in a row that fail to decode before the reader gives up on the file.
constexpr int undecodableLimit = 30;
}  // namespace

struct ClipReader::Impl {
    platform::av::InputFormat format;
    platform::av::CodecContext decoder;
    // Frame and packet are allocated once and reused for each read; either can be null when memory
    // is short, which open checks before anything uses them.
    platform::av::Frame frame = platform::av::makeFrame();
    platform::av::Packet packet = platform::av::makePacket();
    platform::av::Scaler scaler;
    int stream = -1;
    int width = 0, height = 0;  // of the stream as opened: every picture is handed at this size
    // Seconds per timestamp tick: at 1/512, timestamp 1280 is 2.5 s.
    double timeBase = 0;
    // Set once the decoder has been told that no more packets follow; from then on it can only
    // give up pictures it still holds.
    bool draining = false;
    bool ended = false;
    bool damaged = false;  // the last packets read were damaged or cut short, or reading gave up
    int damagedPackets = 0;
    double lastTime = 0;  // of the last picture read
};

ClipReader::ClipReader(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
ClipReader::~ClipReader() = default;

std::unique_ptr<ClipReader> ClipReader::open(const std::filesystem::path& file, std::string& error,
                                             int decoderThreads)
{
    // The error_code form reports a missing file through ec instead of throwing.
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) {
        error = "the file is missing";
        return nullptr;
    }
    if (size > largestFile) {
        error = "the file is too large";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    if (!impl->frame || !impl->packet) {
        error = "there is no memory to read it";
        return nullptr;
    }
    int code = 0;
    impl->format = platform::av::openInput(file.c_str(), code);
    if (!impl->format) {
        error = "it can't be opened: " + platform::av::errorText(code);
        return nullptr;
    }
    if (avformat_find_stream_info(impl->format.get(), nullptr) < 0) {
        error = "it is not a movie";
        return nullptr;
    }
    impl->stream = av_find_best_stream(impl->format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (impl->stream < 0) {
        error = "it has no video";
        return nullptr;
    }
    const AVStream* stream = impl->format->streams[impl->stream];
    const int w = stream->codecpar->width, h = stream->codecpar->height;
    if (w <= 0 || h <= 0) {
        error = "its picture size is not usable";
        return nullptr;
    }
    // Both limits are needed: 3840 × 3840 passes the side check but has 14,745,600 pixels, over
    // the 8,294,400 allowed, while 2160 × 3840 passes both.
    if (w > largestSide || h > largestSide || std::int64_t(w) * h > largestPixels) {
        error = "its pictures (" + std::to_string(w) + " × " + std::to_string(h) + ") are larger than " +
                std::to_string(largestSide) + " × " + std::to_string(largestPixels / largestSide) +
                ", the largest the app records";
        return nullptr;
    }
    // A picture mid-stream that grows past the limit is refused by the decoder, before its memory.
    impl->decoder = platform::av::openDecoder(
        stream, code, decoderThreads > 0 ? decoderThreads : platform::av::playbackThreads(stream), largestPixels);
    if (!impl->decoder) {
        error = "its video cannot be decoded";
        return nullptr;
    }
    impl->width = w;
    impl->height = h;
    impl->timeBase = av_q2d(stream->time_base);
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<ClipReader>(new ClipReader(std::move(impl)));
}

int ClipReader::width() const
{
    return impl_->width;
}

int ClipReader::height() const
{
    return impl_->height;
}

double ClipReader::frameRate() const
{
    const AVStream* stream = impl_->format->streams[impl_->stream];
    // The average rate comes first and the stream's base rate stands in when it is unset. An
    // unknown rate has a zero term, so the test also keeps av_q2d from dividing by zero;
    // 30000/1001 gives about 29.97.
    for (AVRational r : {stream->avg_frame_rate, stream->r_frame_rate})
        if (r.num > 0 && r.den > 0)
            return av_q2d(r);
    return 0;
}

double ClipReader::duration() const
{
    // The stream's own length is counted in its time base, the container's in AV_TIME_BASE units
    // (microseconds), hence the two divisors. The container's may also cover other streams, so it
    // is only the fallback.
    const AVStream* stream = impl_->format->streams[impl_->stream];
    if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE)
        return double(stream->duration) * impl_->timeBase;
    if (impl_->format->duration > 0 && impl_->format->duration != AV_NOPTS_VALUE)
        return double(impl_->format->duration) / AV_TIME_BASE;
    return 0;
}

bool ClipReader::seek(double seconds)
{
    auto& d = *impl_;
    // Negative times count as 0, and rounding down keeps the target tick from landing after the
    // time asked for.
    const auto target = std::int64_t(std::floor(std::max(0.0, seconds) / d.timeBase));
    if (av_seek_frame(d.format.get(), d.stream, target, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    // The decoder still holds pictures from the old position, and after draining it takes no
    // packets until flushed. Clearing the flags as well lets reading resume after the end was
    // reached; a failed seek leaves them as they were.
    avcodec_flush_buffers(d.decoder.get());
    d.draining = d.ended = d.damaged = false;
    d.damagedPackets = 0;
    return true;
}

const AVFrame* ClipReader::nextFrame(double& time)
{
    auto& d = *impl_;
    // Local to the call, so each picture that decodes starts the count afresh: only failures in a
    // row add up.
    int failures = 0;
    while (!d.ended) {
        int got = avcodec_receive_frame(d.decoder.get(), d.frame.get());
        if (got == 0) {
            // FFmpeg's best-effort time also covers files with missing or broken timestamps; the
            // plain one is the second choice, and a picture with neither is given time 0.
            std::int64_t pts = d.frame->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE)
                pts = d.frame->pts;
            time = pts == AV_NOPTS_VALUE ? 0 : double(pts) * d.timeBase;
            d.lastTime = time;
            return d.frame.get();
        }
        if (got == AVERROR_EOF) {
            d.ended = true;
            break;
        }
        // Any error but "needs more input" is retried without reading a packet. The count bounds
        // this loop: the 31st failure ends the stream and marks it damaged.
        if (got != AVERROR(EAGAIN)) {
            if (++failures > undecodableLimit)
                d.ended = d.damaged = true;
            continue;
        }
        if (d.draining) {
            d.ended = true;
            break;
        }
        // The decoder wants more: the next packet of our stream, or the end.
        int read = av_read_frame(d.format.get(), d.packet.get());
        if (read < 0) {
            // A file cut short reads as an error (the index points past its end), not as its end.
            d.damaged = d.damaged || read != AVERROR_EOF;
            d.draining = true;
            // A null packet starts draining: the decoder hands out the pictures it held back for
            // reordering, then answers AVERROR_EOF, which ends the loop above.
            avcodec_send_packet(d.decoder.get(), nullptr);
            continue;
        }
        if (d.packet->stream_index == d.stream) {
            // A packet cut short by the end of the file comes flagged, and after it only the end. A
            // picture the decoder refuses (damaged, or grown past the size limit) counts as damaged.
            d.damaged = (d.packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
            const bool refused = avcodec_send_packet(d.decoder.get(), d.packet.get()) < 0;
            // A packet both flagged and refused counts once. The damaged flag is overwritten by
            // each video packet, so damage in mid-stream survives only in this count, while damage
            // at the very end also leaves the flag set.
            d.damagedPackets += d.damaged || refused ? 1 : 0;
            if (refused && ++failures > undecodableLimit)
                d.ended = d.damaged = true;
        }
        // Packets of other streams arrive here too; each must be released before the next read
        // reuses the packet.
        av_packet_unref(d.packet.get());
    }
    return nullptr;
}

std::optional<std::string> ClipReader::damage() const
{
    char text[96];
    // An early stop outranks the count, since it means pictures are absent and not just spoiled.
    if (impl_->damaged)
        std::snprintf(text, sizeof text, "its pictures stop at %.1f s: the rest of the file is missing or damaged",
                      impl_->lastTime);
    else if (impl_->damagedPackets > 0)
        std::snprintf(text, sizeof text, "%d of its pictures are damaged", impl_->damagedPackets);
    else
        return std::nullopt;
    return std::string(text);
}

platform::PixelBufferRef ClipReader::toBgra(const AVFrame* frame)
{
    auto& d = *impl_;
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return nullptr;
    // A stream whose pictures change size mid-way is handed at the size it opened with.
    if (!platform::av::fitScaler(d.scaler, frame->width, frame->height, AVPixelFormat(frame->format), d.width,
                                 d.height, AV_PIX_FMT_BGRA))
        return nullptr;
    auto out = platform::PixelBuffer::create(d.width, d.height);
    if (!out)
        return nullptr;
    std::uint8_t* planes[4] = {out->data(), nullptr, nullptr, nullptr};
    int strides[4] = {int(out->bytesPerRow()), 0, 0, 0};
    // sws_scale returns the rows it wrote; fewer than the full height means the buffer is only
    // partly filled, so it is dropped.
    if (sws_scale(d.scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) != d.height)
        return nullptr;
    return out;
}

// The caller keeps x and y inside the picture; they index the planes directly.
std::optional<std::uint8_t> ClipReader::greenAt(const AVFrame* frame, int x, int y)
{
    const auto fmt = AVPixelFormat(frame->format);
    int u = 0, v = 0;
    const int luma = frame->data[0][std::ptrdiff_t(y) * frame->linesize[0] + x];
    if (fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P) {
        u = frame->data[1][std::ptrdiff_t(y / 2) * frame->linesize[1] + x / 2];
        v = frame->data[2][std::ptrdiff_t(y / 2) * frame->linesize[2] + x / 2];
    } else if (fmt == AV_PIX_FMT_NV12) {
        // Chroma is halved both ways, with U and V side by side in one plane: for x = 5 the pair
        // starts at byte 4, so U is byte 4 and V byte 5.
        const std::uint8_t* uv = frame->data[1] + std::ptrdiff_t(y / 2) * frame->linesize[1] + (x / 2) * 2;
        u = uv[0];
        v = uv[1];
    } else {
        return std::nullopt;
    }
    // The green of BT.601 YCbCr, limited range unless the stream says full (as the scaler converts it).
    const bool full = fmt == AV_PIX_FMT_YUVJ420P || frame->color_range == AVCOL_RANGE_JPEG;
    // With neutral chroma (128, 128) in limited range, luma 16 gives 0 and luma 235 gives 255.
    const double g = full ? luma - 0.344136 * (u - 128) - 0.714136 * (v - 128)
                          : 1.164383 * (luma - 16) - 0.391762 * (u - 128) - 0.812968 * (v - 128);
    // Strong chroma can push the sum outside a byte: full-range luma 255 with u = v = 0 comes to
    // about 390 and is held at 255.
    return std::uint8_t(std::clamp(std::lround(g), 0L, 255L));
}

std::optional<ClipReader::Picture> ClipReader::next()
{
    double time = 0;
    // A picture that fails to convert is skipped, so none here means the stream has ended, not
    // that one conversion failed.
    while (const AVFrame* frame = nextFrame(time)) {
        if (auto picture = toBgra(frame))
            return Picture{std::move(picture), time};
    }
    return std::nullopt;
}

}  // namespace outputs
