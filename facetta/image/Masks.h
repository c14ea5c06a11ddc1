#pragma once
// Mask and tint helpers shared by the drawing stages (looks, custom and animal faces, photo-body
// features, bodies). Their results are relied on exactly by those stages.
// Pure functions of their arguments; any thread.

#include "facetta/image/Img.h"

namespace facetta::image {

// A soft white ellipse centred at the origin with half-width rx and half-height ry: opaque inside
// k of its radius, fading to clear at its rim (a radial gradient from k·rx to rx, white to
// clear, squeezed vertically by ry/rx). Its extent is (−rx, −ry, 2·rx, 2·ry) rounded out to
// whole pixels; callers move it into place with their own transform. Empty when rx or ry ≤ 0.
Img softEllipseMask(double rx, double ry, double k);

// The image where the mask's alpha is 1, clear where it is 0, a mix in between; the result
// covers only where the mask and the image both lie (cropped to the mask's extent).
Img cutWithAlphaMask(const Img& image, const Img& mask);
void cutWithAlphaMask(const Img& image, const Img& mask, Img& dst);

// The image tinted towards tan by amount k: red × (1 − 0.04k), green × (1 − 0.32k),
// blue × (1 − 0.5k), alpha kept. k = 0 leaves it; negative k brightens and cools it.
Img tanned(const Img& image, double k);
void tanned(const Img& image, double k, Img& dst);

}  // namespace facetta::image
