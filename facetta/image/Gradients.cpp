#include "facetta/image/Gradients.h"

#include "facetta/image/Bands.h"

#include <cmath>

namespace facetta::image {
namespace {

// Writes the premultiplied mix of c0 and c1 by t (0..1) for every pixel, t from tOf(x, y).
template <class T>
void ramp(Img& dst, const cv::Rect& extent, const Rgba& c0, const Rgba& c1, T tOf)
{
    dst.create(extent);
    if (dst.empty())
        return;
    const float p0[4] = {c0.b * c0.a * 255.f, c0.g * c0.a * 255.f, c0.r * c0.a * 255.f, c0.a * 255.f};
    const float p1[4] = {c1.b * c1.a * 255.f, c1.g * c1.a * 255.f, c1.r * c1.a * 255.f, c1.a * 255.f};
    const float dp[4] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2], p1[3] - p0[3]};
    detail::forBands(extent.height, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            const float y = static_cast<float>(extent.y + extent.height - 1 - r) + 0.5f;
            std::uint8_t* d = dst.px.ptr<std::uint8_t>(r);
            const float x0 = static_cast<float>(extent.x) + 0.5f;
            for (int i = 0; i < extent.width; ++i) {
                const float t = tOf(x0 + static_cast<float>(i), y);
                float v[4];
                for (int c = 0; c < 4; ++c)
                    v[c] = p0[c] + t * dp[c];
                // Keep colour within alpha after rounding.
                for (int c = 0; c < 3; ++c)
                    v[c] = v[c] > v[3] ? v[3] : (v[c] < 0.f ? 0.f : v[c]);
                for (int c = 0; c < 4; ++c)
                    d[4 * i + c] = static_cast<std::uint8_t>(v[c] + 0.5f);
            }
        }
    });
}

}  // namespace

void radialGradient(Img& dst, const cv::Rect& extent, cv::Point2d center, double r0, double r1,
                    const Rgba& c0, const Rgba& c1)
{
    const float cx = static_cast<float>(center.x), cy = static_cast<float>(center.y);
    const float a = static_cast<float>(r0), b = static_cast<float>(r1);
    if (a == b) {
        ramp(dst, extent, c0, c1, [=](float x, float y) {
            return std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) < a ? 0.f : 1.f;
        });
        return;
    }
    const float inv = 1.f / (b - a);
    ramp(dst, extent, c0, c1, [=](float x, float y) {
        const float t = (std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) - a) * inv;
        return t < 0.f ? 0.f : (t > 1.f ? 1.f : t);
    });
}

void linearGradient(Img& dst, const cv::Rect& extent, cv::Point2d p0, cv::Point2d p1, const Rgba& c0,
                    const Rgba& c1, bool smooth)
{
    const double dx = p1.x - p0.x, dy = p1.y - p0.y, len2 = dx * dx + dy * dy;
    const float ux = len2 > 0 ? static_cast<float>(dx / len2) : 0.f;
    const float uy = len2 > 0 ? static_cast<float>(dy / len2) : 0.f;
    const float ox = static_cast<float>(p0.x), oy = static_cast<float>(p0.y);
    ramp(dst, extent, c0, c1, [=](float x, float y) {
        float t = (x - ox) * ux + (y - oy) * uy;
        t = t < 0.f ? 0.f : (t > 1.f ? 1.f : t);
        return smooth ? t * t * (3.f - 2.f * t) : t;
    });
}

}  // namespace facetta::image
