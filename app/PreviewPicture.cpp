#include "app/PreviewPicture.h"

#include <QPainter>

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
    // Qt's smooth drawing spreads large pictures over its worker threads; the main thread mostly waits.
    // Copying the colour bytes (Source) onto the opaque image shows a translucent picture over black.
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (mirrored) {
        painter.translate(pixels.width(), 0);
        painter.scale(-1, 1);
    }
    painter.drawImage(QRect(QPoint(0, 0), pixels), source);
    painter.end();
    return out;
}

}  // namespace app
