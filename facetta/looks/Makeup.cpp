/*
 * Paints makeup from face mesh points through two square bitmaps, one multiplied onto the picture
 * and one laid on by soft light. planLayers comes first: it fixes the square around the face, the
 * scale and the weights that the later steps share. prepareLayer then paints one bitmap, blurs it
 * and scales it into a layer, writing only that layer's own members, so the two calls can run side
 * by side. layOnto comes last, once both are done, and blends the layers that are ready. paint
 * runs the whole sequence, while draw stops at the bitmaps.
 */
#include "facetta/looks/Makeup.h"

#include "facetta/core/QtPaintPool.h"
#include "facetta/faces/MeshTables.h"
#include "facetta/image/Composite.h"
#include "facetta/image/Geometry.h"
#include "facetta/image/OverInPlace.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace facetta {

namespace {

// The order inside the lists matters. upperLid and crease run the same way, so paintBitmap
// reverses crease to close the eye shadow's polygon; lowerLid and underLid run opposite ways and
// are joined as they stand. The last upperLid point is where the liner is widest and its wing
// starts.
struct EyeSide {
    std::vector<int> upperLid, crease, lowerLid, underLid, browOutline;
    int cheek;
};

const std::array<EyeSide, 2>& eyeSides()
{
    static const std::array<EyeSide, 2> sides{EyeSide{{133, 173, 157, 158, 159, 160, 161, 246, 33},
                                                      {189, 221, 222, 223, 224, 225, 113},
                                                      {33, 7, 163, 144, 145, 153, 154, 155, 133},
                                                      {121, 120, 119, 118, 117, 111},
                                                      {70, 63, 105, 66, 107, 55, 65, 52, 53, 46},
                                                      50},
                                              EyeSide{{362, 398, 384, 385, 386, 387, 388, 466, 263},
                                                      {413, 441, 442, 443, 444, 445, 342},
                                                      {263, 249, 390, 373, 374, 380, 381, 382, 362},
                                                      {350, 349, 348, 347, 346, 340},
                                                      {300, 293, 334, 296, 336, 285, 295, 282, 283, 276},
                                                      280}};
    return sides;
}

const std::vector<int> outerLip{61,  185, 40,  39,  37,  0,  267, 269, 270, 409,
                                291, 375, 321, 405, 314, 17, 84,  181, 91,  146};
const std::vector<int> innerLip{78,  191, 80,  81,  82,  13, 312, 311, 310, 415,
                                308, 324, 318, 402, 317, 14, 87,  178, 88,  95};
// The two halves meet at point 152. The index pairs with plan.jawV, which planMakeup derives from
// the same end points (397, 152 and 172).
const std::array<std::vector<int>, 2> jawLines{std::vector<int>{397, 365, 379, 378, 400, 377, 152},
                                               std::vector<int>{152, 148, 176, 149, 150, 136, 172}};

double dist(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

QColor rgba(double r, double g, double b, double a)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(std::clamp(a, 0.0, 1.0)));
}

QColor clearOf(QColor c)
{
    c.setAlphaF(0);
    return c;
}

// Mesh points in bitmap pixels (y up; the painter flips once).
struct Bitmap {
    std::span<const QPointF> points;
    QPointF O;
    double g;
    // The index is not checked, and the tables above go up to 466, so the mesh must hold at least
    // 467 points.
    QPointF at(int i) const { return (points[size_t(i)] - O) * g; }
    QPolygonF polygon(const std::vector<int>& idx) const
    {
        QPolygonF p;
        for (int i : idx)
            p << at(i);
        return p;
    }
};

}  // namespace

// Multiplying by white or soft-lighting with mid grey changes nothing. paintBitmap fills with this
// colour and makeLayer finds the painted pixels by comparing with it, so both must take it from
// here.
QColor MakeupPainter::neutral(bool multiply)
{
    return multiply ? QColor(Qt::white) : QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.f);
}

