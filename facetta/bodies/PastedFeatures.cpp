/*
 * Works out how the wearer's eyes and mouth are cut from the camera picture and lays them onto a
 * body layer. The first functions are plain arithmetic on sizes and positions; pasteFeatures does
 * the drawing with their results. A feature is cut by a soft ellipse turned with the face, may be
 * recoloured, and then goes through one combined transform that turns it upright, scales it and
 * places it. An empty cut travels through these steps and draws nothing. The y axis points up, so
 * raising a point adds to its y.
 */
#include "facetta/bodies/PastedFeatures.h"

#include "facetta/image/Colour.h"
#include "facetta/image/Composite.h"
#include "facetta/image/Geometry.h"
#include "facetta/image/Masks.h"
#include "facetta/image/OverInPlace.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace facetta::bodies {

using namespace facetta::image;

EyeCut eyeCut(bool tight, double eyeW, double featureK)
{
    if (tight)
        return {{0.66 * eyeW, 0.46 * eyeW, 0.45}, 1.35 * featureK, true};
    return {{0.95 * eyeW, 0.85 * eyeW, 0.55}, featureK, false};
}

Cut mouthCut(bool photoBody, double mouthW, double mouthBox)
{
    if (photoBody)
        return {0.62 * mouthW, 0.75 * mouthBox, 0.8};
    return {0.72 * mouthW, 0.85 * mouthBox, 0.55};
}

Cut mouthCoreCut(double mouthW, double mouthBox)
{
    return {0.56 * mouthW, 0.62 * mouthBox, 0.5};
}

double mouthScale(bool photoBody, const std::optional<double>& bodyMouthW, const std::optional<double>& mouthWRest,
                  double k, double featureK)
{
    // The negated comparisons also catch NaN, so an unusable width or featureK ends here with
    // scale 1.
    if (!photoBody || !bodyMouthW || !mouthWRest || !(*mouthWRest > 1) || !(featureK > 0))
        return 1;
    // pasteFeatures multiplies this scale by featureK again, so dividing by it here leaves k times
    // body width over resting width. With k 1, body 60, resting 50 and featureK 1 the result is
    // 1.2.
    const double ms = (k * *bodyMouthW) / (*mouthWRest * featureK);
    return std::isfinite(ms) ? std::clamp(ms, 0.7, 1.45) : 1.0;
}

MouthTarget mouthTarget(const MouthTargetInput& in)
{
    MouthTarget t;
    const double kv = in.kv > 0 ? in.kv : 1;
    if (in.referenceLine) {
        t.plainRule = false;
        // P is the share of the height kept after allowing for the opening: mouthBox 40 and open
        // 10 give (40 - 4) / 40 = 0.9. The floor of 0.5 also catches a tiny or zero mouthBox.
        double P = in.mouthBox - 0.4 * in.open;
        if (in.mouthBox > 1)
            P /= in.mouthBox;
        P = std::max(P, 0.5);
        const double Q = P * in.featureK * 0.75 * in.mouthBox * in.scale / kv;
        const double R = *in.referenceLine;
        double N = 1;
        // N shrinks the mouth further when the room between chin and reference line, less a 12%
        // margin, is under 1.8 Q. With R 200, chin 150 and Q 27 it is (200 - 156) / 48.6, about
        // 0.91. Q > 0 guards the division.
        if (in.chin && R > *in.chin && Q > 0)
            N = std::clamp((R - (*in.chin + 0.12 * (R - *in.chin))) / (1.8 * Q), 0.35, 1.0);
        t.squash = N * P;
        // The centre stays at least 0.8 N Q below the reference line, even if the body's own mouth
        // point is higher.
        t.y = std::min(in.mouthY, R - 0.8 * N * Q);
        return t;
    }
    t.y = in.mouthY - 0.85 * in.open * in.featureK / kv;
    return t;
}

