// The hair refinement of a custom face's head mask: hair of the picture's own colour, connected to the
// hair above the forehead, is added beside the face down to about the chin.
#include "facetta/looks/CustomFace.h"

#include "facetta/image/Filters.h"

#include <QImage>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace facetta {

using image::Img;

namespace {

struct Frame {
    QPointF m;
    double s, c;
    QPointF toPicture(double a, double u) const { return m + QPointF(c * a - s * u, s * a + c * u); }
    QPointF toFace(QPointF p) const
    {
        const QPointF d = p - m;
        return {c * d.x() + s * d.y(), c * d.y() - s * d.x()};
    }
};

// A picture point's pixel (column, row from the top), or false when it falls outside.
bool pixelOf(QPointF p, int W, int H, int& col, int& row)
{
    // Truncation towards zero would turn -0.5 into column 0, so the sign is tested on the point
    // itself. Rows count from the top: with H = 100, a height of 0.5 lands in row 99.
    col = int(p.x());
    row = (H - 1) - int(p.y());
    return p.x() >= 0 && p.y() >= 0 && col >= 0 && col < W && row >= 0 && row < H;
}

double distance(const CustomFace::Rgb3& a, double r, double g, double b)
{
    return std::sqrt((a.r - r) * (a.r - r) + (a.g - g) * (a.g - g) + (a.b - b) * (a.b - b));
}

// The shortest form of `v` that reads back the same, with at least one digit after the point.
std::string number(double v)
{
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    std::string s(text, end);
    // The letters catch exponents as well as `inf` and `nan`, which get no added digit; 45 becomes
    // 45.0.
    if (s.find_first_of(".eEn") == std::string::npos)
        s += ".0";
    return s;
}

std::string colourText(const CustomFace::Rgb3& c)
{
    return "(" + number(c.r) + ", " + number(c.g) + ", " + number(c.b) + ")";
}

// The alpha of a white-to-clear gradient along the face's up axis: opaque at `from` and before it,
// clear at `to` and past it.
cv::Mat upGradient(const Frame& f, int W, int H, double from, double to)
{
    cv::Mat out(H, W, CV_8UC1);
    for (int row = 0; row < H; ++row) {
        std::uint8_t* d = out.ptr(row);
        for (int x = 0; x < W; ++x) {
            // Sampled at the pixel's centre, with the row flipped to a height. `from` and `to`
            // must differ, and `from` may be the higher: from -100 to -120, a pixel at -110 gives
            // t = 0.5 and an alpha of 128.
            const double up = f.toFace(QPointF(x + 0.5, H - row - 0.5)).y();
            const double t = std::clamp((up - from) / (to - from), 0.0, 1.0);
            d[x] = std::uint8_t(std::lround((1 - t) * 255));
        }
    }
    return out;
}

cv::Mat alphaOf(const Img& img, int W, int H)
{
    cv::Mat out = cv::Mat::zeros(H, W, CV_8UC1);
    const Img part = image::crop(img, {0, 0, W, H});
    if (part.empty())
        return out;
    cv::Mat a;
    cv::extractChannel(part.px, a, 3);
    // An extent counts y from the bottom but matrix rows run from the top, so a part 20 high at y
    // = 10 in a height of 100 starts at row 70. Pixels outside the part stay 0.
    a.copyTo(out(cv::Rect(part.extent.x, H - part.extent.y - part.extent.height, part.width(), part.height())));
    return out;
}

Img maskImage(const cv::Mat& alpha)
{
    Img out = Img::clear({0, 0, alpha.cols, alpha.rows});
    // The same value in all four channels is white at that alpha, premultiplied.
    cv::Mat planes[4] = {alpha, alpha, alpha, alpha};
    cv::merge(planes, 4, out.px);
    return out;
}

cv::Mat morph(const cv::Mat& src, double radius, bool grow)
{
    if (radius < 0.5)
        return src.clone();
    const int r = int(std::lround(radius));
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * r + 1, 2 * r + 1));
    cv::Mat out;
    // Growing treats the outside as empty, so nothing enters from beyond the edge; shrinking
    // repeats the edge pixels, so hair that runs off the picture isn't eaten away there.
    if (grow)
        cv::dilate(src, out, kernel, {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    else
        cv::erode(src, out, kernel, {-1, -1}, 1, cv::BORDER_REPLICATE);
    return out;
}

void dumpMask(const char* folder, const char* name, const cv::Mat& alpha)
{
    // Over the platform's blue, as the developer switch asks.
    QImage out(alpha.cols, alpha.rows, QImage::Format_RGBA8888);
    for (int r = 0; r < alpha.rows; ++r) {
        const std::uint8_t* a = alpha.ptr(r);
        std::uint8_t* d = out.scanLine(r);
        for (int x = 0; x < alpha.cols; ++x) {
            const double t = a[x] / 255.0;
            d[4 * x] = std::uint8_t(std::lround(255 * t));
            d[4 * x + 1] = std::uint8_t(std::lround(255 * t + 122 * (1 - t)));
            d[4 * x + 2] = std::uint8_t(std::lround(255));
            d[4 * x + 3] = 255;
        }
    }
    out.save(QString::fromStdString(std::string(folder) + "/" + name + ".png"), "PNG");
}

}  // namespace

