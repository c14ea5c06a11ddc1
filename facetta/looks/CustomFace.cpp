/*
 * Makes a still head picture from a photo, with the measurements its body needs. A picture without
 * alpha first loses its background, then the widest face found gives the jaw and lip corners, and
 * `makeBody` draws a head mask, cuts the picture with it and measures layout, eyes, mouth, skin
 * and wig seat. `remake` enters at `makeBody` with the kept inputs, so no analysis runs again. The
 * shipped analysis loads its networks on first use and holds a lock while one runs. Picture points
 * have y up, while layout fractions and QPainter count from the top.
 */
#include "facetta/looks/CustomFace.h"

#include "facetta/faces/Inference.h"
#include "facetta/image/Filters.h"
#include "facetta/image/Masks.h"
#include "facetta/looks/StillPicture.h"
#include "facetta/room/Segmentation.h"

#include <QPainter>
#include <QPainterPath>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace facetta {

using image::Img;

namespace {

// A QImage sharing nothing with `img` (premultiplied ARGB, the same bytes).
QImage toQImage(const Img& img)
{
    // An empty image becomes a null QImage, which `makeBody` tests for to fall back to the uncut
    // picture.
    if (img.empty())
        return {};
    QImage out(img.width(), img.height(), QImage::Format_ARGB32_Premultiplied);
    for (int r = 0; r < img.height(); ++r)
        std::memcpy(out.scanLine(r), img.px.ptr(r), std::size_t(img.width()) * 4);
    return out;
}

Img fromQImage(const QImage& picture)
{
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Img out = Img::clear({0, 0, argb.width(), argb.height()});
    for (int r = 0; r < argb.height(); ++r)
        std::memcpy(out.px.ptr(r), argb.constScanLine(r), std::size_t(argb.width()) * 4);
    return out;
}

// The face frame: across and up from the eye midpoint, turned by the roll.
struct FaceFrame {
    QPointF m;
    double s = 0, c = 1;
    explicit FaceFrame(const Face& f)
        : m(f.eyeMid())
        , s(std::sin(f.roll))
        , c(std::cos(f.roll))
    {
    }
    // Undoes `toPicture`: the eye midpoint goes to the origin and the roll is turned back, so up
    // follows the face.
    QPointF toFace(QPointF p) const
    {
        const QPointF d = p - m;
        return {c * d.x() + s * d.y(), c * d.y() - s * d.x()};
    }
    QPointF toPicture(double a, double u) const { return m + QPointF(c * a - s * u, s * a + c * u); }
};

QPointF toTopDown(QPointF p, int H)
{
    return {p.x(), H - p.y()};
}

}  // namespace

// ------------------------------------------------------------------ the shipped analysis

const StillAnalysis& StillAnalysis::shipped()
{
    // Built once, on the first call. The lambdas share ownership of their state, so a copy of the
    // analysis uses the same networks and locks.
    static const StillAnalysis analysis = [] {
        StillAnalysis a;
        struct Finder {
            std::mutex lock;
            std::unique_ptr<NeuralFaceFinder> finder;
            // Set before the attempt, so a finder that couldn't be created isn't tried again;
            // later pictures get an empty list.
            bool tried = false;
        };
        auto finder = std::make_shared<Finder>();
        a.faces = [finder](const cv::Mat& bgra) {
            std::lock_guard hold(finder->lock);
            if (!finder->tried) {
                finder->tried = true;
                finder->finder = NeuralFaceFinder::create(modelFolder());
            }
            std::vector<FaceObservation> out;
            if (!finder->finder || !finder->finder->faces(bgra, 1.0, bgra, std::nullopt, out))
                return std::vector<FaceObservation>{};
            return out;
        };
        struct Selfie {
            std::mutex lock;
            std::unique_ptr<SelfieRunner> runner;
        };
        auto selfie = std::make_shared<Selfie>();
        a.personMask = [selfie](const cv::Mat& bgra) -> std::optional<cv::Mat> {
            std::lock_guard hold(selfie->lock);
            if (!selfie->runner)
                selfie->runner = std::make_unique<SelfieRunner>(modelFolder());
            std::string reason;
            auto mask = selfie->runner->run(bgra, PersonMaskRunner::Quality::balanced, false, reason);
            if (!mask)
                return std::nullopt;
            return mask->clone();
        };
        return a;
    }();
    return analysis;
}

