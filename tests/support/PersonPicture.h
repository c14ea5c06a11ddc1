#pragma once
// The test photo of a person (made by scripts/setup) centred on a grey 1280×720 camera picture.

#include "platform/PixelBuffer.h"

#include <QImage>
#include <QString>

#include <cstring>
#include <filesystem>

namespace quillora::test {

// Moved `shift` pixels to the right; none when setup has not made the photo.
inline platform::PixelBufferRef personPicture(int shift = 0)
{
    const std::filesystem::path file = std::filesystem::path(QUILLORA_SOURCE_DIR) /
                                       "resources/media/generated/astronaut.png";
    QImage photo(QString::fromStdString(file.string()));
    if (photo.isNull())
        return nullptr;
    photo = photo.convertToFormat(QImage::Format_ARGB32_Premultiplied).scaledToHeight(640, Qt::SmoothTransformation);
    auto buf = platform::PixelBuffer::create(1280, 720);
    for (int y = 0; y < 720; ++y) {
        std::uint8_t* row = buf->row(y);
        for (int x = 0; x < 1280; ++x) {
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 120;
            row[4 * x + 3] = 255;
        }
    }
    const int x0 = (1280 - photo.width()) / 2 + shift, y0 = 40;
    for (int y = 0; y < photo.height(); ++y)
        std::memcpy(buf->row(y0 + y) + 4 * x0, photo.constScanLine(y), static_cast<std::size_t>(photo.width()) * 4);
    return buf;
}

}  // namespace quillora::test