std::optional<CustomFace::Rgb3> CustomFace::medianColour(const cv::Mat& bgra, const Face& face, QPointF m,
                                                         double fromA, double toA, double fromU, double toU)
{
    const Frame f{m, std::sin(face.roll), std::cos(face.roll)};
    const double fw = face.faceW;
    std::vector<int> r, g, b;
    // Points outside the picture or not nearly opaque are left out, so a patch that lies mostly
    // over removed background has too few of its 288 samples and gives no colour.
    for (int i = 0; i <= 23; ++i)
        for (int j = 0; j <= 11; ++j) {
            const QPointF p = f.toPicture((fromA + i * (toA - fromA) / 23) * fw,
                                          (fromU + j * (toU - fromU) / 11) * fw);
            int col, row;
            if (!pixelOf(p, bgra.cols, bgra.rows, col, row))
                continue;
            const std::uint8_t* px = bgra.ptr(row) + 4 * col;
            if (px[3] > 200) {
                r.push_back(px[2]);
                g.push_back(px[1]);
                b.push_back(px[0]);
            }
        }
    if (r.size() < 61)
        return std::nullopt;
    auto median = [](std::vector<int>& v) {
        std::sort(v.begin(), v.end());
        return double(v[v.size() / 2]);
    };
    return Rgb3{median(r), median(g), median(b)};
}

std::optional<std::pair<cv::Mat, cv::Mat>> CustomFace::hairGate(const cv::Mat& bgra, const Face& face, QPointF m,
                                                                double floor, double mouthUp)
{
    const double fw = face.faceW;
    const auto hair = medianColour(bgra, face, m, -0.3, 0.3, 0.6, 0.85);
    const auto skin = medianColour(bgra, face, m, -0.3, 0.3, -0.45, -0.2);
    if (!hair || !skin)
        return std::nullopt;
    const double apart = distance(*hair, skin->r, skin->g, skin->b);
    if (std::getenv("QV_DEBUG"))
        std::printf("hair gate: hair %s skin %s apart %s\n", colourText(*hair).c_str(), colourText(*skin).c_str(),
                    number(apart).c_str());
    // Colours this close can't be told apart by distance: hair (90, 60, 40) and skin (110, 80, 60)
    // are about 35 apart, so the caller keeps its mask unrefined.
    if (apart <= 45)
        return std::nullopt;

    const int W = bgra.cols, H = bgra.rows;
    cv::Mat hairLike = cv::Mat::zeros(H, W, CV_8UC1), notSkin(H, W, CV_8UC1, cv::Scalar(255));
    // Both limits scale with the contrast, hair's up to 70. At 200 apart they are 70 and 90; at
    // 100 they are 60 and 45, which overlap slightly, and a pixel within both is later removed as
    // skin.
    const double nearHair = std::min(0.6 * apart, 70.0), nearSkin = 0.45 * apart;
    for (int row = 0; row < H; ++row) {
        const std::uint8_t* px = bgra.ptr(row);
        for (int x = 0; x < W; ++x, px += 4) {
            // More transparent pixels count as neither hair nor skin, so the fill below can't
            // cross them.
            if (px[3] <= 128)
                continue;
            if (distance(*hair, px[2], px[1], px[0]) < nearHair)
                hairLike.at<std::uint8_t>(row, x) = 255;
            if (distance(*skin, px[2], px[1], px[0]) < nearSkin)
                notSkin.at<std::uint8_t>(row, x) = 0;
        }
    }

    const Frame f{m, std::sin(face.roll), std::cos(face.roll)};
    // Fills outwards from the hair-coloured pixels of the sampled patch, so a coat or background
    // of the same colour stays out unless it connects to the hair. Pixels are marked when pushed,
    // which keeps one from entering the stack twice.
    cv::Mat visited = cv::Mat::zeros(H, W, CV_8UC1);
    std::vector<std::pair<int, int>> stack;
    for (int i = 0; i <= 23; ++i)
        for (int j = 0; j <= 11; ++j) {
            const QPointF p = f.toPicture((-0.3 + i * 0.6 / 23) * fw, (0.6 + j * 0.25 / 11) * fw);
            int col, row;
            if (pixelOf(p, W, H, col, row) && hairLike.at<std::uint8_t>(row, col) &&
                !visited.at<std::uint8_t>(row, col)) {
                visited.at<std::uint8_t>(row, col) = 1;
                stack.emplace_back(col, row);
            }
        }
    while (!stack.empty()) {
        const auto [col, row] = stack.back();
        stack.pop_back();
        const std::pair<int, int> next[4] = {{col - 1, row}, {col + 1, row}, {col, row - 1}, {col, row + 1}};
        for (auto [nc, nr] : next) {
            if (nc < 0 || nc >= W || nr < 0 || nr >= H || visited.at<std::uint8_t>(nr, nc) ||
                !hairLike.at<std::uint8_t>(nr, nc))
                continue;
            // The fill goes 0.2 face widths past the floor because the band in `hairRefinement`
            // fades out over that same distance.
            const QPointF q = f.toFace(QPointF(nc, H - 1 - nr));
            if (q.y() <= floor - 0.2 * fw || (q.y() < mouthUp && std::fabs(q.x()) < 0.5 * fw))
                continue;  // below the floor, or the column under the mouth
            visited.at<std::uint8_t>(nr, nc) = 1;
            stack.emplace_back(nc, nr);
        }
    }
    hairLike.setTo(0, visited == 0);
    return std::pair{hairLike, notSkin};
}