MakeupPlan planMakeup(std::span<const QPointF> points, const LookRecipe& w)
{
    MakeupPlan plan;
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int i : faceOvalIndices()) {
        const QPointF p = points[size_t(i)];
        x0 = std::min(x0, p.x()), x1 = std::max(x1, p.x());
        y0 = std::min(y0, p.y()), y1 = std::max(y1, p.y());
    }
    // The square is centred on the face oval with a margin: an oval 200 wide and 260 high gives S
    // = 338, so O lies 169 to the left of and below the oval's centre.
    plan.S = 1.3 * std::max(x1 - x0, y1 - y0);
    // A face this small gets no makeup. The plan goes back with S alone worked out, and planLayers
    // and prepareLayer test the same limit before using the rest.
    if (!(plan.S > 16))
        return plan;
    plan.O = QPointF((x0 + x1) / 2 - plan.S / 2, (y0 + y1) / 2 - plan.S / 2);
    plan.g = MakeupPainter::side / plan.S;
    const Bitmap bm{points, plan.O, plan.g};
    plan.fw = dist(bm.at(234), bm.at(454));
    for (int s = 0; s < 2; ++s) {
        const auto& lid = eyeSides()[size_t(s)].upperLid;
        plan.eyeW[size_t(s)] = dist(bm.at(lid.front()), bm.at(lid.back()));
        // The wing grows over the liner range 0.75 to 1: at 0.875 it is 0.08 of the eye's width,
        // from 1 upwards 0.16.
        if (w.liner > 0.75)
            plan.wingK[size_t(s)] = 0.16 * plan.eyeW[size_t(s)] * std::min(4 * (w.liner - 0.75), 1.0);
    }
    // The factors come to 1.125 per unit above 0.6: lipColour 1 gives 0.45, and 1.5 gives 1.0125,
    // clamped to 1.
    if (w.lipColour > 0.6)
        plan.deepLipAlpha = std::clamp((w.lipColour - 0.6) * 0.6 / 0.4 * 0.75, 0.0, 1.0);
    if (w.jawShadow > 0.01) {
        const double L[2] = {dist(bm.at(397), bm.at(152)), dist(bm.at(152), bm.at(172))};
        // Each jaw half is weighed against the longer one, and the floor of 1 keeps the division
        // from zero. A half with 0.85 of the longer length still gets the full 1, one with 0.7
        // gets 0.5, and at 0.55 nothing is left.
        const double U = std::max({L[0], L[1], 1.0});
        for (int s = 0; s < 2; ++s) {
            double V = (L[s] / U - 0.55) / 0.3;
            if (V < 0 || V <= 0.01 + 1e-6)  // points are floats: 0.553 of the longer side is V 0.01
                V = 0;
            plan.jawV[size_t(s)] = std::min(V, 1.0);
        }
    }
    // Lip colour goes on both layers, but on this one only above 0.6. The sums can pass 0.01 while
    // each single weight is too small to be painted; the bitmap then stays neutral and makeLayer
    // returns false.
    plan.multiplyLayer = w.lipColour > 0.6 || w.brows + w.eyeShadow + w.liner + w.jawShadow > 0.01;
    plan.softLightLayer = w.underEye + w.blush + w.lipColour > 0.01;
    return plan;
}

// True means that the square was large enough, even if neither layer had anything to paint.
bool MakeupPainter::paint(image::Img& work, std::span<const QPointF> points, const LookRecipe& w)
{
    if (!planLayers(points, w, work.extent))
        return false;
    prepareLayer(true);
    prepareLayer(false);
    layOnto(work);
    return true;
}

bool MakeupPainter::planLayers(std::span<const QPointF> points, const LookRecipe& w, const cv::Rect& extent)
{
    // Drops the readiness left by an earlier frame, so layOnto cannot blend an old layer if this
    // plan is refused or one of its layers is not made.
    multiplyReady_ = softReady_ = false;
    plan_ = planMakeup(points, w);
    // Only a view is kept: the caller's points must stay alive and unchanged until both layers are
    // prepared.
    points_ = points;
    w_ = w;
    extent_ = extent;
    return plan_.S > 16;
}

void MakeupPainter::prepareLayer(bool multiply)
{
    if (!(plan_.S > 16) || !(multiply ? plan_.multiplyLayer : plan_.softLightLayer))
        return;
    drawBitmap(multiply);
    if (multiply)
        multiplyReady_ = makeLayer(multiply_, true, multiplyLayer_, multiplyScaled_);
    else
        softReady_ = makeLayer(soft_, false, softLayer_, softScaled_);
}

void MakeupPainter::layOnto(image::Img& work)
{
    // view_ is both the backdrop and the output, so the soft light below works on the already
    // multiplied picture; swapping the two blocks would change the colours.
    if (multiplyReady_) {
        view_ = image::crop(work, multiplyLayer_.extent & work.extent);
        image::multiplyBlend(image::crop(multiplyLayer_, view_.extent), view_, view_);
    }
    if (softReady_) {
        view_ = image::crop(work, softLayer_.extent & work.extent);
        image::softLightBlend(image::crop(softLayer_, view_.extent), view_, view_);
    }
    // A second call without newly prepared layers leaves the picture alone.
    multiplyReady_ = softReady_ = false;
}

