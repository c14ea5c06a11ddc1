/*
 * Copies pixels between QImage and the image kit's four-byte pictures, and extracts an alpha
 * plane. Both readers first bring the source to premultiplied ARGB32, so one word layout serves
 * whatever format the file had. Row r stays row r in both directions, with no flip, and each
 * result owns its pixels.
 */
#include "facetta/wearables/Pictures.h"

#include <QImage>

#include <cstring>

namespace facetta {

namespace {
// A picture already in this format comes back as a shallow copy sharing its pixels; others are
// converted, which scales colour by alpha: red 200 at alpha 128 becomes about 100.
QImage premultiplied(const QImage& picture)
{
    return picture.format() == QImage::Format_ARGB32_Premultiplied
               ? picture
               : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
}  // namespace

cv::Mat alphaPlane(const QImage& picture)
{
    const QImage src = premultiplied(picture);
    cv::Mat alpha(src.height(), src.width(), CV_8UC1);
    for (int r = 0; r < src.height(); ++r) {
        const auto* line = reinterpret_cast<const QRgb*>(src.constScanLine(r));
        std::uint8_t* a = alpha.ptr<std::uint8_t>(r);
        for (int c = 0; c < src.width(); ++c)
            a[c] = static_cast<std::uint8_t>(qAlpha(line[c]));
    }
    return alpha;
}

image::Img imgFromPicture(const QImage& picture)
{
    const QImage src = premultiplied(picture);
    image::Img out;
    out.create(cv::Rect(0, 0, src.width(), src.height()));
    // Premultiplied ARGB32 words are B, G, R, A bytes in memory on little-endian machines, the
    // image kit's order; go through the words so the byte order never matters.
    for (int r = 0; r < src.height(); ++r) {
        const auto* line = reinterpret_cast<const QRgb*>(src.constScanLine(r));
        std::uint8_t* d = out.px.ptr<std::uint8_t>(r);
        for (int c = 0; c < src.width(); ++c) {
            const QRgb p = line[c];
            d[4 * c + 0] = static_cast<std::uint8_t>(qBlue(p));
            d[4 * c + 1] = static_cast<std::uint8_t>(qGreen(p));
            d[4 * c + 2] = static_cast<std::uint8_t>(qRed(p));
            d[4 * c + 3] = static_cast<std::uint8_t>(qAlpha(p));
        }
    }
    return out;
}

QImage pictureFromImg(const image::Img& img)
{
    // An empty picture gives a null QImage rather than one with zero-sized rows.
    if (img.empty())
        return {};
    QImage out(img.width(), img.height(), QImage::Format_ARGB32_Premultiplied);
    for (int r = 0; r < img.height(); ++r) {
        const std::uint8_t* s = img.px.ptr<std::uint8_t>(r);
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(r));
        // qRgba only packs the four bytes into a word: the values are premultiplied already and
        // must not be multiplied again.
        for (int c = 0; c < img.width(); ++c)
            line[c] = qRgba(s[4 * c + 2], s[4 * c + 1], s[4 * c + 0], s[4 * c + 3]);
    }
    return out;
}

}  // namespace facetta
