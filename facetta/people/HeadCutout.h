#pragma once
// The whole head cut out of the camera picture, recoloured to a target skin tone and blended into a
// body or animal face. Frame queue only (it updates the person's measured skin).

#include "facetta/faces/Face.h"
#include "facetta/image/Img.h"
#include "facetta/people/Person.h"

#include <QPointF>

#include <cstdint>

namespace facetta {

// The whole-head settings (QV_WHOLE).
struct WholeHead {
    double top = 0.9, width = 0.48, surface = 0.3, scale = 1.2;
};

struct HeadCutoutInput {
    const image::Img& source;
    const Face& face;
    double surface = 0.3;       // share of the soft-light blend, 0 plain head .. 1 only the blend
    double greatestWidth = 0;   // the head is at most 0.85 of it wide, unless the cap is off
    QPointF eyeA, eyeB, mouth;  // targets, in the base's coordinates
    Tone tone;
    bool widthCap = true;
};

// The head's scale into the base: the target mouth distance over the face's, times `scale`, held
// by the width cap to 0.85 of the greatest width across the head's 2·halfWidth.
double headScale(double targetMouthDistance, double faceMouthDistance, double scale, double halfWidth,
                 double greatestWidth, bool widthCap);

// Blends the head into `base` in place (within the head's box), never outside the base's alpha.
void compositeHeadCutout(const HeadCutoutInput& in, const WholeHead& whole, Person& who, std::int64_t frameIndex,
                         image::Img& base);

}  // namespace facetta
