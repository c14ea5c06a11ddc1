/*
 * Decodes the pictures of one video stream into BGRA buffers, and encodes such buffers into an
 * H.264 MP4 file. The reader asks its decoder for a picture first and feeds it a packet only when
 * it wants more, counting failures and noting why the clip stopped short; inputProblem turns those
 * notes into a sentence once reading is over. The writer sends one frame for each write and moves
 * finished packets to the file straight away. finish() must follow the last write, because it
 * empties the encoder and writes the trailer.
 */
#include "tools/clip/ClipIO.h"

#include "platform/av/AvHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <stdexcept>
#include <string_view>

namespace cliptool {

namespace {

// How many pictures an MPEG-4 / QuickTime file's index lists for the stream (0 when it keeps no
// such index, as a fragmented file): a file cut short ends quietly before that many.
std::int64_t cutShortOf(const AVFormatContext* fmt, int stream)
{
    const std::string_view name = fmt->iformat->name;
    // For other containers the answer is 0, which can't exceed the packets read, so next() reports
    // no shortfall for them.
    if (name.rfind("mov,", 0) != 0)
        return 0;
    return fmt->streams[stream]->nb_frames;
}

namespace av = platform::av;

// Replaces a cached scaler with the one FFmpeg hands back (the same one when nothing changed).
void rescale(av::Scaler& sws, int sw, int sh, AVPixelFormat from, int dw, int dh, AVPixelFormat to)
{
    // FFmpeg takes over the old context here and either returns it or frees it, so the handle must
    // let go of it first; otherwise it would be freed twice.
    SwsContext* next = sws_getCachedContext(sws.release(), sw, sh, from, dw, dh, to, SWS_BILINEAR, nullptr, nullptr,
                                            nullptr);
    if (!next)
        throw std::runtime_error("the pictures can't be converted");
    sws.reset(next);
}

}  // namespace

struct ClipReader::State {
    av::InputFormat fmt;
    av::CodecContext dec;
    av::Packet packet = av::makePacket();
    av::Frame frame = av::makeFrame();
    av::Scaler sws;
    int stream = -1;
    // Set once the decoder has been told that no more packets come; from then on next() only
    // collects the pictures it still holds.
    bool draining = false;
    double fps = 30;
    // Goes up both when the decoder refuses a packet and when it fails to give a picture.
    int damaged = 0;
    // Packets of the chosen stream read so far, decodable or not, for comparison with the index at
    // the end.
    std::int64_t packets = 0;
    // Each returns to 0 at the next success, so only an unbroken run counts towards the limit in
    // next().
    int readErrorsInARow = 0, decodeErrorsInARow = 0;
    std::string lastReadError;
    std::string failure;
};

ClipReader::ClipReader(const std::string& path)
    : s_(std::make_unique<State>())
{
    av_log_set_level(AV_LOG_ERROR);
    if (!s_->packet || !s_->frame)
        throw std::runtime_error("out of memory");
    AVFormatContext* opened = nullptr;
    if (int rc = avformat_open_input(&opened, path.c_str(), nullptr, nullptr); rc < 0)
        throw std::runtime_error("Can't open " + path + ": " + platform::av::errorText(rc));
    s_->fmt.reset(opened);
    if (int rc = avformat_find_stream_info(s_->fmt.get(), nullptr); rc < 0)
        throw std::runtime_error("Can't read " + path + ": " + platform::av::errorText(rc));
    const AVCodec* codec = nullptr;
    s_->stream = av_find_best_stream(s_->fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (s_->stream < 0 || !codec)
        throw std::runtime_error(path + " has no video.");
    AVStream* st = s_->fmt->streams[s_->stream];
    s_->dec.reset(avcodec_alloc_context3(codec));
    if (!s_->dec || avcodec_parameters_to_context(s_->dec.get(), st->codecpar) < 0)
        throw std::runtime_error("Can't decode " + path + ": out of memory");
    // Zero lets FFmpeg choose the number of threads; it has to be set before the decoder is
    // opened.
    s_->dec->thread_count = 0;
    if (int rc = avcodec_open2(s_->dec.get(), codec, nullptr); rc < 0)
        throw std::runtime_error("Can't decode " + path + ": " + platform::av::errorText(rc));
    const AVRational rate = av_guess_frame_rate(s_->fmt.get(), st, nullptr);
    // Without a usable rate the default of 30 stands. A rate of 30000/1001 gives about 29.97.
    if (rate.num > 0 && rate.den > 0)
        s_->fps = av_q2d(rate);
}

ClipReader::~ClipReader() = default;
int ClipReader::width() const
{
    return s_->dec->width;
}
int ClipReader::height() const
{
    return s_->dec->height;
}
double ClipReader::fps() const
{
    return s_->fps;
}

int ClipReader::damaged() const
{
    return s_->damaged;
}
const std::string& ClipReader::failure() const
{
    return s_->failure;
}

// Each turn of the loop asks the decoder for a picture, and reads and sends one packet only when
// it answers EAGAIN. A packet may yield no picture yet, or several, so packets and returned
// pictures don't pair up. failure() can already be set while the last held pictures are still
// coming out, so check it after this returns null.
platform::PixelBufferRef ClipReader::next()
{
    // A damaged stretch of a file gives a run of errors and then packets again; a longer run means
    // the rest of the file is lost.
    constexpr int kErrorsInARow = 256;
    for (;;) {
        AVFrame* frame = s_->frame.get();
        const int rc = avcodec_receive_frame(s_->dec.get(), frame);
        if (rc == 0) {
            s_->decodeErrorsInARow = 0;
            // Every picture gets a new buffer of its own size, so the next call doesn't overwrite
            // one handed out earlier.
            auto out = platform::PixelBuffer::create(frame->width, frame->height);
            if (!out)
                throw std::runtime_error("out of memory for a frame");
            rescale(s_->sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), out->width(),
                    out->height(), AV_PIX_FMT_BGRA);
            std::uint8_t* dst[4] = {out->data(), nullptr, nullptr, nullptr};
            const int stride[4] = {static_cast<int>(out->bytesPerRow()), 0, 0, 0};
            sws_scale(s_->sws.get(), frame->data, frame->linesize, 0, frame->height, dst, stride);
            av_frame_unref(frame);
            return out;
        }
        if (rc == AVERROR_EOF)
            return nullptr;
        if (rc != AVERROR(EAGAIN)) {  // a picture that did not decode: left out
            ++s_->damaged;
            // 256 failures in a row are passed over; the 257th ends the clip.
            if (++s_->decodeErrorsInARow > kErrorsInARow) {
                s_->failure = "decoding failed: " + platform::av::errorText(rc);
                return nullptr;
            }
            continue;
        }
        if (s_->draining)
            return nullptr;
        AVPacket* packet = s_->packet.get();
        const int read = av_read_frame(s_->fmt.get(), packet);
        if (read == AVERROR(EAGAIN))
            continue;
        if (read < 0) {
            if (read != AVERROR_EOF && ++s_->readErrorsInARow <= kErrorsInARow) {
                s_->lastReadError = platform::av::errorText(read);
                continue;
            }
            // The reasons are tried from most to least direct: a read error past the limit, an end
            // that follows straight after errors, then a short count. If the index lists 300
            // pictures and 240 packets were read, the file is reported to end after 240 of 300.
            if (read != AVERROR_EOF)
                s_->failure = platform::av::errorText(read);
            else if (s_->readErrorsInARow > 0)
                s_->failure = s_->lastReadError;  // it ended in errors: cut short
            else if (const std::int64_t listed = cutShortOf(s_->fmt.get(), s_->stream); listed > s_->packets)
                s_->failure = "the file ends after " + std::to_string(s_->packets) + " of the " +
                              std::to_string(listed) + " pictures its index lists";
            s_->draining = true;
            // The null packet makes the decoder give up the pictures it holds back for reordering;
            // without it the last ones would be lost.
            avcodec_send_packet(s_->dec.get(), nullptr);
            continue;
        }
        s_->readErrorsInARow = 0;
        if (packet->stream_index == s_->stream) {
            ++s_->packets;
            const int sent = avcodec_send_packet(s_->dec.get(), packet);
            if (sent < 0 && sent != AVERROR(EAGAIN))
                ++s_->damaged;
        }
        // Each successful read hands over a reference, which must be dropped for packets of other
        // streams as well.
        av_packet_unref(packet);
    }
}

// Call it once next() has returned null, when the counts are final. A failure comes before mere
// damage, but its sentence still mentions pictures left out. With 2 damaged and 98 written it says
// that 2 damaged pictures were left out and the output holds the 98 pictures that could be read.
std::optional<std::string> inputProblem(const ClipReader& reader, const std::string& in, const std::string& out,
                                        long long written)
{
    const int damaged = reader.damaged();
    const std::string leftOut = damaged == 1 ? "1 damaged picture was left out"
                                             : std::to_string(damaged) + " damaged pictures were left out";
    const std::string holds = out + " holds the " + std::to_string(written) +
                              (written == 1 ? " picture" : " pictures");
    if (!reader.failure().empty())
        return "Reading " + in + " failed: " + reader.failure() + "; " + (damaged > 0 ? leftOut + "; " : "") + holds +
               " read before that.";
    if (damaged > 0)
        return in + " is damaged: " + leftOut + "; " + holds + " that could be read.";
    return std::nullopt;
}

struct ClipWriter::State {
    av::OutputFormat fmt;
    av::CodecContext enc;
    // Belongs to the format context, so it is not freed separately.
    AVStream* stream = nullptr;
    av::Frame frame = av::makeFrame();
    av::Packet packet = av::makePacket();
    av::Scaler sws;
    std::int64_t pts = 0;
    bool finished = false;