std::optional<Img> liftSubject(const Img& picture, const StillAnalysis& analysis)
{
    if (picture.empty() || !analysis.personMask)
        return std::nullopt;
    auto mask = analysis.personMask(picture.px);
    if (!mask || mask->empty())
        return std::nullopt;
    cv::Mat grey;
    cv::resize(*mask, grey, picture.px.size(), 0, 0, cv::INTER_LINEAR);
    if (cv::countNonZero(grey) == 0)
        return std::nullopt;  // no subject: keep the picture
    Img out = Img::clear(picture.extent);
    for (int r = 0; r < grey.rows; ++r) {
        const std::uint8_t* s = picture.px.ptr(r);
        const std::uint8_t* m = grey.ptr(r);
        std::uint8_t* d = out.px.ptr(r);
        // All four channels are scaled, since premultiplied colour has to fall with its alpha.
        // Adding 127 rounds to the nearest step: 200 under a mask of 128 gives 25727 / 255 = 100.
        for (int x = 0; x < grey.cols; ++x)
            for (int k = 0; k < 4; ++k)
                d[4 * x + k] = std::uint8_t((s[4 * x + k] * m[x] + 127) / 255);
    }
    return out;
}

// ------------------------------------------------------------------ loading

CustomFace CustomFace::load(const std::filesystem::path& file, double neck, double hair,
                            const StillAnalysis& analysis)
{
    const auto thumbnail = readStill(file, 1024);
    if (!thumbnail || thumbnail->width() < 1 || thumbnail->height() < 1)
        throw CustomFaceError();
    return fromPicture(*thumbnail, neck, hair, analysis);
}

CustomFace CustomFace::fromPicture(const QImage& thumbnail, double neck, double hair, const StillAnalysis& analysis)
{
    Img picture = fromQImage(thumbnail);
    // Alpha is taken to mean that the picture is already cut out. When no person is found the
    // picture stays whole and the face search still runs on it.
    if (!thumbnail.hasAlphaChannel())
        if (auto lifted = liftSubject(picture, analysis))
            picture = std::move(*lifted);
    const double W = picture.width(), H = picture.height();

    std::vector<FaceObservation> found;
    if (analysis.faces)
        found = analysis.faces(picture.px);
    const FaceObservation* widest = nullptr;
    for (const auto& o : found)
        if (!widest || o.landmarks.boundingBox.width() > widest->landmarks.boundingBox.width())
            widest = &o;

    std::optional<Face> face;
    std::vector<QPointF> jaw;
    std::optional<std::pair<QPointF, QPointF>> corners;
    if (widest) {
        const FaceLandmarks& lm = widest->landmarks;
        face = Face::fromLandmarks(lm, QSizeF(W, H));
        for (const auto& p : lm.faceContour)
            jaw.emplace_back(p.x() * W, p.y() * H);
        if (!lm.outerLips.empty()) {
            QPointF lo = lm.outerLips.front(), hi = lo;
            for (const auto& p : lm.outerLips) {
                if (p.x() < lo.x())
                    lo = p;
                if (p.x() > hi.x())
                    hi = p;
            }
            corners = std::pair{QPointF(lo.x() * W, lo.y() * H), QPointF(hi.x() * W, hi.y() * H)};
        }
    }
    return makeBody(std::move(picture), face, std::move(jaw), corners, neck, hair);
}

// `source` already has its background removed, so the person mask isn't needed again.
CustomFace CustomFace::remake(double newNeck, double newHair) const
{
    return makeBody(source, face, jaw, corners, newNeck, newHair);
}