Img hairRefinement(const Img& base, const Img& picture, const Face& face, int W, int H)
{
    const double fw = face.faceW;
    const Frame f{face.eyeMid(), std::sin(face.roll), std::cos(face.roll)};
    const double mouthUp = f.toFace(face.mouth).y(), chinUp = f.toFace(face.chin).y();
    // The chin, unless it lies higher than 0.1 face widths below the mouth. With fw = 100, the
    // mouth at -70 and the chin at -110, the floor is the lower of -80 and -110.
    const double floor = std::min(mouthUp - 0.1 * fw, chinUp);
    // The masks below are combined pixel by pixel, so a picture of another size can't be used.
    if (picture.width() != W || picture.height() != H)
        return base;
    const auto gate = CustomFace::hairGate(picture.px, face, f.m, floor, mouthUp);
    if (!gate)
        return base;

    // The band: everything above the floor, fading out over 0.2 face widths, minus the column under the mouth.
    cv::Mat band = upGradient(f, W, H, floor, floor - 0.2 * fw);
    for (int row = 0; row < H; ++row)
        for (int x = 0; x < W; ++x) {
            const QPointF q = f.toFace(QPointF(x + 0.5, H - row - 0.5));
            if (q.y() <= mouthUp && std::fabs(q.x()) <= 0.5 * fw)
                band.at<std::uint8_t>(row, x) = 0;
        }
    // Growing and then shrinking by the same radius fills gaps between strands without widening
    // the hair as a whole.
    const cv::Mat closed = morph(morph(gate->first, 0.07 * fw, true), 0.07 * fw, false);
    const cv::Mat aboveMouth = upGradient(f, W, H, mouthUp + 0.1 * fw, mouthUp);
    cv::Mat grown;
    // The extra growth fades out between 0.1 face widths above the mouth and the mouth itself;
    // taking the maximum with the closed hair keeps what hangs lower at its own width.
    cv::multiply(morph(closed, 0.14 * fw, true), aboveMouth, grown, 1.0 / 255);
    cv::Mat joined = cv::max(grown, closed), hairOnly;
    // Skin is taken out after the growth, because growing spreads the hair over the edge of the
    // face.
    cv::multiply(joined, gate->second, hairOnly, 1.0 / 255);
    if (0.015 * fw > 0.05)
        cv::GaussianBlur(hairOnly, hairOnly, cv::Size(0, 0), 0.015 * fw, 0.015 * fw, cv::BORDER_REPLICATE);
    cv::Mat sides;
    // The band comes after the blur, so softened edges can't spill past the floor or under the
    // mouth.
    cv::multiply(hairOnly, band, sides, 1.0 / 255);
    const cv::Mat baseAlpha = alphaOf(base, W, H);
    if (const char* folder = std::getenv("QV_MASKDUMP"); folder && *folder) {
        dumpMask(folder, "gate", gate->first);
        // The file named closed holds the joined mask, growth included.
        dumpMask(folder, "closed", joined);
        dumpMask(folder, "hairOnly", hairOnly);
        dumpMask(folder, "band", band);
        dumpMask(folder, "sides", sides);
        dumpMask(folder, "base", baseAlpha);
    }
    // Taking the larger alpha means hair can add to the drawn mask but not remove from it.
    return maskImage(cv::max(sides, baseAlpha));
}

}  // namespace facetta
