#pragma once
// Colour filters: per-pixel maps of one picture, on unpremultiplied gamma-encoded sRGB values.
// The result keeps the source's extent; dst may be src.

#include "facetta/image/Img.h"

namespace facetta::image {

// A 4×5 colour matrix. Each vector is in red, green, blue, alpha order and gives one output
// channel as its dot product with the unpremultiplied input (r, g, b, a), plus the bias.
// The defaults are the identity.
struct ColorMatrix {
    cv::Vec4f r{1, 0, 0, 0};
    cv::Vec4f g{0, 1, 0, 0};
    cv::Vec4f b{0, 0, 1, 0};
    cv::Vec4f a{0, 0, 0, 1};
    cv::Vec4f bias{0, 0, 0, 0};
};
void colorMatrix(const Img& src, Img& dst, const ColorMatrix& m);

// Keeps each unpremultiplied channel (r, g, b, a order) within [lo, hi].
void colorClamp(const Img& src, Img& dst, cv::Vec4f lo = {0, 0, 0, 0}, cv::Vec4f hi = {1, 1, 1, 1});

// Saturation mixes between the luminance grey (0) and the colour (1); brightness is added to
// each channel; contrast scales each channel about 0.5. Applied in that order.
void colorControls(const Img& src, Img& dst, float saturation = 1.f, float brightness = 0.f, float contrast = 1.f);

// Exposure of `ev` stops: light multiplied by 2^ev in linear light, which on gamma-2.2 encoded
// values is a gain of 2^(ev / 2.2).
void exposureAdjust(const Img& src, Img& dst, float ev);

// White-balance shift from the `neutral` white (temperature in kelvin, tint) to `target`:
// a target below the neutral temperature warms the picture, above it cools it.
void temperatureAndTint(const Img& src, Img& dst, cv::Vec2f neutral = {6500, 0}, cv::Vec2f target = {6500, 0});
// The per-channel gains (r, g, b) temperatureAndTint applies; exposed for callers and tests.
cv::Vec3f temperatureGains(cv::Vec2f neutral, cv::Vec2f target);

// 1 − colour, alpha kept.
void colorInvert(const Img& src, Img& dst);

}  // namespace facetta::image
