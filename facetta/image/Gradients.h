#pragma once
// Generated pictures: gradients drawn over a given extent (the generator itself is endless; the
// extent is the crop the caller wants). Colours are unpremultiplied and mixed premultiplied.

#include "facetta/image/Img.h"

namespace facetta::image {

// c0 up to radius r0 from `center`, c1 from radius r1 on, a linear ramp between.
void radialGradient(Img& dst, const cv::Rect& extent, cv::Point2d center, double r0, double r1, const Rgba& c0,
                    const Rgba& c1);

// c0 at p0 (and before it), c1 at p1 (and past it), along the line p0 → p1; `smooth` eases the
// ramp with smoothstep (the smooth linear gradient).
void linearGradient(Img& dst, const cv::Rect& extent, cv::Point2d p0, cv::Point2d p1, const Rgba& c0, const Rgba& c1,
                    bool smooth = false);

}  // namespace facetta::image
