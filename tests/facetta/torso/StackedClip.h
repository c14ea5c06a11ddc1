#pragma once
// Stacked-alpha clips made for the tests: frame k's colour band is grey 8 × k (so the frame shown can
// be read back), its mask band white on the left half and black on the right.

#include "platform/PixelBuffer.h"
#include "tools/clip/ClipIO.h"

#include <cstring>
#include <filesystem>

namespace quillora::test {

inline void makeStackedClip(const std::filesystem::path& file, int frames, int w = 64, int h = 48, double fps = 24)
{
    cliptool::ClipWriter out(file.string(), w, 2 * h, fps);
    for (int k = 0; k < frames; ++k) {
        auto b = platform::PixelBuffer::create(w, 2 * h);
        for (int y = 0; y < 2 * h; ++y) {
            std::uint8_t* row = b->row(y);
            for (int x = 0; x < w; ++x) {
                const std::uint8_t v = y < h ? std::uint8_t(8 * k) : (x < w / 2 ? 255 : 0);
                row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = v;
                row[4 * x + 3] = 255;
            }
        }
        out.write(*b);
    }
    out.finish();
}

// The grey level of a joined frame's opaque left half (its colour, premultiplied by full alpha).
inline int greyOf(const facetta::image::Img& frame)
{
    return frame.px.at<cv::Vec4b>(frame.px.rows / 2, frame.px.cols / 4)[1];
}

}  // namespace quillora::test
