/*
 * Works out where a recipe look falls on a face and blends it into the working picture.
 * LookGeometry::of turns the face points into a scale and two axes, and the soft ellipses placed
 * with them become either masks or colour layers. buildMasks must run for the current face before
 * smoothing and brightening, which read its area and masks, and with the same extent as the
 * working picture, since mask rows are found from that extent. contour and fallbackMakeup need no
 * masks: they are series of tint calls. The passes write through crops that share the working
 * picture's pixels, so each one builds on the result of the one before.
 */
#include "facetta/looks/ColourPasses.h"

#include "facetta/image/Bands.h"
#include "facetta/image/Colour.h"
#include "facetta/image/Composite.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace facetta {

namespace {

// Gaussian blur with the edges repeated; wide ones run on a reduced copy.
void blurRepeat(const cv::Mat& src, cv::Mat& dst, double sigma, cv::Mat& small)
{
    if (sigma < 0.3) {
        src.copyTo(dst);
        return;
    }
    // The factor q grows with sigma, so the blur of the reduced copy stays narrow: sigma 10 gives
    // q = 5 and about 1.94 there. Up to sigma 3, or when a side is shorter than 4q, the blur runs
    // at full size.
    const int q = sigma > 3 ? int(sigma / 2) : 1;
    if (q <= 1 || src.cols < 4 * q || src.rows < 4 * q) {
        cv::GaussianBlur(src, dst, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
        return;
    }
    cv::resize(src, small, cv::Size(src.cols / q, src.rows / q), 0, 0, cv::INTER_AREA);
    // Variances add, so 0.25 is taken off for the softening the resizing itself brings. The floor
    // of 0.09 keeps s at 0.3 or more and the root real.
    const double s = std::sqrt(std::max(sigma * sigma / (q * q) - 0.25, 0.09));
    cv::GaussianBlur(small, small, cv::Size(), s, s, cv::BORDER_REPLICATE);
    cv::resize(small, dst, src.size(), 0, 0, cv::INTER_LINEAR);
}

// The matrix rectangle (rows top first) of picture rectangle r inside extent E.
cv::Rect rowsOf(const cv::Rect& E, const cv::Rect& r)
{
    // Picture y runs up while matrix rows run down, so the rectangle's top edge gives the first
    // row: with E from y 0 and 100 high, y 10 to 30 starts at row 70.
    return {r.x - E.x, E.y + E.height - (r.y + r.height), r.width, r.height};
}

// Source over, alpha only: a + b(1 − a), over the ellipse's pixels within `within`.
void addOver(cv::Mat& mask, const cv::Rect& E, const SoftEllipse& e, const cv::Rect& within)
{
    const cv::Rect rect = e.bounds() & E & within;
    const SoftEllipse::Eval f = e.eval();
    image::detail::forBands(rect.height, [&](int y0, int y1) {
        for (int y = rect.y + y0; y < rect.y + y1; ++y) {
            // Shifting the pointer by E.x lets the loop index the row with picture x directly.
            float* row = mask.ptr<float>(E.y + E.height - 1 - y) - E.x;
            for (int x = rect.x; x < rect.x + rect.width; ++x) {
                const float a = f(x + 0.5f, y + 0.5f);
                row[x] = a + row[x] * (1 - a);
            }
        }
    });
}

}  // namespace

LookGeometry LookGeometry::of(const Face& face, const cv::Rect& extent)
{
    LookGeometry g;
    const QPointF v = face.eyeB - face.eyeA;
    g.d = std::hypot(v.x(), v.y());
    g.m = (face.eyeA + face.eyeB) / 2;
    g.ax = {std::cos(face.roll), std::sin(face.roll)};
    g.up = {-std::sin(face.roll), std::cos(face.roll)};
    const QPointF toChin = face.chin - g.m;
    // The chin's offset projected on the up axis, so it is negative for a chin below the eyes and
    // does not change with head roll.
    double F = toChin.x() * g.up.x() + toChin.y() * g.up.y();
    if (g.d > 1)
        F /= g.d;
    // A foreshortened chin at −0.9 is taken as −1.2. This also keeps the face oval's half-height,
    // (0.75 − F) / 2 eye distances, at 0.975 or more.
    g.F = std::min(F, -1.2);
    g.mw = std::max(face.mouthW, 0.5 * g.d);
    g.E = extent;
    return g;
}

// Turns the point into the ellipse's own axes and stretches the short one by a / b, so the test
// becomes a circle of radius a. Between k·a and a the coverage falls linearly: with a = 10 and k =
// 0.6, a distance of 8 gives 0.5.
float SoftEllipse::alphaAt(double x, double y) const
{
    const double a = std::max(rx, 1.0), b = std::max(ry, 1.0);
    const double c = std::cos(angle), s = std::sin(angle);
    const double dx = x - centre.x(), dy = y - centre.y();
    const double u = dx * c + dy * s, v = (-dx * s + dy * c) * a / b;
    const double r = std::sqrt(u * u + v * v);
    const double inner = k * a;
    if (r <= inner)
        return 1.f;
    if (r >= a)
        return 0.f;
    return float((a - r) / (a - inner));
}

SoftEllipse::Eval SoftEllipse::eval() const
{
    const double a = std::max(rx, 1.0), b = std::max(ry, 1.0);
    const double inner = k * a;
    // With k at 1 or more there is no ramp. The zero stored for it is never used, because every
    // distance is then caught by one of the two early returns.
    return {float(centre.x()), float(centre.y()), float(std::cos(angle)), float(std::sin(angle)),
            float(a),          float(a / b),      float(inner),           a > inner ? float(1 / (a - inner)) : 0.f};
}

cv::Rect SoftEllipse::bounds() const
{
    const double a = std::max(rx, 1.0), b = std::max(ry, 1.0);
    const double c = std::cos(angle), s = std::sin(angle);
    // Half-width and half-height of the upright box around the turned ellipse; at angle 0 they are
    // simply a and b.
    const double hx = std::sqrt(a * a * c * c + b * b * s * s), hy = std::sqrt(a * a * s * s + b * b * c * c);
    const int x0 = int(std::floor(centre.x() - hx)), y0 = int(std::floor(centre.y() - hy));
    return {x0, y0, int(std::ceil(centre.x() + hx)) - x0 + 1, int(std::ceil(centre.y() + hy)) - y0 + 1};
}

void ColourPasses::buildMasks(const Face& face, const LookGeometry& g)
{
    // The oval runs from 0.75 eye distances above the eyes down to the chin. For F = −1.8 its
    // centre lies 0.525 below the eye midpoint and its half-height is 1.275, so it ends at +0.75
    // and −1.8.
    const SoftEllipse oval{g.m + (g.F + 0.75) * 0.5 * g.d * g.up, 0.5 * face.faceW, (0.75 - g.F) * 0.5 * g.d, 0.72,
                           face.roll};
    // Smoothing and brightening only touch the oval; their blurs reach 0.15 d beyond it. The masks
    // are only read there, so only that part of them is made.
    const cv::Rect ob = oval.bounds();
    const int margin = int(std::ceil(0.2 * g.d)) + 2;
    ovalArea_ = cv::Rect(ob.x - margin, ob.y - margin, ob.width + 2 * margin, ob.height + 2 * margin) & g.E;
    const cv::Rect rows = rowsOf(g.E, ovalArea_);

    const cv::Size size(g.E.width, g.E.height);
    // create keeps the old buffer when the size is unchanged, so the area has to be cleared before
    // addOver accumulates into it.
    features_.create(size, CV_32F);
    features_(rows).setTo(0);
    // The floor keeps a strip around a closed mouth protected: the half-height is at least 0.15
    // eye distances.
    const double mouthH = std::max(face.mouthH, 0.2 * g.d);
    const SoftEllipse eyeA{face.eyeA, 0.8 * face.eyeW, 0.5 * face.eyeW, 0.6, face.roll};
    const SoftEllipse browA{face.browA, 0.85 * face.eyeW, 0.28 * face.eyeW, 0.5, face.roll};
    const SoftEllipse eyeB{face.eyeB, 0.8 * face.eyeW, 0.5 * face.eyeW, 0.6, face.roll};
    const SoftEllipse browB{face.browB, 0.85 * face.eyeW, 0.28 * face.eyeW, 0.5, face.roll};
    const SoftEllipse mouth{face.mouth, 0.6 * g.mw, 0.75 * mouthH, 0.6, face.roll};
    for (const SoftEllipse* e : {&eyeA, &browA, &eyeB, &browB, &mouth})
        addOver(features_, g.E, *e, ovalArea_);

    oval_.create(size, CV_32F);
    oval_(rows).setTo(0);
    addOver(oval_, g.E, oval, ovalArea_);
    // Source out: the oval where there are no features.
    skin_.create(size, CV_32F);
    // A header onto skin_'s own pixels. The size and type already match, so the two operations
    // below write into skin_ rather than into a new matrix.
    cv::Mat skin = skin_(rows);
    cv::subtract(1.0, features_(rows), skin);
    cv::multiply(skin, oval_(rows), skin);
}

void ColourPasses::smoothing(image::Img& work, double weight, const LookGeometry& g)
{
    // Written as a negated comparison so that a NaN weight is turned away too.
    if (!(weight > 0.01) || work.empty())
        return;
    const cv::Rect area = ovalArea_ & work.extent;
    if (area.empty())
        return;
    image::Img view = image::crop(work, area);  // shares the working picture's pixels
    const cv::Mat C = view.px;
    const cv::Mat skin = skin_(rowsOf(work.extent, area));
    // Luminance, and where a pixel is darker than its surroundings: hair, brows, stubble, shadows.
    lum_.create(C.size(), CV_32F);
    image::detail::forBands(C.rows, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            const auto* p = C.ptr<std::uint8_t>(r);
            auto* l = lum_.ptr<float>(r);
            for (int x = 0; x < C.cols; ++x) {
                // Colours are premultiplied, so dividing by alpha gives the true luminance in
                // 0..1; a fully clear pixel counts as 0 instead of dividing by zero.
                const float a = p[4 * x + 3] ? 1.f / p[4 * x + 3] : 0.f;
                l[x] = (0.3f * p[4 * x + 2] + 0.59f * p[4 * x + 1] + 0.11f * p[4 * x]) * a;
            }
        }
    });
    blurRepeat(lum_, lumBlur_, 0.06 * g.d, small_);
    detail_.create(C.size(), CV_32F);
    image::detail::forBands(C.rows, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            const float* l = lum_.ptr<float>(r);
            const float* b = lumBlur_.ptr<float>(r);
            float* d = detail_.ptr<float>(r);
            // Darkness up to 0.02 below the surroundings is ignored and 0.06 counts fully; a
            // difference of 0.04 gives 0.5.
            for (int x = 0; x < C.cols; ++x)
                d[x] = std::clamp(25.f * std::max(b[x] - l[x], 0.f) - 0.5f, 0.f, 1.f);
        }
    });
    // Spreads the detail mask, so the pixels next to a hair or brow are spared as well.
    blurRepeat(detail_, detail_, 0.025 * g.d, small_);
    const float amount = float(std::min(0.9 * weight, 1.0));
    smoothMask_.create(C.size(), CV_32F);
    image::detail::forBands(C.rows, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            const float* d = detail_.ptr<float>(r);
            const float* s = skin.ptr<float>(r);
            float* m = smoothMask_.ptr<float>(r);
            // Smoothing is untouched while the detail is below about 0.12 and gone from 0.45 on; a
            // detail of 0.25 leaves 60 percent of it.
            for (int x = 0; x < C.cols; ++x)
                m[x] = s[x] * (1.f - std::clamp(3.f * d[x] - 0.35f, 0.f, 1.f)) * amount;
        }
    });
    // Broad tones of the wide blur plus 0.7 of the fine texture, without the detail in between.
    blurRepeat(C, fine_, std::max(0.008 * g.d, 0.8), small_);
    // Both blurs must be finished before the loop below, because C shares the pixels that loop
    // overwrites.
    blurRepeat(C, wide_, 0.05 * g.d, small_);
    image::detail::forBands(C.rows, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            auto* p = view.px.ptr<std::uint8_t>(r);
            const auto* f = fine_.ptr<std::uint8_t>(r);
            const auto* w = wide_.ptr<std::uint8_t>(r);
            const float* m = smoothMask_.ptr<float>(r);
            for (int x = 0; x < C.cols; ++x) {
                if (m[x] <= 0.f)
                    continue;
                for (int c = 0; c < 3; ++c) {
                    const int i = 4 * x + c;
                    // With p = 120, fine 110 and wide 100 the target is 107, and a mask of 0.45
                    // moves the pixel to about 114. The upper clamp is the pixel's alpha, which a
                    // premultiplied colour may not exceed; alpha itself is left alone.
                    const float s = std::clamp(0.7f * (p[i] - f[i]) + w[i], 0.f, float(p[4 * x + 3]));
                    p[i] = image::detail::toByte(p[i] + (s - p[i]) * m[x]);
                }
            }
        }
    });
}

