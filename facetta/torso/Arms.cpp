#include "facetta/torso/Arms.h"

#include "facetta/core/EngineClock.h"
#include "facetta/image/Composite.h"
#include "facetta/image/Filters.h"
#include "facetta/image/Geometry.h"
#include "facetta/image/OverInPlace.h"
#include "facetta/image/Parallel.h"
#include "facetta/looks/AnimalFaceStage.h"
#include "facetta/torso/TorsoPack.h"
#include "platform/HostClock.h"

#include <QImage>

#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace facetta {

namespace {

constexpr double kPi = 3.14159265358979323846;
const QPointF kLight(-0.55, 0.83);

double wrapAngle(double a)
{
    while (a > kPi)
        a -= 2 * kPi;
    while (a < -kPi)
        a += 2 * kPi;
    return a;
}

QPointF turned(QPointF v, double roll)
{
    const double c = std::cos(roll), s = std::sin(roll);
    return {v.x() * c - v.y() * s, v.x() * s + v.y() * c};
}

double length(QPointF v)
{
    return std::hypot(v.x(), v.y());
}

bool armTimeOn()
{
    static const bool on = std::getenv("QV_ARMTIME") != nullptr;
    return on;
}

bool bodyFrontOn()
{
    static const bool on = std::getenv("QV_BODY_FRONT") != nullptr;
    return on;
}

std::vector<double>& armDrawTimes()
{
    static std::vector<double> times;
    return times;
}

QColor colourOf(const Rgb& c, double alpha = 1)
{
    auto ch = [](float v) { return std::clamp(double(v), 0.0, 1.0); };
    return QColor::fromRgbF(float(ch(c[0])), float(ch(c[1])), float(ch(c[2])), float(alpha));
}

// The outline of a tube along `points` with circular caps, as polygon and two circles.
struct Tube {
    QPolygonF outline;
    QPointF c0, c1;
    double r0 = 0, r1 = 0;
};

Tube tubePath(const std::vector<QPointF>& pts, double scale, double shift, const std::vector<double>& widths)
{
    Tube t;
    const int n = int(pts.size());
    std::vector<QPointF> left, right;
    for (int i = 0; i < n; ++i) {
        const double b = widths[std::size_t(i)];
        const QPointF centre = pts[std::size_t(i)] + kLight * b * shift;
        const QPointF a = pts[std::size_t(std::max(0, i - 1))], c = pts[std::size_t(std::min(n - 1, i + 1))];
        QPointF d = c - a;
        const double len = std::max(1e-6, length(d));
        d /= len;
        const QPointF normal(-d.y(), d.x());
        left.push_back(centre + normal * b * scale);
        right.push_back(centre - normal * b * scale);
        if (i == 0) {
            t.c0 = centre;
            t.r0 = b * scale;
        }
        if (i == n - 1) {
            t.c1 = centre;
            t.r1 = b * scale;
        }
    }
    for (const QPointF& p : left)
        t.outline << p;
    for (auto it = right.rbegin(); it != right.rend(); ++it)
        t.outline << *it;
    return t;
}

QPainterPath tubeShape(const Tube& t)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addPolygon(t.outline);
    path.addEllipse(t.c0, t.r0, t.r0);
    path.addEllipse(t.c1, t.r1, t.r1);
    return path;
}

void fillTube(QPainter& p, const Tube& t, const QColor& c)
{
    p.setBrush(c);
    p.drawPolygon(t.outline, Qt::WindingFill);
    p.drawEllipse(t.c0, t.r0, t.r0);
    p.drawEllipse(t.c1, t.r1, t.r1);
}

std::vector<double> linearWidths(int n, double w0, double w1, double bulge)
{
    std::vector<double> b(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        b[std::size_t(i)] = w0 + (w1 - w0) * i / std::max(1, n - 1);
        if (bulge != 0)
            b[std::size_t(i)] += std::sin(kPi * i / std::max(1, n - 1)) * bulge * 0.04;
    }
    return b;
}

