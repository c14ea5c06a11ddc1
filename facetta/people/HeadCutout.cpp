#include "facetta/people/HeadCutout.h"

#include "facetta/image/Bands.h"
#include "facetta/image/Colour.h"
#include "facetta/image/Composite.h"
#include "facetta/image/Geometry.h"
#include "facetta/image/Masks.h"
#include "facetta/image/OverInPlace.h"
#include "facetta/people/FaceMeasures.h"

#include <algorithm>
#include <cmath>

namespace facetta {

using namespace facetta::image;

double headScale(double targetMouth, double faceMouth, double scale, double hw, double greatestWidth, bool widthCap)
{
    double sc = targetMouth * scale / std::max(1.0, faceMouth);
    if (widthCap) {
        const double cap = 0.85 * greatestWidth;
        sc = std::min(sc, 2 * hw < 1 ? cap : cap / (2 * hw));
    }
    return sc;
}

namespace {

double length(QPointF v)
{
    return std::hypot(v.x(), v.y());
}

// Every pixel takes the tone scaled by its luminance against the face's skin.
ColorMatrix toneMatrix(const Tone& tone, double inv)
{
    const cv::Vec4f lum(0.3f, 0.6f, 0.1f, 0.f);
    ColorMatrix m;
    m.r = lum * float(tone[0] * inv);
    m.g = lum * float(tone[1] * inv);
    m.b = lum * float(tone[2] * inv);
    return m;
}

// The source inside a soft ellipse (half axes rx, ry, softness q) turned by `roll` at c.
void cutEllipse(const Img& source, QPointF c, double roll, double rx, double ry, double q, Img& out)
{
    thread_local Img placed;
    const Img mask = image::softEllipseMask(rx, ry, q);
    out = Img();
    if (mask.empty() || source.empty())
        return;
    affineTransform(mask, placed, image::affineChain({affineRotate(roll), affineTranslate(c.x(), c.y())}),
                    &source.extent);
    if (!placed.empty())
        cutWithAlphaMask(source, placed, out);
}

// Keeps the change from `before` to `region` only as far as `before` was opaque: the head never
// leaves the body's silhouette.
void keepInsideAlpha(const Img& before, Img& region)
{
    const int cols = region.px.cols * 4;
    image::detail::forBands(region.px.rows, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            const std::uint8_t* b = before.px.ptr<std::uint8_t>(r);
            std::uint8_t* d = region.px.ptr<std::uint8_t>(r);
            for (int i = 0; i < cols; i += 4) {
                const int a = b[i + 3];
                if (a == 255)
                    continue;
                for (int c = 0; c < 4; ++c) {
                    const int change = (int(d[i + c]) - int(b[i + c])) * a;
                    d[i + c] = static_cast<std::uint8_t>(b[i + c] + (change + (change >= 0 ? 127 : -127)) / 255);
                }
            }
        }
    });
}

}  // namespace

void compositeHeadCutout(const HeadCutoutInput& in, const WholeHead& whole, Person& who, std::int64_t frameIndex,
                         Img& base)
{
    const Face& f = in.face;
    if (base.empty() || in.source.empty())
        return;
    const double s = std::clamp(in.surface, 0.0, 1.0);

    // The face's skin, against which every pixel's luminance is taken.
    const Tone skin = faceSkin(who, frameIndex, in.source, f);
    const double inv = 1 / std::max(0.05, toneLuminance(skin));

    const QPointF Mt = (in.eyeA + in.eyeB) / 2;
    const double At = std::atan2(in.eyeB.y() - in.eyeA.y(), in.eyeB.x() - in.eyeA.x());
    const QPointF Ms = f.eyeMid();

    // The head's outline in the camera picture.
    const QPointF browMid = (f.browA + f.browB) / 2;
    const QPointF Tp = browMid + whole.top * (browMid - Ms);
    const QPointF centre = (Tp + f.chin) / 2 +
                           (-f.turn * f.faceW * 0.5) * QPointF(std::cos(f.roll), std::sin(f.roll));
    const double hh = length(Tp - f.chin) / 2;
    const double hw = f.faceW * whole.width;
    const double sc = headScale(length(in.mouth - Mt), length(f.mouth - Ms), whole.scale, hw, in.greatestWidth,
                                in.widthCap);
    if (!(sc > 0) || !std::isfinite(sc) || !(hw > 0) || !(hh > 0))
        return;
    const Affine H = image::affineChain({affineTranslate(-Ms.x(), -Ms.y()), affineRotate(-f.roll),
                                         affineScale(sc, sc), affineRotate(At), affineTranslate(Mt.x(), Mt.y())});

    thread_local Img cut, head, soft, kept, faded, before, eye;
    cutEllipse(in.source, centre, f.roll, hw, hh, 0.72, cut);
    if (cut.empty())
        return;
    colorMatrix(cut, cut, toneMatrix(in.tone, inv));
    affineTransform(cut, head, H, &base.extent);
    if (head.empty())
        return;

    Img region = crop(base, head.extent);
    copy(region, before);
    // The soft-light blend only where the head is, then the plain head over it by 1 − s.
    softLightBlend(head, region, soft);
    cutWithAlphaMask(soft, head, kept);
    image::overInPlace(kept, region);
    ColorMatrix fade;
    fade.a = {0, 0, 0, float(1 - s)};
    colorMatrix(head, faded, fade);
    image::overInPlace(faded, region);

    // The eyes again, half-way to grey so the whites do not take the full skin cast.
    const double lum = toneLuminance(in.tone);
    const Tone eyeTone((in.tone[0] + lum) / 2, (in.tone[1] + lum) / 2, (in.tone[2] + lum) / 2);
    for (const QPointF& e : {f.eyeA, f.eyeB}) {
        cutEllipse(in.source, e, f.roll, 0.6 * f.eyeW, 0.34 * f.eyeW, 0.5, cut);
        if (cut.empty())
            continue;
        colorMatrix(cut, cut, toneMatrix(eyeTone, inv));
        const cv::Point2d at = affineApply(H, {e.x(), e.y()});
        affineTransform(cut, eye,
                        image::affineChain({affineTranslate(-e.x(), -e.y()), affineRotate(-f.roll),
                                            affineScale(sc, sc), affineRotate(At), affineTranslate(at.x, at.y)}),
                        &region.extent);
        image::overInPlace(eye, region);
    }
    keepInsideAlpha(before, region);
}

}  // namespace facetta
