/*
 * Encodes live pictures to H.264 and sound to AAC, and builds the message bodies that carry them.
 * Each encoder comes from a make() that returns null unless its whole setup succeeded, and its
 * encode() then reuses buffers held by the object, so calls on one object must not overlap. The
 * parameter sets are read once at setup and shared with each coded picture instead of being
 * repeated in its data. The flv functions repeat encoder settings as constants, so both have to
 * change together. CongestionGate decides picture by picture what is sent while the queue is too
 * long.
 */
#include "outputs/live/LiveEncoders.h"

#include "outputs/live/Amf0.h"
#include "platform/av/AvHandles.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <x264.h>
}

#include <cmath>
#include <cstring>

namespace outputs {

// ---- video

struct LiveVideoEncoder::Converter {
    platform::av::Scaler scaler;
};

LiveVideoEncoder::LiveVideoEncoder()
    : converter_(std::make_unique<Converter>())
{
}

// Each failing step sets its own negative status; success leaves 0. Once the object exists, an
// early return destroys it, and the destructor closes an encoder that was already opened.
std::unique_ptr<LiveVideoEncoder> LiveVideoEncoder::make(int width, int height, int videoBitrate, int& status)
{
    status = 0;
    // The chroma planes have half the width and half the height, so both must be even.
    if (width <= 0 || height <= 0 || width % 2 || height % 2 || videoBitrate <= 0) {
        status = -50;  // a size the encoder cannot take
        return nullptr;
    }
    x264_param_t p;
    if (x264_param_default_preset(&p, "veryfast", "zerolatency") < 0) {
        status = -1;
        return nullptr;
    }
    p.i_log_level = X264_LOG_NONE;
    p.i_width = width;
    p.i_height = height;
    p.i_csp = X264_CSP_I420;
    p.i_bitdepth = 8;
    p.i_fps_num = 30;
    p.i_fps_den = 1;
    // Rate control goes by the fixed 30 pictures a second, not by the timestamps that encode()
    // passes in.
    p.b_vfr_input = 0;
    // At 30 pictures a second, key pictures are at most two seconds apart.
    p.i_keyint_max = 60;
    // Without B-pictures, coded order is display order; videoPicture relies on this when it writes
    // a zero time offset.
    p.i_bframe = 0;
    p.rc.i_rc_method = X264_RC_ABR;
    // 2,500,000 gives 2500 kbit/s, with a peak rate and a buffer of 3750. The lower bound of 1
    // keeps bitrates under 1000 from becoming zero.
    const int kbps = std::max(1, videoBitrate / 1000);
    p.rc.i_bitrate = kbps;
    p.rc.i_vbv_max_bitrate = kbps * 3 / 2;
    p.rc.i_vbv_buffer_size = kbps * 3 / 2;
    p.b_repeat_headers = 0;  // parameter sets travel in the sequence header
    p.b_annexb = 0;          // 4-byte NAL lengths
    p.vui.i_colorprim = 1;   // BT.709
    p.vui.i_transfer = 1;
    p.vui.i_colmatrix = 1;
    if (x264_param_apply_profile(&p, "high") < 0) {
        status = -2;
        return nullptr;
    }
    std::unique_ptr<LiveVideoEncoder> e(new LiveVideoEncoder);
    e->width_ = width;
    e->height_ = height;
    e->x264_ = x264_encoder_open(&p);
    if (!e->x264_) {
        status = -3;
        return nullptr;
    }
    x264_nal_t* nals = nullptr;
    int count = 0;
    // The units lie in the encoder's own memory, so they are copied out before its next call.
    if (x264_encoder_headers(e->x264_, &nals, &count) < 0) {
        status = -4;
        return nullptr;
    }
    LiveBytes sps, pps;
    for (int i = 0; i < count; ++i) {
        // Payloads start with the 4-byte length.
        LiveBytes unit(nals[i].p_payload + 4, nals[i].p_payload + nals[i].i_payload);
        if (nals[i].i_type == NAL_SPS)
            sps = std::move(unit);
        else if (nals[i].i_type == NAL_PPS)
            pps = std::move(unit);
    }
    auto config = flv::avcConfig(sps, pps);
    if (!config) {
        status = -5;
        return nullptr;
    }
    e->avcConfig_ = std::make_shared<const LiveBytes>(std::move(*config));
    SwsContext* scaler = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                                        SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    e->converter_->scaler.reset(scaler);
    if (!scaler) {
        status = -6;
        return nullptr;
    }
    // Limited-range BT.709, as the stream's description says.
    int srcRange = 1, dstRange = 0;
    // Full-range BGRA in, limited-range YUV out. The last three arguments leave the picture
    // unadjusted: brightness 0, and contrast and saturation 1.0, written as 1 << 16 in fixed
    // point.
    sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_ITU709), srcRange, sws_getCoefficients(SWS_CS_ITU709),
                             dstRange, 0, 1 << 16, 1 << 16);
    // One full luma plane and two quarter-size chroma planes: 1280x720 needs 921,600 + 2 * 230,400
    // = 1,382,400 bytes.
    e->planes_.resize(std::size_t(width) * height * 3 / 2);
    return e;
}