// A round shape at `at` stretched along d, filled and lit from the upper left.
void drawKnuckle(QPainter& p, QPointF at, QPointF d, double stretch, double W, bool bare, const Rgb& colour,
                 const Rgb& armColour)
{
    QTransform shape;
    shape.translate(at.x(), at.y());
    shape.rotateRadians(std::atan2(d.y(), d.x()));
    shape.scale(stretch, 1);
    QPainterPath circle;
    circle.addEllipse(QPointF(0, 0), W, W);
    const QPainterPath outline = shape.map(circle);
    p.setBrush(colourOf(armShade(bare, colour, 0, armColour)));
    p.drawPath(outline);
    p.save();
    p.setClipPath(outline, Qt::IntersectClip);
    QRadialGradient g(at + kLight * 0.1 * W, 1.08 * W, at + kLight * 0.42 * W);
    const double ts[5] = {1, 0.8, 0.45, 0.15, 0};
    const double at5[5] = {0, 0.18, 0.55, 0.85, 1};
    for (int i = 0; i < 5; ++i)
        g.setColorAt(at5[i], colourOf(armShade(bare, colour, ts[i], armColour)));
    g.setSpread(QGradient::PadSpread);
    p.setBrush(g);
    p.drawPath(outline);
    p.restore();
}

// A rows × cols BGRA view of `store`, which grows (with room to spare) when it is too small.
cv::Mat scratch(cv::Mat& store, int rows, int cols)
{
    if (store.rows < rows || store.cols < cols)
        store.create(std::max(store.rows, rows + rows / 4), std::max(store.cols, cols + cols / 4), CV_8UC4);
    return store(cv::Rect(0, 0, cols, rows));
}

}  // namespace

Rgb armShade(bool bare, const Rgb& a, double t, const Rgb& c)
{
    double dark = 0.55, bright = 0.3;
    if (bare) {
        dark = 0.55;
        bright = 0.55;
    } else if (a == c) {
        dark = 0.74;
        bright = 0.08;
    }
    const Rgb warm{1.0f, 0.97f, 0.92f};
    Rgb out;
    for (int i = 0; i < 3; ++i) {
        double v;
        if (t < 0.45)
            v = a[std::size_t(i)] * (dark + (1 - dark) * (t / 0.45));
        else
            v = a[std::size_t(i)] + (warm[std::size_t(i)] - a[std::size_t(i)]) * bright * (t - 0.45) / 0.55;
        out[std::size_t(i)] = float(std::clamp(v, 0.0, 1.0));
    }
    return out;
}

std::vector<QPointF> curveThrough(int n, QPointF s, QPointF m, QPointF e)
{
    const QPointF c = 2 * m - (s + e) / 2;
    std::vector<QPointF> out;
    for (int i = 0; i <= n; ++i) {
        const double t = double(i) / n;
        out.push_back((1 - t) * (1 - t) * s + 2 * (1 - t) * t * c + t * t * e);
    }
    return out;
}

bool isPointing(const FrameContext& ctx)
{
    if (!ctx.pointAt)
        return false;
    if (ctx.pointHeld || !ctx.pointReleased)
        return true;
    return ctx.clock() - *ctx.pointReleased <= 1.4;
}

std::optional<QPointF> pointTarget(const FrameContext& ctx)
{
    if (!isPointing(ctx))
        return std::nullopt;
    double x = ctx.pointAt->x();
    const double y = ctx.pointAt->y();
    if (!ctx.pointPreviewPass && ctx.previewOwnBackground)
        x = 1 - x;
    const QSizeF s = ctx.lastSrc, v = ctx.lastDst;
    if (s.width() <= 0 || s.height() <= 0)
        return std::nullopt;
    const double k = std::max(v.width() / s.width(), v.height() / s.height());
    QPointF target = (QPointF(s.width() * k - v.width(), s.height() * k - v.height()) / 2 +
                      QPointF(x * v.width(), (1 - y) * v.height())) /
                     k;
    if (ctx.subjectApart)
        target = ctx.subjectT.inverted().map(target);
    return target;
}