void ColourPasses::brightening(image::Img& work, double weight)
{
    if (!(weight > 0.01) || work.empty())
        return;
    const cv::Rect area = ovalArea_ & work.extent;
    if (area.empty())
        return;
    view_ = image::crop(work, area);
    image::exposureAdjust(view_, bright_, float(0.24 * weight));
    image::colorControls(bright_, bright_, float(1 - 0.1 * weight));
    const float amount = float(std::min(weight, 1.0));
    // The weight acts twice, in the adjustments above and in this mask: 0.4 gives a peak of 102.
    // Past 1 the mask stops growing but the adjustments do not. The whole oval is used, so eyes,
    // brows and mouth brighten with the skin.
    oval_(rowsOf(work.extent, area)).convertTo(grey8_, CV_8U, 255.0 * amount);
    image::blendWithMask(bright_, view_, grey8_, view_);
}

void ColourPasses::tint(image::Img& work, std::string_view name, const SoftEllipse& shape, image::Rgba colour,
                        double amount, TintMode mode)
{
    if (!(amount > 0.005))
        return;
    const float a = float(std::min(amount, 1.0));
    const cv::Rect rect = shape.bounds() & work.extent;
    if (rect.empty())
        return;
    // Reached only after the skips above, so a tint lying wholly outside the picture is not
    // reported. The amount passed is the one before the cap at 1.
    if (onTint)
        onTint(name, amount);
    // The layer: the colour through the ellipse over the mode's neutral (white for multiply, grey
    // for soft light), opaque.
    const float n = mode == TintMode::multiply ? 1.f : 0.5f;
    layer_.create(rect);
    const SoftEllipse::Eval f = shape.eval();
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        std::uint8_t* d = layer_.row(y);
        for (int x = rect.x; x < rect.x + rect.width; ++x, d += 4) {
            // Where t is 0 the layer stays neutral and the blend leaves the picture as it was, so
            // the rectangle's corners do not show. A multiply red of 0.86 at t = 0.32 becomes 1 −
            // 0.14 · 0.32, about 0.955.
            const float t = f(x + 0.5f, y + 0.5f) * a;
            d[0] = image::detail::toByte(255.f * (n + (colour.b - n) * t));
            d[1] = image::detail::toByte(255.f * (n + (colour.g - n) * t));
            d[2] = image::detail::toByte(255.f * (n + (colour.r - n) * t));
            d[3] = 255;
        }
    }
    view_ = image::crop(work, rect);
    if (mode == TintMode::multiply)
        image::multiplyBlend(layer_, view_, view_);
    else
        image::softLightBlend(layer_, view_, view_);
}

