#pragma once
// Googly eyes: the per-person pupil state and the drawing of one eye.
//
// The photo-body renderer moves the pupils with the head's motion and draws each eye with
// `drawGooglyEye`; this file only keeps the state and draws.
// Drawing runs on whichever thread owns the painter (the frame queue in the engine).

#include <opencv2/core/matx.hpp>

#include <QColor>
#include <QPointF>

#include <optional>
#include <vector>

class QPainter;

namespace facetta {

// A colour measured from the skin: red, green, blue, each 0..1 (sRGB).
using Tone = cv::Vec3f;

// One pupil, relative to its eye centre, in eye radii.
struct Pupil {
    double px = 0;
    double py = 0.42;
    double vx = 0;
    double vy = 0;
};

struct GooglyState {
    std::vector<Pupil> pupils{Pupil{}, Pupil{}};  // one per eye
    double hvx = 0, hvy = 0;                      // head motion the renderer saw at its previous update
    bool fresh = true;                            // until the renderer's first update
};

// sRGB (tone × factor, each part at most 1), opaque.
QColor googlyTint(const Tone& tone, double factor);

// Draws one googly eye centred at (c, c) with eye radius r, the pupil moved by `pupil` pixels from
// the centre and the lid shut by `lid` (0 open .. 1 shut; no lid at 0.02 or less), coloured by the
// skin tone (a tan default without one).
// The painter must be drawing on a square picture of side 2c in its own top-left pixel coordinates;
// the eye is laid out in bottom-left coordinates (y up), so a positive pupil y looks upwards.
void drawGooglyEye(QPainter& painter, const std::optional<Tone>& tone, double c, double r, QPointF pupil, double lid);

}  // namespace facetta
