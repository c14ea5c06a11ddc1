#pragma once
// Premultiplied BGRA pixels laid over others in place, as the animal-face stage composites its
// face, patches and worn items: s + d·(255 − αs)/255 per channel, rounded exactly and held to 255;
// a clear source pixel leaves d as it is. The row functions work four pixels at a time; the pixel
// functions are the same sums one pixel at a time (they finish the rows, and tests hold the rows
// to them).

#include <cstdint>

namespace facetta::pixels {

// n pixels s over d.
void overRow(const std::uint8_t* s, std::uint8_t* d, int n);
void overPixels(const std::uint8_t* s, std::uint8_t* d, int n);

// n pixels s, each first scaled by its mask pixel's alpha faded by `fade` (0..255), over d.
void cutOverRow(const std::uint8_t* s, const std::uint8_t* m, int fade, std::uint8_t* d, int n);
void cutOverPixels(const std::uint8_t* s, const std::uint8_t* m, int fade, std::uint8_t* d, int n);

}  // namespace facetta::pixels