void ColourPasses::contour(image::Img& work, double c, const LookGeometry& g)
{
    if (!(c > 0.01))
        return;
    // Only the geometry is passed in, so the roll is recovered from its across axis.
    const double roll = std::atan2(g.ax.y(), g.ax.x());
    // The sign s mirrors both the position and the extra tilt, which raises the outer end of each
    // cheek ellipse. tint applies its own threshold to each scaled amount, so at c = 0.015 the
    // highlights are drawn (0.00825) but the shades are not (0.0048).
    for (int s : {-1, 1}) {
        tint(work, "cheek shade",
             {g.m + 0.95 * g.d * s * g.ax - 0.66 * g.d * g.up, 0.5 * g.d, 0.2 * g.d, 0, roll + 0.35 * s},
             {0.86f, 0.72f, 0.62f, 1}, 0.32 * c, TintMode::multiply);
        tint(work, "cheek highlight",
             {g.m + 0.7 * g.d * s * g.ax - 0.3 * g.d * g.up, 0.34 * g.d, 0.14 * g.d, 0, roll + 0.25 * s},
             {1, 0.98f, 0.95f, 1}, 0.55 * c, TintMode::softLight);
    }
    // F is negative, so 0.2 F lies below the eyes: 0.36 eye distances for F = −1.8. The two side
    // shades that follow flank this strip.
    tint(work, "nose highlight", {g.m + 0.2 * g.F * g.d * g.up, 0.07 * g.d, 0.3 * g.d, 0.2, roll},
         {1, 0.97f, 0.93f, 1}, 0.35 * c, TintMode::softLight);
    for (int s : {-1, 1})
        tint(work, "nose side",
             {g.m + 0.17 * g.d * s * g.ax + 0.22 * g.F * g.d * g.up, 0.07 * g.d, 0.3 * g.d, 0, roll},
             {0.86f, 0.74f, 0.65f, 1}, 0.3 * c, TintMode::multiply);
}

