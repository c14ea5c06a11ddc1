// The camera's raw pictures to BGRA, with rows padded as many webcams pad them.
#include "pipeline/sources/CameraSource.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace pipeline;

namespace {

constexpr int W = 96, H = 20;

// Luma of the test picture: a bright left half and a dark right half, with a dark first row so a
// shifted or sheared picture shows.
std::uint8_t luma(int x, int y)
{
    return (y == 0 || x >= W / 2) ? 16 : 235;
}

// One picture in the device's layout with rows `line` bytes apart; padding bytes are 0xAA.
std::vector<std::uint8_t> rawPicture(std::uint32_t fourcc, int line)
{
    std::vector<std::uint8_t> out;
    if (fourcc == V4L2_PIX_FMT_YUYV) {
        out.assign(std::size_t(line) * H, 0xAA);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                out[std::size_t(y) * line + x * 2] = luma(x, y);
                out[std::size_t(y) * line + x * 2 + 1] = 128;
            }
    } else {
        out.assign(std::size_t(line) * (H + H / 2), 0xAA);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                out[std::size_t(y) * line + x] = luma(x, y);
        for (int y = 0; y < H / 2; ++y)
            for (int x = 0; x < W; ++x)
                out[std::size_t(H + y) * line + x] = 128;
    }
    return out;
}

struct ConvertCase {
    std::string name;
    std::uint32_t fourcc;
    int bytesPerLine;  // as the device reports it; 0: not reported
    int line;          // the real distance between rows in the buffer
};
void PrintTo(const ConvertCase& c, std::ostream* os)
{
    *os << c.name;
}

class CameraConvert : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(CameraConvert, ReadsRowsAtTheDevicesDistance)
{
    const auto& c = GetParam();
    CameraPictureConverter converter({W, H, c.fourcc, {}}, c.bytesPerLine);
    ASSERT_TRUE(converter.ready());
    auto raw = rawPicture(c.fourcc, c.line);
    auto out = platform::PixelBuffer::create(W, H);
    ASSERT_TRUE(converter.convert(raw.data(), raw.size(), *out));
    auto grey = [&](int x, int y) { return int(out->row(y)[x * 4 + 1]); };
    for (int y : {0, 1, H / 2, H - 1})
        for (int x : {0, W / 4, W / 2 - 2, W / 2 + 1, W - 1}) {
            const bool bright = luma(x, y) > 128;
            EXPECT_EQ(grey(x, y) > 128, bright) << "at " << x << "," << y << ": " << grey(x, y);
            EXPECT_NEAR(grey(x, y), bright ? 255 : 0, 12) << "at " << x << "," << y;
            EXPECT_NEAR(out->row(y)[x * 4], out->row(y)[x * 4 + 2], 4) << "grey, not tinted, at " << x << "," << y;
        }

    // A buffer without its last row is refused rather than read past its end.
    EXPECT_FALSE(converter.convert(raw.data(), raw.size() - std::size_t(c.line), *out));
}

INSTANTIATE_TEST_SUITE_P(Layouts, CameraConvert,
                         ::testing::Values(ConvertCase{"YuyvPacked", V4L2_PIX_FMT_YUYV, W * 2, W * 2},
                                           ConvertCase{"YuyvPadded", V4L2_PIX_FMT_YUYV, 256, 256},
                                           ConvertCase{"YuyvNotReported", V4L2_PIX_FMT_YUYV, 0, W * 2},
                                           ConvertCase{"Nv12Packed", V4L2_PIX_FMT_NV12, W, W},
                                           ConvertCase{"Nv12Padded", V4L2_PIX_FMT_NV12, 128, 128},
                                           ConvertCase{"Nv12NotReported", V4L2_PIX_FMT_NV12, 0, W}),
                         [](const auto& info) { return info.param.name; });

TEST(CameraConvertMjpeg, BrokenPictureIsRefused)
{
    CameraPictureConverter converter({W, H, V4L2_PIX_FMT_MJPEG, {}}, 0);
    ASSERT_TRUE(converter.ready());
    std::vector<std::uint8_t> junk(500, 0x5A);
    auto out = platform::PixelBuffer::create(W, H);
    EXPECT_FALSE(converter.convert(junk.data(), junk.size(), *out));
}

}  // namespace
