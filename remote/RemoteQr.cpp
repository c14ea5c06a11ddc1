/*
 * Turns an address into a black-on-white QR picture: libqrencode gives a square grid of modules,
 * and each dark one is painted as a block of whole pixels, so the edges stay sharp.
 */
#include "remote/RemoteControl.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace remote {

QImage RemoteControl::qrImage(const QUrl& address, int side)
{
    const QByteArray text = address.toString(QUrl::FullyEncoded).toUtf8();
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_M, QR_MODE_8,
                                                                        1),
                                                    QRcode_free);
    if (!code || code->width < 1)
        return {};
    // One module of quiet zone on each side, then a whole-number upscale.
    const int modules = code->width + 2;
    // A 29-module code is 31 with its border; `side` 200 gives scale 6 and a 186-pixel picture.
    // The scale is at least 1, so a tiny `side` is exceeded.
    const int scale = std::max(1, side / modules);
    QImage out(modules * scale, modules * scale, QImage::Format_Grayscale8);
    out.fill(255);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x) {
            // The lowest bit of a module's byte tells dark from light.
            if (!(code->data[y * code->width + x] & 1))
                continue;
            for (int dy = 0; dy < scale; ++dy) {
                uchar* row = out.scanLine((y + 1) * scale + dy);
                std::fill(row + (x + 1) * scale, row + (x + 2) * scale, uchar(0));
            }
        }
    return out;
}

}  // namespace remote
