#pragma once
// Googly eyes on a body: the pupils swing with the head's motion and fall back under a light pull,
// bouncing off the eye's rim; the lids follow blinks and winks. Frame queue only.

#include "facetta/faces/Face.h"
#include "facetta/image/Img.h"
#include "facetta/people/Googly.h"
#include "facetta/people/Person.h"

#include <QPointF>

#include <optional>

namespace facetta::bodies {

// One step of the pupils for a head that moved (vx, vy) pixels since the last frame (y up), eye
// radius r: the head's acceleration pushes them, a pull of 0.06 draws them down, a spring (0.02) and
// damping (0.12) settle them, and the rim at 0.42 radii stops them and throws back 1.5 times their
// outward speed. The first step after a reset applies no acceleration. Returns the acceleration.
QPointF moveGooglyPupils(GooglyState& state, double vx, double vy, double r);

// How far both lids are shut before winks: the mesh blink when there is one, else from the eyes'
// opening against the person's resting opening.
double googlyLid(const Person& who, const Face& face);

// The lids of eye A and eye B with a wink: the winking eye is the one on the wink's side of the
// output (judged by where the two eyes land), the other opens as the wink closes.
std::pair<double, double> googlyLids(const Person& who, double lid, QPointF atA, QPointF atB);

// Draws the two googly eyes of radius r at atA and atB (output pixels) turned by `roll`, over
// `canvas` (only the eyes' own boxes). Draws nothing unless the state holds exactly two pupils.
void drawGooglyPair(const GooglyState& state, const std::optional<Tone>& tone, double r, double roll, QPointF atA,
                    QPointF atB, std::pair<double, double> lids, image::Img& canvas);

}  // namespace facetta::bodies