std::optional<image::Img> renderArms(const std::vector<ArmPose>& poses, const std::optional<Rgb>& skin, bool bare,
                                     const Rgb& colourIn, double w, bool wholeBounds)
{
    if (poses.empty())
        return std::nullopt;
    double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
    auto grow = [&](QPointF p) {
        x0 = std::min(x0, p.x());
        y0 = std::min(y0, p.y());
        x1 = std::max(x1, p.x());
        y1 = std::max(y1, p.y());
    };
    for (const ArmPose& a : poses) {
        grow(a.shoulder);
        grow(a.elbow);
        grow(a.hand);
        if (a.tip)
            grow(*a.tip);
    }
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1) || !std::isfinite(w))
        return std::nullopt;
    const int bx = int(std::floor(x0 - 1.6 * w)), by = int(std::floor(y0 - 1.6 * w));
    const int bw = int(std::ceil(x1 + 1.6 * w)) - bx, bh = int(std::ceil(y1 + 1.6 * w)) - by;
    if (bw <= 2 || bh <= 2 || bw >= 8000 || bh >= 8000)
        return std::nullopt;
    const double k = std::min(0.5, 600.0 / std::max(bw, bh));
    const int pw = int(bw * k), ph = int(bh * k);
    if (pw < 1 || ph < 1)
        return std::nullopt;

    Rgb colour = colourIn, hand = skin.value_or(colourIn);
    double W = 0.5 * w;
    if (bare) {
        colour = {std::min(1.0f, 0.95f * colourIn[0] + 0.02f), 0.9f * colourIn[1], 0.84f * colourIn[2]};
        hand = colour;
        W = 0.62 * w;
    }

    // The frame queue draws arms every frame at a slightly different size: its buffers are kept and
    // only grown, so no frame pays for fresh pages.
    thread_local cv::Mat armsStore, layeredStore, outStore;
    cv::Mat arms = scratch(armsStore, ph, pw);
    arms.setTo(cv::Scalar(0, 0, 0, 0));
    {
        QImage q(arms.data, pw, ph, int(arms.step), QImage::Format_ARGB32_Premultiplied);
        QPainter p(&q);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Picture coordinates (y up) onto rows top first.
        p.setTransform(QTransform(k, 0, 0, -k, -bx * k, (by + bh) * k));
        for (const ArmPose& a : poses) {
            const std::vector<QPointF> curve = curveThrough(24, a.shoulder, a.elbow, a.hand);
            QPointF d;
            if (a.tip) {
                d = (*a.tip - a.hand) / std::max(1.0, length(*a.tip - a.hand));
                std::vector<QPointF> stick;
                const QPointF from = a.hand - 0.9 * W * d;
                for (int i = 0; i <= 12; ++i)
                    stick.push_back(from + (*a.tip - from) * (i / 12.0));
                const auto sw = linearWidths(13, 0.13 * w, 0.085 * w, 0);
                for (int j = 0; j < 12; ++j) {
                    const double f = j / 11.0;
                    fillTube(p, tubePath(stick, 1 - 0.88 * f, 0.42 * f, sw),
                             colourOf(armShade(bare, {0.6f, 0.4f, 0.22f}, std::pow(f, 0.8), colour)));
                }
                std::vector<QPointF> knob;
                for (int i = 0; i <= 4; ++i)
                    knob.push_back(*a.tip - 0.5 * w * d + 0.5 * w * d * (i / 4.0));
                const std::vector<double> kw(5, 1.05 * 0.085 * w);
                for (int j = 0; j < 12; ++j) {
                    const double f = j / 11.0;
                    fillTube(p, tubePath(knob, 1 - 0.88 * f, 0.42 * f, kw),
                             colourOf(armShade(bare, {0.3f, 0.18f, 0.1f}, std::pow(f, 0.8), colour)));
                }
            } else {
                d = (a.hand - a.elbow) / std::max(1.0, length(a.hand - a.elbow));
            }
            const auto widths = linearWidths(25, 0.56 * w, 0.4 * w, w);
            for (int j = 0; j < 12; ++j) {
                const double f = j / 11.0;
                fillTube(p, tubePath(curve, 1 - 0.88 * f, 0.42 * f, widths),
                         colourOf(armShade(bare, colour, std::pow(f, 0.8), colour)));
            }
            if (bare) {
                p.save();
                p.setClipPath(tubeShape(tubePath(curve, 1, 0, widths)));
                QRadialGradient g(a.shoulder, 1.6 * w);
                g.setColorAt(0, QColor(0, 0, 0, int(0.45 * 255)));
                g.setColorAt(1, QColor(0, 0, 0, 0));
                p.setBrush(g);
                p.drawEllipse(a.shoulder, 1.6 * w, 1.6 * w);
                p.restore();
            }
            drawKnuckle(p, a.hand, d, 1.12, W, bare, hand, colour);
            const QPointF thumb = a.hand + 0.45 * W * d + 0.55 * W * a.sign * QPointF(-d.y(), d.x());
            drawKnuckle(p, thumb, d, 1.35, 0.42 * W, bare, hand, colour);
        }
    }

    // The soft shadow under the arms: the silhouette at 40 %, blurred at a scale that keeps its sigma
    // near 3 pixels, moved down and right, under the arms.
    const double sigma = 0.22 * w * k;
    const double d = sigma <= 0.01 ? 1.0 : std::min(1.0, 3.0 / sigma);
    cv::Mat alpha;
    // The shadow's pictures are small: they cost less on this thread alone than handed to the group.
    image::keepThreadToItself(1);
    cv::extractChannel(arms, alpha, 3);
    cv::Mat small, blurred;
    if (d < 1)
        cv::resize(alpha, small, cv::Size(), d, d, cv::INTER_AREA);
    else
        small = alpha;
    if (sigma > 0.01)
        cv::GaussianBlur(small, blurred, cv::Size(), sigma * d);
    else
        blurred = small;
    cv::Mat shadow;
    if (d < 1)
        cv::resize(blurred, shadow, alpha.size(), 0, 0, cv::INTER_LINEAR);
    else
        shadow = blurred;
    image::keepThreadToItself(0);
    const int ox = int(std::lround(0.06 * w * k)), oy = int(std::lround(0.14 * w * k));  // rows grow downward
    // Only the part that is not clear is laid and scaled back: the arms and their shadow cover a
    // small part of their bounds.
    cv::Rect part(0, 0, pw, ph);
    if (!wholeBounds) {
        const cv::Rect shade = cv::boundingRect(shadow) + cv::Point(ox, oy);
        part = (cv::boundingRect(alpha) | shade) & part;
        if (part.empty())
            return std::nullopt;
        // One more pixel all round: a scaled pixel reads its neighbours.
        part = cv::Rect(part.x - 1, part.y - 1, part.width + 2, part.height + 2) & cv::Rect(0, 0, pw, ph);
    }
    cv::Mat layered = scratch(layeredStore, part.height, part.width);
    layered.setTo(cv::Scalar(0, 0, 0, 0));
    for (int y = 0; y < part.height; ++y) {
        const int sy = part.y + y - oy;
        std::uint8_t* o = layered.ptr<std::uint8_t>(y);
        if (sy >= 0 && sy < ph) {
            const std::uint8_t* a = shadow.ptr<std::uint8_t>(sy);
            for (int x = std::max(0, ox - part.x); x < part.width; ++x)
                o[4 * x + 3] = std::uint8_t((a[part.x + x - ox] * 102 + 127) / 255);
        }
        image::overRow(arms.ptr<std::uint8_t>(part.y + y) + 4 * part.x, o, part.width);
    }
    // Back to picture pixels at the bounds' corner (a part within half a pixel of where the whole
    // would put it).
    // The picture shares the kept buffer: the caller lays it over its canvas before the next arms.
    const double sx = double(bw) / pw, sy = double(bh) / ph;
    const auto scaledBack = [&](const cv::Rect& r) {
        const int x0 = int(std::lround(r.x * sx)), y0 = int(std::lround(r.y * sy));
        return cv::Rect(x0, y0, int(std::lround(r.br().x * sx)) - x0, int(std::lround(r.br().y * sy)) - y0) &
               cv::Rect(0, 0, bw, bh);
    };
    const cv::Rect to = part == cv::Rect(0, 0, pw, ph) ? cv::Rect(0, 0, bw, bh) : scaledBack(part);
    // Rows run top first, picture y up: the part's bottom row is the lowest y.
    image::Img out = image::Img::wrap(scratch(outStore, to.height, to.width),
                                      cv::Point(bx + to.x, by + bh - to.br().y));
    if (wholeBounds) {
        cv::resize(layered, out.px, out.px.size(), 0, 0, cv::INTER_LINEAR);
        return out;
    }
    // Two arms apart (hanging at the sides, one raised): each is scaled back on its own, and the
    // clear columns between them are only cleared.
    thread_local cv::Mat layeredAlpha, columns;
    cv::extractChannel(layered, layeredAlpha, 3);
    cv::reduce(layeredAlpha, columns, 0, cv::REDUCE_MAX);
    int gapFrom = 0, gapTo = 0;
    for (int x = 0, run = 0; x < columns.cols; ++x) {
        run = columns.at<std::uint8_t>(x) ? 0 : run + 1;
        if (run > gapTo - gapFrom) {
            gapFrom = x + 1 - run;
            gapTo = x + 1;
        }
    }
    std::vector<cv::Rect> pieces;
    if (gapTo - gapFrom >= 8 && gapFrom > 0 && gapTo < part.width)
        pieces = {cv::Rect(0, 0, gapFrom, part.height), cv::Rect(gapTo, 0, part.width - gapTo, part.height)};
    else
        pieces = {cv::Rect(0, 0, part.width, part.height)};
    if (pieces.size() > 1)
        out.px.setTo(cv::Scalar::all(0));
    for (cv::Rect piece : pieces) {
        if (pieces.size() > 1) {
            // Its own rows, with a clear pixel all round.
            const cv::Rect drawn = cv::boundingRect(layeredAlpha(piece)) + piece.tl();
            piece = cv::Rect(drawn.x - 1, drawn.y - 1, drawn.width + 2, drawn.height + 2) & piece;
            if (piece.empty())
                continue;
        }
        const cv::Rect into = scaledBack(piece + part.tl()) - to.tl();
        if (!into.empty())
            cv::resize(layered(piece), out.px(into), into.size(), 0, 0, cv::INTER_LINEAR);
    }
    return out;
}

