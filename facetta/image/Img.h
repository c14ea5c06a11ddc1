#pragma once
// The image kit's picture: premultiplied 8-bit BGRA pixels plus where they sit.
//
// Pictures inside the face-filter library use bottom-left coordinates with y up (like the face
// and mesh points). `extent` says where the pixels lie in those coordinates; the pixel rows are
// stored top row first, as OpenCV, QImage and the frame buffers keep them. `flipRows` is the one
// place that converts between the two orders.
//
// Every op writes into a caller-provided destination (`Img&`); the destination's pixels are only
// reallocated when its size changes, so a frame path that keeps its destinations allocates nothing.
// Ops accept the destination being one of their sources unless they say otherwise.
// All functions may be called from any thread; each op runs its rows in parallel bands.

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>

namespace facetta::image {

// An unpremultiplied colour, channels 0..1, in red-green-blue-alpha order (the order the
// drawing code and the colour vectors speak).
struct Rgba {
    float r = 0, g = 0, b = 0, a = 0;
};

class Img {
public:
    cv::Mat px;       // CV_8UC4, B G R A premultiplied, top row first
    cv::Rect extent;  // x, y of the bottom-left corner; width and height equal px.cols / px.rows

    Img() = default;
    // Wraps external pixel memory (BGRA premultiplied, `stride` bytes per row) without copying.
    static Img wrap(void* data, std::size_t stride, int width, int height, cv::Point origin = {0, 0});
    // Wraps an existing CV_8UC4 matrix (shares its memory).
    static Img wrap(const cv::Mat& bgra, cv::Point origin = {0, 0});
    // A new picture of this extent filled with clear pixels.
    static Img clear(const cv::Rect& extent);

    bool empty() const { return px.empty() || extent.width <= 0 || extent.height <= 0; }
    int width() const { return extent.width; }
    int height() const { return extent.height; }

    // Makes this picture cover `extent`. Pixels are kept (undefined content) when the size is
    // unchanged, otherwise reallocated. Memory wrapped from outside stays wrapped when the size fits.
    void create(const cv::Rect& extent);

    // Pointer to the first pixel of the row at picture height y (bottom-left coordinates),
    // y in [extent.y, extent.y + height).
    std::uint8_t* row(int y) { return px.ptr<std::uint8_t>(extent.y + extent.height - 1 - y); }
    const std::uint8_t* row(int y) const { return px.ptr<std::uint8_t>(extent.y + extent.height - 1 - y); }

    // The stored pixel at picture position (x, y) (bottom-left coordinates) as B, G, R, A.
    cv::Vec4b at(int x, int y) const;
    // The same pixel unpremultiplied, 0..1 (mainly for tests and measurements).
    Rgba rgbaAt(int x, int y) const;
};

// Converts between bottom-left picture coordinates and top-left row order for a picture whose
// content spans [0, height) vertically. The conversion is its own inverse.
cv::Rect flipRows(const cv::Rect& r, int height);
cv::Rect2d flipRows(const cv::Rect2d& r, double height);
cv::Point2d flipRows(const cv::Point2d& p, double height);

// A view of `src` limited to `rect` (no copy). The result's extent is the intersection; empty
// when they do not meet.
Img crop(const Img& src, const cv::Rect& rect);

// A view of the part of `src` that is not clear, with one clear pixel all round so that a resampling
// of it keeps its edge (no copy); empty when nothing is drawn.
Img drawnPart(const Img& src);

// Copies src's pixels into dst (dst gets src's extent).
void copy(const Img& src, Img& dst);

// A constant colour over `extent` (Core Image's constant colour picture cropped to the extent).
void fill(Img& dst, const cv::Rect& extent, const Rgba& colour);

// Smallest integer rectangle holding r.
cv::Rect integralExtent(const cv::Rect2d& r);

}  // namespace facetta::image