    // Writes out every packet the encoder has ready. It stops at EAGAIN, when the encoder needs
    // more pictures, or at the end of the stream after a flush. A flush is final: the encoder
    // takes no pictures after it.
    void drain(bool flush)
    {
        if (flush)
            avcodec_send_frame(enc.get(), nullptr);
        for (;;) {
            const int rc = avcodec_receive_packet(enc.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            if (rc < 0)
                throw std::runtime_error("encoding failed: " + platform::av::errorText(rc));
            // Each picture lasts one frame: without it the file's edit list may leave out the last one.
            if (packet->duration == 0)
                packet->duration = 1;
            // The muxer may have picked its own time base when the header was written. With a rate
            // of 30 and a stream base of 1/15360, picture 3 moves from 3 to 1536.
            av_packet_rescale_ts(packet.get(), enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (int w = av_interleaved_write_frame(fmt.get(), packet.get()); w < 0)
                throw std::runtime_error("writing failed: " + platform::av::errorText(w));
        }
    }
};

ClipWriter::ClipWriter(const std::string& path, int width, int height, double fps)
    : s_(std::make_unique<State>())
{
    av_log_set_level(AV_LOG_ERROR);
    if (!s_->frame || !s_->packet)
        throw std::runtime_error("out of memory");
    AVFormatContext* made = nullptr;
    if (int rc = avformat_alloc_output_context2(&made, nullptr, "mp4", path.c_str()); rc < 0)
        throw std::runtime_error("Can't write " + path + ": " + platform::av::errorText(rc));
    s_->fmt.reset(made);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec)
        throw std::runtime_error("No H.264 encoder is available.");
    s_->stream = avformat_new_stream(s_->fmt.get(), nullptr);
    s_->enc.reset(avcodec_alloc_context3(codec));
    if (!s_->stream || !s_->enc)
        throw std::runtime_error("Can't write " + path + ": out of memory");
    s_->enc->width = width;
    s_->enc->height = height;
    s_->enc->pix_fmt = AV_PIX_FMT_YUV420P;
    // The rate is rounded to a whole number of at least 1, so 29.97 becomes 30. One tick of the
    // time base is then one picture, which lets pts simply count pictures.
    const int rate = std::max(1, static_cast<int>(std::lround(fps)));
    s_->enc->time_base = AVRational{1, rate};
    s_->enc->framerate = AVRational{rate, 1};
    s_->enc->gop_size = rate;
    // MP4 keeps the codec's headers in the file header, and the encoder must know this before it
    // is opened.
    if (s_->fmt->oformat->flags & AVFMT_GLOBALHEADER)
        s_->enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(s_->enc->priv_data, "preset", "veryfast", 0);
    av_opt_set(s_->enc->priv_data, "crf", "20", 0);
    if (int rc = avcodec_open2(s_->enc.get(), codec, nullptr); rc < 0)
        throw std::runtime_error("Can't start the encoder: " + platform::av::errorText(rc));
    // Copied only after opening, because the encoder's headers don't exist until then.
    avcodec_parameters_from_context(s_->stream->codecpar, s_->enc.get());
    s_->stream->time_base = s_->enc->time_base;
    if (int rc = avio_open(&s_->fmt->pb, path.c_str(), AVIO_FLAG_WRITE); rc < 0)
        throw std::runtime_error("Can't write " + path + ": " + platform::av::errorText(rc));
    if (int rc = avformat_write_header(s_->fmt.get(), nullptr); rc < 0)
        throw std::runtime_error("Can't write " + path + ": " + platform::av::errorText(rc));
    s_->frame->format = AV_PIX_FMT_YUV420P;
    s_->frame->width = width;
    s_->frame->height = height;
    if (int rc = av_frame_get_buffer(s_->frame.get(), 0); rc < 0)
        throw std::runtime_error("Can't write " + path + ": " + platform::av::errorText(rc));
}

ClipWriter::~ClipWriter() = default;

void ClipWriter::write(const platform::PixelBuffer& picture)
{
    // The encoder may still refer to the last picture's memory. This gives the frame a fresh copy
    // in that case, so drawing into it can't change a picture already sent.
    if (int rc = av_frame_make_writable(s_->frame.get()); rc < 0)
        throw std::runtime_error("encoding failed: " + platform::av::errorText(rc));
    rescale(s_->sws, picture.width(), picture.height(), AV_PIX_FMT_BGRA, s_->enc->width, s_->enc->height,
            AV_PIX_FMT_YUV420P);
    const std::uint8_t* src[4] = {picture.data(), nullptr, nullptr, nullptr};
    const int stride[4] = {static_cast<int>(picture.bytesPerRow()), 0, 0, 0};
    sws_scale(s_->sws.get(), src, stride, 0, picture.height(), s_->frame->data, s_->frame->linesize);
    s_->frame->pts = s_->pts++;
    if (int rc = avcodec_send_frame(s_->enc.get(), s_->frame.get()); rc < 0)
        throw std::runtime_error("encoding failed: " + platform::av::errorText(rc));
    s_->drain(false);
}

void ClipWriter::finish()
{
    if (s_->finished)
        return;
    // Set before the work, so a second call after a failure returns at once and doesn't flush
    // again.
    s_->finished = true;
    s_->drain(true);
    if (int rc = av_write_trailer(s_->fmt.get()); rc < 0)
        throw std::runtime_error("closing the file failed: " + platform::av::errorText(rc));
}

}  // namespace cliptool
