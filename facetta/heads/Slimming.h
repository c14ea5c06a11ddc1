#pragma once
// The cube grid that slimming merges points on, open to the tests.

#include "facetta/heads/HeadModel.h"

#include <cstdint>
#include <span>

namespace facetta::heads {

// Triangles whose three corners fall in three different cubes of the grid with `R` cubes along the
// longest side of the points' box.
std::int64_t trianglesKeptAt(std::span<const vec3> pos, std::span<const std::uint32_t> tris, int R);
// The finest grid (4 to 400 cubes along the longest side) keeping at most `budget` triangles; 4 when
// none does.
int slimResolution(std::span<const vec3> pos, std::span<const std::uint32_t> tris, std::int64_t budget);

}  // namespace facetta::heads