LiveVideoEncoder::~LiveVideoEncoder()
{
    if (x264_)
        x264_encoder_close(x264_);
}

// Converts the picture into planes_, encodes it and copies the result out. Returns none for a
// picture of another size, on an encoder error, or when the encoder hands nothing back.
std::optional<CodedPicture> LiveVideoEncoder::encode(const platform::PixelBuffer& picture, double hostTime,
                                                     bool forceKey)
{
    if (picture.width() != width_ || picture.height() != height_)
        return std::nullopt;
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    std::uint8_t* y = planes_.data();
    std::uint8_t* u = y + std::size_t(width_) * height_;
    std::uint8_t* v = u + std::size_t(width_ / 2) * (height_ / 2);
    in.img.plane[0] = y;
    in.img.plane[1] = u;
    in.img.plane[2] = v;
    in.img.i_stride[0] = width_;
    in.img.i_stride[1] = width_ / 2;
    in.img.i_stride[2] = width_ / 2;
    const std::uint8_t* src[1] = {picture.data()};
    const int srcStride[1] = {int(picture.bytesPerRow())};
    std::uint8_t* dst[3] = {y, u, v};
    const int dstStride[3] = {width_, width_ / 2, width_ / 2};
    sws_scale(converter_->scaler.get(), src, srcStride, 0, height_, dst, dstStride);
    // Whole microseconds: 2.5 s becomes 2,500,000, and the division below turns the coded
    // picture's own timestamp back into seconds.
    in.i_pts = std::llround(hostTime * 1e6);
    in.i_type = forceKey ? X264_TYPE_IDR : X264_TYPE_AUTO;

    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int size = x264_encoder_encode(x264_, &nals, &count, &in, &out);
    if (size <= 0 || count <= 0)
        return std::nullopt;
    CodedPicture coded;
    // The NAL payloads of one picture lie one after another.
    coded.data.assign(nals[0].p_payload, nals[0].p_payload + size);
    // Can be set without forceKey, since the encoder also places key pictures by itself.
    coded.key = out.b_keyframe != 0;
    coded.time = double(out.i_pts) / 1e6;
    coded.avcConfig = avcConfig_;
    return coded;
}

// ---- audio

struct LiveAudioEncoder::Codec {
    platform::av::CodecContext context;
    platform::av::Frame frame = platform::av::makeFrame();
    platform::av::Packet packet = platform::av::makePacket();
};

LiveAudioEncoder::LiveAudioEncoder()
    : codec_(std::make_unique<Codec>())
{
}

std::unique_ptr<LiveAudioEncoder> LiveAudioEncoder::make()
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
        return nullptr;
    std::unique_ptr<LiveAudioEncoder> e(new LiveAudioEncoder);
    Codec& c = *e->codec_;
    c.context.reset(avcodec_alloc_context3(codec));
    if (!c.context || !c.frame || !c.packet)
        return nullptr;
    AVCodecContext* ctx = c.context.get();
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx->sample_rate = 48000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->bit_rate = 128000;
    ctx->time_base = AVRational{1, 48000};
    ctx->profile = FF_PROFILE_AAC_LOW;
    // encode() copies exactly frameSamples samples per call, so an encoder with another frame size
    // is refused.
    if (avcodec_open2(ctx, codec, nullptr) < 0 || ctx->frame_size != frameSamples)
        return nullptr;
    AVFrame* frame = c.frame.get();
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = 48000;
    frame->nb_samples = frameSamples;
    av_channel_layout_default(&frame->ch_layout, 1);
    // The buffer is sized from the format, sample count and layout, which must be set before this
    // call.
    if (av_frame_get_buffer(frame, 0) < 0)
        return nullptr;
    return e;
}

LiveAudioEncoder::~LiveAudioEncoder() = default;

// Takes exactly frameSamples mono samples; position counts samples, as the time base is 1/48000.
// One call may append no packet or several, each with the encoder's own timestamp.
void LiveAudioEncoder::encode(const float* samples, std::int64_t position, std::vector<Packet>& out)
{
    AVCodecContext* ctx = codec_->context.get();
    AVFrame* frame = codec_->frame.get();
    AVPacket* packet = codec_->packet.get();
    // The encoder may still hold a reference to the last frame's buffer; this gives the frame a
    // buffer of its own before it is overwritten.
    if (av_frame_make_writable(frame) < 0)
        return;
    std::memcpy(frame->data[0], samples, sizeof(float) * frameSamples);
    frame->pts = position;
    if (avcodec_send_frame(ctx, frame) < 0)
        return;
    while (avcodec_receive_packet(ctx, packet) == 0) {
        out.push_back(Packet{LiveBytes(packet->data, packet->data + packet->size), packet->pts});
        av_packet_unref(packet);
    }
}

