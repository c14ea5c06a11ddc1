#pragma once
// The vertical recording guide on the preview: the 9:16 strip of full height cut from the 16:9 picture,
// the dimmed sides left and right of it and the drag hints. Geometry only; the app shell draws it.

#include <QRectF>
#include <QSizeF>

namespace pipeline {

// Half the width of the strip, as a fraction of the picture width: 9/16 × 9/16 / 2 = 81/512.
inline constexpr double cutHalfWidth = 81.0 / 512.0;

struct CutGuideLayout {
    QRectF sides[2];          // 0 left of the strip, 1 right of it
    QRectF frame;             // the strip
    bool sidesShown = false;  // sides and frame: shown exactly while vertical recording is on
    struct Hint {
        QRectF rect;  // 176 × 18 centred on its side
        bool shown = false;
        bool flipped = false;  // flipped back so it reads right on a mirrored preview
    } hints[2];
};

inline constexpr const char* cutHintText = "\u2190  Drag to move frame  \u2192";

// The guide for a preview of `size` at centre `c` (fraction of the width).
CutGuideLayout layoutCutGuide(double c, QSizeF size, bool verticalRecording, bool somethingSelected, bool mirrored);

// Keeps a dragged centre where the strip lies wholly inside the picture.
double clampCutCenter(double c);

}  // namespace pipeline
