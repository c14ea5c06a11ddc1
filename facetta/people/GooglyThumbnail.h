#pragma once
// The googly-eyes thumbnail: a pair of eyes looking down and inwards, drawn over a picture the size
// of what it is given. The app's effect button and the phone remote's effect list both show it.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

class QPainter;

namespace facetta {

struct GooglyGeometry {
    qreal diameter;  // of each eye, a fifth of the width
    qreal gap;       // between the eyes, a quarter of an eye
    QPointF centre;  // of the pair, 0.4 of the height down
    QRectF eyes[2];
    QRectF pupils[2];
};
GooglyGeometry googlyGeometry(QSizeF size);

// White eyes with a faint outline and black pupils, antialiased, into `painter` over `size`.
void drawGooglyThumbnail(QPainter& painter, QSizeF size);

}  // namespace facetta
