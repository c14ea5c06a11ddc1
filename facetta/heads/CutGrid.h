#pragma once
// A grid of 0.05-unit cubes over triangle midpoints, so that a painted dab tests only the midpoints
// near it. Never changes after it is made; shared by a model opened for cutting and the editor.

#include "facetta/heads/HeadModel.h"

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace facetta::heads {

class CutGrid {
public:
    using Key = std::array<std::int32_t, 3>;
    explicit CutGrid(std::vector<vec3> mids);

    // The cube of a point; none when a coordinate is not finite or its cube number does not fit 32 bits
    // (such a point touches nothing).
    static std::optional<Key> key(const vec3& p);
    // The midpoints within `r` of `p` (the rim included), cube by cube in x, y, z order.
    std::vector<std::int32_t> within(const vec3& p, float r) const;
    // Sets the keep flag of every midpoint under the dab to the dab's kind; the indices that changed.
    std::vector<std::int32_t> paint(const HeadModel::CutDab& dab, std::vector<bool>& keep) const;

    const float cell = 0.05f;
    struct KeyHash {
        std::size_t operator()(const Key& k) const;
    };
    const std::unordered_map<Key, std::vector<std::int32_t>, KeyHash> cells;
    const std::vector<vec3> mids;

private:
    static std::unordered_map<Key, std::vector<std::int32_t>, KeyHash> build(const std::vector<vec3>& mids);
};

// The midpoint of each triangle over `pos`.
std::vector<vec3> triangleMids(const std::vector<vec3>& pos, const std::vector<std::uint32_t>& tris);

}  // namespace facetta::heads
