#pragma once
// Looks' titles, their recipes (the fourteen weights of each treatment) and the weights of one frame.
// Plain values: any thread.

#include "facetta/core/Look.h"

#include <array>
#include <string_view>

namespace facetta {

struct LookRecipe {
    double smoothing = 0, brightening = 0, faceSlim = 0, noseSlim = 0, eyeEnlarge = 0, lipPlump = 0, brows = 0,
           liner = 0, contour = 0, lipColour = 0, underEye = 0, blush = 0, eyeShadow = 0, jawShadow = 0;
    bool operator==(const LookRecipe&) const = default;
};

// The title the interface shows ("Bold Glamour" for `glamour`).
std::string_view lookTitle(Look look);

// Every look in the order the interface lists them.
const std::array<Look, 6>& allLooks();

// The built-in recipe of a look; none, glamour and old are all zero.
LookRecipe lookRecipe(Look look);

// The weights of one frame: the recipe scaled by the strength (negative or not a number counts as 0),
// each product at most 1.5, then changed by the masculine switch.
LookRecipe effectiveWeights(Look look, double strength, bool masculine);

}  // namespace facetta