BodyLayout CustomFace::layoutFor(const std::optional<Face>& f, double W, double H)
{
    BodyLayout l;
    l.shadow = false;
    l.length = 1.0;
    l.wigAtForehead = false;
    if (!f) {
        l.center = {0.5, 0.5};
        l.eyeA = {0.3, 0.38};
        l.eyeB = {0.7, 0.38};
        l.mouth = {0.5, 0.64};
        l.faceW = 4.0 / 7.0;
        l.featureK = 1.2;
        return l;
    }
    auto frac = [&](QPointF p) { return QPointF(p.x() / W, 1 - p.y() / H); };
    l.center = frac(f->center);
    l.eyeA = frac(f->eyeA);
    l.eyeB = frac(f->eyeB);
    l.mouth = frac(f->mouth);
    l.faceW = f->faceW / W / 1.25;
    l.featureK = 1.1;
    // A quarter of the way from the nose tip to the mouth, from the top: nose at 500 and mouth at
    // 400 in a height of 1000 give 475 up, so 0.525.
    l.stretchLine = 1 - (f->noseTip.y() + 0.25 * (f->mouth.y() - f->noseTip.y())) / H;
    return l;
}

CustomFace CustomFace::makeBody(Img picture, std::optional<Face> face, std::vector<QPointF> jaw,
                                std::optional<std::pair<QPointF, QPointF>> corners, double neck, double hair)
{
    CustomFace out;
    const int W = picture.width(), H = picture.height();
    out.body.w = W;
    out.body.h = H;
    out.body.layout = layoutFor(face, W, H);
    Img bodyPicture;
    if (face && W > 0 && H > 0) {
        // The mask needs both a face and a picture with pixels; otherwise the body is the whole
        // picture and `faceFound` stays false.
        const Img mask = headMask(*face, jaw, &picture, neck, hair, W, H);
        cutWithAlphaMask(picture, mask, bodyPicture);
        out.faceFound = true;
    } else {
        bodyPicture = picture;
    }
    out.preview = toQImage(bodyPicture);
    if (out.preview.isNull())
        out.preview = toQImage(picture);
    out.body.image = bodyPicture;
    if (face)
        out.body.skin = measureSkinTone(bodyPicture, true, face->eyeA, face->eyeB);
    out.body.seat = WigSeat::measure(toQImage(picture), out.body.layout, 0, true);
    if (face) {
        const Face& f = *face;
        // Both eyes share one openness, their mean held within 0.22 and 0.45: readings of 0.1 and
        // 0.2 average 0.15 and become 0.22.
        out.body.eyes = PhotoEyes{f.eyeA,  f.eyeB, f.browA,
                                  f.browB, f.eyeW, std::clamp((f.openA + f.openB) / 2, 0.22, 0.45),
                                  f.roll};
        out.body.mouthHalf = f.mouthH / 2;
        out.body.chinY = f.chin.y();
        out.body.mouthW = f.mouthW;
        // A gap centre of exactly (0, 0) counts as not measured, and the mouth point takes its
        // place.
        out.body.mouthSeam = f.gapCenter == QPointF(0, 0) ? f.mouth : f.gapCenter;
    }
    out.body.mouthCorners = corners;
    out.body.arms = ArmSpots::find(out.preview, out.body.layout.mouth.y());
    out.neck = neck;
    out.hair = hair;
    // Moved last, because the measurements above still read `picture` and `face`. The uncut
    // picture is kept, since `remake` may need pixels that this mask removed.
    out.source = std::move(picture);
    out.face = std::move(face);
    out.jaw = std::move(jaw);
    out.corners = corners;
    return out;
}

// ------------------------------------------------------------------ the head mask

Img hairRefinement(const Img& base, const Img& picture, const Face& face, int W, int H);

