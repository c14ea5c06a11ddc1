#include "app/PreviewPicture.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace app {

namespace {

// 32-bit pixels whose colour bytes show as they are over black.
QImage asOpaqueBytes(const QImage& picture)
{
    switch (picture.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied: return picture;
    default: return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
}

}  // namespace

QImage scaledPreviewPicture(const QImage& picture, QSize pixels, bool mirrored, QImage reuse)
{
    if (picture.isNull() || pixels.isEmpty())
        return {};
    const QImage source = asOpaqueBytes(picture);
    QImage out = std::move(reuse);
    // Premultiplied colour bytes over black are the bytes themselves: the alpha byte is left out.
    if (out.size() != pixels || out.format() != QImage::Format_RGB32 || !out.isDetached())
        out = QImage(pixels, QImage::Format_RGB32);
    if (out.isNull())
        return {};
    const cv::Mat from(source.height(), source.width(), CV_8UC4, const_cast<uchar*>(source.constBits()),
                       std::size_t(source.bytesPerLine()));
    cv::Mat to(out.height(), out.width(), CV_8UC4, out.bits(), std::size_t(out.bytesPerLine()));
    // Linear filtering, as a picture layer scales; below half size it would skip pixels, so the area
    // average takes over there.
    const bool farSmaller = pixels.width() * 2 < source.width() || pixels.height() * 2 < source.height();
    const int filter = farSmaller ? cv::INTER_AREA : cv::INTER_LINEAR;
    if (!mirrored) {
        cv::resize(from, to, to.size(), 0, 0, filter);
        return out;
    }
    cv::Mat scaled;
    cv::resize(from, scaled, to.size(), 0, 0, filter);
    cv::flip(scaled, to, 1);
    return out;
}

}  // namespace app