std::optional<image::Img> drawArms(FrameContext& ctx, ArmsMemory& memory, const ArmsRequest& r)
{
    const EngineSettings& s = ctx.settings;
    if (r.bare) {
        if (s.torso && (s.torso->arms || !s.torso->poses.empty()))
            return std::nullopt;
        if (!s.presenterArms)
            return std::nullopt;
    }
    const bool presenting = s.presenter && s.presenterArms;
    std::optional<QPointF> target;
    if (presenting)
        if (auto t = pointTarget(ctx))
            target = ctx.bodyAimT.map(*t);
    const bool stickShown = r.bare || presenting;

    ArmState& st = ctx.pointPreviewPass ? memory.previewArmState : memory.armState;
    const double clock = ctx.clock();
    const double dt = st.lastClock ? std::clamp(clock - *st.lastClock, 0.0, 0.2) : 0.0;
    const Placement& pl = r.placement;
    if (r.advance || ctx.pointPreviewPass) {
        std::array<double, 2> goal{0, 0};
        if (target) {
            const QPointF M = (r.first + r.second) / 2;
            const QPointF u(std::cos(pl.roll), std::sin(pl.roll));
            const QPointF tm = *target - M, sm = r.second - M;
            const double q = tm.x() * u.x() + tm.y() * u.y();
            const double rr = std::abs(sm.x() * u.x() + sm.y() * u.y()) * 0.25;
            if (q > rr)
                st.side = 1;
            else if (q < -rr)
                st.side = 0;
            if (!st.aim || dt == 0)
                st.aim = *target;
            else
                st.aim = *st.aim + (1 - std::exp(-dt / 0.06)) * (*target - *st.aim);
            goal[std::size_t(st.side)] = 1;
        }
        for (int i = 0; i < 2; ++i) {
            double& lift = st.lift[std::size_t(i)];
            if (dt == 0) {
                lift = goal[std::size_t(i)];
            } else {
                const double c = goal[std::size_t(i)] > lift ? 0.11 : 0.22;
                lift += (1 - std::exp(-dt / c)) * (goal[std::size_t(i)] - lift);
            }
        }
        st.lastClock = clock;
    }

    double upper, fore, stick, width;
    if (r.bare) {
        upper = 0.4 * pl.size;
        fore = 0.34 * pl.size;
        stick = 1.0 * pl.size;
        width = 0.27 * pl.size;
    } else {
        upper = 0.6 * r.span;
        fore = 0.56 * r.span;
        stick = 1.4 * r.span;
        width = 0.3 * r.span;
    }
    const double roll = pl.roll;
    const double c = clock;
    std::vector<ArmPose> poses;
    for (int k = 0; k < 2; ++k) {
        const double E = k == 0 ? -1 : 1;
        const QPointF shoulder = k == 0 ? r.first : r.second;
        const double Q = st.lift[std::size_t(k)];
        double a, b;
        if (r.bare) {
            a = 0.62 * E - kPi / 2 + roll;
            b = a - 0.5 * E;
        } else if (bodyFrontOn()) {
            a = 0.2 * E - kPi / 2 + roll;
            b = (k == 0 ? 0.32 : 2.741592653589793) + 0.02 * std::sin(2.3 * k + 0.63 * c) + roll;
        } else {
            a = ((k == 0 ? 0.17 : 0.21) + 0.018 * std::sin(1.7 * k + 0.9 * c)) * E - kPi / 2 + roll;
            b = a - ((k == 0 ? 0.2 : 0.27) + 0.035 * std::sin(2.3 * k + 0.63 * c + 0.5)) * E;
        }
        const bool pointingArm = st.side == k;
        if (Q > 0.001 && st.aim && pointingArm) {
            const QPointF d = *st.aim - shoulder;
            const double L = upper, F = fore + stick;
            const double dist = std::clamp(length(d), std::abs(L - F) + 1, L + F - 0.001);
            const double theta = std::atan2(d.y(), d.x());
            const double A = std::acos(std::clamp((dist * dist + L * L - F * F) / (2 * L * dist), -1.0, 1.0));
            const double reachUpper = std::cos(theta) >= 0 ? theta - A : theta + A;
            const QPointF elbow = shoulder + L * QPointF(std::cos(reachUpper), std::sin(reachUpper));
            const QPointF toAim = *st.aim - elbow;
            const double reachFore = std::atan2(toAim.y(), toAim.x());
            a = a + wrapAngle(reachUpper - a) * Q;
            b = b + wrapAngle(reachFore - b) * Q;
        }
        const QPointF elbow = shoulder + upper * QPointF(std::cos(a), std::sin(a));
        const QPointF hand = elbow + fore * QPointF(std::cos(b), std::sin(b));
        ArmPose pose{shoulder, elbow, hand, std::nullopt, E};
        if (stickShown && pointingArm) {
            const double s0 = 0.55 * E - kPi / 2 + roll;
            const double angle = s0 + wrapAngle(b - s0) * Q;
            pose.tip = hand + stick * QPointF(std::cos(angle), std::sin(angle));
        }
        if (r.front)
            pose.shoulder = elbow;
        poses.push_back(pose);
    }
    const double t0 = armTimeOn() ? platform::HostClock::now() : 0;
    auto picture = renderArms(poses, r.bare ? std::nullopt : r.skin, r.bare, r.colour, width, false);
    if (armTimeOn()) {
        auto& times = armDrawTimes();
        times.push_back(platform::HostClock::now() - t0);
        if (times.size() % 50 == 0) {
            std::vector<double> sorted = times;
            std::sort(sorted.begin(), sorted.end());
            const std::size_t n = sorted.size();
            std::printf("arms: %d draws, median %.2f ms, p95 %.2f ms\n", int(n), sorted[n / 2] * 1000,
                        sorted[n * 95 / 100] * 1000);
        }
    }
    return picture;
}