MakeupPlan MakeupPainter::draw(std::span<const QPointF> points, const LookRecipe& w)
{
    // The empty extent is enough here, since only makeLayer reads it and this path never gets that
    // far.
    if (planLayers(points, w, {})) {
        if (plan_.multiplyLayer)
            drawBitmap(true);
        if (plan_.softLightLayer)
            drawBitmap(false);
    }
    return plan_;
}

void MakeupPainter::drawBitmap(bool multiply)
{
    // The lambda borrows this call's argument and prepareLayer reads the bitmap straight
    // afterwards, so the painting has to be over when this returns.
    paintOnQtPool([&] { paintBitmap(multiply); });
}

void MakeupPainter::paintBitmap(bool multiply)
{
    const MakeupPlan& plan = plan_;
    const std::span<const QPointF> points = points_;
    const LookRecipe& w = w_;
    const Bitmap bm{points, plan.O, plan.g};
    const auto& sides = eyeSides();
    auto begin = [&](QImage& img, QColor fill, QPainter& p) {
        // The bitmap is reused between frames; the fill below wipes the old makeup together with
        // the blur that makeLayer wrote into it. makeLayer reads the bytes as four-channel RGBA,
        // so the format cannot change here alone.
        if (img.width() != side)
            img = QImage(side, side, QImage::Format_RGBA8888_Premultiplied);
        img.fill(fill);
        p.begin(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setTransform(QTransform(1, 0, 0, -1, 0, side));  // y up, like the picture
    };
    const QPolygonF oval = bm.polygon(faceOvalIndices());
    QPainterPath lips;
    // With the odd-even rule the inner lip outline cuts a hole in the outer one, which leaves the
    // mouth opening unpainted.
    lips.setFillRule(Qt::OddEvenFill);
    lips.addPolygon(bm.polygon(outerLip));
    lips.closeSubpath();
    lips.addPolygon(bm.polygon(innerLip));
    lips.closeSubpath();

    if (multiply) {
        QPainter p;
        begin(multiply_, neutral(true), p);
        for (int s = 0; s < 2; ++s) {
            const EyeSide& e = sides[size_t(s)];
            const double ew = plan.eyeW[size_t(s)];
            if (w.brows > 0.01) {
                QPainterPath path;
                path.addPolygon(bm.polygon(e.browOutline));
                path.closeSubpath();
                p.fillPath(path, rgba(0.45, 0.34, 0.28, std::min(0.5 * w.brows, 1.0)));
            }
            const QPointF lidMid = bm.at(e.upperLid[4]), creaseMid = bm.at(e.crease[3]);
            if (w.eyeShadow > 0.01) {
                QPolygonF poly = bm.polygon(e.upperLid);
                for (auto it = e.crease.rbegin(); it != e.crease.rend(); ++it)
                    poly << bm.at(*it);
                // Filling the lid's own outline is the gradient clipped to it, at a fraction of the cost.
                QPainterPath lidArea;
                lidArea.addPolygon(poly);
                const QColor c = rgba(0.62, 0.47, 0.45, std::min(0.6 * w.eyeShadow, 1.0));
                // The fade ends a fifth beyond the crease, so at the crease itself a sixth of the
                // opacity is left.
                QLinearGradient grad(lidMid, creaseMid + (creaseMid - lidMid) * 0.2);
                grad.setColorAt(0, c);
                grad.setColorAt(1, clearOf(c));
                grad.setSpread(QGradient::PadSpread);
                p.fillPath(lidArea, grad);
            }
            const QColor linerColour = rgba(0.1, 0.08, 0.08, std::min(0.85 * w.liner, 1.0));
            if (w.liner > 0.01) {
                const int n = int(e.upperLid.size());
                for (int i = 1; i < n; ++i) {
                    // The line widens from the first lid point to the last: with liner 1 and an
                    // eye 100 pixels wide, the first of the eight segments is about 3.5 pixels
                    // wide and the last 7.2.
                    const double width = (0.025 + 0.035 * i / (n - 1)) * ew * (0.7 + 0.5 * std::min(w.liner, 1.0));
                    p.setPen(QPen(linerColour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                    p.drawLine(bm.at(e.upperLid[size_t(i - 1)]), bm.at(e.upperLid[size_t(i)]));
                }
            }
            if (plan.wingK[size_t(s)] > 0) {
                const QPointF first = bm.at(e.upperLid.front()), last = bm.at(e.upperLid.back());
                // u points along the eye and v from lid to crease, both of unit length; the lower
                // bounds avoid dividing by zero when points coincide. An eye 100 pixels wide with
                // a full wing has K = 16, so the tip lies 16 pixels along u and 7.2 along v.
                const QPointF u = (last - first) / std::max(ew, 1e-9);
                QPointF v = creaseMid - lidMid;
                v /= std::max(std::hypot(v.x(), v.y()), 0.001);
                const double K = plan.wingK[size_t(s)];
                p.setPen(QPen(linerColour, 0.045 * ew, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.drawLine(last, last + K * u + 0.45 * K * v);
            }
        }
        if (plan.deepLipAlpha > 0)
            p.fillPath(lips, rgba(0.78, 0.42, 0.5, plan.deepLipAlpha));
        if (w.jawShadow > 0.01) {
            p.save();
            QPainterPath outside;
            // The square with the oval cut out of it: the jaw shadow falls only outside the face
            // oval.
            outside.setFillRule(Qt::OddEvenFill);
            outside.addRect(QRectF(0, 0, side, side));
            outside.addPolygon(oval);
            outside.closeSubpath();
            p.setClipPath(outside);
            for (int s = 0; s < 2; ++s) {
                const double V = plan.jawV[size_t(s)];
                if (V <= 0)
                    continue;
                const QColor c = rgba(0.55, 0.45, 0.4, std::clamp(V * 0.08 * w.jawShadow, 0.0, 1.0));
                const QPolygonF line = bm.polygon(jawLines[size_t(s)]);
                // The four strokes share one faint colour and overlap, so the shadow deepens
                // towards the jaw line. With V and jawShadow at 1 each adds 0.08, and where all
                // four lie the opacity is 1 - 0.92^4, about 0.28.
                for (double f : {0.2, 0.14, 0.09, 0.05}) {
                    p.setPen(QPen(c, f * plan.fw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                    p.drawPolyline(line);
                }
            }
            p.restore();
        }
        p.end();
    }

    if (!multiply) {
        QPainter p;
        begin(soft_, neutral(false), p);
        QPainterPath ovalPath;
        ovalPath.addPolygon(oval);
        ovalPath.closeSubpath();
        p.save();
        // Keeps the under-eye light, the blush and the lip colour inside the face oval.
        p.setClipPath(ovalPath);
        for (int s = 0; s < 2; ++s) {
            const EyeSide& e = sides[size_t(s)];
            if (w.underEye > 0.01) {
                QPolygonF poly = bm.polygon(e.lowerLid);
                for (int i : e.underLid)
                    poly << bm.at(i);
                QPainterPath underArea;
                underArea.addPolygon(poly);
                const QPointF a = bm.at(e.lowerLid[4]), b = bm.at(e.underLid[2]);
                const QColor c = rgba(0.86, 0.8, 0.74, std::min(0.85 * w.underEye, 1.0));
                // Runs from the lower lid past the under-eye line by 0.35 of their distance, so
                // about a quarter of the opacity is left at that line.
                QLinearGradient grad(a, b + (b - a) * 0.35);
                grad.setColorAt(0, c);
                grad.setColorAt(1, clearOf(c));
                p.fillPath(underArea, grad);
            }
            if (w.blush > 0.01) {
                const QPointF c0 = bm.at(e.cheek);
                const QColor c = rgba(0.93, 0.42, 0.5, std::min(0.55 * w.blush, 1.0));
                // From 0.03 fw to 0.19 fw, nothing drawn inside the start or past the end.
                const double r0 = 0.03 * plan.fw, r1 = 0.19 * plan.fw;
                QRadialGradient grad(c0, r1);
                grad.setColorAt(0, c);
                // The gradient starts at the centre, not at r0, so the full colour is held up to
                // this stop (about 0.16) and fades only across the ring.
                grad.setColorAt(r0 / r1, c);
                grad.setColorAt(1, clearOf(c));
                QPainterPath ring;
                ring.setFillRule(Qt::OddEvenFill);
                ring.addEllipse(c0, r1, r1);
                ring.addEllipse(c0, r0, r0);
                p.fillPath(ring, grad);
            }
        }
        if (w.lipColour > 0.01)
            p.fillPath(lips, rgba(0.88, 0.32, 0.44, std::min(0.6 * w.lipColour, 1.0)));
        p.restore();
        p.end();
    }
}

namespace {

// The smallest box (matrix rows and columns) holding every pixel that is not `neutral`.
cv::Rect paintedPart(const cv::Mat& px, std::uint32_t neutral)
{
    int top = px.rows, bottom = -1, left = px.cols, right = -1;
    for (int r = 0; r < px.rows; ++r) {
        const auto* row = px.ptr<std::uint32_t>(r);
        int c0 = 0, c1 = px.cols - 1;
        while (c0 < px.cols && row[c0] == neutral)
            ++c0;
        if (c0 == px.cols)
            continue;
        // Needs no bounds test: the row is known to hold a painted pixel, at c0 at the latest.
        while (row[c1] == neutral)
            --c1;
        top = std::min(top, r), bottom = r;
        left = std::min(left, c0), right = std::max(right, c1);
    }
    return bottom < 0 ? cv::Rect() : cv::Rect(left, top, right - left + 1, bottom - top + 1);
}

}  // namespace

bool MakeupPainter::makeLayer(QImage& bitmap, bool multiply, image::Img& layer, cv::Mat& scaled)
{
    const MakeupPlan& plan = plan_;
    // Soften every painted edge (edges repeated), then scale the square onto the face over the
    // layer's neutral colour. Only the painted part and what its blur and scaling reach are worked:
    // everywhere else the layer is its neutral colour, which leaves the picture as it is.
    cv::Mat px(side, side, CV_8UC4, bitmap.bits(), size_t(bitmap.bytesPerLine()));
    // A single pixel filled the same way as the bitmap gives the exact four bytes to compare with,
    // whatever rounding the fill applies.
    QImage one(1, 1, QImage::Format_RGBA8888_Premultiplied);
    one.fill(neutral(multiply));
    std::uint32_t plain;
    std::memcpy(&plain, one.constBits(), 4);
    const cv::Rect painted = paintedPart(px, plain);
    if (painted.empty())
        return false;
    // The blur's 9 taps reach 4 pixels; the box keeps a neutral border at least that wide, so the
    // blur inside it equals a blur of the whole bitmap.
    const int reach = 5;
    const cv::Rect blurred = cv::Rect(painted.x - reach, painted.y - reach, painted.width + 2 * reach,
                                      painted.height + 2 * reach) &
                             cv::Rect(0, 0, side, side);
    cv::Mat part = px(blurred);
    cv::GaussianBlur(part, part, cv::Size(), 1.4, 1.4, cv::BORDER_REPLICATE);
    // Only the part of the square inside the planned extent is made, so a face partly out of the
    // picture costs less and one wholly outside gives no layer.
    const cv::Rect square = image::integralExtent({plan.O.x(), plan.O.y(), plan.S, plan.S}) & extent_;
    if (square.empty())
        return false;
    // The bitmap scaled onto the square's pixels (clear outside it), then laid over the neutral colour.
    const double g = plan.g;
    // Bitmap column sampled by the square's first pixel, taken centre to centre: with square.x =
    // 100, O.x = 100.25 and g = 2 it is 0.25 * 2 - 0.5 = 0, and the next pixel samples column 2.
    const double ox = (square.x + 0.5 - plan.O.x()) * g - 0.5;
    // The same for the top row. The picture's y runs up and the bitmap's rows run down, hence the
    // subtraction from side.
    const double oy = side - (square.y + square.height - 0.5 - plan.O.y()) * g - 0.5;
    // The square's pixels (rows top first) whose samples reach the blurred box.
    const int x0 = std::max(0, int(std::floor((blurred.x - 1 - ox) / g)) - 1);
    // The end is exclusive, and the extra pixels leave room for linear sampling and rounding. With
    // ox = 0, g = 2 and a blurred box over columns 40 to 59, x0 is 18 and x1 is 32.
    const int x1 = std::min(square.width, int(std::ceil((blurred.x + blurred.width - ox) / g)) + 2);
    const int y0 = std::max(0, int(std::floor((blurred.y - 1 - oy) / g)) - 1);
    const int y1 = std::min(square.height, int(std::ceil((blurred.y + blurred.height - oy) / g)) + 2);
    if (x1 <= x0 || y1 <= y0)
        return false;
    // Turns rows counted from the top back into y counted upwards: in a square at y = 100 and 200
    // high, rows 20 to 79 become a box at y = 220, 60 high.
    const cv::Rect reached(square.x + x0, square.y + square.height - y1, x1 - x0, y1 - y0);
    // Maps layer pixels to bitmap pixels, which is what WARP_INVERSE_MAP tells warpAffine to
    // expect; without that flag it would invert the matrix first.
    const cv::Matx23d toBitmap(g, 0, ox + g * x0, 0, g, oy + g * y0);
    cv::warpAffine(px, scaled, toBitmap, reached.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                   cv::Scalar::all(0));
    // QImage's RGBA order to BGRA, over the neutral colour.
    cv::cvtColor(scaled, scaled, cv::COLOR_RGBA2BGRA);
    const int n = multiply ? 255 : 128;
    layer.create(reached);
    layer.px.setTo(cv::Scalar(n, n, n, 255));
    image::overInPlace(image::Img::wrap(scaled, {reached.x, reached.y}), layer);
    return true;
}

}  // namespace facetta
