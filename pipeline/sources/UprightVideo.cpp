/*
 * Turns stored video pictures upright and fits tall ones into a wide 16:9 frame. A transform or a
 * turn in degrees is first reduced to one of four orientations, which the sizing and drawing then
 * share. The caller makes the output picture beforehand, normally at the size computed here, and
 * drawing fills it.
 */
#include "pipeline/sources/UprightVideo.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace pipeline {

UprightVideo UprightVideo::fromTransform(double a, double b, double, double d)
{
    // With a and d near zero the turn is a quarter, and the sign of b picks its side: (0, 1, -1,
    // 0) gives right.
    if (std::abs(a) < 0.01 && std::abs(d) < 0.01)
        return UprightVideo(b > 0 ? Orientation::right : Orientation::left);
    if (a < -0.99 && d < -0.99)
        return UprightVideo(Orientation::down);
    return UprightVideo(Orientation::up);
}

UprightVideo UprightVideo::fromTurn(int degrees)
{
    // The second remainder brings negative turns into range: -90 becomes 270, so left. Angles off
    // the quarters count as up.
    switch (((degrees % 360) + 360) % 360) {
    case 90: return UprightVideo(Orientation::right);
    case 180: return UprightVideo(Orientation::down);
    case 270: return UprightVideo(Orientation::left);
    default: return UprightVideo(Orientation::up);
    }
}

QSize UprightVideo::uprightSize(QSize stored) const
{
    const bool sideways = orientation_ == Orientation::right || orientation_ == Orientation::left;
    return sideways ? stored.transposed() : stored;
}

QSize UprightVideo::outputSize(QSize stored) const
{
    const QSize u = uprightSize(stored);
    if (u.height() > u.width()) {
        // Even sizes: the pictures go on into 4:2:0 encoders.
        const int oh = std::min(1080, u.height()) & ~1;
        // An upright 480x854 gives 1518x854.
        return {int(std::lround(16.0 * oh / 9)) & ~1, oh};
    }
    return u;
}

bool UprightVideo::passesThrough(QSize stored) const
{
    return orientation_ == Orientation::up && stored.width() >= stored.height();
}

void UprightVideo::draw(const cv::Mat& stored, cv::Mat& out) const
{
    cv::Mat upright;
    switch (orientation_) {
    case Orientation::right: cv::rotate(stored, upright, cv::ROTATE_90_CLOCKWISE); break;
    case Orientation::left: cv::rotate(stored, upright, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    case Orientation::down: cv::rotate(stored, upright, cv::ROTATE_180); break;
    case Orientation::up: upright = stored; break;
    }
    if (upright.cols == out.cols && upright.rows == out.rows) {
        upright.copyTo(out);
        return;
    }
    out.setTo(cv::Scalar(0, 0, 0, 255));
    const double g = double(out.rows) / upright.rows;
    // 1080x1920 into 1920x1080 gives g 0.5625, w 608 and x 656; the clamps keep the rectangle
    // inside `out`.
    const int w = std::clamp(int(std::lround(upright.cols * g)), 1, out.cols);
    const int x = std::clamp(int(std::lround((out.cols - upright.cols * g) / 2)), 0, out.cols - w);
    // A view into `out`, so the resize writes there only while both pictures have the same pixel
    // type.
    cv::Mat place = out(cv::Rect(x, 0, w, out.rows));
    cv::resize(upright, place, place.size(), 0, 0, cv::INTER_AREA);
}

}  // namespace pipeline
