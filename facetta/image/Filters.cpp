#include "facetta/image/Filters.h"

#include "facetta/image/Bands.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <map>
#include <vector>

namespace facetta::image {
namespace {

constexpr int kEdge = cv::BORDER_REPLICATE | cv::BORDER_ISOLATED;

// Full-size blurs up to this sigma; wider ones go through a reduced copy.
constexpr double kFullSigma = 1.6;

// Bands read rows that other bands write when the filter runs in place: such a source is copied
// to scratch first. (Bands are isolated from any parent matrix, so views need no copy.)
const cv::Mat& standalone(const Img& src, const Img& dst, cv::Mat& scratch)
{
    const bool sameMemory = &src == &dst || src.px.data == dst.px.data;
    if (!sameMemory)
        return src.px;
    src.px.copyTo(scratch);
    return scratch;
}

using detail::bandedFilter;

void gaussianFull(const cv::Mat& s, cv::Mat& d, double sigma)
{
    const int k = std::max(3, 2 * static_cast<int>(std::ceil(3.0 * sigma)) + 1);
    bandedFilter(s, d, k / 2, [&](const cv::Mat& in, cv::Mat& out) {
        cv::GaussianBlur(in, out, cv::Size(k, k), sigma, sigma, kEdge);
    });
}

const cv::Mat& discKernel(double radius)
{
    thread_local std::map<int, cv::Mat> cache;  // radius in 1/8 pixels
    const int key = static_cast<int>(std::lround(radius * 8));
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    const int r = static_cast<int>(std::floor(radius));
    cv::Mat k(2 * r + 1, 2 * r + 1, CV_8U, cv::Scalar(0));
    for (int y = -r; y <= r; ++y)
        for (int x = -r; x <= r; ++x)
            if (x * x + y * y <= radius * radius)
                k.at<std::uint8_t>(y + r, x + r) = 1;
    return cache.emplace(key, k).first->second;
}

void morph(const Img& src, Img& dst, int op, const cv::Mat& kernel)
{
    if (src.empty()) {
        dst.create({});
        return;
    }
    thread_local cv::Mat scratch;
    const cv::Mat& s = standalone(src, dst, scratch);
    dst.create(src.extent);
    bandedFilter(s, dst.px, kernel.rows / 2, [&](const cv::Mat& in, cv::Mat& out) {
        cv::morphologyEx(in, out, op, kernel, cv::Point(-1, -1), 1, kEdge);
    });
}

}  // namespace

void gaussianBlur(const Img& src, Img& dst, double sigma)
{
    if (src.empty()) {
        dst.create({});
        return;
    }
    if (sigma < 0.3) {
        copy(src, dst);
        return;
    }
    thread_local cv::Mat scratch, smallBlur;
    const cv::Mat& s = standalone(src, dst, scratch);
    dst.create(src.extent);
    if (sigma <= kFullSigma) {
        gaussianFull(s, dst.px, sigma);
        return;
    }
    // Reduce by halving (exact 2×2 averages, fast) until the remaining sigma is small; area
    // reduction plus linear enlargement add about f²/6 of variance, taken off the blur.
    int f = 1;
    while (sigma / (2 * f) >= 1.0 && f < 64)
        f *= 2;
    thread_local cv::Mat halves[2];
    const cv::Mat* cur = &s;
    for (int k = 1, i = 0; k < f; k *= 2, i ^= 1) {
        cv::resize(*cur, halves[i], cv::Size(std::max(1, (cur->cols + 1) / 2), std::max(1, (cur->rows + 1) / 2)), 0, 0,
                   cv::INTER_AREA);
        cur = &halves[i];
    }
    const double rest = std::sqrt(std::max(sigma * sigma - f * f / 6.0, 0.25 * f * f)) / f;
    smallBlur.create(cur->size(), cur->type());
    gaussianFull(*cur, smallBlur, rest);
    cv::resize(smallBlur, dst.px, dst.px.size(), 0, 0, cv::INTER_LINEAR);
}

void morphologyMinimum(const Img& src, Img& dst, double radius)
{
    if (radius < 0.5)
        return copy(src, dst);
    morph(src, dst, cv::MORPH_ERODE, discKernel(radius));
}

void morphologyMaximum(const Img& src, Img& dst, double radius)
{
    if (radius < 0.5)
        return copy(src, dst);
    morph(src, dst, cv::MORPH_DILATE, discKernel(radius));
}

void morphologyRectangleMinimum(const Img& src, Img& dst, int width, int height)
{
    const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(std::max(1, width), std::max(1, height)));
    morph(src, dst, cv::MORPH_ERODE, k);
}

void morphologyRectangleMaximum(const Img& src, Img& dst, int width, int height)
{
    const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(std::max(1, width), std::max(1, height)));
    morph(src, dst, cv::MORPH_DILATE, k);
}

void pixellate(const Img& src, Img& dst, cv::Point2d center, double scale)
{
    if (src.empty()) {
        dst.create({});
        return;
    }
    thread_local cv::Mat scratch;
    const Img* in = &src;
    Img held;
    if (&src == &dst || src.px.data == dst.px.data) {
        src.px.copyTo(scratch);
        held = Img::wrap(scratch, src.extent.tl());
        in = &held;
    }
    dst.create(src.extent);
    scale = std::max(1.0, scale);
    const cv::Rect e = src.extent;
    // Source column of every output column (picture x of the cell centre, clamped to the extent).
    thread_local std::vector<int> cols;
    cols.resize(e.width);
    auto cellCentre = [&](double p, double c) { return c + (std::floor((p - c) / scale) + 0.5) * scale; };
    for (int i = 0; i < e.width; ++i) {
        const int x = static_cast<int>(std::floor(cellCentre(e.x + i + 0.5, center.x)));
        cols[i] = std::clamp(x, e.x, e.x + e.width - 1) - e.x;
    }
    const int* colp = cols.data();
    detail::forBands(e.height, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            const int y = e.y + e.height - 1 - r;
            const int sy = std::clamp(static_cast<int>(std::floor(cellCentre(y + 0.5, center.y))), e.y, e.y + e.height - 1);
            const auto* s = reinterpret_cast<const std::uint32_t*>(in->row(sy));
            auto* d = dst.px.ptr<std::uint32_t>(r);
            for (int i = 0; i < e.width; ++i)
                d[i] = s[colp[i]];
        }
    });
}

cv::Vec4f areaAverage(const Img& src, const cv::Rect& rect)
{
    const Img part = crop(src, rect);
    if (part.empty())
        return {0, 0, 0, 0};
    const cv::Scalar m = cv::mean(part.px);
    return {static_cast<float>(m[2] / 255.0), static_cast<float>(m[1] / 255.0), static_cast<float>(m[0] / 255.0),
            static_cast<float>(m[3] / 255.0)};
}

}  // namespace facetta::image
