#include "pipeline/CutGuide.h"

#include <algorithm>

namespace pipeline {

CutGuideLayout layoutCutGuide(double c, QSizeF size, bool vertical, bool selected, bool mirrored)
{
    const double W = size.width(), H = size.height();
    const double left = std::max(c - cutHalfWidth, 0.0) * W;
    const double right = std::min(c + cutHalfWidth, 1.0) * W;
    CutGuideLayout out;
    out.sides[0] = QRectF(0, 0, left, H);
    out.sides[1] = QRectF(right, 0, std::max(0.0, W - right), H);
    out.frame = QRectF(left, 0, right - left, H);
    out.sidesShown = vertical;
    for (int i = 0; i < 2; ++i) {
        const QRectF& F = out.sides[i];
        auto& hint = out.hints[i];
        hint.shown = vertical && !selected && F.width() >= 192;
        hint.rect = QRectF(0, 0, 176, 18);
        hint.rect.moveCenter(F.center());
        hint.flipped = mirrored;
    }
    return out;
}

double clampCutCenter(double c)
{
    return std::clamp(c, cutHalfWidth, 1.0 - cutHalfWidth);
}

}  // namespace pipeline
