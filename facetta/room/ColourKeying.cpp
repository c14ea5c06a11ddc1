/*
 * Finds the colour of a green or blue screen in the camera picture, makes a mask that is 0 on that
 * colour and 255 away from it, and takes the screen's tint out of a second picture. The screen
 * colour lives with the caller and is carried from frame to frame, so it is measured only on
 * sampling frames or while none is held. Mask and tint removal both work on colour differences
 * derived from that one colour, and without a colour nothing is keyed. Scratch pictures are
 * members that later calls overwrite.
 */
#include "facetta/room/ColourKeying.h"

#include "facetta/image/Bands.h"
#include "facetta/image/Simd.h"

#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>

namespace facetta {

using image::Img;
using image::detail::splat;
using image::detail::V;

namespace {

// Full-range BT.601 luma and colour differences of 0..255 channels, as 0..1 values.
struct YCbCr {
    // For channels within 0..1, y stays in 0..1, while cb and cr are signed, within about
    // -0.5..0.5, and 0 for any grey.
    V y, cb, cr;
};

inline YCbCr yCbCr(const image::detail::Px4& p)
{
    const V s = splat(1.f / 255.f);
    const V R = p.r * s, G = p.g * s, B = p.b * s;
    return {splat(0.299f) * R + splat(0.587f) * G + splat(0.114f) * B,
            splat(-0.1687f) * R - splat(0.3313f) * G + splat(0.5f) * B,
            splat(0.5f) * R - splat(0.4187f) * G - splat(0.0813f) * B};
}

}  // namespace

std::optional<cv::Vec3d> ColourKeying::sampleScreenColor(const Img& image, std::int64_t frameIndex,
                                                         ScreenColor choice, std::optional<cv::Vec3d>& screenRGB)
{
    // A held colour is returned before the picture is looked at, so an empty picture can still
    // yield one here. With none held, every frame samples.
    if (frameIndex % sampleEvery != 0 && screenRGB)
        return screenRGB;
    if (image.empty()) {
        screenRGB.reset();
        return std::nullopt;
    }
    cv::resize(image.px, small_, cv::Size(sampleWidth, sampleHeight), 0, 0, cv::INTER_AREA);
    cv::Vec3d green(0, 0, 0), blue(0, 0, 0);
    int greens = 0, blues = 0;
    for (int y = 0; y < small_.rows; ++y) {
        const auto* p = small_.ptr<cv::Vec4b>(y);
        for (int x = 0; x < small_.cols; ++x) {
            const double b = p[x][0] / 255.0, g = p[x][1] / 255.0, r = p[x][2] / 255.0;
            // A pixel votes only when one channel leads both others by more than 0.12, so greys
            // and skin tones stay out of the average, and no pixel can vote for both colours.
            if (g - std::max(r, b) > 0.12) {
                green += cv::Vec3d(r, g, b);
                ++greens;
            }
            if (b - std::max(r, g) > 0.12) {
                blue += cv::Vec3d(r, g, b);
                ++blues;
            }
        }
    }
    bool useBlue = false;
    switch (choice) {
    case ScreenColor::green: useBlue = false; break;
    case ScreenColor::blue: useBlue = true; break;
    // A tie goes to green.
    case ScreenColor::auto_: useBlue = greens < blues; break;
    }
    const int count = useBlue ? blues : greens;
    // Too few votes drop the held colour, which also makes the next frame sample again instead of
    // waiting for its turn.
    if (count < minimumCount) {
        screenRGB.reset();
        return std::nullopt;
    }
    screenRGB = (useBlue ? blue : green) / count;
    return screenRGB;
}

void ColourKeying::keyMask(const Img& source, cv::Vec2f k, float lo, float hi, Img& dst)
{
    dst.create(source.extent);
    // With hi not above lo there is no ramp to divide by; 0 marks that case and the mask becomes a
    // hard step at lo.
    const float span = hi > lo ? 1.f / (hi - lo) : 0.f;
    image::detail::forBands(source.extent.height, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r)
            image::detail::simdRow(source.px.ptr<std::uint8_t>(r), dst.px.ptr<std::uint8_t>(r), source.extent.width,
                                   [&](const image::detail::Px4& p, int) {
                                       const YCbCr c = yCbCr(p);
                                       // Dividing by brightness brings lit and shaded parts of the
                                       // screen close together: pure green gives about (-0.50,
                                       // -0.63), half as bright (-0.44, -0.56). The 0.08 keeps
                                       // black from dividing by zero.
                                       const V inv = splat(1.f) / (c.y + splat(0.08f));
                                       const V cb = c.cb * inv, cr = c.cr * inv;
                                       const V dx = cb - splat(k[0]), dy = cr - splat(k[1]);
                                       const V d = cv::v_sqrt(dx * dx + dy * dy);
                                       V t;
                                       if (span > 0.f)
                                           t = image::detail::clampV((d - splat(lo)) * splat(span), splat(0.f),
                                                                     splat(1.f));
                                       else
                                           t = cv::v_select(d < splat(lo), splat(0.f), splat(1.f));
                                       // Smoothstep flattens both ends of the ramp, so the mask
                                       // has no visible kink at lo or hi.
                                       const V a = t * t * (splat(3.f) - splat(2.f) * t) * splat(255.f);
                                       return image::detail::Px4{a, a, a, splat(255.f)};
                                   });
    });
}