BrowShape browShape(double lift, double eyeW, double featureK)
{
    // A lift beyond 0.15 either way has no further effect. Lift 0 puts the brow at 0.56 u, and
    // only a negative lift gives a frown.
    const double t = std::clamp(lift / 0.15, -1.0, 1.0);
    BrowShape b;
    b.frown = std::min(t, 0.0);
    b.u = eyeW * featureK * 1.35;
    b.rise = b.u * (0.56 + 0.28 * t);
    return b;
}

namespace {

ColorMatrix gainMatrix(const Tone& g)
{
    ColorMatrix m;
    m.r = {g[0], 0, 0, 0};
    m.g = {0, g[1], 0, 0};
    m.b = {0, 0, g[2], 0};
    return m;
}

// The source inside a soft ellipse at c turned by the face's roll (cropped to the ellipse).
void cutAt(const Img& source, QPointF c, double faceRoll, const Cut& cut, Img& out)
{
    thread_local Img placedMask;
    const Img mask = image::softEllipseMask(cut.rx, cut.ry, cut.q);
    if (mask.empty() || source.empty()) {
        out = Img();
        return;
    }
    affineTransform(mask, placedMask, image::affineChain({affineRotate(faceRoll), affineTranslate(c.x(), c.y())}),
                    &source.extent);
    if (placedMask.empty()) {
        out = Img();
        return;
    }
    cutWithAlphaMask(source, placedMask, out);
}

// Pastes a cut made around c: upright about c, then `after`, over the layer.
void paste(const Img& cut, QPointF c, double faceRoll, const Affine& after, Img& layer)
{
    if (cut.empty())
        return;
    // Laid straight over the layer, resampling only the cut's drawn part: the pixels of resampling it
    // apart and laying that.
    image::affineOverHere(cut, image::affineChain({affineTranslate(-c.x(), -c.y()), affineRotate(-faceRoll), after}),
                          layer);
}

void recolour(Img& cut, const std::optional<Tone>& gain)
{
    if (gain && !cut.empty())
        colorMatrix(cut, cut, gainMatrix(*gain));
}

// The dark crescent of one brow: an ellipse less a lower, wider one, cropped to the first.
Img crescent(double u)
{
    // For u = 100 the first ellipse is 60 by 24 and the second 64.8 by 24, moved down 18, so what
    // remains is an arch along the upper edge.
    const Img top = image::softEllipseMask(0.6 * u, 0.24 * u, 0.35);
    const Img low = image::softEllipseMask(0.648 * u, 0.24 * u, 0.5);
    if (top.empty())
        return top;
    const Img lowered = translated(low, 0, -static_cast<int>(std::lround(0.18 * u)));
    Img out;
    sourceOut(top, lowered, out);
    return crop(out, top.extent);
}

void drawBrows(const FeatureInput& in, const Img& before, const std::pair<QPointF, double> (&eyes)[2], Img& layer)
{
    const BrowShape shape = browShape(in.browLift, in.face.eyeW, in.featureK);
    if (!(shape.u > 1))
        return;
    const Img c = crescent(shape.u);
    if (c.empty())
        return;
    thread_local Img placed, colour, cut;
    const double roll = in.place.roll;
    for (const auto& [P, sign] : eyes) {
        // The offset is the upward direction turned by the body's roll, so the brow stays above
        // the eye on a leaning body.
        const QPointF at = P + shape.rise * QPointF(-std::sin(roll), std::cos(roll));
        // The sign is opposite for the two eyes, which makes a frown tilt the brows as mirror
        // images.
        affineTransform(c, placed,
                        image::affineChain(
                            {affineRotate(sign * shape.frown * 0.3 + roll), affineTranslate(at.x(), at.y())}),
                        &layer.extent);
        if (placed.empty())
            continue;
        const Img under = crop(before, placed.extent);
        if (under.empty())
            continue;
        colorControls(under, colour, 1.25f, -0.05f, 1.1f);
        colorMatrix(colour, colour, gainMatrix(Tone(0.42f, 0.38f, 0.34f)));
        cutWithAlphaMask(colour, placed, cut);
        image::overInPlace(cut, layer);
    }
}

}  // namespace

