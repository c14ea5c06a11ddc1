#pragma once
// Frames larger than about 1080p (a 4K camera) are analysed on a reduced copy. The face search, the
// mesh and the person mask only read a few hundred pixels across, yet on a 4K frame each of them
// would still go through every full-size pixel (scaling, grey guide) and contend with the frame's
// own work. The copy is made once per job; faces, meshes and masks found on it are mapped back to
// full-size frame pixels, so nothing after the jobs knows about it.
//
// Coordinates are the frame's (bottom-left origin, y up, pixel centres on whole numbers, row v of
// the picture holding y = H − v). A reduced pixel averages a k × k block, so its centre lies at the
// block's centre: x = k·x' + (k − 1)/2 and y = k·y' − (k − 1)/2.
// Any thread; an object borrows its scratch for its lifetime.

#include "facetta/faces/Face.h"
#include "facetta/faces/FaceMesh.h"
#include "facetta/faces/FaceTracker.h"

#include <QPointF>

#include <opencv2/core.hpp>

#include <vector>

namespace facetta {

class AnalysisFrame {
public:
    // Frames whose longer side exceeds this are reduced.
    static constexpr int longestSide = 1920;

    // How many times smaller a frame of this size is analysed: 1 up to `longestSide`, else the
    // smallest whole factor that brings it within.
    static int factorFor(int width, int height);

    // The frame to analyse: `frame` itself, or its area-averaged copy in `scratch`.
    AnalysisFrame(const cv::Mat& frame, cv::Mat& scratch);

    const cv::Mat& picture() const { return picture_; }
    bool reduced() const { return kx_ != 1.0 || ky_ != 1.0; }
    double scaleX() const { return kx_; }
    double scaleY() const { return ky_; }

    QPointF toFull(QPointF p) const;
    QPointF toReduced(QPointF p) const;
    Face toFull(const Face& face) const;
    Mesh toFull(Mesh mesh) const;
    FaceTracker::Result toFull(FaceTracker::Result result) const;
    std::vector<FaceTracker::Hint> toReduced(std::vector<FaceTracker::Hint> hints) const;

private:
    cv::Mat picture_;  // a header of the frame or of the scratch
    double kx_ = 1, ky_ = 1;
    // Lengths (eye and face widths, mesh depth) scale by the mean of the two factors.
    double length() const { return 0.5 * (kx_ + ky_); }
};

}  // namespace facetta
