/*
 * Lays out a pair of eyes from the size alone, then paints each white with its pupil on top. The
 * layout is separate from the painting and needs no painter.
 */
#include "facetta/people/GooglyThumbnail.h"

#include <QPainter>

namespace facetta {

GooglyGeometry googlyGeometry(QSizeF size)
{
    GooglyGeometry g;
    const qreal w = size.width(), h = size.height();
    g.diameter = 0.2 * w;
    g.gap = 0.25 * g.diameter;
    g.centre = QPointF(0.5 * w, 0.4 * h);
    const qreal d = g.diameter;
    // For 100 x 100, eyes of 20 with a gap of 5 span 45, so they start at x 27.5 and 52.5.
    const qreal left = g.centre.x() - (2 * d + g.gap) / 2;
    const qreal top = g.centre.y() - d / 2;
    // Y grows downwards here, so both pupils sink, and the opposite x signs turn them towards each
    // other.
    const QPointF offsets[2] = {{0.12 * d, 0.15 * d}, {-0.08 * d, 0.15 * d}};
    for (int i = 0; i < 2; ++i) {
        g.eyes[i] = QRectF(left + i * (d + g.gap), top, d, d);
        const QPointF c = g.eyes[i].center() + offsets[i];
        g.pupils[i] = QRectF(c.x() - d / 4, c.y() - d / 4, d / 2, d / 2);
    }
    return g;
}

void drawGooglyThumbnail(QPainter& p, QSizeF size)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const GooglyGeometry g = googlyGeometry(size);
    for (int i = 0; i < 2; ++i) {
        p.setPen(QPen(QColor(0, 0, 0, 128), 1));
        p.setBrush(Qt::white);
        p.drawEllipse(g.eyes[i]);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(g.pupils[i]);
    }
    p.restore();
}

}  // namespace facetta