std::optional<image::Img> bodyArms(FrameContext& ctx, ArmsMemory& memory, const Placement& placement, bool advance,
                                   QPointF first, QPointF second, const Rgb& tone)
{
    ArmsRequest r;
    r.placement = placement;
    r.advance = advance;
    r.bare = true;
    r.first = first;
    r.second = second;
    r.colour = tone;
    return drawArms(ctx, memory, r);
}

std::optional<image::Img> drawBodylessArms(FrameContext& ctx, ArmsMemory& memory, const Placement& p)
{
    const EngineSettings& s = ctx.settings;
    if (!s.presenter || !s.bodyless || !(ctx.noted.noting || ctx.drawingMainGhost))
        return std::nullopt;
    const QPointF c(p.cx, p.cy);
    return bodyArms(ctx, memory, p, ctx.noted.noting && !ctx.artFlip,
                    c + turned({-0.3 * p.size, -0.55 * p.size}, p.roll),
                    c + turned({0.3 * p.size, -0.55 * p.size}, p.roll), {0.86f, 0.66f, 0.52f});
}

std::optional<image::Img> drawAnimalArms(FrameContext& ctx, ArmsMemory& memory, const Placement& p)
{
    const EngineSettings& s = ctx.settings;
    if (!s.presenter || !(ctx.noted.noting || ctx.drawingMainGhost))
        return std::nullopt;
    const auto view = currentAnimal(ctx);
    if (!view)
        return std::nullopt;
    std::string key = "kitten";
    if (view->face) {
        if (view->face->flexSheet)
            return std::nullopt;
        key = view->face->name;
    }
    auto found = memory.animalArmSpots.find(key);
    if (found == memory.animalArmSpots.end()) {
        if (view->spec->mouth.size() < 2 || view->image->empty())
            return std::nullopt;
        const image::Img& img = *view->image;
        const QImage q(img.px.data, img.px.cols, img.px.rows, int(img.px.step), QImage::Format_ARGB32_Premultiplied);
        auto spots = ArmSpots::find(q, view->spec->mouth[1]);
        if (!spots)
            return std::nullopt;
        found = memory.animalArmSpots.emplace(key, *spots).first;
    }
    const auto T = animalTransform(*view->spec, view->W, view->H, p);
    if (!T)
        return std::nullopt;
    QPointF first = found->second.left, second = found->second.right;
    if (ctx.artFlip)
        if (auto eyes = animalEyes(*view->spec, view->W, view->H)) {
            const double m = eyes->first.x() + eyes->second.x();
            const QPointF l = first, r = second;
            first = QPointF(m - r.x(), r.y());
            second = QPointF(m - l.x(), l.y());
        }
    auto map = [&](QPointF q) {
        const cv::Point2d o = image::affineApply(*T, {q.x(), q.y()});
        return QPointF(o.x, o.y);
    };
    return bodyArms(ctx, memory, p, ctx.noted.noting && !ctx.artFlip, map(first), map(second), found->second.tone);
}

