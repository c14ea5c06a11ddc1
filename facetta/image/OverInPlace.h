#pragma once
// Source-over laid in place: premultiplied BGRA pixels s laid over d, written into d,
//
//     d ← min(255, s + round(d·(255 − αs) / 255))   per channel,
//
// rounded to the nearest level (x·y/255 rounded exactly; (x·y + 127)/255 is the same number for
// every pair of bytes) and held at 255. Where αs is 0, d is kept as it is, even when a source pixel
// breaks the premultiplied rule; otherwise this is `sourceOver` (Composite.h) written into the
// picture underneath instead of a new one. The row functions work four pixels at a time; the pixel
// functions are the same sums one pixel at a time (they finish the rows, and tests hold the rows to
// them).

#include "facetta/image/Img.h"

#include <cstdint>

namespace facetta::image {

// `layer` over the part of `canvas` it covers; the rest of the canvas is not touched.
void overInPlace(const Img& layer, Img& canvas);

// n pixels s over d.
void overRow(const std::uint8_t* s, std::uint8_t* d, int n);
void overPixels(const std::uint8_t* s, std::uint8_t* d, int n);

// n pixels s, each first scaled by its mask pixel's alpha faded by `fade` (0..255), over d.
void cutOverRow(const std::uint8_t* s, const std::uint8_t* m, int fade, std::uint8_t* d, int n);
void cutOverPixels(const std::uint8_t* s, const std::uint8_t* m, int fade, std::uint8_t* d, int n);

}  // namespace facetta::image
