#pragma once
// The face light: how bright the middle of the tracked face is, as the face paint and the head
// models shade themselves by it. Frame queue only.

#include "facetta/faces/FaceMesh.h"
#include "facetta/image/Img.h"

#include <QVector3D>

#include <cstdint>
#include <optional>
#include <vector>

namespace facetta {

// Measures the face light over the middle of the face (between the cheeks, from the upper lip to the
// first eye's inner corner), at most every 6 frames: updates `lum` (smoothed) and `lumAt`.
void measureFaceLight(double& lum, std::int64_t& lumAt, std::int64_t frameIndex, const image::Img& picture,
                      const std::vector<QVector3D>& mesh);

// What the face paint measures of the wearer's face and shares with the stages drawn after it: the
// face light (the head model measures it itself when no paint is worn) and the paint's mesh of this
// frame (the worn items seat on it). Kept from frame to frame; forgotten when the paint changes.
struct FaceLight {
    double lum = 0;  // 0: not measured
    std::int64_t lumAt = 0;
    std::optional<Mesh> paintMesh;

    void forget()
    {
        paintMesh.reset();
        lum = 0;
    }
};

}  // namespace facetta
