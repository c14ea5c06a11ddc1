/*
 * Animates and paints a pair of googly eyes. moveGooglyPupils advances the pupils kept in
 * GooglyState, in eye radii, so it belongs once per frame before the drawing. googlyLid gives the
 * lid both eyes share and googlyLids splits it for a wink. drawGooglyPair paints the eyes on small
 * bitmaps, then turns and lays them on the canvas.
 */
#include "facetta/bodies/GooglyOnBody.h"

#include "facetta/bodies/BodyPlace.h"
#include "facetta/core/QtPaintPool.h"
#include "facetta/image/Geometry.h"
#include "facetta/people/FaceMeasures.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace facetta::bodies {

using image::Img;

QPointF moveGooglyPupils(GooglyState& state, double vx, double vy, double r)
{
    double ax = 0, ay = 0;
    if (!state.fresh && r > 0) {
        ax = (vx - state.hvx) / r;
        // The pupils' y runs downwards, so vy is negated here and when stored. Radius 20 and vx
        // going from 4 to 10 give ax 0.3, which pushes the pupils 0.3 the other way.
        ay = (-vy - state.hvy) / r;
    }
    state.hvx = vx;
    state.hvy = -vy;
    state.fresh = false;
    const double fx = -std::clamp(ax, -0.5, 0.5);
    const double fy = 0.06 - std::clamp(ay, -0.5, 0.5);
    for (Pupil& p : state.pupils) {
        p.vx = p.vx + fx - 0.02 * p.px - 0.12 * p.vx;
        // Pull and spring would balance at 0.06 / 0.02 = 3 radii, far past the rim, so pupils at
        // rest lie at its bottom.
        p.vy = p.vy + fy - 0.02 * p.py - 0.12 * p.vy;
        p.px += p.vx;
        p.py += p.vy;
        const double len = std::hypot(p.px, p.py);
        if (len > 0.42) {
            const double nx = p.px / len, ny = p.py / len;
            p.px = 0.42 * nx;
            p.py = 0.42 * ny;
            const double out = nx * p.vx + ny * p.vy;
            // Outward speed 0.2 becomes -0.1; a pupil already heading inwards keeps its speed.
            if (out > 0) {
                p.vx -= 1.5 * out * nx;
                p.vy -= 1.5 * out * ny;
            }
        }
    }
    return {ax, ay};
}

double googlyLid(const Person& who, const Face& face)
{
    if (who.meshBlink)
        return *who.meshBlink;
    const double open = (face.openA + face.openB) / 2 / std::max(0.05, who.eyeOpenRest);
    // Shut at 0.45 of the resting opening, half shut at 0.6, open at 0.75.
    return 1 - smoothstep01((open - 0.45) / 0.3);
}

std::pair<double, double> googlyLids(const Person& who, double lid, QPointF atA, QPointF atB)
{
    double lidA = lid, lidB = lid;
    if (who.winkSide != 0) {
        const bool aIsLeft = atA.x() <= atB.x();
        const bool winkOnA = (who.winkSide < 0) == aIsLeft;
        double& winking = winkOnA ? lidA : lidB;
        double& other = winkOnA ? lidB : lidA;
        // The larger value keeps a weak wink from undoing a blink: lid 0.5 with winkShut 0.8 gives
        // 0.8 here and 0.1 for the other eye.
        winking = std::max(winking, who.winkShut);
        other = other * (1 - who.winkShut);
    }
    return {lidA, lidB};
}

void drawGooglyPair(const GooglyState& state, const std::optional<Tone>& tone, double r, double roll, QPointF atA,
                    QPointF atB, std::pair<double, double> lids, Img& canvas)
{
    if (state.pupils.size() != 2 || !(r >= 1) || !std::isfinite(r))
        return;
    // Leaves 0.35 r on each side of the eye for its shadow; r 20 gives 54 pixels.
    const int n = static_cast<int>(std::ceil(2.7 * r));
    thread_local QImage bitmaps[2];
    const std::pair<QPointF, double> eyes[2] = {{atA, lids.first}, {atB, lids.second}};
    for (QImage& bitmap : bitmaps)
        if (bitmap.width() != n || bitmap.height() != n)
            bitmap = QImage(n, n, QImage::Format_ARGB32_Premultiplied);
    // Both eyes in one trip to another thread (each trip waits for a thread to wake up); that thread
    // has bitmaps of its own under the same name.
    QImage(&mine)[2] = bitmaps;
    paintOnQtPool([&] {
        for (int i = 0; i < 2; ++i) {
            const Pupil& p = state.pupils[static_cast<std::size_t>(i)];
            mine[i].fill(Qt::transparent);
            QPainter painter(&mine[i]);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            const double px = p.px * r, py = -p.py * r;
            // The bitmap is turned by roll when laid down, so the pupil's offset is turned back
            // first and still hangs down in the output when the head tilts.
            const double c = std::cos(-roll), s = std::sin(-roll);
            drawGooglyEye(painter, tone, n / 2.0, r, QPointF(c * px - s * py, s * px + c * py), eyes[i].second);
        }
    });
    for (int i = 0; i < 2; ++i) {
        QImage& bitmap = bitmaps[i];
        const Img eye = Img::wrap(bitmap.bits(), static_cast<std::size_t>(bitmap.bytesPerLine()), n, n);
        const image::Affine E = image::affineChain({image::affineTranslate(-n / 2.0, -n / 2.0),
                                                    image::affineRotate(roll),
                                                    image::affineTranslate(eyes[i].first.x(), eyes[i].first.y())});
        // Laid straight over the canvas, resampling only the round eye and its shadow: the pixels of
        // resampling the bitmap apart and laying that.
        image::affineOverHere(eye, E, canvas);
    }
}

}  // namespace facetta::bodies
