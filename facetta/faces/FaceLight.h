#pragma once
// The face light: how bright the middle of the tracked face is, as the face paint and the head
// models shade themselves by it. Frame queue only.

#include "facetta/image/Img.h"

#include <QVector3D>

#include <cstdint>
#include <vector>

namespace facetta {

// Measures the face light over the middle of the face (between the cheeks, from the upper lip to the
// first eye's inner corner), at most every 6 frames: updates `lum` (smoothed) and `lumAt`.
void measureFaceLight(double& lum, std::int64_t& lumAt, std::int64_t frameIndex, const image::Img& picture,
                      const std::vector<QVector3D>& mesh);

}  // namespace facetta
