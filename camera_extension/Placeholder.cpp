#include "camera_extension/Placeholder.h"

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QTextOption>

#include <cstring>

namespace camera {

void drawPlaceholder(std::uint8_t* bgra, int width, int height, std::size_t stride)
{
    for (int y = 0; y < height; ++y)
        std::memset(bgra + stride * std::size_t(y), 0, std::size_t(width) * 4);

    // Premultiplied ARGB32 is B, G, R, A in memory on little-endian machines: the buffer's own layout.
    QImage image(bgra, width, height, qsizetype(stride), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromRgbF(0.11f, 0.12f, 0.15f, 1.0f));

    QPainter painter(&image);
    if (!painter.isActive())
        return;
    painter.setRenderHint(QPainter::TextAntialiasing);

    QFont title = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    title.setPixelSize(72);
    title.setWeight(QFont::Bold);
    QFont line = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    line.setPixelSize(40);
    line.setWeight(QFont::Normal);

    // The layout is given with the origin at the bottom left: the title's box spans H/2 to H/2 + 100,
    // the line's H/2 - 90 to H/2 - 30. Text starts at the top of its box.
    const qreal w = width;
    const qreal h = height;
    const QRectF titleBox(0, h - (h / 2 + 100), w, 100);
    const QRectF lineBox(0, h - (h / 2 - 90 + 60), w, 60);
    const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine;

    painter.setFont(title);
    painter.setPen(QColor::fromRgbF(1, 1, 1, 1));
    painter.drawText(titleBox, flags, QStringLiteral("Quillora"));

    painter.setFont(line);
    painter.setPen(QColor::fromRgbF(0.75f, 0.75f, 0.75f, 1));
    painter.drawText(lineBox, flags, QStringLiteral("Open the Quillora app to turn your camera on"));
}

}  // namespace camera
