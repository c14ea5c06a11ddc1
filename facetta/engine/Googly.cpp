#include "facetta/engine/Googly.h"

#include <opencv2/imgproc.hpp>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace facetta {

namespace {

QColor grey(int level, double opacity = 1.0) {
    QColor c(level, level, level);
    c.setAlphaF(float(opacity));
    return c;
}

// A soft drop shadow of `path` (painter coordinates), like a bitmap context's shadow: the shape in
// black at `opacity`, blurred by `blur` pixels and moved by `offset` in the eye's y-up coordinates.
// Drawn through the painter's current clip.
void drawShadow(QPainter& painter, const QPainterPath& path, QPointF offset, double blur, double opacity) {
    QPaintDevice* device = painter.device();
    if (!device || device->width() <= 0 || device->height() <= 0) return;
    QImage layer(device->width(), device->height(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        // The offset is in y-up units, so it is applied before the painter's own flip.
        QTransform moved = QTransform::fromTranslate(offset.x(), offset.y()) * painter.worldTransform();
        lp.setTransform(moved);
        lp.fillPath(path, Qt::black);
    }
    // The shadow's blur radius is about two standard deviations.
    const double sigma = blur / 2;
    if (sigma > 0.05) {
        cv::Mat m(layer.height(), layer.width(), CV_8UC4, layer.bits(), std::size_t(layer.bytesPerLine()));
        cv::GaussianBlur(m, m, cv::Size(0, 0), sigma, sigma, cv::BORDER_CONSTANT);
    }
    painter.save();
    painter.resetTransform();
    painter.setOpacity(painter.opacity() * opacity);
    painter.drawImage(QPointF(0, 0), layer);
    painter.restore();
}

}  // namespace

QColor googlyTint(const Tone& tone, double factor) {
    auto part = [&](float v) { return float(std::clamp(double(v) * factor, 0.0, 1.0)); };
    return QColor::fromRgbF(part(tone[0]), part(tone[1]), part(tone[2]), 1.0f);
}

void drawGooglyEye(QPainter& painter, const std::optional<Tone>& tone, double c, double r, QPointF pupil, double lid) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The eye is laid out with y up inside a square of side 2c.
    painter.translate(0, 2 * c);
    painter.scale(1, -1);

    QPainterPath eye;
    eye.addEllipse(QPointF(c, c), r, r);

    // 1. Eye white with its shadow.
    drawShadow(painter, eye, QPointF(0, -0.12 * r), 0.25 * r, 0.35);
    painter.fillPath(eye, grey(242));

    // 2. Inside the eye: shading from an upper-left highlight.
    painter.save();
    painter.setClipPath(eye, Qt::IntersectClip);
    const QPointF focal(c - 0.3 * r, c + 0.35 * r);
    QRadialGradient shade(QPointF(c, c), r, focal, 0.1 * r);
    shade.setColorAt(0, Qt::white);
    shade.setColorAt(0.75, grey(242));
    shade.setColorAt(1, grey(207));
    // The gradient starts at the small circle: inside it the plain white of step 1 stays.
    QPainterPath startCircle;
    startCircle.addEllipse(focal, 0.1 * r, 0.1 * r);
    painter.fillPath(eye.subtracted(startCircle), shade);

    // 3. Pupil.
    QPainterPath pupilPath;
    pupilPath.addEllipse(QPointF(c + pupil.x(), c + pupil.y()), 0.52 * r, 0.52 * r);
    painter.fillPath(pupilPath, grey(17));

    // 4. Eyelid, coming down from the top.
    if (lid > 0.02) {
        const double yb = c + r - 2.1 * r * lid;
        QPainterPath lidPath;
        lidPath.moveTo(c - r, c + r);
        lidPath.lineTo(c + r, c + r);
        lidPath.lineTo(c + r, yb + 0.25 * r);
        lidPath.quadTo(QPointF(c, yb - 0.25 * r), QPointF(c - r, yb + 0.25 * r));
        lidPath.closeSubpath();

        drawShadow(painter, lidPath, QPointF(0, -0.06 * r), 0.15 * r, 0.40);
        painter.fillPath(lidPath, tone ? googlyTint(*tone, 1.0) : QColor(180, 138, 78));

        painter.save();
        painter.setClipPath(lidPath, Qt::IntersectClip);
        QLinearGradient lidShade(QPointF(c, c + r), QPointF(c, yb));
        lidShade.setColorAt(0, tone ? googlyTint(*tone, 1.12) : QColor(201, 164, 107));
        lidShade.setColorAt(1, tone ? googlyTint(*tone, 0.88) : QColor(167, 125, 69));
        painter.fillPath(lidPath, lidShade);
        painter.restore();
    }
    painter.restore();

    // 5. Outline.
    QPen outline(grey(0, 0.30));
    outline.setWidthF(std::max(1.0, 0.05 * r));
    painter.strokePath(eye, outline);

    // 6. Highlight.
    painter.save();
    painter.translate(c - 0.38 * r, c + 0.42 * r);
    painter.rotate(0.6 * 180.0 / std::numbers::pi);
    QPainterPath glint;
    glint.addEllipse(QRectF(-0.2 * r, -0.12 * r, 0.4 * r, 0.24 * r));
    painter.fillPath(glint, grey(255, 0.75));
    painter.restore();

    painter.restore();
}

}  // namespace facetta
