#include "facetta/people/Googly.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace facetta {

namespace {

QColor grey(int level, double opacity = 1.0)
{
    QColor c(level, level, level);
    c.setAlphaF(float(opacity));
    return c;
}

// One-dimensional Gaussian weights for sigma, radius 3 sigma.
std::vector<float> gaussianKernel(double sigma)
{
    const int radius = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<float> k(std::size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += k[std::size_t(i + radius)] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
    for (float& v : k)
        v = float(v / sum);
    return k;
}

// Blurs a small planar float picture along x then y; zeros beyond the edges (as a shadow fades out).
void blurPlane(std::vector<float>& px, int w, int h, double sigma)
{
    const auto k = gaussianKernel(sigma);
    const int radius = int(k.size() / 2);
    std::vector<float> tmp(px.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            for (int i = std::max(-radius, -x); i <= std::min(radius, w - 1 - x); ++i)
                acc += k[std::size_t(i + radius)] * px[std::size_t(y) * w + x + i];
            tmp[std::size_t(y) * w + x] = acc;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float acc = 0;
            for (int i = std::max(-radius, -y); i <= std::min(radius, h - 1 - y); ++i)
                acc += k[std::size_t(i + radius)] * tmp[std::size_t(y + i) * w + x];
            px[std::size_t(y) * w + x] = acc;
        }
}

// Gaussian blur of an 8-bit alpha picture, on this thread: an eye's shadow is too small for the
// thread hand-offs of a parallel blur to pay.
void blurAlpha(QImage& alpha, double sigma)
{
    const int w = alpha.width(), h = alpha.height();
    std::vector<float> px(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = alpha.constScanLine(y);
        for (int x = 0; x < w; ++x)
            px[std::size_t(y) * w + x] = row[x];
    }
    blurPlane(px, w, h, sigma);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = alpha.scanLine(y);
        for (int x = 0; x < w; ++x)
            row[x] = std::uint8_t(std::clamp(px[std::size_t(y) * w + x] + 0.5f, 0.f, 255.f));
    }
}

// A soft drop shadow of `path` (painter coordinates), like a bitmap context's shadow: the shape in
// black at `opacity`, blurred by `blur` pixels and moved by `offset` in the eye's y-up coordinates.
// Drawn through the painter's current clip. Only the shape's neighbourhood is rendered, as one
// alpha channel; a wide blur is rendered at a reduced scale and drawn scaled up, which it hides.
void drawShadow(QPainter& painter, const QPainterPath& path, QPointF offset, double blur, double opacity)
{
    QPaintDevice* device = painter.device();
    if (!device || device->width() <= 0 || device->height() <= 0)
        return;
    // The offset is in y-up units, so it is applied before the painter's own flip.
    const QTransform toDevice = QTransform::fromTranslate(offset.x(), offset.y()) * painter.worldTransform();
    const QPainterPath shape = toDevice.map(path);
    // The shadow's blur radius is about two standard deviations.
    const double sigma = blur / 2;
    const double margin = std::ceil(3 * sigma) + 1;
    const QRect area = shape.boundingRect()
                           .adjusted(-margin, -margin, margin, margin)
                           .toAlignedRect()
                           .intersected(QRect(0, 0, device->width(), device->height()));
    if (area.isEmpty())
        return;

    const int f = sigma > 2 ? int(sigma / 1.5) : 1;
    QImage alpha((area.width() + f - 1) / f, (area.height() + f - 1) / f, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        QPainter lp(&alpha);
        lp.setRenderHint(QPainter::Antialiasing);
        lp.scale(1.0 / f, 1.0 / f);
        lp.translate(-area.topLeft());
        lp.fillPath(shape, Qt::black);
    }
    if (sigma > 0.05)
        blurAlpha(alpha, sigma / f);

    painter.save();
    painter.resetTransform();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(painter.opacity() * opacity);
    // An alpha-only picture draws as black.
    painter.drawImage(QRectF(area.topLeft(), QSizeF(alpha.width() * f, alpha.height() * f)), alpha);
    painter.restore();
}

}  // namespace

QColor googlyTint(const Tone& tone, double factor)
{
    auto part = [&](float v) { return float(std::clamp(double(v) * factor, 0.0, 1.0)); };
    return QColor::fromRgbF(part(tone[0]), part(tone[1]), part(tone[2]), 1.0f);
}

void drawGooglyEye(QPainter& painter, const std::optional<Tone>& tone, double c, double r, QPointF pupil, double lid)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The eye is laid out with y up inside a square of side 2c.
    painter.translate(0, 2 * c);
    painter.scale(1, -1);

    QPainterPath eye;
    eye.addEllipse(QPointF(c, c), r, r);

    // Eye white with its shadow.
    drawShadow(painter, eye, QPointF(0, -0.12 * r), 0.25 * r, 0.35);
    painter.fillPath(eye, grey(242));

    // Inside the eye: shading from an upper-left highlight.
    painter.save();
    painter.setClipPath(eye, Qt::IntersectClip);
    const QPointF focal(c - 0.3 * r, c + 0.35 * r);
    QRadialGradient shade(QPointF(c, c), r, focal, 0.1 * r);
    shade.setColorAt(0, Qt::white);
    shade.setColorAt(0.75, grey(242));
    shade.setColorAt(1, grey(207));
    // The gradient starts at the small circle: inside it the plain eye white stays.
    QPainterPath startCircle;
    startCircle.addEllipse(focal, 0.1 * r, 0.1 * r);
    painter.fillPath(eye.subtracted(startCircle), shade);

    // Pupil.
    QPainterPath pupilPath;
    pupilPath.addEllipse(QPointF(c + pupil.x(), c + pupil.y()), 0.52 * r, 0.52 * r);
    painter.fillPath(pupilPath, grey(17));

    // Eyelid, coming down from the top.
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

    // Outline.
    QPen outline(grey(0, 0.30));
    outline.setWidthF(std::max(1.0, 0.05 * r));
    painter.strokePath(eye, outline);

    // Highlight.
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
