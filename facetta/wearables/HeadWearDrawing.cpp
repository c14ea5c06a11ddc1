/*
 * Works out where hats, glasses, beards and wigs go on a head and draws them, along with a bald
 * cap. Placement happens in a face frame centred on the face and turned with its roll:
 * headGeometry supplies the measures, the seat and place functions turn them into an ItemPlace,
 * itemTransform makes that a matrix and placeItem draws it. A beard can be bent in its own pixels,
 * then wrapped in the face frame, then have a mouth hole cut in picture coordinates. The cap's
 * colour is sampled, chosen and smoothed before drawBaldCap blends it in. Coordinates have y up,
 * while rows in memory run from the top.
 */
#include "facetta/wearables/HeadWearDrawing.h"

#include "facetta/image/Bands.h"
#include "facetta/image/Composite.h"
#include "facetta/image/Filters.h"
#include "facetta/image/Gradients.h"
#include "facetta/wearables/Assets.h"

#include <opencv2/imgproc.hpp>

#include <QRectF>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace facetta {

using image::Affine;
using image::Img;

namespace {

bool finite(std::initializer_list<double> values)
{
    for (double v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

double smoothstep01(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

double luma(const Rgb& c)
{
    // The floor of 0.01 lets chooseCapColour divide by the result even for black.
    return std::max(0.01, 0.3 * c[0] + 0.6 * c[1] + 0.1 * c[2]);
}

}  // namespace

QPointF FaceFrame::toFace(QPointF p) const
{
    // Moves the centre to the origin, then turns by minus the roll. toPicture does the reverse in
    // the opposite order, so the two undo each other.
    const double x = p.x() - cx, y = p.y() - cy;
    const double c = std::cos(roll), s = std::sin(roll);
    return {x * c + y * s, y * c - x * s};
}

QPointF FaceFrame::toPicture(QPointF f) const
{
    const double c = std::cos(roll), s = std::sin(roll);
    return {cx + f.x() * c - f.y() * s, cy + f.x() * s + f.y() * c};
}

Affine FaceFrame::affine() const
{
    // This is toPicture as a matrix. affineThen applies its first argument first, so the turn
    // happens about the face centre and the shift comes last.
    return image::affineThen(image::affineRotate(roll), image::affineTranslate(cx, cy));
}

std::optional<HeadGeometry> headGeometry(const FaceFrame& frame, QPointF eyeA, QPointF eyeB, double turn,
                                         const std::optional<WornPose>& pose)
{
    if (!finite({frame.cx, frame.cy, frame.roll, eyeA.x(), eyeA.y(), eyeB.x(), eyeB.y(), turn}))
        return std::nullopt;
    HeadGeometry g;
    g.eyeA = frame.toFace(eyeA);
    g.eyeB = frame.toFace(eyeB);
    g.mid = (g.eyeA + g.eyeB) / 2;
    g.d = std::hypot(g.eyeB.x() - g.eyeA.x(), g.eyeB.y() - g.eyeA.y());
    // Written as a negated comparison so that a NaN distance is refused too. Later code divides by
    // lengths derived from d.
    if (!(g.d > 1))
        return std::nullopt;
    g.eyeAngle = std::atan2(g.eyeB.y() - g.eyeA.y(), g.eyeB.x() - g.eyeA.x());
    if (pose && finite({pose->sinYaw, pose->kL, pose->kR, pose->skull.x(), pose->skull.y()})) {
        // s is the sine of the head's turn and c its cosine. The limit keeps c above 0.52, so E,
        // the eye distance with the foreshortening undone, stays bounded: s = 0.6 and d = 80 give
        // c = 0.8 and E = 100.
        g.s = std::clamp(pose->sinYaw, -0.85, 0.85);
        g.c = std::sqrt(1 - g.s * g.s);
        g.E = g.d / g.c;
        g.skull = pose->skull;
        g.kL = pose->kL;
        g.kR = pose->kR;
    } else {
        // Without a usable pose the turn value stands in for the sine, and the skull point is
        // estimated from the eyes. With s = 0.6 and E = 100 it lies 75 to the left of the eye
        // midpoint and 145 above it. kL and kR keep their defaults.
        g.s = std::clamp(turn / 0.73, -0.75, 0.75);
        g.c = std::sqrt(1 - g.s * g.s);
        g.E = g.d / g.c;
        g.skull = QPointF(g.mid.x() - 1.25 * g.s * g.E, g.mid.y() + 1.45 * g.E);
    }
    return g;
}

double skullWidth(double Es, double s)
{
    const double c2 = 1 - s * s;
    // The constants are 1.5 and 1.22 squared, so the width runs smoothly from 1.22 Es when facing
    // forward (s = 0) to 1.5 Es in full profile (s = 1 or -1).
    return Es * std::sqrt(2.25 * s * s + 1.4884 * c2);
}

std::optional<WigPlacement> seatWig(Wig style, double pw, double ph, const std::optional<WigShape>& shape,
                                    const TurvelSeat& turvel, const HeadGeometry& g, double Ws, double Es,
                                    const WigSwitches& switches)
{
    // A style without an old fit gets no placement at all, even when the measured shape would be
    // used.
    const auto old = wigOldFit(style);
    if (!old || !(pw > 0) || !(ph > 0))
        return std::nullopt;
    const double U0 = 1.8 * Ws;
    WigPlacement w;
    double top = 0;
    // The new fit divides by the opening's width, so a shape with no measured opening has to take
    // the old path.
    const bool useOld = switches.oldFit || !shape || !shape->open || !(*shape->open > 0);
    if (useOld) {
        if (!(turvel.seatWidth > 0))
            return std::nullopt;
        // These are pixels of the turvel picture, except e, which is a fraction of its height. U0
        // / sw converts them to face units.
        const double bw = turvel.w, bh = turvel.h, e = turvel.eyeFromTop, st = turvel.seatTop, sw = turvel.seatWidth;
        w.W = old->width * bw / sw * U0;
        // The first value keeps the distance from the eyes to the wig's top as it is on the turvel
        // picture; the second sets the top relative to the skull point. The higher one wins.
        top = std::max(g.mid.y() + U0 * (st - old->lift * bh - (1 - e) * bh) / sw,
                       g.skull.y() - U0 * old->lift * bh / sw);
        w.x0 = g.skull.x();
    } else {
        const double f = shape->fringe, o = *shape->open, ox = shape->openX;
        // Sizes the wig by its face opening, so that the opening spans 0.92 of Ws times the
        // faceWidth switch. With Ws = 200, a switch of 1 and o = 0.5, W is 368.
        w.W = Ws * switches.faceWidth * 0.92 / o;
        const double factor = wigFringeFactor(style).value_or(1.0);
        // The fringe lies f * W below the wig's top, so adding that to the wanted fringe height
        // above the eyes gives the top. The skull term keeps the wig from sitting too low.
        top = std::max(g.mid.y() + Es * switches.fringeFace * factor + f * w.W, g.skull.y() + switches.top * U0);
        // Shifts the picture so that the centre of its opening, not of the picture, falls on the
        // skull's x: ox = 0.45 and W = 368 move it 18.4 to the right.
        w.x0 = g.skull.x() + (0.5 - ox) * w.W;
    }
    w.H = ph * w.W / pw;
    // Up to here `top` is the upper edge; a placement stores the centre.
    w.y0 = top - w.H / 2;
    if (!finite({w.W, w.H, w.x0, w.y0}))
        return std::nullopt;
    return w;
}

HatLine hatLine(const std::optional<WigPlacement>& wig, const AccessoryFit& wigFit, double U0, QPointF skull)
{
    if (!wig)
        return {U0, skull.y()};
    const AccessoryFit fit = saneFit(wigFit);
    HatLine l;
    // A wide wig widens the hat, but a narrow one never makes it smaller than on a bare head.
    l.U = std::max(U0, 0.8 * wig->W * fit.scale);
    // The wig is scaled about its centre, so its top is y0 plus half the scaled height. The hat
    // line sinks 0.05 U into it but never goes below the skull point: y0 = 100, H = 200 and U =
    // 200 at scale 1 give 190.
    l.h = std::max(skull.y(), wig->y0 + fit.dy * U0 + wig->H * fit.scale / 2 - 0.05 * l.U);
    return l;
}

ItemPlace placeHat(const AccessorySeat& seat, double pw, double ph, const HatLine& line, QPointF skull,
                   const AccessoryFit& fit)
{
    ItemPlace p;
    p.width = seat.width * line.U;
    p.height = ph * p.width / std::max(1.0, pw);
    p.x = skull.x() + fit.dx * line.U;
    // Before the fit's own shift, the hat's lower edge lies seat.y units below the line; adding
    // half the height turns that edge into a centre.
    p.y = line.h - seat.y * line.U + p.height / 2 + fit.dy * line.U;
    p.angle = fit.tilt;
    p.unit = line.U;
    return p;
}

ItemPlace placeGlasses(const AccessorySeat& seat, double pw, double ph, const HeadGeometry& g,
                       const AccessoryFit& fit)
{
    ItemPlace p;
    p.width = seat.width * g.d;
    p.height = ph * p.width / std::max(1.0, pw);
    p.x = g.mid.x() + fit.dx * g.d;
    // seat.y is the fraction from the picture's top that lands on the eye line: 0.4 with a height
    // of 50 puts the centre 5 below the eyes.
    p.y = g.mid.y() - (0.5 - seat.y) * p.height + fit.dy * g.d;
    // Glasses follow the line of the eyes inside the face frame, while hats, beards and wigs take
    // only the fit's tilt.
    p.angle = g.eyeAngle + fit.tilt;
    p.unit = g.d;
    return p;
}

ItemPlace placeBeard(const AccessorySeat& seat, double pw, double ph, double B, QPointF anchor,
                     const AccessoryFit& fit)
{
    ItemPlace p;
    p.width = seat.width * B;
    p.height = ph * p.width / std::max(1.0, pw);
    p.x = anchor.x() + fit.dx * B;
    // The point at fraction seat.y from the top lands on the anchor: 0.3 with a height of 100 puts
    // the centre 20 below it.
    p.y = anchor.y() + (seat.y - 0.5) * p.height + fit.dy * B;
    p.angle = fit.tilt;
    p.unit = B;
    return p;
}

ItemPlace placeWig(const WigPlacement& wig, double U0, const AccessoryFit& fit)
{
    ItemPlace p;
    // The width leaves out fit.scale, as in the other place functions. Scaling is handed
    // separately to itemTransform and itemBox, so it acts about the item's centre.
    p.width = wig.W;
    p.height = wig.H;
    p.x = wig.x0 + fit.dx * U0;
    p.y = wig.y0 + fit.dy * U0;
    p.angle = fit.tilt;
    p.unit = U0;
    return p;
}

Affine itemTransform(double pw, double ph, const ItemPlace& place, double scale)
{
    const double k = place.width * scale / std::max(1.0, pw);
    // The picture's centre goes to the origin first, so that scaling and turning happen about it;
    // only then is it moved to its place. One factor k for both axes keeps the proportions.
    Affine t = image::affineTranslate(-pw / 2, -ph / 2);
    t = image::affineThen(t, image::affineScale(k, k));
    t = image::affineThen(t, image::affineRotate(place.angle));
    return image::affineThen(t, image::affineTranslate(place.x, place.y));
}

QRectF itemBox(const FaceFrame& frame, const ItemPlace& place, double scale)
{
    // Only the centre goes through the frame. The box itself stays upright at the drawn size and
    // takes in neither the item's angle nor the frame's roll.
    const QPointF c = frame.toPicture(QPointF(place.x, place.y));
    const double w = place.width * scale, h = place.height * scale;
    return {c.x() - w / 2, c.y() - h / 2, w, h};
}

void placeItem(const Img& item, const Affine& toFace, const FaceFrame& frame, const cv::Rect& clip, Img& out)
{
    const Affine t = image::affineThen(toFace, frame.affine());
    // The square root of the determinant's size is the overall scale, whatever the rotation. A
    // flat or non-finite matrix ends in an empty image at the clip's corner.
    const double k = std::sqrt(std::abs(t(0, 0) * t(1, 1) - t(0, 1) * t(1, 0)));
    if (item.empty() || !(k > 0) || !std::isfinite(k)) {
        out = Img::clear(cv::Rect(clip.x, clip.y, 0, 0));
        return;
    }
    if (k < 0.5) {
        // Area-sample down to about the drawn size first: bilinear sampling alone skips pixels.
        thread_local Img shrunk;
        const int w = std::max(1, int(std::lround(item.width() * k)));
        const int h = std::max(1, int(std::lround(item.height() * k)));
        shrunk.create(cv::Rect(0, 0, w, h));
        cv::resize(item.px, shrunk.px, cv::Size(w, h), 0, 0, cv::INTER_AREA);
        // The shrunken copy starts at (0, 0), so `back` first stretches it to the item's size and
        // position, and t then applies unchanged. An item 1000 wide at k = 0.2 shrinks to 200, and
        // `back` scales it by 5.
        const Affine back = image::affineThen(image::affineScale(double(item.width()) / w, double(item.height()) / h),
                                              image::affineTranslate(item.extent.x, item.extent.y));
        image::affineTransform(shrunk, out, image::affineThen(back, t), &clip);
        return;
    }
    image::affineTransform(item, out, t, &clip);
}

// Returns the picture or a cached halving of it, with levelScale telling its size relative to the
// picture. Halvings start at (0, 0) whatever the picture's extent. The cache belongs to the
// calling thread and goes by address and size, so pixels must not be changed in place. A returned
// halving stays valid only until its cache entry is dropped, so use it before asking for other
// pictures.
const Img& itemLevel(const Img& picture, double scale, double& levelScale)
{
    levelScale = 1;
    if (picture.empty() || !(scale > 0) || scale >= 0.5)
        return picture;
    struct Levels {
        cv::Mat keep;  // holds the picture's memory, so its address names it for as long as it is here
        std::vector<Img> halvings;
    };
    thread_local std::map<const void*, Levels> cache;
    auto it = cache.find(picture.px.data);
    if (it == cache.end() || it->second.keep.size() != picture.px.size()) {
        if (cache.size() >= 64)
            cache.clear();
        it = cache.insert_or_assign(picture.px.data, Levels{picture.px, {}}).first;
        // Room reserved up front keeps halvings already handed out from moving when smaller ones
        // are added.
        it->second.halvings.reserve(16);
    }
    std::vector<Img>& halvings = it->second.halvings;
    const Img* level = &picture;
    double s = 1;
    // Stops at the last level still at least as large as asked for: a picture 1000 wide at scale
    // 0.2 goes to 500, then 250, and returns levelScale 0.25. The rest of the reduction is then
    // milder than a half.
    for (std::size_t i = 0; scale <= s / 2 && level->width() > 1 && level->height() > 1; ++i) {
        if (halvings.size() <= i) {
            Img next;
            next.create(
                cv::Rect(0, 0, std::max(1, (level->width() + 1) / 2), std::max(1, (level->height() + 1) / 2)));
            cv::resize(level->px, next.px, next.px.size(), 0, 0, cv::INTER_AREA);
            halvings.push_back(std::move(next));
        }
        level = &halvings[i];
        s = double(level->width()) / picture.width();
    }
    levelScale = s;
    return *level;
}

std::optional<BeardBend> beardBend(const AccessorySeat& seat, double drawnWidth, double scale, double pw, double ph,
                                   double mouthDrop, bool withMouthHole)
{
    if (!(seat.split > 0) || !(mouthDrop > 0.5) || !finite({mouthDrop, drawnWidth, scale}) || !(pw > 0) || !(ph > 0))
        return std::nullopt;
    BeardBend b;
    // Converts the drop from drawn pixels to the beard picture's own: 10 at a drawn width of 200,
    // scale 1 and pw = 400 gives 20. The cap of 2 * ph bounds the size of the bent image.
    b.drop = std::min(mouthDrop / std::max(0.001, drawnWidth * scale / pw), 2 * ph);
    // With a mouth hole the band is at least 1.7 drops long. The smooth step is at most 1.5 / band
    // steep, so the shift changes by less than one row per row and the beard does not fold over
    // itself.
    b.band = std::max({(seat.split - seat.y) * ph * 1.6, 0.12 * ph, withMouthHole ? 1.7 * b.drop : 0.0});
    b.line = (1 - seat.y) * ph;
    return b;
}

void bendBeard(const Img& beard, const BeardBend& bend, Img& out)
{
    const int drop = int(std::ceil(bend.drop));
    const cv::Rect e = beard.extent;
    // With y up, the extra rows for the lowered part go below the picture, so e.y drops while the
    // top edge stays.
    const cv::Rect outExt(e.x, e.y - drop, e.width, e.height + drop);
    const double cx = e.x + e.width / 2.0, hw = std::max(0.5, e.width / 2.0);
    const double line = e.y + bend.line, band = std::max(1e-6, bend.band), d = bend.drop;
    // The function gives the source point for each output point, so sampling higher up moves the
    // beard down. The shift is full at the centre column and fades to zero at the sides; it is
    // zero on and above the line and complete one band below it.
    image::warp(beard, out, outExt, [=](cv::Point2f p) {
        const double k = std::clamp(std::abs(p.x - cx) / hw, 0.0, 1.0);
        const double a = d * (1 - k * k * (3 - 2 * k));
        const double t = smoothstep01((line - p.y) / band);
        return cv::Point2f(p.x, float(p.y + a * t));
    });
}

void wrapAroundFace(const Img& beard, const FaceFrame& frame, double cx, double kL, double kR, const cv::Rect& clip,
                    Img& out)
{
    if (beard.empty()) {
        out = beard;
        return;
    }
    // Both factors end up positive and bounded, since the warp divides by them; a non-finite one
    // means no change of width on that side.
    kL = std::isfinite(kL) ? std::clamp(kL, 0.05, 4.0) : 1.0;
    kR = std::isfinite(kR) ? std::clamp(kR, 0.05, 4.0) : 1.0;
    const double left = beard.extent.x, right = beard.extent.x + beard.extent.width;
    const double newLeft = cx + (left - cx) * (left < cx ? kL : kR);
    const double newRight = cx + (right - cx) * (right < cx ? kL : kR);
    const int x0 = int(std::floor(std::min(newLeft, newRight))), x1 = int(std::ceil(std::max(newLeft, newRight)));
    const cv::Rect rect(x0, beard.extent.y, std::max(0, x1 - x0), beard.extent.height);

    thread_local Img wrapped, shade;
    image::warp(beard, wrapped, rect, [=](cv::Point2f p) {
        const double d = p.x - cx;
        // The inverse of the edge calculation above: an output point goes back to its source by
        // dividing its distance from cx by that side's factor.
        return cv::Point2f(float(cx + d / (d < 0 ? kL : kR)), p.y);
    });
    const auto shadeSide = [&](double k, double edge) {
        if (!(k < 0.75))
            return;
        // The shade grows as a side narrows: k = 0.525 gives v = 0.5 and anything up to 0.3 gives
        // 1. A larger v also starts the gradient nearer to cx.
        const float v = float(std::min(1.0, (0.75 - k) / 0.45));
        const image::Rgba dark{1 - v, 1 - v, 1 - v, 1 - v};
        image::linearGradient(shade, rect, {cx + (1 - 0.7 * v) * (edge - cx), 0}, {edge, 0}, {1, 1, 1, 1}, dark);
        image::multiplyCompositing(wrapped, shade, wrapped);
    };
    shadeSide(kL, newLeft);
    shadeSide(kR, newRight);
    // The beard is in face coordinates up to this point; this turns and shifts it into the
    // picture, which is where cutMouthHole expects it.
    image::affineTransform(wrapped, out, frame.affine(), &clip);
}

void cutMouthHole(Img& beard, const std::optional<MouthEllipse>& mouth, const FaceFrame& frame)
{
    if (!mouth || beard.empty() || !(mouth->hw > 0) || !(mouth->hh > 0) ||
        !finite({mouth->centre.x(), mouth->centre.y(), mouth->hw, mouth->hh}))
        return;
    const QPointF c = frame.toPicture(mouth->centre);
    // A circle of the longer half-axis contains the ellipse at any roll, so its square is enough
    // to visit.
    const double r = std::max(mouth->hw, mouth->hh);
    const cv::Rect box = image::integralExtent(cv::Rect2d(c.x() - r, c.y() - r, 2 * r, 2 * r)) & beard.extent;
    if (box.empty())
        return;
    const double co = std::cos(frame.roll), si = std::sin(frame.roll);
    const double ihw = 1 / mouth->hw, ihh = 1 / mouth->hh;
    const int top = beard.extent.y + beard.extent.height;
    image::detail::forBands(box.height, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            // Row r counts down from the top of the box, while y counts up; the pointer below uses
            // the beard's own top edge for the same flip.
            const int y = box.y + box.height - 1 - r;
            std::uint8_t* px = beard.px.ptr<std::uint8_t>(top - 1 - y) + 4 * (box.x - beard.extent.x);
            const double py = y + 0.5 - c.y();
            for (int i = 0; i < box.width; ++i, px += 4) {
                const double qx = box.x + i + 0.5 - c.x();
                const double u = (qx * co + py * si) * ihw, v = (py * co - qx * si) * ihh;
                // Fully cleared up to 0.72 of the ellipse's radius and untouched from its edge on;
                // at 0.86 half remains. Scaling all four channels alike keeps colour and alpha in
                // step.
                const double m = std::clamp((std::sqrt(u * u + v * v) - 0.72) / 0.28, 0.0, 1.0);
                if (m >= 1)
                    continue;
                const float f = float(m);
                for (int k = 0; k < 4; ++k)
                    px[k] = std::uint8_t(px[k] * f + 0.5f);
            }
        }
    });
}

std::optional<Rgb> foreheadColour(const Img& frame, QPointF eyeA, QPointF eyeB, double roll)
{
    const double d = std::hypot(eyeB.x() - eyeA.x(), eyeB.y() - eyeA.y());
    if (frame.empty() || !finite({d, roll}) || !(d > 0))
        return std::nullopt;
    const QPointF mid = (eyeA + eyeB) / 2;
    // Half an eye distance from the midpoint, at right angles to the roll: eyes 100 apart give a
    // square of side 28 centred 50 above them. A square that leaves the frame gives no colour, not
    // a partial average.
    const QPointF c = mid + 0.5 * d * QPointF(-std::sin(roll), std::cos(roll));
    const double side = 0.28 * d;
    const cv::Rect2d box(c.x() - side / 2, c.y() - side / 2, side, side);
    const cv::Rect2d ext(frame.extent);
    if (box.x < ext.x || box.y < ext.y || box.x + box.width > ext.x + ext.width ||
        box.y + box.height > ext.y + ext.height)
        return std::nullopt;
    const int x0 = int(std::lround(box.x)), y0 = int(std::lround(box.y));
    const int x1 = std::max(x0 + 1, int(std::lround(box.x + box.width)));
    const int y1 = std::max(y0 + 1, int(std::lround(box.y + box.height)));
    const cv::Vec4f avg = image::areaAverage(frame, cv::Rect(x0, y0, x1 - x0, y1 - y0));
    if (!(avg[3] > 0.5f))
        return std::nullopt;
    return Rgb{avg[0] / avg[3], avg[1] / avg[3], avg[2] / avg[3]};
}

std::optional<Rgb> chooseCapColour(const std::optional<Rgb>& cheek, const std::optional<Rgb>& forehead)
{
    if (!cheek || !forehead)
        return forehead ? forehead : cheek;
    const double lc = luma(*cheek), lf = luma(*forehead);
    const double ratio = lf / lc;
    double dist2 = 0;
    for (int i = 0; i < 3; ++i) {
        // Dividing by luma removes brightness, so this compares hue and saturation only;
        // brightness is judged by the ratio.
        const double diff = (*forehead)[i] / lf - (*cheek)[i] / lc;
        dist2 += diff * diff;
    }
    // The forehead is used only when it resembles the cheek, since hair, for instance, may cover
    // it. Lumas of 0.3 and 0.6 give a ratio of 0.5, so the cheek is returned.
    if (ratio > 0.6 && ratio < 1.7 && std::sqrt(dist2) < 0.22)
        return forehead;
    return cheek;
}

Rgb smoothCapColour(const std::optional<Rgb>& stored, const Rgb& measured)
{
    if (!stored)
        return measured;
    Rgb out;
    // Moves a fifth of the way to the new measurement: 0.5 stored and 1.0 measured give 0.6.
    // Feeding the result back as `stored` evens out flicker.
    for (int i = 0; i < 3; ++i)
        out[i] = (*stored)[i] + 0.2f * (measured[i] - (*stored)[i]);
    return out;
}

void drawBaldCap(Img& canvas, const FaceFrame& frame, const CapInputs& cap)
{
    const AccessoryFit fit = saneFit(cap.wigFit);
    if (canvas.empty() || !(cap.Es > 1) ||
        !finite({cap.Ws, cap.Es, cap.s, cap.eyeA.x(), cap.eyeA.y(), cap.eyeB.x(), cap.eyeB.y(), cap.skull.x(),
                 cap.skull.y(), frame.cx, frame.cy, frame.roll}))
        return;
    const double Es = cap.Es;
    const double eyeLine = (cap.eyeA.y() + cap.eyeB.y()) / 2, eyeAlong = (cap.eyeA.x() + cap.eyeB.x()) / 2;
    const double Cx = cap.skull.x() + 2.2 * fit.dx * Es, Cy = eyeLine + 0.55 * Es + 2.2 * fit.dy * Es;
    const double rx = fit.scale * 1.12 * cap.Ws, ry = fit.scale * 1.72 * Es;
    if (!(rx > 0) || !(ry > 0))
        return;
    // The ellipse is defined in the face frame, so its bounds are carried into the picture,
    // widened by a small margin and cut to the canvas. Pixel writes rely on that cut.
    cv::Rect2d bounds = image::affineBounds(frame.affine(), cv::Rect2d(Cx - rx, Cy - ry, 2 * rx, 2 * ry));
    bounds = cv::Rect2d(bounds.x - 4, bounds.y - 4, bounds.width + 8, bounds.height + 8);
    const cv::Rect box = image::integralExtent(bounds) & canvas.extent;
    if (box.empty())
        return;

    float base[3], edge[3];
    for (int i = 0; i < 3; ++i) {
        // A non-finite channel becomes mid grey before the clamp, which would let a NaN through.
        const float c = std::isfinite(cap.colour[i]) ? cap.colour[i] : 0.5f;
        base[i] = std::clamp(1.05f * c, 0.f, 1.f);
        edge[i] = std::clamp(0.74f * c, 0.f, 1.f);
    }
    // Each gradient as (centre, 1/half sizes) in the face frame.
    const double shX = Cx - 0.25 * rx, shY = Cy + 0.4 * ry, shIx = 1 / (1.7 * rx), shIy = 1 / (1.7 * ry);
    const double hoX = eyeAlong - 0.4 * cap.s * Es, hoY = eyeLine - 0.3 * Es, hoIx = 1 / (1.15 * Es),
                 hoIy = 1 / (1.5 * Es);
    const double hiX = Cx - 0.3 * rx, hiY = Cy + 0.5 * ry, hiIx = 1 / (0.42 * rx), hiIy = 1 / (0.3 * ry);
    const double browLo = eyeLine + 0.2 * Es, browSpan = 0.4 * Es;
    const double co = std::cos(frame.roll), si = std::sin(frame.roll);
    const int top = canvas.extent.y + canvas.extent.height;
    const auto radius = [](double x, double y) { return std::sqrt(x * x + y * y); };

    image::detail::forBands(box.height, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            const int y = box.y + box.height - 1 - r;
            std::uint8_t* px = canvas.px.ptr<std::uint8_t>(top - 1 - y) + 4 * (box.x - canvas.extent.x);
            const double py = y + 0.5 - frame.cy;
            for (int i = 0; i < box.width; ++i, px += 4) {
                const double pxx = box.x + i + 0.5 - frame.cx;
                // Brings the pixel's centre into the face frame, as toFace does, with the sine and
                // cosine computed once for the whole image.
                const double qx = pxx * co + py * si, qy = py * co - pxx * si;
                const double shape = 1 -
                                     std::clamp((radius((qx - Cx) / rx, (qy - Cy) / ry) - 0.965) / 0.035, 0.0, 1.0);
                if (shape <= 0)
                    continue;
                // The hole leaves the face bare: zero coverage within half of its ellipse, full
                // coverage from the ellipse's edge on. The brow ramp adds that nothing is drawn
                // lower than 0.2 Es above the eyes.
                const double hole = std::clamp((radius((qx - hoX) * hoIx, (qy - hoY) * hoIy) - 0.5) / 0.5, 0.0, 1.0);
                const double brow = std::clamp((qy - browLo) / browSpan, 0.0, 1.0);
                const float m = float(shape * hole * brow);
                if (m <= 0)
                    continue;
                const float t = float(
                    std::clamp((radius((qx - shX) * shIx, (qy - shY) * shIy) - 0.05) / 0.95, 0.0, 1.0));
                const float ha = float(0.12 *
                                       (1 - std::clamp(radius((qx - hiX) * hiIx, (qy - hiY) * hiIy), 0.0, 1.0)));
                for (int k = 0; k < 3; ++k) {
                    // Canvas is B, G, R; the colours are R, G, B.
                    const int ch = 2 - k;
                    const float shadeC = base[k] + t * (edge[k] - base[k]);
                    const float capC = ha + shadeC * (1 - ha);
                    // Blends the cap over the canvas with weight m, and alpha is blended by the
                    // same weight below. capC is in 0..1, hence the 255.
                    px[ch] = image::detail::toByte(px[ch] * (1 - m) + 255.f * capC * m);
                }
                px[3] = image::detail::toByte(px[3] * (1 - m) + 255.f * m);
            }
        }
    });
}

AccessoryFit saneFit(const AccessoryFit& fit)
{
    // One non-finite value discards the whole fit in favour of the defaults. Finite values pass
    // without a range check, which is why drawBaldCap tests its radii itself.
    if (!finite({fit.scale, fit.dx, fit.dy, fit.tilt}))
        return {};
    return fit;
}

}  // namespace facetta
