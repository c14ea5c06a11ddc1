#pragma once
// Where a still body lands on a person: the map from body pixels (y up) to the output picture, its
// scales, and the body's eyes and mouth in body pixels. Plain values: any thread.

#include "facetta/image/Geometry.h"
#include "facetta/people/Person.h"
#include "facetta/wearables/Body.h"

#include <QPointF>

#include <optional>

namespace facetta::bodies {

struct BodyPlace {
    double w = 0, h = 0;
    double k = 0, kv = 0;  // output pixels per body pixel, across and down
    QPointF C;             // the body's centre, body pixels
    double cx = 0, cy = 0, roll = 0;
    image::Affine T;            // body pixels → output
    QPointF eyeA, eyeB, mouth;  // body pixels

    QPointF toOutput(QPointF p) const;
    // A body point as an offset from the placement centre before its roll (the body's face frame).
    QPointF toFace(QPointF p) const { return {k * (p.x() - C.x()), kv * (p.y() - C.y())}; }
};

// A layout point (fractions, y from the top) in body pixels (y up).
QPointF layoutPoint(QPointF fraction, double w, double h);

// None for a body without size or face width, or a placement that is not finite or has no size.
std::optional<BodyPlace> placeBody(const Body& body, const Placement& placement);

}  // namespace facetta::bodies
