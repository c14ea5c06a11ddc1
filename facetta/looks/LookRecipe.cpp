/*
 * Turns a look and a strength into the weights the renderer draws with: effectiveWeights takes the
 * row from lookRecipe, scales and caps it, and last reshapes it for the masculine switch.
 */
#include "facetta/looks/LookRecipe.h"

#include <algorithm>
#include <cmath>

namespace facetta {

std::string_view lookTitle(Look look)
{
    switch (look) {
    case Look::none: return "None";
    case Look::natural: return "Natural";
    case Look::glam: return "Glam";
    case Look::bold: return "Bold";
    case Look::glamour: return "Bold Glamour";
    case Look::old: return "Old age";
    }
    return "None";
}

const std::array<Look, 6>& allLooks()
{
    static const std::array<Look, 6> looks{Look::none, Look::natural, Look::glam,
                                           Look::bold, Look::glamour, Look::old};
    return looks;
}

LookRecipe lookRecipe(Look look)
{
    switch (look) {
    // The values are matched to LookRecipe's fields by position, so a field moved or inserted
    // there shifts these rows. The last one, jawShadow, stays 0 here because effectiveWeights sets
    // it.
    case Look::natural: return {0.65, 0.45, 0.35, 0.2, 0.15, 0.15, 0.15, 0, 0, 0.22, 0.5, 0.2, 0, 0};
    case Look::glam: return {0.8, 0.6, 0.7, 0.5, 0.35, 0.6, 0.45, 0.5, 0.45, 0.55, 0.7, 0.5, 0.35, 0};
    case Look::bold: return {0.9, 0.7, 0.85, 0.65, 0.5, 0.85, 0.8, 1.0, 0.75, 1.0, 0.8, 0.7, 0.8, 0};
    case Look::none:
    case Look::glamour:
    case Look::old: break;
    }
    return {};
}

LookRecipe effectiveWeights(Look look, double strength, bool masculine)
{
    // An infinite strength counts as 0 too.
    const double s = std::isfinite(strength) && strength >= 0 ? strength : 0;
    LookRecipe w = lookRecipe(look);
    for (double* v : {&w.smoothing, &w.brightening, &w.faceSlim, &w.noseSlim, &w.eyeEnlarge, &w.lipPlump, &w.brows,
                      &w.liner, &w.contour, &w.lipColour, &w.underEye, &w.blush, &w.eyeShadow})
        *v = std::min(*v * s, 1.5);
    w.jawShadow = 0;
    if (masculine) {
        // Must read faceSlim before the next line cuts it: bold at strength 1 gives 1.15 * 0.85 =
        // 0.9775 here, then faceSlim drops to 0.255.
        w.jawShadow = std::min(1.15 * w.faceSlim, 1.0);
        w.faceSlim *= 0.3;
        w.smoothing *= 0.6;
        w.brows *= 0.6;
        w.eyeEnlarge = w.lipPlump = w.liner = w.lipColour = w.blush = w.eyeShadow = 0;
    }
    return w;
}

}  // namespace facetta
