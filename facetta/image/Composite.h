#pragma once
// Two-picture compositing and blend modes on premultiplied pixels. The result covers the union
// of both extents; where a picture has no pixels it counts as clear. dst may be either source.
//
// Naming follows the usual image-filter convention: `src` is the picture laid on top (input),
// `bg` the one underneath (background).

#include "facetta/image/Img.h"

namespace facetta::image {

void sourceOver(const Img& src, const Img& bg, Img& dst);  // src + bg·(1 − αs)
void sourceOut(const Img& src, const Img& bg, Img& dst);   // src·(1 − αb)
void sourceAtop(const Img& src, const Img& bg, Img& dst);  // src·αb + bg·(1 − αs)

void multiplyCompositing(const Img& src, const Img& bg, Img& dst);  // src·bg, every channel
void additionCompositing(const Img& src, const Img& bg, Img& dst);  // src + bg, every channel
void maximumCompositing(const Img& src, const Img& bg, Img& dst);   // max(src, bg), every channel

// Separable blend modes: B(cb, cs) on unpremultiplied colour, then
// result = (1 − αb)·src + (1 − αs)·bg + αs·αb·B, alpha = αs + αb − αs·αb.
void multiplyBlend(const Img& src, const Img& bg, Img& dst);   // cb·cs
void softLightBlend(const Img& src, const Img& bg, Img& dst);  // soft light (cs lights or darkens cb)
void darkenBlend(const Img& src, const Img& bg, Img& dst);     // min(cb, cs)
void lightenBlend(const Img& src, const Img& bg, Img& dst);    // max(cb, cs)
void divideBlend(const Img& src, const Img& bg, Img& dst);     // cs / cb (1 where cb is 0)

// Linear mix of the two premultiplied pictures: t = 0 gives src, 1 gives target.
void dissolve(const Img& src, const Img& target, float t, Img& dst);

// Which part of the mask picture weighs the input.
enum class MaskChannel { Luminance, Alpha };

// mix(bg, src, m) with m read from the mask (clear outside the mask's extent). The result covers
// the union of src and bg. With MaskChannel::Alpha this is the blend with an alpha mask.
void blendWithMask(const Img& src, const Img& bg, const Img& mask, Img& dst,
                   MaskChannel channel = MaskChannel::Luminance);

// The same with a one-channel mask (CV_8UC1, rows top first) covering exactly the union of src
// and bg.
void blendWithMask(const Img& src, const Img& bg, const cv::Mat& grey, Img& dst);

}  // namespace facetta::image
