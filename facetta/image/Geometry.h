#pragma once
// Geometric resampling: affine transforms, bump distortion and warps by a per-pixel mapping.
// Positions are picture coordinates (bottom-left origin, y up); pixel centres lie at +0.5.
// Sampling is bilinear; outside the source's extent the source counts as clear, or as its
// nearest edge pixel with Edge::Clamp.

#include "facetta/image/Img.h"

#include "facetta/image/Bands.h"

#include <array>
#include <initializer_list>
#include <vector>

#include <cmath>

namespace facetta::image {

enum class Edge { Clear, Clamp };

// An affine map of picture points: x' = m(0,0)·x + m(0,1)·y + m(0,2), y' = m(1,0)·x + m(1,1)·y + m(1,2).
using Affine = cv::Matx23d;
Affine affineIdentity();
Affine affineTranslate(double dx, double dy);
Affine affineScale(double sx, double sy);
Affine affineRotate(double radians);  // counter-clockwise in picture coordinates (y up)
// a then b.
Affine affineThen(const Affine& a, const Affine& b);
// The steps applied in order: affineThen of each onto the ones before, from the identity.
Affine affineChain(std::initializer_list<Affine> steps);
Affine affineInverse(const Affine& a);
cv::Point2d affineApply(const Affine& a, cv::Point2d p);
cv::Rect2d affineBounds(const Affine& a, const cv::Rect2d& r);

// The source moved by whole pixels: shares the source's pixels (no copy).
Img translated(const Img& src, int dx, int dy);

// Resamples src through `t` (source → destination). The result covers the transformed extent
// rounded out to whole pixels, limited to `clip` when it is given. dst must not be src.
void affineTransform(const Img& src, Img& dst, const Affine& t, const cv::Rect* clip = nullptr,
                     Edge edge = Edge::Clear);
// src resampled through `t` and laid over the part of a canvas it covers, as affineTransform into a
// picture of its own and then overInPlace, without making that picture and without resampling the
// parts of its rows the source does not reach (within a 1/1024 pixel of its positions). Laid band by
// band of rows, so that what goes under it can be laid in the same pass; src must outlive it.
class AffineOver {
public:
    AffineOver(const Img& src, const Affine& t, const cv::Rect& canvasExtent);
    // With the source's `reach` (sourceReach of it, kept by the caller), only the parts of rows that
    // can take a drawn pixel are resampled.
    AffineOver(const Img& src, const Affine& t, const cv::Rect& canvasExtent, const std::vector<cv::Range>* reach);
    // The canvas rows (picture y) it touches.
    cv::Range rows() const;
    // The canvas pixels it may touch: the transformed extent rounded out, cut to the canvas.
    const cv::Rect& extent() const { return out_; }
    // Lays canvas rows [y0, y1): any thread, bands in any order, each band once.
    void lay(Img& canvas, int y0, int y1) const;

private:
    // The columns [lo, hi] of out_'s matrix the source can reach in matrix rows [above, below].
    void reachIn(double above, double below, double& lo, double& hi) const;

