#pragma once
// A small one-colour PNG for tests that add pictures as slides, backgrounds or scene pieces.

#include <QColor>
#include <QImage>
#include <QString>

#include <filesystem>

namespace quillora::test {

// Writes a 64×36 picture of `colour` to `file`; false when it could not be saved.
inline bool writeSolidPicture(const std::filesystem::path& file, QColor colour)
{
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(QString::fromStdString(file.string()), "PNG");
}

}  // namespace quillora::test
