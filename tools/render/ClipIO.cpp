/*
 * Decodes a video file into BGRA pixel buffers and encodes such buffers into an H.264 MP4 through
 * FFmpeg. ClipReader::next() pulls: it asks the decoder for a frame and feeds it packets until one
 * comes or the file ends. ClipWriter pushes: write() converts a picture and sends it to the
 * encoder, and drain() moves finished packets into the file. Both keep their FFmpeg objects in a
 * State that is reused from frame to frame. A writer needs finish() after the last write(), since
 * frames held in the encoder and the file's trailer are written there.
 */
#include "ClipIO.h"

#include "platform/av/AvHandles.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <cmath>
#include <stdexcept>

namespace cliptool {

namespace av = platform::av;

struct ClipReader::State {
    av::InputFormat fmt;
    av::CodecContext dec;
    av::Packet packet = av::makePacket();
    av::Frame frame = av::makeFrame();
    av::Scaler sws;
    int stream = -1;
    // Set once the file gives no more packets; from then on next() just collects what the decoder
    // still holds.
    bool draining = false;
    double fps = 30;
};

ClipReader::ClipReader(const std::string& path) : s_(std::make_unique<State>())
{
    av_log_set_level(AV_LOG_ERROR);
    int rc = 0;
    s_->fmt = av::openInput(path.c_str(), rc);
    if (!s_->fmt)
        throw std::runtime_error("Can't open " + path + ": " + av::errorText(rc));
    if (rc = avformat_find_stream_info(s_->fmt.get(), nullptr); rc < 0)
        throw std::runtime_error("Can't read " + path + ": " + av::errorText(rc));
    s_->stream = av_find_best_stream(s_->fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (s_->stream < 0)
        throw std::runtime_error(path + " has no video.");
    AVStream* st = s_->fmt->streams[s_->stream];
    s_->dec = av::openDecoder(st, rc);
    if (!s_->dec)
        throw std::runtime_error("Can't decode " + path + ": " + av::errorText(rc));
    const AVRational rate = av_guess_frame_rate(s_->fmt.get(), st, nullptr);
    // An unknown rate comes back as 0/1 and leaves the default of 30; 30000/1001 gives about
    // 29.97.
    if (rate.num > 0 && rate.den > 0)
        s_->fps = av_q2d(rate);
}

// Defined here because unique_ptr can delete State only where the struct is complete.
ClipReader::~ClipReader() = default;
int ClipReader::width() const { return s_->dec->width; }
int ClipReader::height() const { return s_->dec->height; }
double ClipReader::fps() const { return s_->fps; }

platform::PixelBufferRef ClipReader::next()
{
    AVFrame* frame = s_->frame.get();
    AVPacket* packet = s_->packet.get();
    for (;;) {
        const int rc = avcodec_receive_frame(s_->dec.get(), frame);
        if (rc == 0) {
            auto out = platform::PixelBuffer::create(frame->width, frame->height);
            if (!out)
                throw std::runtime_error("out of memory for a frame");
            // Size and format are taken from the frame itself, as they can change in the middle of
            // a stream.
            if (!av::fitScaler(s_->sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                               out->width(), out->height(), AV_PIX_FMT_BGRA))
                throw std::runtime_error("no picture converter for a frame");
            std::uint8_t* dst[4] = {out->data(), nullptr, nullptr, nullptr};
            const int stride[4] = {static_cast<int>(out->bytesPerRow()), 0, 0, 0};
            sws_scale(s_->sws.get(), frame->data, frame->linesize, 0, frame->height, dst, stride);
            av_frame_unref(frame);
            return out;
        }
        if (rc == AVERROR_EOF)
            return nullptr;
        if (rc != AVERROR(EAGAIN))
            throw std::runtime_error("decoding failed: " + av::errorText(rc));
        // A drained decoder that still asks for input has nothing left; reading on would loop
        // forever.
        if (s_->draining)
            return nullptr;
        const int read = av_read_frame(s_->fmt.get(), packet);
        if (read < 0) {
            s_->draining = true;
            // A null packet makes the decoder hand out the frames it kept back for reordering.
            avcodec_send_packet(s_->dec.get(), nullptr);
            continue;
        }
        if (packet->stream_index == s_->stream)
            avcodec_send_packet(s_->dec.get(), packet);
        // Packets of other streams are released too, as av_read_frame hands out a reference each
        // time.
        av_packet_unref(packet);
    }
}

struct ClipWriter::State {
    av::OutputFormat fmt;
    av::CodecContext enc;
    AVStream* stream = nullptr;
    av::Frame frame = av::makeFrame();
    av::Packet packet = av::makePacket();
    av::Scaler sws;
    std::int64_t pts = 0;
    bool finished = false;

    void drain(bool flush)
    {
        if (flush)
            avcodec_send_frame(enc.get(), nullptr);
        for (;;) {
            const int rc = avcodec_receive_packet(enc.get(), packet.get());
            // EAGAIN means the encoder wants more pictures first, EOF that a flush has given out
            // everything.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            if (rc < 0)
                throw std::runtime_error("encoding failed: " + av::errorText(rc));
            // The muxer may pick its own time base when the header is written: from 1/30 to
            // 1/15360, pts 3 becomes 1536.
            av_packet_rescale_ts(packet.get(), enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // This call takes over the packet's data and leaves it blank, so there is no unref
            // here.
            if (int w = av_interleaved_write_frame(fmt.get(), packet.get()); w < 0)
                throw std::runtime_error("writing failed: " + av::errorText(w));
        }
    }
};

ClipWriter::ClipWriter(const std::string& path, int width, int height, double fps) : s_(std::make_unique<State>())
{
    av_log_set_level(AV_LOG_ERROR);
    int rc = 0;
    s_->fmt = av::makeOutput("mp4", path.c_str(), rc);
    if (!s_->fmt)
        throw std::runtime_error("Can't write " + path + ": " + av::errorText(rc));
    // libx264 comes first because the preset and crf below are its options.
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec)
        throw std::runtime_error("No H.264 encoder is available.");
    s_->stream = avformat_new_stream(s_->fmt.get(), nullptr);
    s_->enc.reset(avcodec_alloc_context3(codec));
    AVCodecContext* enc = s_->enc.get();
    enc->width = width;
    enc->height = height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    // The rate is rounded to a whole number of at least 1, because it becomes a denominator: 29.97
    // gives 30, 0.3 gives 1.
    const int rate = std::max(1, static_cast<int>(std::lround(fps)));
    enc->time_base = AVRational{1, rate};
    enc->framerate = AVRational{rate, 1};
    enc->gop_size = rate;
    if (s_->fmt->oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(enc->priv_data, "preset", "veryfast", 0);
    av_opt_set(enc->priv_data, "crf", "20", 0);
    if (rc = avcodec_open2(enc, codec, nullptr); rc < 0)
        throw std::runtime_error("Can't start the encoder: " + av::errorText(rc));
    // Copied after opening, since the encoder fills in its header data then.
    avcodec_parameters_from_context(s_->stream->codecpar, enc);
    s_->stream->time_base = enc->time_base;
    if (rc = avio_open(&s_->fmt->pb, path.c_str(), AVIO_FLAG_WRITE); rc < 0)
        throw std::runtime_error("Can't write " + path + ": " + av::errorText(rc));
    if (rc = avformat_write_header(s_->fmt.get(), nullptr); rc < 0)
        throw std::runtime_error("Can't write " + path + ": " + av::errorText(rc));
    s_->frame->format = AV_PIX_FMT_YUV420P;
    s_->frame->width = width;
    s_->frame->height = height;
    av_frame_get_buffer(s_->frame.get(), 0);
}

ClipWriter::~ClipWriter() = default;

void ClipWriter::write(const platform::PixelBuffer& picture)
{
    AVFrame* frame = s_->frame.get();
    // The encoder may still refer to the last picture's memory; in that case this gives the frame
    // its own copy before it is overwritten.
    av_frame_make_writable(frame);
    if (!av::fitScaler(s_->sws, picture.width(), picture.height(), AV_PIX_FMT_BGRA, s_->enc->width,
                       s_->enc->height, AV_PIX_FMT_YUV420P))
        throw std::runtime_error("no picture converter for a frame");
    const std::uint8_t* src[4] = {picture.data(), nullptr, nullptr, nullptr};
    const int stride[4] = {static_cast<int>(picture.bytesPerRow()), 0, 0, 0};
    sws_scale(s_->sws.get(), src, stride, 0, picture.height(), frame->data, frame->linesize);
    frame->pts = s_->pts++;
    if (int rc = avcodec_send_frame(s_->enc.get(), frame); rc < 0)
        throw std::runtime_error("encoding failed: " + av::errorText(rc));
    s_->drain(false);
}

void ClipWriter::finish()
{
    if (s_->finished)
        return;
    // Set first, so a second call does nothing even when this one throws.
    s_->finished = true;
    s_->drain(true);
    // The MP4 index goes in here, so the drained packets must be written before it.
    if (int rc = av_write_trailer(s_->fmt.get()); rc < 0)
        throw std::runtime_error("closing the file failed: " + av::errorText(rc));
}

}  // namespace cliptool
