/*
 * Turns points in the crop area into fractions of the picture and back, and works out boxes from
 * them. `fitRect` gives the rectangle that the other screen functions measure against, so drawing
 * and dragging must use the same one to agree. A drag takes its edge from `dragChoice` once, then
 * calls `dragBox` for each new position.
 */
#include "app/tabs/WindowCropRules.h"

#include <algorithm>
#include <cmath>

namespace app::tabs::windowcrop {

QRectF fitRect(QSizeF area, QSizeF picture)
{
    const double a = picture.width() / std::max(1.0, picture.height());
    // The height limits the width first, then the area's width does. A 1600 by 1000 picture in 720
    // by 380 has aspect 1.6, so it becomes 608 by 380 with 56 points free on either side.
    const double w = std::min(area.height() * a, area.width());
    const double h = w / std::max(0.01, a);
    return {(area.width() - w) * 0.5, (area.height() - h) * 0.5, w, h};
}

QRectF boxOnScreen(const QRectF& box, const QRectF& fit)
{
    return {fit.x() + box.x() * fit.width(), fit.y() + box.y() * fit.height(), box.width() * fit.width(),
            box.height() * fit.height()};
}

namespace {

QPointF unit(QPointF p, const QRectF& fit)
{
    return {(p.x() - fit.x()) / std::max(1.0, fit.width()), (p.y() - fit.y()) / std::max(1.0, fit.height())};
}

}  // namespace

Edge4 dragChoice(QPointF start, const QRectF& box, const QRectF& fit)
{
    // The 12 points become fractions per axis: in a 600 by 400 fit they are 0.02 across and 0.03
    // down.
    const double tx = 12 / std::max(1.0, fit.width()), ty = 12 / std::max(1.0, fit.height());
    const QPointF s = unit(start, fit);
    const bool nearL = std::abs(s.x() - box.left()) < tx, nearR = std::abs(s.x() - box.right()) < tx;
    const bool nearT = std::abs(s.y() - box.top()) < ty, nearB = std::abs(s.y() - box.bottom()) < ty;
    // Corners are tried before edges. In a box so small that opposite edges are both near, left
    // wins over right and top over bottom.
    if (nearT && (nearL || nearR))
        return nearL ? Edge4::tl : Edge4::tr;
    if (nearB && (nearL || nearR || nearT))
        return nearL ? Edge4::bl : nearR ? Edge4::br : Edge4::t;
    if (nearB)
        return Edge4::b;
    if (nearL || nearR || nearT)
        return nearL ? Edge4::l : nearR ? Edge4::r : Edge4::t;
    return Edge4::move;
}

QRectF dragBox(const QRectF& startBox, Edge4 edge, QPointF start, QPointF now, const QRectF& fit)
{
    // The movement is the whole way from the press, applied to the box as it was then, so clamped
    // steps don't add up.
    const QPointF d = unit(now, fit) - unit(start, fit);
    const double minX = startBox.left(), maxX = startBox.right(), minY = startBox.top(), maxY = startBox.bottom();
    const double w = startBox.width(), h = startBox.height();
    if (edge == Edge4::move) {
        // Moving keeps the size: a box 0.4 wide at 0.5, dragged by 0.3, stops at 0.6.
        const double x = std::min(1 - w, std::max(0.0, minX + d.x()));
        const double y = std::min(1 - h, std::max(0.0, minY + d.y()));
        return {x, y, w, h};
    }
    double left = minX, right = maxX, top = minY, bottom = maxY;
    // The opposite edge stays put: with edges at 0.2 and 0.6, dragging the left one by 0.5 stops
    // it at 0.55.
    if (edge == Edge4::l || edge == Edge4::tl || edge == Edge4::bl)
        left = std::min(maxX - 0.05, std::max(0.0, minX + d.x()));
    if (edge == Edge4::r || edge == Edge4::tr || edge == Edge4::br)
        right = std::max(left + 0.05, std::min(1.0, maxX + d.x()));
    if (edge == Edge4::t || edge == Edge4::tl || edge == Edge4::tr)
        top = std::min(maxY - 0.05, std::max(0.0, minY + d.y()));
    if (edge == Edge4::b || edge == Edge4::bl || edge == Edge4::br)
        bottom = std::max(top + 0.05, std::min(1.0, maxY + d.y()));
    return {left, top, right - left, bottom - top};
}

QRectF hideBrowserBar(double barHeight, double windowHeight)
{
    // A bar of 90 in a window of 900 gives 0.1, so the box starts there and is 0.9 high.
    const double f = windowHeight > 1 ? barHeight / windowHeight : barHeight;
    if (f > 0.5)
        return {0, 0.5, 1, 0.5};
    return {0, f, 1, 1 - f};
}

std::optional<QRectF> doneCrop(const QRectF& box)
{
    if (box.width() > 0.995 && box.height() > 0.995)
        return std::nullopt;
    return box;
}

}  // namespace app::tabs::windowcrop