// Works in the face frame, so the shape follows a tilted head. The jaw line is reshaped,
// everything above it filled, strips for long hair added and the edge softened, before
// `hairRefinement` adds the hair it finds.
Img CustomFace::headMask(const Face& f, const std::vector<QPointF>& jawPoints, const Img* picture, double neck,
                         double hair, int W, int H)
{
    const FaceFrame frame(f);
    const double fw = f.faceW;
    std::vector<QPointF> pts;
    for (const auto& p : jawPoints)
        pts.push_back(frame.toFace(p));
    // Too few jaw points for an outline, so a V down to the chin stands in. With fw = 100 and the
    // chin at -110 it is (-50, -55), (0, -110), (50, -55).
    if (pts.size() < 3) {
        const double k = frame.toFace(f.chin).y();
        pts = {{-fw / 2, k / 2}, {0, k}, {fw / 2, k / 2}};
    }
    // The outline below leaves from the left end and returns at the right; points in the other
    // order would make it cross itself.
    if (pts.front().x() > pts.back().x())
        std::reverse(pts.begin(), pts.end());
    double lowest = INFINITY, meanA = 0;
    for (const auto& p : pts)
        lowest = std::min(lowest, p.y()), meanA += p.x();
    meanA /= double(pts.size());
    // At least 1, so the division below holds when no point lies under the eye line.
    const double depth = std::max(1.0, -lowest);
    for (auto& p : pts) {
        // `o` is 0 at the eye line or above and 1 at the lowest point. Widening is 0.15 face
        // widths up to o = 0.2 and eases out to none at 0.5, so the chin isn't widened: at 0.35, t
        // is 0.5 and the widening 0.075. Lowering for the neck grows with `o` instead, up to 0.3 *
        // neck face widths.
        const double o = std::max(0.0, -p.y()) / depth;
        const double t = std::clamp((o - 0.2) / 0.3, 0.0, 1.0);
        const double widen = (1 - t * t * (3 - 2 * t)) * 0.15 * fw;
        p.setX(p.x() < meanA ? p.x() - widen : p.x() + widen);
        p.setY(p.y() - 0.3 * neck * fw * o);
    }
    const double M = std::max(W, H);

    QImage bitmap(W, H, QImage::Format_ARGB32_Premultiplied);
    bitmap.fill(Qt::transparent);
    {
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        QPainterPath outline;
        outline.setFillRule(Qt::WindingFill);
        auto at = [&](double a, double u) { return toTopDown(frame.toPicture(a, u), H); };
        // Starts and ends two picture lengths up and outwards, far beyond the edges, so the fill
        // covers the picture above the jaw.
        outline.moveTo(at(pts.front().x() - 2 * M, pts.front().y() + 2 * M));
        for (const auto& p : pts)
            outline.lineTo(at(p.x(), p.y()));
        outline.lineTo(at(pts.back().x() + 2 * M, pts.back().y() + 2 * M));
        outline.closeSubpath();
        painter.fillPath(outline, Qt::white);

        if (hair > 0.01) {
            double lowMoved = INFINITY;
            for (const auto& p : pts)
                lowMoved = std::min(lowMoved, p.y());
            // The strips reach 1.1 * hair face widths under the lowered jaw, opaque for the first
            // half and then fading. With hair = 0.5 and fw = 200 they end 110 pixels below it and
            // cover 56 to 180 pixels to each side, leaving out the middle under the chin.
            const double bottom = lowMoved - 1.1 * hair * fw;
            const double top = std::min(pts.front().y(), pts.back().y());
            QLinearGradient strip(at(0, top), at(0, bottom));
            strip.setColorAt(0, QColor(255, 255, 255, 255));
            strip.setColorAt(0.5, QColor(255, 255, 255, 255));
            strip.setColorAt(1, QColor(255, 255, 255, 0));
            for (int k : {-1, 1}) {
                QPainterPath side;
                side.moveTo(at(0.28 * k * fw, top));
                side.lineTo(at(0.9 * k * fw, top));
                side.lineTo(at(0.9 * k * fw, bottom));
                side.lineTo(at(0.28 * k * fw, bottom));
                side.closeSubpath();
                painter.save();
                painter.setClipPath(side);
                painter.fillRect(bitmap.rect(), strip);
                painter.restore();
            }
        }
    }
    Img drawn = fromQImage(bitmap), base;
    if (0.015 * fw > 0.05)
        image::gaussianBlur(drawn, base, 0.015 * fw);
    else
        base = drawn;
    base = image::crop(base, {0, 0, W, H});
    if (!picture)
        return base;
    return hairRefinement(base, *picture, f, W, H);
}

}  // namespace facetta