void pasteFeatures(const FeatureInput& in, Img& layer)
{
    const Face& f = in.face;
    const BodyPlace& b = in.place;
    thread_local Img cut, before;

    if (in.pasteEyes) {
        const bool tight = in.ringGain.has_value();
        const EyeCut how = eyeCut(tight, f.eyeW, in.featureK);
        std::pair<QPointF, double> centres[2];
        if (tight) {
            // The brows take the body's colours from under where they go, before the eyes cover it.
            const double reach = 1.8 * f.eyeW * in.featureK * 1.35;
            const QPointF a = b.toOutput(b.eyeA), c = b.toOutput(b.eyeB);
            const cv::Rect2d box(std::min(a.x(), c.x()) - reach, std::min(a.y(), c.y()) - reach,
                                 std::abs(a.x() - c.x()) + 2 * reach, std::abs(a.y() - c.y()) + 2 * reach);
            copy(crop(layer, integralExtent(box)), before);
        }
        for (int i = 0; i < 2; ++i) {
            const QPointF eye = i == 0 ? f.eyeA : f.eyeB;
            const QPointF brow = i == 0 ? f.browA : f.browB;
            const QPointF s = (2 * eye + brow) / 3;
            QPointF dest = i == 0 ? b.eyeA : b.eyeB;
            const QPointF at = how.atEye ? eye : s;
            // The body's eye point stands for s, a third of the way to the brow. A tight cut is
            // centred on the eye instead, so its target drops by the same distance: eye y 100 and
            // brow y 130 give s y 110, a drop of 10 featureK / kv.
            if (tight)
                dest.ry() -= (s.y() - eye.y()) * in.featureK / b.kv;
            const QPointF to = b.toOutput(dest);
            cutAt(in.source, at, f.roll, how.cut, cut);
            recolour(cut, in.photoGain);
            paste(cut, at, f.roll,
                  image::affineChain(
                      {affineScale(how.scale, how.scale), affineRotate(in.angle), affineTranslate(to.x(), to.y())}),
                  layer);
            centres[i] = {to, i == 0 ? 1.0 : -1.0};
        }
        if (tight && !before.empty())
            drawBrows(in, before, centres, layer);
    }

    if (in.pasteMouth) {
        const double ms = in.mouthScale;
        const double squash = in.mouth.squash < 0.999 ? in.mouth.squash : 1.0;
        const QPointF to = b.toOutput(QPointF(b.mouth.x(), in.mouth.y));
        // Squash comes first, while the mouth is upright, so it shortens the mouth's own height;
        // after the rotation it would skew a tilted mouth.
        const Affine after = image::affineChain({affineScale(1, squash),
                                                 affineScale(ms * in.featureK, ms * in.featureK),
                                                 affineRotate(in.angle), affineTranslate(to.x(), to.y())});
        cutAt(in.source, f.mouth, f.roll, mouthCut(in.photoBody, f.mouthW, in.mouthBox), cut);
        if (in.photoBody && !cut.empty())
            colorControls(cut, cut, 0.8f);
        // With a ring gain the mouth is pasted twice, the tinted outer cut first and the smaller
        // core over it. The shared buffer is refilled in between, so photoGain below reaches only
        // the core.
        if (in.ringGain) {
            if (!cut.empty())
                colorMatrix(cut, cut, gainMatrix(*in.ringGain));
            paste(cut, f.mouth, f.roll, after, layer);
            // The lips and teeth keep the wearer's colour while the skin around them takes the body's.
            cutAt(in.source, f.mouth, f.roll, mouthCoreCut(f.mouthW, in.mouthBox), cut);
        }
        recolour(cut, in.photoGain);
        paste(cut, f.mouth, f.roll, after, layer);
    }
}

}  // namespace facetta::bodies
