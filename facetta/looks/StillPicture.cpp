/*
 * Decodes one picture file in stages, from the header probe through the size check and a possible
 * reduced decode to a last rescale. Each refusal goes through `fail`, so an empty result carries
 * its reason whenever `why` was given.
 */
#include "facetta/looks/StillPicture.h"

#include <QImageReader>
#include <QString>

#include <algorithm>
#include <cmath>

namespace facetta {

std::optional<QImage> readStill(const std::filesystem::path& file, int maxSide, std::string* why)
{
    auto fail = [why](std::string text) -> std::optional<QImage> {
        if (why)
            *why = std::move(text);
        return std::nullopt;
    };
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAutoTransform(true);
    reader.setAllocationLimit(256);  // megabytes; a reduced decode stays far below it
    if (!reader.canRead())
        return fail("not a picture");
    const QSize declared = reader.size();
    if (declared.isValid()) {
        // The product is taken in 64 bits because two int sides could overflow before the
        // comparison.
        if (declared.width() < 1 || declared.height() < 1 ||
            (long long)declared.width() * (long long)declared.height() > maxStillPixels)
            return fail("the picture is too large");
        const int longer = std::max(declared.width(), declared.height());
        if (maxSide > 0 && longer > maxSide) {
            // 4000 x 3000 with `maxSide` 1000 gives 0.25 and 1000 x 750. The floor of 1 keeps a
            // very thin picture from rounding to a zero side.
            const double s = double(maxSide) / longer;
            reader.setScaledSize(QSize(std::max(1, int(std::lround(declared.width() * s))),
                                       std::max(1, int(std::lround(declared.height() * s)))));
        }
    }
    QImage picture = reader.read();
    if (picture.isNull())
        return fail(reader.errorString().toStdString());
    // A reader that could not scale while decoding: scale now.
    if (maxSide > 0 && std::max(picture.width(), picture.height()) > maxSide)
        picture = picture.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return picture;
}

}  // namespace facetta
