// The engine's own drawing of the still-body effects until the wearables subsystem provides the
// full photo-body effect: the built-in body placed on the person, and in googly mode the googly eyes
// with their pupils swinging with the head's motion and their lids following blinks and winks.
// Frame queue only.
#include "facetta/engine/BuiltInBody.h"

#include "facetta/image/Composite.h"
#include "facetta/image/Geometry.h"
#include "facetta/wearables/Assets.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace facetta {

using image::Img;

namespace {

// Points into `assets`, so nothing is copied. An unknown name gives null, and `drawBuiltInBody`
// then draws nothing.
const Body* builtInBody(const Assets& assets, std::string_view name)
{
    if (name == "turvel")
        return &assets.turvel;
    if (name == "orange")
        return &assets.orange;
    if (name == "banana")
        return &assets.banana;
    if (name == "broccoli")
        return &assets.broccoli;
    return nullptr;
}

double smoothstep01(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// QTransform computes x' = m11·x + m21·y + dx, so m21, not m12, belongs in the first row.
image::Affine affineOf(const QTransform& t)
{
    return image::Affine(t.m11(), t.m21(), t.dx(), t.m12(), t.m22(), t.dy());
}

// `layer` composited over the part of `canvas` it covers (the rest of the canvas is not touched).
void overInPlace(const Img& layer, Img& canvas)
{
    const cv::Rect common = layer.extent & canvas.extent;
    if (common.empty())
        return;
    Img region = image::crop(canvas, common);
    const Img top = image::crop(layer, common);
    image::sourceOver(top, region, region);
}

}  // namespace

// The pupils' positions and speeds are in eye radii with y down, while the head's motion comes in
// pixels with y up; hence the division by r and the negated vy.
GooglyMotion moveGooglyPupils(GooglyState& state, double vx, double vy, double r)
{
    GooglyMotion m;
    // A fresh state has no earlier velocity to compare with, so its first step swings nothing.
    if (!state.fresh && r > 0) {
        m.ax = (vx - state.hvx) / r;
        m.ay = (-vy - state.hvy) / r;
    }
    state.hvx = vx;
    state.hvy = -vy;
    state.fresh = false;
    // The pupils lag behind the head, so they are pushed against its acceleration, by at most 0.5
    // a frame. The 0.06 is the steady downward pull.
    const double fx = -std::clamp(m.ax, -0.5, 0.5);
    const double fy = 0.06 - std::clamp(m.ay, -0.5, 0.5);
    for (Pupil& p : state.pupils) {
        // 0.02 pulls back to the centre and 0.12 damps. The downward pull would balance only at
        // 0.06 / 0.02 = 3 radii, far past the rim, so under a still head the pupils come to rest
        // on the lower rim.
        p.vx = p.vx + fx - 0.02 * p.px - 0.12 * p.vx;
        p.vy = p.vy + fy - 0.02 * p.py - 0.12 * p.vy;
        p.px += p.vx;
        p.py += p.vy;
        const double len = std::hypot(p.px, p.py);
        if (len > 0.42) {
            const double nx = p.px / len, ny = p.py / len;
            p.px = 0.42 * nx;
            p.py = 0.42 * ny;
            const double out = nx * p.vx + ny * p.vy;
            // Removing 1.5 times the outward speed sends half of it back: 0.2 outward becomes 0.1
            // inward. A pupil already heading inward is left alone.
            if (out > 0) {
                p.vx -= 1.5 * out * nx;
                p.vy -= 1.5 * out * ny;
            }
        }
    }
    return m;
}

double googlyLid(const Person& who, const Face& face)
{
    if (who.meshBlink)
        return *who.meshBlink;
    // The floor of 0.05 keeps a tiny resting opening from blowing up the ratio. A ratio of 0.75 or
    // more gives open lids (0), 0.6 gives 0.5, and 0.45 or less gives shut lids (1).
    const double open = (face.openA + face.openB) / 2 / std::max(0.05, who.eyeOpenRest);
    return 1 - smoothstep01((open - 0.45) / 0.3);
}

void drawBuiltInBody(FrameContext& context, const Img& person, const Face& face, const Placement& placement,
                     std::string_view name, bool mirrored, BodyFlags flags, Img& canvas)
{
    (void)person;
    const Body* stored = builtInBody(context.assets, name);
    // Width and face width are divisors below, so a body without them cannot be scaled.
    if (!stored || stored->w <= 0 || stored->h <= 0 || stored->layout.faceW <= 0)
        return;
    const Body body = mirrored ? stored->mirrored() : *stored;
    const double w = body.w, h = body.h;
    // Scales the body's face width in pixels to the placement's size: 0.5 of a 400-pixel picture
    // is 200 pixels, so a size of 100 gives k = 0.5. Height takes the extra `length` stretch.
    const double k = placement.size / (body.layout.faceW * w);
    const double kv = k * body.layout.length;
    // Layout fractions count y from the top, but picture coordinates run upwards, hence 1 − y.
    const QPointF C(w * body.layout.center.x(), (1 - body.layout.center.y()) * h);
    // Each `*=` applies after the steps before it: face centre to the origin, scale, turn, then
    // move to the placement. The scaling must precede the turn, or the `length` stretch would skew
    // a tilted body.
    QTransform T = QTransform::fromTranslate(-C.x(), -C.y());
    T *= QTransform::fromScale(k, kv);
    QTransform turn;
    turn.rotateRadians(placement.roll);
    T *= turn;
    T *= QTransform::fromTranslate(placement.cx, placement.cy);

    // Scratch kept from frame to frame (the frame queue is one thread).
    thread_local Img placed, moved;
    thread_local QImage bitmap;
    image::affineTransform(body.image, placed, affineOf(T), &canvas.extent);
    overInPlace(placed, canvas);

    if (!flags.googly || flags.whole)
        return;

    // Googly eyes.
    Person& who = context.cur;
    const double r = 0.23 * placement.size;
    if (r < 1)
        return;
    if (who.googly.pupils.size() < 2)
        who.googly.pupils.resize(2);
    // Advances the stored pupils by one step, so a second call for the same person in one frame
    // would move them twice.
    moveGooglyPupils(who.googly, placement.vx, placement.vy, r);

    const QPointF eyeA(body.layout.eyeA.x() * w, (1 - body.layout.eyeA.y()) * h);
    const QPointF eyeB(body.layout.eyeB.x() * w, (1 - body.layout.eyeB.y()) * h);
    const QPointF atA = T.map(eyeA), atB = T.map(eyeB);
    double lidA = googlyLid(who, face), lidB = lidA;
    if (who.winkSide != 0) {
        // The winking eye is the one on that side of the output.
        const bool aIsLeft = atA.x() <= atB.x();
        // With winkSide −1 and eye A at the smaller x, A winks; if A lies to the right, B does.
        const bool winkOnA = (who.winkSide < 0) == aIsLeft;
        double& winking = winkOnA ? lidA : lidB;
        double& other = winkOnA ? lidB : lidA;
        winking = std::max(winking, who.winkShut);
        // The common lid value may already contain part of the wink, so the other eye opens as the
        // wink shuts; at winkShut 1 it is fully open.
        other = other * (1 - who.winkShut);
    }

    // Half of 2.7 r leaves a margin of 0.35 r around an eye of radius r.
    const int n = static_cast<int>(std::ceil(2.7 * r));
    const std::pair<QPointF, double> eyes[2] = {{atA, lidA}, {atB, lidB}};
    for (int i = 0; i < 2; ++i) {
        const Pupil& p = who.googly.pupils[static_cast<std::size_t>(i)];
        if (bitmap.width() != n || bitmap.height() != n)
            bitmap = QImage(n, n, QImage::Format_ARGB32_Premultiplied);
        // Both eyes share this bitmap, so the previous eye has to be wiped first.
        bitmap.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the bitmap's pixels are read below.
            QPainter painter(&bitmap);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            const double c = n / 2.0;
            const double px = p.px * r, py = -p.py * r;
            // The whole bitmap is turned by the roll afterwards; turning the offset back first
            // keeps the pupils swinging relative to the picture, not to the tilted head.
            const double cr = std::cos(-placement.roll), sr = std::sin(-placement.roll);
            drawGooglyEye(painter, std::nullopt, c, r, QPointF(cr * px - sr * py, sr * px + cr * py), eyes[i].second);
        }
        const Img eye = Img::wrap(bitmap.bits(), static_cast<std::size_t>(bitmap.bytesPerLine()), n, n);
        QTransform E = QTransform::fromTranslate(-n / 2.0, -n / 2.0);
        E *= turn;
        E *= QTransform::fromTranslate(eyes[i].first.x(), eyes[i].first.y());
        image::affineTransform(eye, moved, affineOf(E), &canvas.extent);
        overInPlace(moved, canvas);
    }
}

}  // namespace facetta
