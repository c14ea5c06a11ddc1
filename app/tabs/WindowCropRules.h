#pragma once
// The crop sheet's geometry, apart from its widgets: where the still sits in the crop area, what a
// drag takes hold of and how it moves the box, and the box the buttons give. Boxes are unit
// rectangles of the window picture, origin top-left, y down. Pure functions; any thread.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace app::tabs {

namespace windowcrop {

// What a drag moves: the whole box, one edge or one corner.
enum class Edge4 { move, l, r, t, b, tl, tr, bl, br };

// The still's rectangle in an area of `area` points: as large as fits with the picture's aspect
// (`picture`: the still's pixel size when there is one, else the window's size).
QRectF fitRect(QSizeF area, QSizeF picture);
// The box on screen.
QRectF boxOnScreen(const QRectF& box, const QRectF& fit);
// What a drag starting at `start` (area points) takes hold of: edges within 12 points.
Edge4 dragChoice(QPointF start, const QRectF& box, const QRectF& fit);
// The box after a drag from `start` to `now` of `edge`, from `startBox`: held inside the picture,
// never narrower or lower than 0.05.
QRectF dragBox(const QRectF& startBox, Edge4 edge, QPointF start, QPointF now, const QRectF& fit);
// "Hide browser bar": the full width below a bar `barHeight` points high in a window `windowHeight`
// points high (at most the lower half).
QRectF hideBrowserBar(double barHeight, double windowHeight);
// "Done": none (the whole window) when the box is wider and higher than 0.995.
std::optional<QRectF> doneCrop(const QRectF& box);

}  // namespace windowcrop

}  // namespace app::tabs
