#pragma once
// The engine's own drawing of the still-body effects (the built-in bodies placed on the person, with
// googly eyes in googly mode), used while no fuller photo-body effect is installed in the stages.
// Frame queue only.

#include "facetta/engine/Stages.h"
#include "facetta/faces/Face.h"
#include "facetta/image/Img.h"
#include "facetta/people/Googly.h"
#include "facetta/people/Person.h"

#include <string_view>

namespace facetta {

void drawBuiltInBody(FrameContext& context, const image::Img& person, const Face& face, const Placement& placement,
                     std::string_view name, bool mirrored, BodyFlags flags, image::Img& canvas);

// One step of the googly pupils for a head moving by (vx, vy) pixels since the last frame (y up),
// eye radius r: the head's acceleration swings them, a light pull draws them down, and the eye's rim
// (0.42 radii) bounces them back. Returns the acceleration used.
struct GooglyMotion {
    double ax = 0, ay = 0;
};
GooglyMotion moveGooglyPupils(GooglyState& state, double vx, double vy, double r);

// How far the googly lids are shut: the mesh blink when there is one, else from the face's eye
// opening against the person's learned resting opening.
double googlyLid(const Person& who, const Face& face);

}  // namespace facetta
