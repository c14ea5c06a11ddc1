/*
 * Measures still pictures through their alpha and colour, and mirrors the bodies built from them.
 * A silhouette of the alpha plane is walked by rows and columns to find where a wig sits on a
 * head, and to find the fringe and face opening of a wig picture. Shoulders come from the opaque
 * span of one row, while arm and skin colours are averages over small regions divided by their
 * alpha. Layouts come in as fractions with y from the top and measured points leave in pixels with
 * y up, so the conversion between them flips y.
 */
#include "facetta/wearables/Body.h"

#include "facetta/image/Filters.h"
#include "facetta/image/Geometry.h"
#include "facetta/wearables/Pictures.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <vector>

namespace facetta {

namespace {

// An alpha plane read with rows counted from the top.
struct Silhouette {
    cv::Mat alpha;
    int w = 0, h = 0;

    explicit Silhouette(const QImage& picture)
        : alpha(alphaPlane(picture))
        , w(alpha.cols)
        , h(alpha.rows)
    {
    }

    // Coordinates outside the picture count as clear, so callers may pass any column or row, even
    // on an empty picture.
    bool solidFromTop(int x, int row) const
    {
        return x >= 0 && x < w && row >= 0 && row < h && alpha.at<std::uint8_t>(row, x) > 128;
    }
    bool solidUp(int x, int y) const { return solidFromTop(x, h - 1 - y); }

    // The run of solid pixels through column x on the row y (y up): from x, extended left and
    // right while the next pixel is solid. Inclusive columns.
    std::pair<int, int> runUp(int x, int y) const
    {
        // The starting pixel itself is not tested: a clear x with clear neighbours gives {x, x},
        // which counts as one pixel wide.
        int l = x, r = x;
        while (l - 1 >= 0 && solidUp(l - 1, y))
            --l;
        while (r + 1 < w && solidUp(r + 1, y))
            ++r;
        return {l, r};
    }

    // Going down the column from the top: past clear pixels to the first solid one, then past solid
    // ones to the first clear row. None when the column is empty or stays solid to the bottom.
    std::optional<int> crownEnd(int x) const
    {
        int row = 0;
        while (row < h && !solidFromTop(x, row))
            ++row;
        if (row >= h)
            return std::nullopt;
        while (row < h && solidFromTop(x, row))
            ++row;
        if (row >= h)
            return std::nullopt;
        return row;
    }