void ColourKeying::despill(const Img& source, cv::Vec2f dir, float amount, Img& dst)
{
    // Source and destination may be the same picture; each pixel is then replaced from its own
    // values.
    if (&source != &dst)
        dst.create(source.extent);
    image::detail::forBands(source.extent.height, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r)
            image::detail::simdRow(
                source.px.ptr<std::uint8_t>(r), dst.px.ptr<std::uint8_t>(r), source.extent.width,
                [&](const image::detail::Px4& p, int) {
                    const YCbCr c = yCbCr(p);
                    const V y = c.y;
                    V cb = c.cb, cr = c.cr;
                    // Only the part of the tint pointing towards the screen colour counts. Colours
                    // pointing away give a negative product, which is cut to 0 and leaves them
                    // unchanged.
                    const V along = cv::v_max(cb * splat(dir[0]) + cr * splat(dir[1]), splat(0.f)) * splat(amount);
                    cb = cb - splat(dir[0]) * along;
                    cr = cr - splat(dir[1]) * along;
                    const V zero = splat(0.f), one = splat(1.f), k = splat(255.f);
                    image::detail::Px4 o;
                    o.a = p.a;
                    // Capping at alpha keeps the colours valid for premultiplied pixels, since
                    // shifting the tint at constant luma can raise a channel.
                    o.r = cv::v_min(image::detail::clampV(y + splat(1.402f) * cr, zero, one) * k, p.a);
                    o.g = cv::v_min(
                        image::detail::clampV(y - splat(0.344136f) * cb - splat(0.714136f) * cr, zero, one) * k, p.a);
                    o.b = cv::v_min(image::detail::clampV(y + splat(1.772f) * cb, zero, one) * k, p.a);
                    return o;
                });
    });
}

std::optional<ColourKeying::Keyed> ColourKeying::keyScreen(const Img& source, const Img& working,
                                                           std::int64_t frameIndex, ScreenColor choice,
                                                           double keyStrength, std::optional<cv::Vec3d>& screenRGB)
{
    const std::optional<cv::Vec3d> key = sampleScreenColor(source, frameIndex, choice, screenRGB);
    // The empty check is needed besides the key, because a held colour comes back even for an
    // empty source.
    if (!key || source.empty())
        return std::nullopt;
    const double r = (*key)[0], g = (*key)[1], b = (*key)[2];
    const double Y = 0.299 * r + 0.587 * g + 0.114 * b;
    const double Cb = -0.1687 * r - 0.3313 * g + 0.5 * b;
    const double Cr = 0.5 * r - 0.4187 * g - 0.0813 * b;
    const cv::Vec2d k(Cb / (Y + 0.08), Cr / (Y + 0.08));
    // The floor keeps the ramp from collapsing when the key is almost grey.
    const double e = std::max(0.05, cv::norm(k));
    const double f = keyStrength <= 0 ? 0.15 : 0.15 + 0.4 * std::min(1.0, keyStrength);
    // Thresholds scale with how saturated the screen is. Pure green has e of about 0.80; at
    // strength 0.5, f is 0.35, so lo is about 0.28 and hi about 0.52.
    const double lo = f * e, hi = lo + 0.3 * e;
    keyMask(source, cv::Vec2f(static_cast<float>(k[0]), static_cast<float>(k[1])), static_cast<float>(lo),
            static_cast<float>(hi), mask_);
    const double len = std::hypot(Cb, Cr);
    const cv::Vec2f dir(static_cast<float>(Cb / std::max(0.01, len)), static_cast<float>(Cr / std::max(0.01, len)));
    despill(working, dir, 1.f, picture_);
    return Keyed{mask_, picture_};
}

}  // namespace facetta
