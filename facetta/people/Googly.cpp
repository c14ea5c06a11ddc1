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
// Each output adds its taps in the kernel's order from the first, the taps beyond the edges adding
// zero; the sums run across a whole row at a time so that they go four or eight at once.
void blurPlane(std::vector<float>& px, int w, int h, double sigma)
{
    const auto k = gaussianKernel(sigma);
    const int radius = int(k.size() / 2);
    const std::size_t W = std::size_t(w), H = std::size_t(h), R = std::size_t(radius);
    thread_local std::vector<float> padded, tmp;
    padded.assign(W + 2 * R, 0.f);
    tmp.assign((H + 2 * R) * W, 0.f);
    for (std::size_t y = 0; y < H; ++y) {
        std::copy_n(&px[y * W], W, &padded[R]);
        float* out = &tmp[(y + R) * W];
        for (std::size_t i = 0; i < k.size(); ++i) {
            const float ki = k[i];
            const float* in = &padded[i];
            for (std::size_t x = 0; x < W; ++x)
                out[x] += ki * in[x];
        }
    }
    std::fill(px.begin(), px.end(), 0.f);
    for (std::size_t y = 0; y < H; ++y) {
        float* out = &px[y * W];
        for (std::size_t i = 0; i < k.size(); ++i) {
            const float ki = k[i];
            const float* in = &tmp[(y + i) * W];
            for (std::size_t x = 0; x < W; ++x)
                out[x] += ki * in[x];
        }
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
    // The shadow depends on nothing else than these: both eyes of a pair, and the same eyes again the
    // next frame, draw the one they already made.
    struct Made {
        std::vector<QPainterPath::Element> path;
        Qt::FillRule rule = Qt::OddEvenFill;
        QTransform toDevice;
        double blur = 0;
        QSize device;
        QImage alpha;
        QRect area;
        int f = 1;
    };
    thread_local std::vector<Made> made;
    const auto samePath = [&](const std::vector<QPainterPath::Element>& elements) {
        if (int(elements.size()) != path.elementCount())
            return false;
        for (int i = 0; i < path.elementCount(); ++i) {
            const QPainterPath::Element& a = elements[std::size_t(i)];
            const QPainterPath::Element b = path.elementAt(i);
            if (a.x != b.x || a.y != b.y || a.type != b.type)
                return false;
        }
        return true;
    };
    const QSize deviceSize(device->width(), device->height());
    auto it = std::find_if(made.begin(), made.end(), [&](const Made& m) {
        return m.blur == blur && m.device == deviceSize && m.rule == path.fillRule() && m.toDevice == toDevice &&
               samePath(m.path);
    });
    if (it == made.end()) {
        Made m;
        for (int i = 0; i < path.elementCount(); ++i)
            m.path.push_back(path.elementAt(i));
        m.rule = path.fillRule();
        m.toDevice = toDevice;
        m.blur = blur;
        m.device = deviceSize;
        const QPainterPath shape = toDevice.map(path);
        // The shadow's blur radius is about two standard deviations.
        const double sigma = blur / 2;
        const double margin = std::ceil(3 * sigma) + 1;
        m.area = shape.boundingRect()
                     .adjusted(-margin, -margin, margin, margin)
                     .toAlignedRect()
                     .intersected(QRect(0, 0, device->width(), device->height()));
        if (!m.area.isEmpty()) {
            m.f = sigma > 2 ? int(sigma / 1.5) : 1;
            const int f = m.f;
            m.alpha = QImage((m.area.width() + f - 1) / f, (m.area.height() + f - 1) / f, QImage::Format_Alpha8);
            m.alpha.fill(0);
            {
                QPainter lp(&m.alpha);
                lp.setRenderHint(QPainter::Antialiasing);
                lp.scale(1.0 / f, 1.0 / f);
                lp.translate(-m.area.topLeft());
                lp.fillPath(shape, Qt::black);
            }
            if (sigma > 0.05)
                blurAlpha(m.alpha, sigma / f);
        }
        // A few kept: the eye's and both lids'.
        if (made.size() >= 4)
            made.erase(made.begin());
        made.push_back(std::move(m));
        it = made.end() - 1;
    }
    if (it->area.isEmpty())
        return;

    painter.save();
    painter.resetTransform();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(painter.opacity() * opacity);
    // An alpha-only picture draws as black.
    painter.drawImage(QRectF(it->area.topLeft(), QSizeF(it->alpha.width() * it->f, it->alpha.height() * it->f)),
                      it->alpha);
    painter.restore();
}

// The eye less the gradient's small starting circle, made once for both eyes of a pair (and kept
// while the size stays).
const QPainterPath& eyeLessStart(const QPainterPath& eye, const QPainterPath& startCircle, double c, double r)
{
    struct Made {
        double c = -1, r = -1;
        QPainterPath path;
    };
    thread_local Made made;
    if (made.c != c || made.r != r) {
        made.path = eye.subtracted(startCircle);
        made.c = c;
        made.r = r;
    }
    return made.path;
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
    painter.fillPath(eyeLessStart(eye, startCircle, c, r), shade);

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