    // From column c on a row (from the top), the nearest solid pixel at or left of c and at or right
    // of c. None unless both exist.
    std::optional<std::pair<int, int>> sidesAround(int c, int row) const
    {
        // A solid c ends both walks at once and gives (c, c), a gap of zero that WigShape::measure
        // passes over.
        int l = c;
        while (l >= 0 && !solidFromTop(l, row))
            --l;
        int r = c;
        while (r < w && !solidFromTop(r, row))
            ++r;
        if (l < 0 || r >= w)
            return std::nullopt;
        return std::make_pair(l, r);
    }
};

}  // namespace

WigSeat WigSeat::measure(const QImage& picture, const BodyLayout& layout, double aboveEyes, bool scan)
{
    const Silhouette s(picture);
    const double W = s.w, H = s.h;
    // Subtracting from 1 turns y from the top into y up: eyes at 0.4 of a 1000-pixel picture give
    // g = 600.
    const double g = (1 - (layout.eyeA.y() + layout.eyeB.y()) / 2) * H;
    const double m = (layout.eyeA.x() + layout.eyeB.x()) / 2 * W;
    const double f = layout.faceW * W;
    const int eyeRow = std::clamp(static_cast<int>(std::floor(g)), 0, std::max(0, s.h - 1));
    const int mid = std::clamp(static_cast<int>(std::floor(m)), 0, std::max(0, s.w - 1));

    WigSeat seat;
    double top = g;
    if (scan) {
        const int c0 = std::max(0, static_cast<int>(std::floor(m - 0.3 * f)));
        const int c1 = std::min(s.w - 1, static_cast<int>(std::floor(m + 0.3 * f)));
        bool found = false;
        // The first solid pixel met on the way down sets the top. If there is none, top stays at g
        // and the limits below lift it to 0.3 f above the eyes.
        for (int y = s.h - 1; y >= eyeRow && !found; --y) {
            for (int x = c0; x <= c1; x += 2) {
                if (s.solidUp(x, y)) {
                    top = y;
                    found = true;
                    break;
                }
            }
        }
    } else {
        top = g + aboveEyes * f;
    }
    // With g = 600 and f = 200 the top ends between 660 and 920, whichever branch set it.
    top = std::max(top, g + 0.3 * f);
    top = std::min(top, g + 1.6 * f);
    seat.top = top;

    const auto [el, er] = s.runUp(mid, eyeRow);
    seat.eyeWidth = std::clamp(static_cast<double>(er - el + 1), 0.8 * f, 2.4 * f);

    // This row depends on the limited top, so it can only be worked out after the limits are
    // applied.
    const int headRow = std::clamp(static_cast<int>(std::floor((g + top) / 2)), 0, std::max(0, s.h - 1));
    const auto [hl, hr] = s.runUp(mid, headRow);
    const double width = hr - hl + 1;
    // A width in range is taken as the head and supplies its own centre: columns 100 to 299 give
    // width 200 and centre 200.0, since hr + 1 is the right edge of the last pixel. Otherwise, as
    // with the width of 1 from a clear start, the centre falls back to the eye midpoint.
    if (width >= 0.8 * f && width <= 2.4 * f) {
        seat.width = width;
        seat.x = (hl + hr + 1) / 2.0;
    } else {
        seat.width = std::clamp(width, 0.8 * f, 2.4 * f);
        seat.x = m;
    }
    return seat;
}

WigShape WigShape::measure(const QImage& picture)
{
    const Silhouette s(picture);
    WigShape shape;
    if (s.w <= 0 || s.h <= 0)
        return shape;
    std::vector<int> ends;
    const int step = std::max(1, s.w / 120);
    // Only the middle sixth of the width is sampled: 1200 pixels give step 10 and columns 500 to
    // 690. Below 12 pixels no column is read and the fringe stays at a third of the height.
    for (int x = s.w / 2 - s.w / 12; x < s.w / 2 + s.w / 12; x += step) {
        const auto end = s.crownEnd(x);
        if (end && *end >= 1)
            ends.push_back(*end);
    }
    int fringe = s.h / 3;
    if (!ends.empty()) {
        std::sort(ends.begin(), ends.end());
        // The median keeps a few columns with stray strands or holes from moving the fringe.
        fringe = ends[ends.size() / 2];
    }
    int widest = 0;
    double centre = 0;
    const int c = s.w / 2;
    for (int row = fringe; row < std::min(fringe + s.h / 5, s.h); ++row) {
        const auto sides = s.sidesAround(c, row);
        if (!sides)
            continue;
        const int gap = sides->second - sides->first;
        if (gap > 0 && gap > widest) {
            widest = gap;
            centre = (sides->first + sides->second) / 2.0;
        }
    }
    // Fringe and opening are both divided by the width because seatWig multiplies them by the
    // drawn width. An `open` left empty makes seatWig use its old fit.
    shape.fringe = static_cast<double>(fringe) / s.w;
    if (widest > 0) {
        shape.open = static_cast<double>(widest) / s.w;
        shape.openX = centre / s.w;
    }
    return shape;
}

std::optional<ArmSpots> ArmSpots::find(const QImage& picture, double y)
{
    if (picture.isNull() || picture.width() < 1 || picture.height() < 1)
        return std::nullopt;
    const int w = std::min(picture.width(), 400);
    const int h = std::max(1, static_cast<int>(
                                  std::lround(static_cast<double>(picture.height()) * w / picture.width())));
    // The premultiplied format must be set before the pixels are read: the division by alpha
    // further down relies on it.
    QImage bitmap = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (bitmap.width() != w || bitmap.height() != h)
        bitmap = bitmap.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (bitmap.isNull())
        return std::nullopt;
    const int r = std::clamp(static_cast<int>(std::min(y + 0.06, 0.9) * h), 0, h - 1);

    const auto* row = reinterpret_cast<const QRgb*>(bitmap.constScanLine(r));
    int first = -1, last = -1;
    for (int x = 0; x < w; ++x) {
        if (qAlpha(row[x]) >= 129) {
            if (first < 0)
                first = x;
            last = x;
        }
    }
    if (first < 0 || first >= last)
        return std::nullopt;

    // The colour band reaches b rows to either side of r, cut at the picture's edges; a height of
    // 600 gives b = 50.
    const int b = h < 24 ? 2 : h / 12;
    double sr = 0, sg = 0, sb = 0;
    int count = 0;
    for (int rr = std::max(0, r - b); rr <= std::min(h - 1, r + b); ++rr) {
        const auto* line = reinterpret_cast<const QRgb*>(bitmap.constScanLine(rr));
        for (int x = first; x <= last; x += 2) {
            const QRgb p = line[x];
            const int a = qAlpha(p);
            if (a > 230) {
                // Dividing a premultiplied channel by alpha gives the plain colour in 0..1: red
                // 120 at alpha 240 counts as 0.5.
                sr += static_cast<double>(qRed(p)) / a;
                sg += static_cast<double>(qGreen(p)) / a;
                sb += static_cast<double>(qBlue(p)) / a;
                ++count;
            }
        }
    }
    ArmSpots spots;
    if (count > 0)
        spots.tone = {static_cast<float>(sr / count), static_cast<float>(sg / count), static_cast<float>(sb / count)};
    // The spots lie 6% of the span inside its ends, and k scales them back to the full picture.
    // Columns 100 and 300 at k = 3 give x = 336 and 864.
    const double span = last - first;
    const double k = static_cast<double>(picture.width()) / w;
    spots.left = QPointF((first + 0.06 * span) * k, (h - r) * k);
    spots.right = QPointF((last - 0.06 * span) * k, (h - r) * k);
    return spots;
}

Body Body::mirrored() const
{
    // Starting from a full copy carries over what a flip leaves alone, such as widths, skin and
    // the arm tone.
    Body out = *this;
    const auto flipX = [this](QPointF p) { return QPointF(w - p.x(), p.y()); };
    if (!image.empty()) {
        image::Affine flip(-1, 0, w, 0, 1, 0);
        // The flip is drawn into a fresh image, so its source pixels are not overwritten while
        // they are read.
        out.image = image::Img();
        image::affineTransform(image, out.image, flip);
    }
    out.layout.center.setX(1 - layout.center.x());
    out.layout.mouth.setX(1 - layout.mouth.x());
    // Each point changes side, so A and B are swapped to keep A on the left: x of 0.4 and 0.65
    // become 0.35 and 0.6.
    out.layout.eyeA = QPointF(1 - layout.eyeB.x(), layout.eyeB.y());
    out.layout.eyeB = QPointF(1 - layout.eyeA.x(), layout.eyeA.y());
    out.seat.x = w - seat.x;
    if (eyes) {
        PhotoEyes e = *eyes;
        e.eyeA = flipX(eyes->eyeB);
        e.eyeB = flipX(eyes->eyeA);
        e.browA = flipX(eyes->browB);
        e.browB = flipX(eyes->browA);
        e.roll = -eyes->roll;
        out.eyes = e;
    }
    if (mouthSeam)
        out.mouthSeam = flipX(*mouthSeam);
    if (mouthCorners)
        out.mouthCorners = std::make_pair(flipX(mouthCorners->second), flipX(mouthCorners->first));
    if (arms) {
        ArmSpots a = *arms;
        a.left = flipX(arms->right);
        a.right = flipX(arms->left);
        out.arms = a;
    }
    return out;
}

std::optional<Rgb> measureSkinTone(const image::Img& picture, bool pickBrighter, QPointF eyeA, QPointF eyeB)
{
    const double dx = eyeB.x() - eyeA.x(), dy = eyeB.y() - eyeA.y();
    const double d = std::hypot(dx, dy);
    const double a = std::atan2(dy, dx);
    const QPointF mid = (eyeA + eyeB) / 2;
    // With level eyes 100 apart, the patches are 30 wide and centred 62 to either side of the
    // midpoint and 62 below it. Both offsets turn with the eye line.
    const QPointF along(0.62 * d * std::cos(a), 0.62 * d * std::sin(a));
    const QPointF across(0.62 * d * std::sin(a), -0.62 * d * std::cos(a));
    const double side = 0.3 * d;
    const cv::Rect2d ext(picture.extent);

    struct Patch {
        Rgb colour{};
        bool counted = false;
    };
    const auto probe = [&](QPointF c) {
        Patch p;
        const cv::Rect2d box(c.x() - side / 2, c.y() - side / 2, side, side);
        if (picture.empty() || side <= 0 || box.x < ext.x || box.y < ext.y || box.x + box.width > ext.x + ext.width ||
            box.y + box.height > ext.y + ext.height)
            return p;
        const int x0 = static_cast<int>(std::lround(box.x)), y0 = static_cast<int>(std::lround(box.y));
        const int x1 = std::max(x0 + 1, static_cast<int>(std::lround(box.x + box.width)));
        const int y1 = std::max(y0 + 1, static_cast<int>(std::lround(box.y + box.height)));
        const cv::Vec4f avg = image::areaAverage(picture, cv::Rect(x0, y0, x1 - x0, y1 - y0));
        if (avg[3] > 0.5f) {
            p.counted = true;
            p.colour = {avg[0] / avg[3], avg[1] / avg[3], avg[2] / avg[3]};
        }
        return p;
    };
    const Patch first = probe(mid - along + across);
    const Patch second = probe(mid + along + across);
    const auto luminance = [](const Rgb& c) { return 0.3f * c[0] + 0.6f * c[1] + 0.1f * c[2]; };

    // Only a clear difference drops the darker cheek: luminances 0.3 and 0.6 return the brighter
    // one, while 0.4 and 0.6 are averaged.
    if (pickBrighter && first.counted && second.counted) {
        const float l1 = luminance(first.colour), l2 = luminance(second.colour);
        const float darker = std::min(l1, l2), brighter = std::max(l1, l2);
        if ((darker <= 0.001f && brighter > 0.0018f) || brighter > 1.8f * darker)
            return l1 > l2 ? first.colour : second.colour;
    }
    if (first.counted && second.counted)
        return Rgb{(first.colour[0] + second.colour[0]) / 2, (first.colour[1] + second.colour[1]) / 2,
                   (first.colour[2] + second.colour[2]) / 2};
    if (first.counted)
        return first.colour;
    if (second.counted)
        return second.colour;
    return std::nullopt;
}

}  // namespace facetta
