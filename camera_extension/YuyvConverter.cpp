#include "camera_extension/YuyvConverter.h"

#include "camera_extension/protocol/SinkProtocol.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace camera {

YuyvConverter::YuyvConverter()
{
    const int w = int(sinkproto::kWidth);
    const int h = int(sinkproto::kHeight);
    // Same size in and out: only the colour conversion runs; POINT avoids a pointless filter pass.
    sws_ = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUYV422, SWS_POINT, nullptr, nullptr, nullptr);
}

YuyvConverter::~YuyvConverter()
{
    sws_freeContext(sws_);
}

bool YuyvConverter::convert(const std::uint8_t* bgra, std::size_t stride, std::uint8_t* out)
{
    if (!sws_)
        return false;
    const std::uint8_t* src[4] = {bgra, nullptr, nullptr, nullptr};
    const int srcStride[4] = {int(stride), 0, 0, 0};
    std::uint8_t* dst[4] = {out, nullptr, nullptr, nullptr};
    const int dstStride[4] = {kBytesPerRow, 0, 0, 0};
    return sws_scale(sws_, src, srcStride, 0, int(sinkproto::kHeight), dst, dstStride) == int(sinkproto::kHeight);
}

} // namespace camera