    const Img* src_;
    const std::vector<cv::Range>* reach_ = nullptr;
    cv::Matx33d toOut_;                // source matrix position → matrix position in out_
    cv::Rect out_;                     // picture pixels
    cv::Matx33d toSource_;             // matrix position in out_ (column, row) → source matrix
    std::array<cv::Point2d, 4> quad_;  // the source's corners in out_'s matrix
};
// The whole of it laid at once, in parallel bands.
void affineOverInPlace(const Img& src, const Affine& t, Img& canvas);
void affineOverInPlace(const AffineOver& layer, Img& canvas);
// Laid at once on the calling thread, resampling only what src's drawn pixels reach: for small
// pictures (an eye, a cut feature) whose reach is worked out afresh each time.
void affineOverHere(const Img& src, const Affine& t, Img& canvas);

// For each matrix row of a picture, the columns holding a pixel that is not all zeros (an empty range
// where there is none): what a resampling of it can take anything from.
std::vector<cv::Range> sourceReach(const Img& src);

// Bilinear sample of src at picture position (x, y), premultiplied B, G, R, A in 0..255.
inline cv::Vec4f sampleBilinear(const Img& src, float x, float y, Edge edge)
{
    // Matrix coordinates of the position (column, row), pixel centres at integers.
    const float c = x - static_cast<float>(src.extent.x) - 0.5f;
    const float r = static_cast<float>(src.extent.y + src.extent.height) - y - 0.5f;
    const int w = src.extent.width, h = src.extent.height;
    const float c0f = std::floor(c), r0f = std::floor(r);
    const int c0 = static_cast<int>(c0f), r0 = static_cast<int>(r0f);
    const float fx = c - c0f, fy = r - r0f;
    cv::Vec4f out(0, 0, 0, 0);
    const float wts[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    for (int k = 0; k < 4; ++k) {
        int cc = c0 + (k & 1), rr = r0 + (k >> 1);
        if (cc < 0 || cc >= w || rr < 0 || rr >= h) {
            if (edge == Edge::Clear)
                continue;
            cc = cc < 0 ? 0 : (cc >= w ? w - 1 : cc);
            rr = rr < 0 ? 0 : (rr >= h ? h - 1 : rr);
        }
        const std::uint8_t* p = src.px.ptr<std::uint8_t>(rr) + 4 * cc;
        out[0] += wts[k] * p[0];
        out[1] += wts[k] * p[1];
        out[2] += wts[k] * p[2];
        out[3] += wts[k] * p[3];
    }
    return out;
}

namespace detail {
// Resamples src at the matrix positions in `map` (CV_32FC2, column and row of src.px) into the
// rows of `out`.
void remapRows(const Img& src, const cv::Mat& map, cv::Mat& out, Edge edge);
}  // namespace detail

// For every pixel of `extent`, dst takes src sampled at map(pixel centre); `map` returns a
// source position as cv::Point2f. dst must not be src. Runs in parallel bands: `map` must be
// safe to call from several threads.
template <class Map>
void warp(const Img& src, Img& dst, const cv::Rect& extent, Map&& map, Edge edge = Edge::Clear)
{
    dst.create(extent);
    if (dst.empty())
        return;
    if (src.empty()) {
        dst.px.setTo(cv::Scalar::all(0));
        return;
    }
    const float sx = static_cast<float>(src.extent.x) + 0.5f;
    const float sy = static_cast<float>(src.extent.y + src.extent.height) - 0.5f;
    detail::forBands(extent.height, [&](int r0, int r1) {
        thread_local cv::Mat positions;  // grows once per worker thread
        positions.create(r1 - r0, extent.width, CV_32FC2);
        for (int r = r0; r < r1; ++r) {
            const float y = static_cast<float>(extent.y + extent.height - 1 - r) + 0.5f;
            auto* m = positions.ptr<cv::Point2f>(r - r0);
            for (int i = 0; i < extent.width; ++i) {
                const cv::Point2f p = map(cv::Point2f(static_cast<float>(extent.x + i) + 0.5f, y));
                m[i] = cv::Point2f(p.x - sx, sy - p.y);
            }
        }
        cv::Mat band = dst.px.rowRange(r0, r1);
        detail::remapRows(src, positions, band, edge);
    });
}

// Bulges (scale > 0) or pinches (scale < 0) the picture inside the circle of `radius` around
// `center`: a point at distance d samples the source at distance d·(1 − scale·(1 − smoothstep(d/radius))).
// The result covers src's extent (pixels outside the circle are copied); dst must not be src.
void bumpDistortion(const Img& src, Img& dst, cv::Point2d center, double radius, double scale);
// The same bulge done in place: only the circle's box is resampled (through `scratch`) and written
// back, since outside the circle every pixel samples itself.
void bumpDistortionInPlace(Img& work, Img& scratch, cv::Point2d center, double radius, double scale);

// How many times smaller a picture is worked on so that its longer side is at most `longest`: 1 when
// it already is, else the smallest whole factor (whole factors keep pixel centres on a simple grid).
int wholeReduction(cv::Size picture, int longest);

}  // namespace facetta::image
