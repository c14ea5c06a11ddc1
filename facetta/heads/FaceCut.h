#pragma once
// What follows a face found on a try rendering: the model's own lips, and the neck cut with its beard.
// Used by the face search only.

#include "facetta/heads/HeadModel.h"

#include <optional>
#include <vector>

namespace facetta::heads {

// The depth picture of one try: W x H floats, rows top first, +infinity where nothing was drawn.
struct TryDepth {
    const float* depth = nullptr;
    int W = 0, H = 0;
    // The value under a picture point (y up); none outside or where nothing was drawn.
    std::optional<float> at(float x, float y) const;
};

// One column band's depth profile from the nose base down `rows` rows (value per row, larger nearer);
// none when the band holds no depth.
std::optional<std::vector<float>> profileColumn(int rows, const TryDepth& d, float inner, float outer, vec3 noseBase,
                                                float middleX);

// Moves the found lips (468+ picture points, y up) to where the rendering's profile puts the model's
// own lips; z of a moved point is read again from the depth (`offset` - depth).
void moveLipsToModel(std::vector<vec3>& points, const TryDepth& d, float offset);

// The colour vector of a triangle for the beard's colour tests.
vec3 triangleColour(const HeadModel& m, std::size_t t);

// The cut of a model just moved into the face frame (`basePos`, `faceLm` set): drops the triangles
// below the neck line except a beard and the user's keep dabs, lifts what is left below the line onto
// it and sets the pivot. `lowInTry[v]`: vertex v lies more than 0.1 face units below the found chin in
// the try's turned model. False, with the triangles untouched, when nothing would be left.
bool cutFoundFace(HeadModel& m, const std::vector<std::uint8_t>& lowInTry);

}  // namespace facetta::heads
