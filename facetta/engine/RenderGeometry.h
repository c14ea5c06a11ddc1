#pragma once
// Geometry of the engine's output render: the aspect fill from the source picture to the output
// buffer, the conversion of noted boxes to view fractions, the centre of the tall 9:16 strip, and the
// per-frame cost record handed back to the Pipeline. Pure values; any thread.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <optional>

namespace facetta {

// The cost of one engine render, returned by FilterEngine::render.
struct FrameTiming {
    double trackMs = 0;    // tracking step (0 in live mode: the jobs run elsewhere)
    double renderMs = 0;   // the whole render (live) or the final pixel render (offline)
    double trackerMs = 0;  // the face finder's own cost, from its last job (live mode)
    bool faceFound = false;
};

// Aspect fill of a source picture (sw, sh) into an output (dw, dh): s = max(dw/sw, dh/sh), centred.
struct OutputMapping {
    double s = 1, ox = 0, oy = 0, dw = 1920, dh = 1080;

    static OutputMapping fill(QSizeF src, QSizeF dst);

    QPointF map(QPointF p) const { return {s * p.x() + ox, s * p.y() + oy}; }
    // scale(s) then translate(ox, oy)
    QTransform transform() const { return QTransform(s, 0, 0, s, ox, oy); }

    // A box in source pixels (origin bottom left) as fractions of the view (origin top left), clipped
    // to the view; none when nothing of it is visible. `unit` in source pixels becomes a fraction of
    // the view width.
    struct ViewBox {
        QRectF rect;
        double unit;
    };
    std::optional<ViewBox> toView(const QRectF& r, double unit) const;

    // Rows of the source shown in the output: dh / s, rounded half away from zero.
    int sourceRowsShown() const;
};

// State of the tall 9:16 strip's centre, as a fraction of the visible output width.
struct VerticalCut {
    bool follows = false;          // the strip follows the face by itself
    std::optional<double> center;  // none until the first face or the first explicit position
    double last = 0;               // engine clock of the last step

    // One step at engine time t. faceX: the face centre as a fraction of the output width (none
    // without a face); faceSize: its width, same unit; half: half the strip width, same unit.
    // Returns the new centre, kept so the strip never leaves the picture.
    double step(std::optional<double> faceX, double faceSize, double half, double t);
};

// The transform of a moved person (the user's subject fit): scaled about the bottom centre of the
// picture extent E, turned about the centre of the scaled picture, moved by (dx, dy) fractions of the
// picture width. Scale limited to 0.1 ... 1.5.
QTransform subjectTransform(const QRectF& E, double scale, double dx, double dy, double tilt);

// sqrt(a² + b²) of a transform: how much it scales lengths along x.
double transformScale(const QTransform& t);

// How far the mask lead pushes an old person mask along its motion (fractions of the picture per
// axis): zero unless |vel| > 0.03 per second; at most 0.15 s of motion, at most 0.05 per axis.
QPointF maskLeadShift(QPointF vel, double dt, double factor);

}  // namespace facetta
