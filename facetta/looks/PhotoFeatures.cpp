/*
 * Moves the brows, eyes and mouth of a picture to follow a tracked face, mostly by resampling the
 * picture's own pixels through soft masks; only the lash line and the mouth's inside use fixed
 * colours. The eye half sets aside the pixels it will read, then draws in place: brows, shifted
 * gaze, lid skin, lashes. The mouth half writes to a second image: it pulls the lower lip and jaw
 * down, then composes the opening over the gap. Both work with y up and go through forPixels,
 * which may split the rows over threads.
 */
#include "facetta/looks/PhotoFeatures.h"

#include "facetta/image/Bands.h"
#include "facetta/image/Filters.h"
#include "facetta/image/Geometry.h"
#include "facetta/people/Person.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace facetta {

using image::Img;

namespace {

using Px = std::array<float, 4>;  // premultiplied R, G, B, A in 0..1

// Clamps first, so callers may pass any ratio: below 0 gives 0, above 1 gives 1, and the slope is
// flat at both ends.
double smoothstep(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// A soft ellipse placed at `at`, turned by `roll`: opaque inside k of its radius, clear at its rim.
struct Ellipse {
    QPointF at;
    double rx = 0, ry = 0, k = 0, roll = 0;
    double s = 0, c = 1;  // of the roll, worked out once

    Ellipse(QPointF at_, double rx_, double ry_, double k_, double roll_)
        : at(at_)
        , rx(rx_)
        , ry(ry_)
        , k(k_)
        , roll(roll_)
        , s(std::sin(roll_))
        , c(std::cos(roll_))
    {
    }

    // Turns the offset back by the roll and stretches the short axis by rx / ry, so the ellipse
    // becomes a circle of radius rx. With rx 10, ry 5 and k 0.45, a point 4 up the minor axis has
    // distance 8, and alpha is 1 - (8 - 4.5) / 5.5, about 0.36. A radius that is not positive
    // gives 0, which also keeps the division valid.
    double alpha(double x, double y) const
    {
        if (!(rx > 0) || !(ry > 0))
            return 0;
        const double dx = x - at.x(), dy = y - at.y();
        const double a = c * dx + s * dy, u = c * dy - s * dx;
        const double dist = std::hypot(a, u * rx / ry);
        const double inner = k * rx, span = rx - inner;
        // With k at 1 or more there is no rim to fade over, so the edge is hard and nothing is
        // divided by zero.
        if (span <= 0)
            return dist < inner ? 1 : 0;
        return 1 - std::clamp((dist - inner) / span, 0.0, 1.0);
    }
    cv::Rect bounds() const
    {
        // A square on the larger radius holds the ellipse at any roll, so the box needs no
        // trigonometry; alpha drops the extra pixels.
        const double r = std::max(rx, ry);
        return image::integralExtent(cv::Rect2d(at.x() - r, at.y() - r, 2 * r, 2 * r));
    }
};

Px readPx(const Img& src, double x, double y, image::Edge edge = image::Edge::Clamp)
{
    // Samples come as blue, green, red, alpha in 0..255; the swap here and the one in over must
    // stay a pair.
    const cv::Vec4f v = image::sampleBilinear(src, float(x), float(y), edge);
    return {v[2] / 255.f, v[1] / 255.f, v[0] / 255.f, v[3] / 255.f};
}

// Source-over for premultiplied colour: the source is added as it is and only the destination is
// scaled. The 0.5 rounds to nearest, and the clamp keeps the byte conversion in range.
void over(std::uint8_t* d, const Px& s)
{
    const float keep = 1 - s[3];
    d[2] = std::uint8_t(std::clamp(s[0] * 255 + d[2] * keep + 0.5f, 0.f, 255.f));
    d[1] = std::uint8_t(std::clamp(s[1] * 255 + d[1] * keep + 0.5f, 0.f, 255.f));
    d[0] = std::uint8_t(std::clamp(s[2] * 255 + d[0] * keep + 0.5f, 0.f, 255.f));
    d[3] = std::uint8_t(std::clamp(s[3] * 255 + d[3] * keep + 0.5f, 0.f, 255.f));
}

// Fades a premultiplied pixel: all four channels must shrink together, or the colour would be too
// bright for its alpha.
Px scaled(Px p, float k)
{
    for (auto& v : p)
        v *= k;
    return p;
}

// The same blend as over, but in floats, so the mouth's layers can be stacked without rounding at
// each step.
Px overPx(const Px& s, const Px& d)
{
    const float keep = 1 - s[3];
    return {s[0] + d[0] * keep, s[1] + d[1] * keep, s[2] + d[2] * keep, s[3] + d[3] * keep};
}

Px colour(double r, double g, double b, double a = 1)
{
    return {float(r * a), float(g * a), float(b * a), float(a)};
}

Px mix(const Px& a, const Px& b, double t)
{
    Px o;
    for (int i = 0; i < 4; ++i)
        o[i] = float(a[i] + (b[i] - a[i]) * t);
    return o;
}

// Runs fn(x, y, pixel) over the pixels of `result` inside `area`, with the pixel's centre. Each
// pixel depends only on what fn reads, never on its neighbours' new values: large areas run in bands.
template <class F>
void forPixels(Img& result, const cv::Rect& area, F&& fn)
{
    // Mask boxes may reach past the picture; clipping here keeps the row pointers below inside the
    // buffer.
    const cv::Rect r = area & result.extent;
    if (r.width <= 0 || r.height <= 0)
        return;
    const auto rows = [&](int y0, int y1) {
        for (int y = r.y + y0; y < r.y + y1; ++y) {
            std::uint8_t* row = result.row(y) + 4 * (r.x - result.extent.x);
            for (int x = r.x; x < r.x + r.width; ++x, row += 4)
                fn(x + 0.5, y + 0.5, row);
        }
    };
    // Under 16384 pixels, such as 128 by 127, the rows run on the calling thread. Above that fn
    // runs on several threads at once, so it may write only the pixel it is given.
    if (double(r.width) * r.height < 16 * 1024)
        rows(0, r.height);
    else
        image::detail::forBands(r.height, rows);
}

}  // namespace

EyeMotion EyeMotion::of(const Person& person, const Face& face, double openAmount, double smile)
{
    EyeMotion m;
    m.eyeOpenRest = person.eyeOpenRest;
    m.gazeSteady = person.gazeSteady;
    m.gazeRest = person.gazeRest;
    m.browLift = person.browLift(face);
    // The lambda keeps a reference to person, unlike the values copied above, so person must
    // outlive the returned motion.
    m.lidShut = [&person](bool left, double fallback) { return person.lidShut(left, fallback); };
    m.openAmount = openAmount;
    m.smile = smile;
    return m;
}

// Compares the mean eye opening with the resting one. Ratios from 0.45 to 0.75 go from shut to
// open, and the second step ignores the first fifth of closing. With rest 0.3 and both eyes at
// 0.18 the ratio is 0.6, opened is 0.5, and the blink is smoothstep(0.75), about 0.84. The floor
// of 0.05 keeps a tiny rest value from blowing up the ratio.
double photoBlink(double openA, double openB, double eyeOpenRest)
{
    const double rest = std::max(0.05, eyeOpenRest);
    const double opened = smoothstep(((openA + openB) / 2 / rest - 0.45) / 0.3);
    return smoothstep((1 - opened - 0.2) / 0.39999999999999997);
}

Img drawPhotoEyes(const Img& picture, const PhotoEyes& eyes, const Face& face, const EyeMotion& motion)
{
    Img result;
    image::copy(picture, result);
    drawPhotoEyesInPlace(result, eyes, face, motion);
    return result;
}

void drawPhotoEyesInPlace(Img& result, const PhotoEyes& eyes, const Face& face, const EyeMotion& motion)
{
    if (result.empty())
        return;
    const double s = std::sin(eyes.roll), c = std::cos(eyes.roll);
    const double halfW = eyes.eyeW / 2, hOpen = eyes.open * eyes.eyeW / 2;
    // Every read below is of the picture as it came in: the areas read are set aside first. A pixel
    // outside them is never sampled (the masks end inside them), so reading them is reading the original.
    // Thread-local buffers are named through references: the bands below run on other threads.
    thread_local Img originalStore;
    // A lambda does not capture a thread-local variable: naming originalStore in one would give
    // each worker thread its own, unfilled copy. The reference is bound to this thread's buffer.
    Img& picture = originalStore;
    cv::Rect reads;
    const auto readAround = [&](const cv::Rect& box, QPointF by) {
        // The margin covers the shift in any direction, plus two pixels for the bilinear
        // neighbours and rounding.
        const int m = int(std::ceil(std::abs(by.x()) + std::abs(by.y()))) + 2;
        const cv::Rect r(box.x - m, box.y - m, box.width + 2 * m, box.height + 2 * m);
        reads = reads.area() > 0 ? (reads | r) : r;
    };

    // Brows follow the wearer's, and rise as the mouth opens.
    double lift = std::max(motion.browLift, 0.12 * motion.openAmount);
    bool moveBrows = true;
    if (lift < -0.1)
        lift = -0.1;
    else if (lift >= 0.3)
        lift = 0.3;
    else if (std::fabs(lift) <= 0.01)
        moveBrows = false;
    struct BrowMove {
        QPointF d;
        Ellipse mask;
    };
    std::vector<BrowMove> brows;
    if (moveBrows)
        for (auto [eye, brow] : {std::pair{eyes.eyeA, eyes.browA}, std::pair{eyes.eyeB, eyes.browB}}) {
            // The lift is a share of the distance from eye to brow, along the face's own up
            // direction (-s, c): 0.2 with a distance of 40 moves the brow 8 pixels. The mask is
            // centred halfway along the move, so it covers both the old and the new place.
            const double h = std::hypot(brow.x() - eye.x(), brow.y() - eye.y());
            const QPointF d = lift * h * QPointF(-s, c);
            const Ellipse mask{brow + d / 2, 0.85 * eyes.eyeW, std::max(0.55 * h, 0.3 * eyes.eyeW), 0.45, eyes.roll};
            brows.push_back({d, mask});
            readAround(mask.bounds() & result.extent, d);
        }

    const double blink = photoBlink(face.openA, face.openB, motion.eyeOpenRest);
    QPointF g((motion.gazeSteady.x() - motion.gazeRest.x()) * 1.8,
              (motion.gazeSteady.y() - motion.gazeRest.y()) * 1.8);
    // The gaze shift is limited in the face's axes, to 12% of the eye width sideways and 5% up or
    // down, and only then turned by the roll. With an eye width of 100, a sideways gaze change of
    // 0.05 becomes 0.09, so 9 pixels.
    g = QPointF(std::clamp(g.x(), -0.12, 0.12) * eyes.eyeW, std::clamp(g.y(), -0.05, 0.05) * eyes.eyeW);
    const QPointF turned(c * g.x() - s * g.y(), s * g.x() + c * g.y());
    const double smileLid = 0.3 * motion.smile;
    const bool gazeMoves = std::fabs(g.x()) + std::fabs(g.y()) > 0.3;
    // This ellipse must match eyeMask below; if that one grew alone, the shifted eye would read
    // pixels that were not set aside.
    if (gazeMoves)
        for (const QPointF& eye : {eyes.eyeA, eyes.eyeB})
            readAround(Ellipse{eye, 0.92 * halfW, 0.95 * hOpen, 0.7, eyes.roll}.bounds() & result.extent, turned);
    reads &= result.extent;
    if (reads.area() > 0)
        image::copy(image::crop(result, reads), picture);

    // The lid skin: the picture blurred and moved down over the eye, made only around the eyes and
    // before anything is drawn, so from the picture as it came in.
    double lids[2];
    for (int which = 0; which < 2; ++which) {
        const QPointF eye = which == 0 ? eyes.eyeA : eyes.eyeB;
        const QPointF other = which == 0 ? eyes.eyeB : eyes.eyeA;
        // The eye with the smaller x is asked for as the left one. A full smile of 1 closes the
        // lid by 0.3 at least, which stays under the 0.35 where the lash line starts.
        lids[which] = std::max(motion.lidShut ? motion.lidShut(eye.x() < other.x(), blink) : blink, smileLid);
    }
    thread_local Img lidSkinStore, part;
    Img& lidSkin = lidSkinStore;
    // Lid pixels are read 2.6 half-openings above where they land, so skin from above the eye
    // covers it.
    const QPointF down = 2.6 * hOpen * QPointF(s, -c);
    // The same 0.02 limit guards the lid drawing below. The two must agree, or a lid would be
    // drawn from skin left in the buffer by an earlier call.
    if (lids[0] > 0.02 || lids[1] > 0.02) {
        // Room for the cover ellipse, the shift of the skin and three sigmas of the blur, so the
        // blur's cut edge stays away from the pixels that are read.
        const double reach = 1.5 * eyes.eyeW + 4 * hOpen + 3 * 0.03 * eyes.eyeW + 4;
        const double x0 = std::min(eyes.eyeA.x(), eyes.eyeB.x()) - reach,
                     x1 = std::max(eyes.eyeA.x(), eyes.eyeB.x()) + reach;
        const double y0 = std::min(eyes.eyeA.y(), eyes.eyeB.y()) - reach,
                     y1 = std::max(eyes.eyeA.y(), eyes.eyeB.y()) + reach;
        const cv::Rect area = image::integralExtent(cv::Rect2d(x0, y0, x1 - x0, y1 - y0)) & result.extent;
        image::copy(image::crop(result, area), part);
        if (eyes.eyeW * 0.03 > 0.05)
            image::gaussianBlur(part, lidSkin, 0.03 * eyes.eyeW);
        else
            image::copy(part, lidSkin);
    }

    for (const BrowMove& b : brows)
        forPixels(result, b.mask.bounds(), [&](double x, double y, std::uint8_t* px) {
            const double m = b.mask.alpha(x, y);
            if (m > 0)
                over(px, scaled(readPx(picture, x - b.d.x(), y - b.d.y(), image::Edge::Clear), float(m)));
        });

    for (int which = 0; which < 2; ++which) {
        const QPointF eye = which == 0 ? eyes.eyeA : eyes.eyeB;
        const double lid = lids[which];
        const Ellipse eyeMask{eye, 0.92 * halfW, 0.95 * hOpen, 0.7, eyes.roll};
        // The order matters: the shifted eye goes down first, the lid skin covers it, and the
        // lashes lie on the lid's edge.
        if (gazeMoves)
            forPixels(result, eyeMask.bounds(), [&](double x, double y, std::uint8_t* px) {
                const double m = eyeMask.alpha(x, y);
                if (m > 0)
                    over(px, scaled(readPx(picture, x - turned.x(), y - turned.y(), image::Edge::Clear), float(m)));
            });
        if (lid > 0.02) {
            // The lid's edge travels from 1.3 half-openings above the eye's centre at lid 0,
            // through the centre at 0.5, to 1.3 below it at 1.
            const double by = 1.3 * hOpen - 2.6 * hOpen * lid;
            const QPointF L = eye + by * QPointF(-s, c);
            // The skin fades in along the line from p0, just below the edge, to p1, just above it:
            // clear under p0 and full past p1. On the edge itself t is smoothstep(0.25 / 0.4),
            // about 0.68.
            const QPointF p0 = L + 0.25 * hOpen * QPointF(s, -c), p1 = L + 0.15 * hOpen * QPointF(-s, c);
            const QPointF axis = p1 - p0;
            const double len2 = QPointF::dotProduct(axis, axis);
            const Ellipse cover{eye, 0.6 * eyes.eyeW, 1.9 * hOpen, 0.7, eyes.roll};
            forPixels(result, cover.bounds(), [&](double x, double y, std::uint8_t* px) {
                const double m = cover.alpha(x, y);
                // The axis has no length when the eye's opening is 0, and the projection below
                // would divide by zero.
                if (m <= 0 || len2 <= 0)
                    return;
                const double t = smoothstep(QPointF::dotProduct(QPointF(x, y) - p0, axis) / len2);
                if (t <= 0)
                    return;
                over(px, scaled(readPx(lidSkin, x - down.x(), y - down.y(), image::Edge::Clear), float(m * t)));
            });
            if (lid > 0.35) {
                // The lash line darkens as the lid closes: 0.6 at lid 0.75, and no more than 0.85
                // from about 0.92 on.
                const double alpha = std::min((lid - 0.35) * 1.5, 0.85);
                const Ellipse lash{L, 0.95 * halfW, std::max(0.14 * hOpen, 1.2), 0.4, eyes.roll};
                forPixels(result, lash.bounds(), [&](double x, double y, std::uint8_t* px) {
                    const double m = lash.alpha(x, y);
                    if (m > 0)
                        over(px, colour(0.18, 0.13, 0.12, alpha * m));
                });
            }
        }
    }
}

// ------------------------------------------------------------------ the mouth

double softDiscAlpha(double centreY, double radius, double soft, double x, double y)
{
    // A softness larger than the radius fades from the very centre. The last division is reached
    // only when r0 < d < radius, so its divisor is positive.
    const double r0 = std::max(radius - soft, 0.0);
    const double d = std::hypot(x, y - centreY);
    if (d <= r0)
        return 1;
    if (d >= radius)
        return 0;
    return 1 - (d - r0) / (radius - r0);
}

// The hole is the overlap of two discs through the corners (-A, 0) and (A, 0): one reaches down to
// -C, the other up to B. For A 50 and C 10, e is (2500 - 100) / 20 = 120 and the radius 130, and
// indeed 50² + 120² = 130². Multiplying the two alphas softens both lips' edges. B and C must be
// positive because both are divisors.
double mouthHoleAlpha(double A, double B, double C, double D, double x, double y)
{
    if (x < -A || x > A || y < -C || y > B || !(B > 0) || !(C > 0))
        return 0;
    const double e = (A * A - C * C) / (2 * C);
    const double f = (A * A - B * B) / (2 * B);
    return softDiscAlpha(e, C + e, D, x, y) * softDiscAlpha(-f, B + f, D, x, y);
}

namespace {

// A radial gradient from c0 at the centre to c1 at radius q, squeezed by (sx, sy) and moved to `at`.
Px radial(const Px& c0, const Px& c1, double r0, double q, double sx, double sy, QPointF at, double x, double y)
{
    const double gx = (x - at.x()) / sx, gy = (y - at.y()) / sy;
    const double d = std::hypot(gx, gy);
    // The colour stays c0 out to r0 and reaches c1 at q; when q is not beyond r0 the change is a
    // hard step.
    const double t = q > r0 ? std::clamp((d - r0) / (q - r0), 0.0, 1.0) : (d < r0 ? 0.0 : 1.0);
    return mix(c0, c1, t);
}

bool inside(const cv::Rect2d& r, double x, double y)
{
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

}  // namespace

Img drawPhotoMouth(const Img& picture, const Face& face, double cx, double line, double a)
{
    Img result;
    drawPhotoMouthInto(picture, result, face, cx, line, a);
    return result;
}

void drawPhotoMouthInto(const Img& picture, Img& result, const Face& face, double cx, double line, double a)
{
    // The warp reads picture while writing result, so sharing one image would read pixels already
    // moved.
    CV_Assert(&picture != &result);
    if (picture.empty() || !std::isfinite(a) || !(a > 0) || !std::isfinite(cx) || !std::isfinite(line)) {
        image::copy(picture, result);
        return;
    }
    // The floor of 0.75 pixels keeps the arc formulas below from dividing by zero when the mouth
    // is shut.
    const double open = std::max(std::max(0.0, face.mouthOpen) * 0.6 * a, 0.75);
    // The effect fades in as the opening goes from 0.02 to 0.08 of a. With a at 100 and mouthOpen
    // at 0.05, open is 3 and w is smoothstep(1 / 6), about 0.07. At 0.01 or less the picture is
    // passed on unchanged, with its extent not grown.
    const double w = smoothstep((open - 0.02 * a) / (0.08 * a - 0.02 * a));
    if (w <= 0.01) {
        image::copy(picture, result);
        return;
    }

    // The jaw warp: the lower lip drops to an arc through the corners and the chin follows.
    const double ycL = ((0.49 * a) * (0.49 * a) - open * open) / (2 * open), rL = open + ycL, rw = 0.49 * a;
    const double jawHalf = 1.1 * a, band = std::max(0.22 * a, 1.2 * open), fade = w;
    // The jaw drops by at most open * w, so the image grows downward by that much plus two rows to
    // keep the chin from being cut off.
    const int grow = int(std::ceil(open * w + 2));
    const cv::Rect ext = picture.extent | (picture.extent + cv::Point(0, -grow));
    result.create(ext);
    // Outside the warp the output is the picture clamped to its extent.
    for (int y = ext.y; y < ext.y + ext.height; ++y) {
        const int sy = std::clamp(y, picture.extent.y, picture.extent.y + picture.extent.height - 1);
        // The extent grew only in height, so a picture row has exactly the width of a result row.
        std::memcpy(result.row(y), picture.row(sy), std::size_t(picture.width()) * 4);
    }
    const cv::Rect warpArea = image::integralExtent(cv::Rect2d(cx - jawHalf, ext.y, 2 * jawHalf, line - ext.y + 1)) &
                              ext;
    // What only depends on the column, worked out once per column: the lower lip's arc, and how far
    // the lip and the jaw drop there.
    struct Column {
        double arcY, lip, jaw;
    };
    thread_local std::vector<Column> columnStore;
    std::vector<Column>& columns = columnStore;  // the bands below run on other threads
    columns.resize(std::size_t(std::max(0, warpArea.width)));
    for (int i = 0; i < warpArea.width; ++i) {
        const double dx = std::fabs(warpArea.x + i + 0.5 - cx);
        const double arcY = dx < rw ? line + ycL - std::sqrt(std::max(rL * rL - dx * dx, 0.0)) : line;
        // The lip's drop is full at the middle and 0 from the corners outward; the jaw's drop
        // fades more widely, reaching 0 at jawHalf.
        columns[std::size_t(i)] = {arcY, line - arcY, open * (1 - smoothstep(dx / jawHalf))};
    }
    // Each pixel takes the picture from d above it. The pixel centres' columns fall on the picture's,
    // so the bilinear sample (edges clamped) is the mix of two rows of one column.
    const int rows = picture.px.rows;
    const float top = float(picture.extent.y + picture.extent.height);
    forPixels(result, warpArea, [&](double x, double y, std::uint8_t* px) {
        const int X = int(std::floor(x));
        const Column& c = columns[std::size_t(X - warpArea.x)];
        // Just below the arc a pixel moves with the lip, and from band further down with the jaw.
        // Above the arc nothing moves, as the mouth content is painted there.
        const double t = smoothstep((c.arcY - y) / band);
        double d = y < c.arcY ? (c.lip + (c.jaw - c.lip) * t) * fade : 0;
        // No pixel may read from above the line, or the upper lip would be dragged down too.
        d = y < line ? std::min(d, line - y) : 0;
        if (d == 0)
            return;
        // Turns a height with y up into a row counted from the top: the topmost pixel centre, top
        // - 0.5, gives row 0.
        const float r = top - float(y + d) - 0.5f;
        const float r0f = std::floor(r), fy = r - r0f;
        const int r0 = std::clamp(int(r0f), 0, rows - 1), r1 = std::clamp(int(r0f) + 1, 0, rows - 1);
        const int col = X - picture.extent.x;
        const std::uint8_t* a = picture.px.ptr<std::uint8_t>(r0) + 4 * col;
        const std::uint8_t* b = picture.px.ptr<std::uint8_t>(r1) + 4 * col;
        for (int k = 0; k < 4; ++k) {
            const float v = (1 - fy) * a[k] + fy * b[k];
            px[k] = std::uint8_t(v / 255.f * 255 + 0.5f);
        }
    });

    // The mouth content inside the hole's rectangle.
    const double lipPad = std::max(0.12 * open, 1.5), soft = std::max(0.12 * open, 1.2);
    const cv::Rect2d R(cx - 0.49 * a, line - open, 0.98 * a, open + lipPad);
    // The q radii cancel out: radial is squeezed by half-axis / q, so the gradient ends on an
    // ellipse with those half-axes, here 0.392 * a by 0.8 * open.
    const double qIn = std::max({1.0, 0.8 * 0.49 * a, 0.8 * open});
    // The tongue shows only in a wider mouth: with a at 100 it starts at an opening of 8, is at
    // half strength at 15 and full at 22.
    const double k = smoothstep((open - 0.08 * a) / (0.22 * a - 0.08 * a));
    const double qTo = std::max({1.0, 0.392 * a, 0.5 * open});
    const double qSh = std::max({1.0, 0.49 * a, 1.2 * open});
    const double th = std::min(0.14 * a, 0.36 * open), tw = 0.392 * a;
    const bool teeth = th > 1;
    // The teeth's lower edge is an arc built as in mouthHoleAlpha, hanging from line + lipPad.
    // With a 100 and open 20, th is 7.2, so the teeth end 4.8 below the line. Teeth of one pixel
    // or less are left out.
    const double te = teeth ? (tw * tw - th * th) / (2 * th) : 0;
    const cv::Rect2d T(cx - tw, line - 2 * th, 2 * tw, 2 * th + 2 * lipPad);
    const double qTe = std::max({1.0, 1.05 * tw, 2.2 * th});
    const double v = 0.105 * a;
    // Gap offsets from the middle; the steps shrink from v to 0.9v and 0.8v, so teeth look
    // narrower toward the corners.
    const double gaps[7] = {0, v, -v, 1.9 * v, -1.9 * v, 2.7 * v, -2.7 * v};
    const double shadeTop = line + lipPad, shadeBottom = line - 0.5 * std::max(1.0, th);

    forPixels(result, image::integralExtent(R), [&](double x, double y, std::uint8_t* px) {
        // w is part of the hole's alpha, so everything painted inside fades in together with the
        // jaw warp.
        const double hole = mouthHoleAlpha(0.49 * a, lipPad, open, soft, x - cx, y - line) * w;
        if (hole <= 0 || !inside(R, x, y))
            return;
        Px m = radial(colour(0.3, 0.07, 0.08), colour(0.09, 0.02, 0.03), 0, qIn, 0.392 * a / qIn, 0.8 * open / qIn,
                      {cx, line - 0.45 * open}, x, y);
        if (k > 0.01) {
            const QPointF at(cx, line - 0.95 * open);
            const double sx = 0.392 * a / qTo, sy = 0.5 * open / qTo;
            Px tongue = radial(colour(0.62, 0.26, 0.27), colour(0.42, 0.12, 0.13), 0, qTo, sx, sy, at, x, y);
            // Only the alpha of this white gradient is used: it softens the outer 12% of the
            // tongue's rim.
            const double cut = radial(colour(1, 1, 1), colour(1, 1, 1, 0), 0.88 * qTo, qTo, sx, sy, at, x, y)[3];
            m = overPx(scaled(tongue, float(cut * k)), m);
        }
        m = overPx(radial(colour(0.05, 0.01, 0.01, 0), colour(0.05, 0.01, 0.01, 0.8), 0.6 * qSh, qSh, 0.49 * a / qSh,
                          1.2 * open / qSh, {cx, line - 0.4 * open}, x, y),
                   m);
        if (teeth && inside(T, x, y)) {
            Px tooth = radial(colour(0.9, 0.87, 0.8), colour(0.45, 0.38, 0.34), 0, qTe, 1.05 * tw / qTe,
                              2.2 * th / qTe, {cx, line + lipPad}, x, y);
            for (double off : gaps) {
                // Coverage of this pixel by the 1.2-pixel-wide gap line.
                const double g0 = cx + off - 0.6, g1 = g0 + 1.2;
                // A pixel centred on the line is fully covered, one a whole pixel away only by
                // 0.1, so gaps stay smooth at fractional positions.
                const double cover = std::max(0.0, std::min(x + 0.5, g1) - std::max(x - 0.5, g0));
                if (cover > 0)
                    tooth = overPx(colour(0.35, 0.25, 0.22, (1 - 0.5 * std::fabs(off) / tw) * 0.45 * cover), tooth);
            }
            // The gaps are already in the tooth colour, so cutting it with the outline trims them
            // along with the teeth.
            const double outline = softDiscAlpha(te, te + th, std::max(0.15 * th, 1.0), x - cx, y - (line + lipPad));
            m = overPx(scaled(tooth, float(outline)), m);
        }
        // The shadow under the upper lip is 0.3 at shadeTop and gone at shadeBottom. It goes on
        // last so that it darkens the teeth as well.
        const double st = smoothstep((shadeTop - y) / (shadeTop - shadeBottom));
        m = overPx(colour(0, 0, 0, 0.3 * (1 - st)), m);
        over(px, scaled(m, float(hole)));
    });
}

}  // namespace facetta
