/*
 * Picks the picture the analysis reads and converts coordinates between it and the full frame. The
 * constructor settles one factor per axis; the point conversions use them, and the face, mesh,
 * result and hint conversions build on those points. Findings leave through `toFull`, hints enter
 * through `toReduced`. For a frame that was not reduced, the composite conversions return their
 * input unchanged.
 */
#include "facetta/engine/AnalysisFrame.h"

#include "facetta/image/Geometry.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace facetta {

int AnalysisFrame::factorFor(int width, int height)
{
    return image::wholeReduction(cv::Size(width, height), longestSide);
}

AnalysisFrame::AnalysisFrame(const cv::Mat& frame, cv::Mat& scratch)
    : picture_(frame)
{
    const int k = factorFor(frame.cols, frame.rows);
    if (k <= 1)
        return;
    const cv::Size size(std::max(1, static_cast<int>(std::lround(double(frame.cols) / k))),
                        std::max(1, static_cast<int>(std::lround(double(frame.rows) / k))));
    // Whole factors take OpenCV's fast block-average path.
    cv::resize(frame, scratch, size, 0, 0, cv::INTER_AREA);
    // Shares the scratch's pixels, so the scratch must not be rewritten while this object is in
    // use.
    picture_ = scratch;
    // Taken from the rounded size, not from k: 3841 pixels at k = 3 become 1280, a factor of about
    // 3.0008.
    kx_ = double(frame.cols) / size.width;
    ky_ = double(frame.rows) / size.height;
}

QPointF AnalysisFrame::toFull(QPointF p) const
{
    // With both factors 2, reduced (10, 10) becomes (20.5, 19.5).
    return {kx_ * p.x() + (kx_ - 1) / 2, ky_ * p.y() - (ky_ - 1) / 2};
}

QPointF AnalysisFrame::toReduced(QPointF p) const
{
    return {(p.x() - (kx_ - 1) / 2) / kx_, (p.y() + (ky_ - 1) / 2) / ky_};
}

Face AnalysisFrame::toFull(const Face& face) const
{
    if (!reduced())
        return face;
    Face f = face;
    for (QPointF* p : {&f.eyeA, &f.eyeB, &f.browA, &f.browB, &f.mouth, &f.noseTip, &f.chin, &f.center, &f.gapCenter})
        *p = toFull(*p);
    const double k = length();
    f.eyeW *= k;
    f.mouthW *= k;
    f.mouthH *= k;
    f.faceW *= k;
    return f;
}

Mesh AnalysisFrame::toFull(Mesh mesh) const
{
    if (!reduced())
        return mesh;
    const float k = static_cast<float>(length());
    for (QVector3D& p : mesh.points) {
        const QPointF q = toFull(QPointF(p.x(), p.y()));
        // Depth has no axis of its own, so it takes the mean factor.
        p = QVector3D(static_cast<float>(q.x()), static_cast<float>(q.y()), p.z() * k);
    }
    return mesh;
}

FaceTracker::Result AnalysisFrame::toFull(FaceTracker::Result result) const
{
    if (!reduced())
        return result;
    for (Face& f : result.faces)
        f = toFull(f);
    for (std::optional<Mesh>& m : result.meshes)
        if (m)
            m = toFull(std::move(*m));
    return result;
}

std::vector<FaceTracker::Hint> AnalysisFrame::toReduced(std::vector<FaceTracker::Hint> hints) const
{
    if (!reduced())
        return hints;
    for (FaceTracker::Hint& h : hints) {
        h.point = toReduced(h.point);
        h.size /= length();
    }
    return hints;
}

}  // namespace facetta
