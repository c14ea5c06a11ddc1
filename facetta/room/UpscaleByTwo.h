#pragma once
// Pictures made at half the frame's width and height, brought to full size by linear
// interpolation: each output pixel mixes its 2 × 2 nearest small pixels with weights 3/4 and 1/4 on
// each axis (pixel centres kept, edges clamped), the same picture as cv::resize with INTER_LINEAR to
// within one level. The row form lets a composite scale up only the spans it reads, one row at a
// time, without ever holding the full-size layer.

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace facetta {

// One output row of a picture doubled in size, over the output columns [x0, x1) (x0 even,
// x1 ≤ 2·width). `nearRow` is the small row the output row lies in and `farRow` the small row
// next to it on the output row's side (the same row at the picture's edges). `channels` is 1 or 4
// (bytes per pixel); `out` receives the span's pixels from its first byte. `scratch` is reused.
void doubleRowSpan(const std::uint8_t* nearRow, const std::uint8_t* farRow, int width, int channels, int x0, int x1,
                   std::uint8_t* out, std::vector<std::uint8_t>& scratch);

// The small rows behind output row y of a picture of `rows` small rows.
struct DoubledRows {
    int nearRow, farRow;
};
inline DoubledRows doubledRowsOf(int y, int rows)
{
    const int i = y / 2;
    const int j = y % 2 == 0 ? std::max(0, i - 1) : std::min(rows - 1, i + 1);
    return {i, j};
}

// The whole picture doubled (CV_8UC1 or CV_8UC4), in parallel row bands.
void doubleSize(const cv::Mat& small, cv::Mat& out);

}  // namespace facetta