BodylessArmsStage::BodylessArmsStage(std::shared_ptr<ArmsMemory> memory)
    : memory_(std::move(memory))
{
}

void BodylessArmsStage::configure(FrameContext& ctx, const EngineSettings& previous)
{
    // The arms go back to rest when the presenter or its arms are turned off.
    const EngineSettings& next = ctx.settings;
    if ((next.presenterArms != previous.presenterArms && !next.presenterArms) ||
        (next.presenter != previous.presenter && !next.presenter))
        memory_->reset();
}

bool BodylessArmsStage::process(FrameContext& ctx, const StageInput& in, image::Img& canvas)
{
    const auto arms = drawBodylessArms(ctx, *memory_, in.placement);
    if (!arms)
        return false;
    image::sourceOver(*arms, canvas, canvas);
    return true;
}

AnimalArmsStage::AnimalArmsStage(std::shared_ptr<ArmsMemory> memory)
    : memory_(std::move(memory))
{
}

bool AnimalArmsStage::process(FrameContext& ctx, const StageInput& in, image::Img& canvas)
{
    const auto arms = drawAnimalArms(ctx, *memory_, in.placement);
    if (!arms)
        return false;
    image::sourceOver(*arms, canvas, canvas);
    return true;
}

void installArms(FaceStages& stages, const std::shared_ptr<ArmsMemory>& memory)
{
    stages.add(StagePlace::underHead, "bodyless arms", std::make_shared<BodylessArmsStage>(memory));
    // Under the animal face: added before it.
    stages.addEffect({Effect::lostKitten, Effect::animal}, "animal arms", std::make_shared<AnimalArmsStage>(memory));
    stages.previewArmsLifted = [memory](const FrameContext&) {
        const auto& l = memory->previewArmState.lift;
        return l[0] > 0.01 || l[1] > 0.01;
    };
}

}  // namespace facetta
