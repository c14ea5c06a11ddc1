// The camera's raw pictures to BGRA: MJPEG through the FFmpeg decoder, YUYV and NV12 straight from the
// device's buffer, row by row at the device's own row distance.
#include "pipeline/sources/CameraSource.h"

#include "platform/av/AvHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace pipeline {

// The decoder, frame and packet are made only for MJPEG and stay null for the other formats; sws
// is created by the first picture and kept for the next ones.
struct CameraPictureConverter::Impl {
    CameraFormat format;
    int bytesPerLine = 0;
    AVCodecContext* decoder = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    std::vector<std::uint8_t> padded;  // the decoder reads a little past the end of its input

    ~Impl()
    {
        if (decoder)
            avcodec_free_context(&decoder);
        if (frame)
            av_frame_free(&frame);
        if (packet)
            av_packet_free(&packet);
        if (sws)
            sws_freeContext(sws);
    }

    bool scale(const std::uint8_t* const src[4], const int stride[4], int w, int h, AVPixelFormat fmt,
               platform::PixelBuffer& out)
    {
        // The context is reused while sizes and pixel format stay the same and replaced when one
        // differs. The old pointer may be freed in the call, so the result has to go back into
        // sws.
        sws = sws_getCachedContext(sws, w, h, fmt, out.width(), out.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                   nullptr, nullptr);
        if (!sws)
            return false;
        std::uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {int(out.bytesPerRow()), 0, 0, 0};
        sws_scale(sws, src, stride, 0, h, dst, dstStride);
        return true;
    }

    bool decode(const std::uint8_t* data, std::size_t size, platform::PixelBuffer& out)
    {
        if (!decoder || size == 0)
            return false;
        padded.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
        // The copy puts zeroed padding behind the data, which the device's own buffer doesn't
        // promise. The packet only points at padded and doesn't own it, so padded must stay
        // untouched until the packet is sent.
        std::memcpy(padded.data(), data, size);
        std::memset(padded.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        packet->data = padded.data();
        packet->size = int(size);
        // An MJPEG picture stands alone, so one packet should give one frame at once. A frame that
        // isn't ready counts as a failure, just like damaged data.
        if (avcodec_send_packet(decoder, packet) < 0 || avcodec_receive_frame(decoder, frame) < 0)
            return false;
        const std::uint8_t* src[4] = {};
        int stride[4] = {};
        for (int i = 0; i < 4; ++i) {
            src[i] = frame->data[i];
            stride[i] = frame->linesize[i];
        }
        // The size comes from the decoded frame and not from the negotiated format, so a JPEG of
        // another size is still scaled to fill the output.
        return scale(src, stride, frame->width, frame->height, AVPixelFormat(frame->format), out);
    }
};

CameraPictureConverter::CameraPictureConverter(CameraFormat format, int bytesPerLine)
    : impl_(std::make_unique<Impl>())
{
    impl_->format = std::move(format);
    impl_->bytesPerLine = bytesPerLine;
    if (impl_->format.fourcc == V4L2_PIX_FMT_MJPEG) {
        impl_->frame = av_frame_alloc();
        impl_->packet = av_packet_alloc();
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        impl_->decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (impl_->decoder)
            impl_->decoder->max_pixels = platform::av::largestDecodedPixels;
        // A decoder that fails to open is freed and set back to null, which is how ready() learns
        // of it.
        if (impl_->decoder && avcodec_open2(impl_->decoder, codec, nullptr) < 0)
            avcodec_free_context(&impl_->decoder);
    }
}

CameraPictureConverter::~CameraPictureConverter() = default;

bool CameraPictureConverter::ready() const
{
    return impl_->format.fourcc != V4L2_PIX_FMT_MJPEG || (impl_->decoder && impl_->frame && impl_->packet);
}

bool CameraPictureConverter::convert(const std::uint8_t* data, std::size_t size, platform::PixelBuffer& out)
{
    const int w = impl_->format.width, h = impl_->format.height;
    if (!data || w <= 0 || h <= 0)
        return false;
    if (impl_->format.fourcc == V4L2_PIX_FMT_MJPEG)
        return impl_->decode(data, size, out);

    const std::uint8_t* src[4] = {};
    int stride[4] = {};
    AVPixelFormat fmt;
    std::size_t needed;
    if (impl_->format.fourcc == V4L2_PIX_FMT_YUYV) {
        // YUYV takes two bytes a pixel. A row distance below the packed row can't be right, so a
        // reported 0 at 1280 wide becomes 2560.
        const int line = std::max(impl_->bytesPerLine, w * 2);
        src[0] = data;
        stride[0] = line;
        fmt = AV_PIX_FMT_YUYV422;
        // Padding after the last row may be absent, so that row counts only its pixels: 1280 × 720
        // at a distance of 2624 needs 2624 * 719 + 2560 = 1889216 bytes.
        needed = std::size_t(line) * (h - 1) + std::size_t(w) * 2;
    } else if (impl_->format.fourcc == V4L2_PIX_FMT_NV12) {
        // The interleaved chroma plane follows the luma plane at the same row distance.
        const int line = std::max(impl_->bytesPerLine, w);
        const int chromaRows = (h + 1) / 2;
        src[0] = data;
        src[1] = data + std::size_t(line) * h;
        stride[0] = stride[1] = line;
        fmt = AV_PIX_FMT_NV12;
        // Chroma has half the rows, rounded up, and its last row holds whole pairs of bytes, so an
        // odd width counts as one more.
        needed = std::size_t(line) * (h + chromaRows - 1) + std::size_t((w + 1) & ~1);
    } else {
        return false;
    }
    // The scaler trusts the pointers and strides it gets, so a short buffer has to be turned away
    // before it reads beyond the end.
    if (size < needed)
        return false;
    return impl_->scale(src, stride, w, h, fmt, out);
}

}  // namespace pipeline
