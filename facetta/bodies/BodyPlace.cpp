/*
 * Fits a still body to a placement by turning layout fractions into body pixels with y up, then
 * scaling, turning and shifting those pixels onto the output.
 */
#include "facetta/bodies/BodyPlace.h"

#include <cmath>

namespace facetta::bodies {

using namespace facetta::image;

QPointF BodyPlace::toOutput(QPointF p) const
{
    const cv::Point2d q = affineApply(T, {p.x(), p.y()});
    return {q.x, q.y};
}

QPointF layoutPoint(QPointF f, double w, double h)
{
    return {f.x() * w, (1 - f.y()) * h};
}

std::optional<BodyPlace> placeBody(const Body& body, const Placement& p)
{
    const double w = body.w, h = body.h, faceW = body.layout.faceW;
    if (!(w > 0) || !(h > 0) || !(faceW > 0) || !std::isfinite(p.cx) || !std::isfinite(p.cy) ||
        !std::isfinite(p.roll) || !std::isfinite(p.size) || !(p.size > 0))
        return std::nullopt;
    BodyPlace b;
    b.w = w;
    b.h = h;
    // The body's face width lands on the placement's size: a body 400 pixels wide with faceW 0.5
    // and size 100 gives 0.5.
    b.k = p.size / (faceW * w);
    b.kv = b.k * body.layout.length;
    b.C = layoutPoint(body.layout.center, w, h);
    b.cx = p.cx;
    b.cy = p.cy;
    b.roll = p.roll;
    b.T = image::affineChain({affineTranslate(-b.C.x(), -b.C.y()), affineScale(b.k, b.kv), affineRotate(p.roll),
                              affineTranslate(p.cx, p.cy)});
    b.eyeA = layoutPoint(body.layout.eyeA, w, h);
    b.eyeB = layoutPoint(body.layout.eyeB, w, h);
    b.mouth = layoutPoint(body.layout.mouth, w, h);
    // Finite inputs can still overflow here, and a zero or negative length would flatten or flip
    // the body.
    if (!std::isfinite(b.k) || !std::isfinite(b.kv) || !(b.kv > 0))
        return std::nullopt;
    return b;
}

}  // namespace facetta::bodies