// ---- message bodies

namespace flv {

// Both sets come without their length prefix. The SPS needs at least four bytes because bytes 1 to
// 3 are copied into the header, and each size must fit two bytes: 300 is written as 0x01 0x2C. The
// low two bits of 0xFF announce 4-byte NAL lengths, matching b_annexb = 0.
std::optional<LiveBytes> avcConfig(const LiveBytes& sps, const LiveBytes& pps)
{
    if (sps.size() <= 3 || pps.empty() || sps.size() > 0xFFFF || pps.size() > 0xFFFF)
        return std::nullopt;
    LiveBytes r{1, sps[1], sps[2], sps[3], 0xFF, 0xE1, std::uint8_t(sps.size() >> 8), std::uint8_t(sps.size())};
    r.insert(r.end(), sps.begin(), sps.end());
    r.insert(r.end(), {1, std::uint8_t(pps.size() >> 8), std::uint8_t(pps.size())});
    r.insert(r.end(), pps.begin(), pps.end());
    return r;
}

LiveBytes videoSequenceHeader(const LiveBytes& config)
{
    LiveBytes b{0x17, 0x00, 0x00, 0x00, 0x00};
    b.insert(b.end(), config.begin(), config.end());
    return b;
}

// The second byte, 0x01, tells picture data from the sequence header's 0x00. The three zeros are
// the time offset.
LiveBytes videoPicture(bool key, const LiveBytes& nals)
{
    LiveBytes b;
    b.reserve(nals.size() + 5);
    b.insert(b.end(), {std::uint8_t(key ? 0x17 : 0x27), 0x01, 0x00, 0x00, 0x00});
    b.insert(b.end(), nals.begin(), nals.end());
    return b;
}

LiveBytes audioSequenceHeader()
{
    // The last two bytes describe AAC-LC at 48000 Hz with one channel, as LiveAudioEncoder::make
    // sets it up.
    return {0xAF, 0x00, 0x11, 0x88};
}

LiveBytes audioFrame(const LiveBytes& aac)
{
    LiveBytes b{0xAF, 0x01};
    b.insert(b.end(), aac.begin(), aac.end());
    return b;
}

// Three encoded values in a row: two strings, then the array. Data rates are in kbit/s, so
// 2,500,000 is written as 2500.
LiveBytes metadata(int width, int height, int videoBitrate, bool hasAudio)
{
    Amf0::Entries e{{"width", Amf0::number(width)},
                    {"height", Amf0::number(height)},
                    {"framerate", Amf0::number(30)},
                    {"videocodecid", Amf0::number(7)},
                    {"videodatarate", Amf0::number(videoBitrate / 1000.0)},
                    {"encoder", Amf0::string("Quillora")}};
    if (hasAudio) {
        e.push_back({"audiocodecid", Amf0::number(10)});
        e.push_back({"audiodatarate", Amf0::number(128)});
        e.push_back({"audiosamplerate", Amf0::number(48000)});
        e.push_back({"audiosamplesize", Amf0::number(16)});
        e.push_back({"stereo", Amf0::boolean(false)});
    }
    LiveBytes b = Amf0::string("@setDataFrame");
    for (const auto& part : {Amf0::string("onMetaData"), Amf0::ecmaArray(e)})
        b.insert(b.end(), part.begin(), part.end());
    return b;
}

}  // namespace flv

// Two thresholds keep the gate from flickering: at a bitrate of 4,000,000 dropping starts above
// 1,000,000 queued and can end only below 250,000. The report fires once per change, not per
// picture.
CongestionGate::Decision CongestionGate::decide(bool key, std::int64_t queued, std::int64_t videoBitrate,
                                                const std::function<void(bool)>& report)
{
    if (!dropping && queued > videoBitrate / 4) {
        dropping = true;
        if (report)
            report(true);
    }
    if (!dropping)
        return Decision::send;
    const bool clear = queued < videoBitrate / 16;
    // Later pictures build on the dropped ones, so sending resumes only with a key picture. One is
    // asked for only once the queue is clear; before that it would be dropped too.
    if (!key || !clear) {
        ++dropped;
        return (!key && clear) ? Decision::dropAndAskKey : Decision::drop;
    }
    dropping = false;
    if (report)
        report(false);
    return Decision::send;
}

}  // namespace outputs