void ColourPasses::fallbackMakeup(image::Img& work, const Face& face, const LookRecipe& w, const LookGeometry& g)
{
    if (w.brows > 0.01)
        for (QPointF brow : {face.browA, face.browB})
            tint(work, "brow", {brow, 0.75 * face.eyeW, 0.14 * face.eyeW, 0.45, face.roll}, {0.35f, 0.27f, 0.22f, 1},
                 0.6 * w.brows, TintMode::multiply);
    // The line rides on the upper lid, moving up with the eye's opening: for an eye 40 wide and
    // 0.3 open it sits 5.76 pixels above the centre. The floor of 0.15 keeps it 2.88 above when
    // the eye is shut.
    if (w.liner > 0.01)
        for (auto [eye, open] : {std::pair{face.eyeA, face.openA}, std::pair{face.eyeB, face.openB}})
            tint(work, "liner",
                 {eye + 0.48 * face.eyeW * std::max(open, 0.15) * g.up, 0.52 * face.eyeW, 0.06 * face.eyeW, 0.35,
                  face.roll},
                 {0.12f, 0.1f, 0.1f, 1}, 0.7 * w.liner, TintMode::multiply);
    if (w.lipColour > 0.01) {
        // A nearly closed mouth still gets lips of visible height, and the gloss offset below
        // scales with the same value.
        const double h = std::max(face.mouthH, 0.18 * g.d);
        tint(work, "lips", {face.mouth, 0.5 * g.mw, 0.55 * h, 0.55, face.roll}, {0.9f, 0.48f, 0.55f, 1},
             0.45 * w.lipColour, TintMode::softLight);
        // Laid after the lip colour so that it lightens the tinted lips; subtracting along the up
        // axis puts it below the mouth's centre.
        tint(work, "gloss", {face.mouth - 0.22 * h * g.up, 0.18 * g.mw, 0.05 * g.mw, 0.2, face.roll}, {1, 1, 1, 1},
             0.35 * w.lipColour, TintMode::softLight);
    }
}

}  // namespace facetta
