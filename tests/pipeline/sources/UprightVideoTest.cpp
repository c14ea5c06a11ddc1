// Pictures of a video file turned upright: the orientation from a track's transform or its
// display-matrix turn, the sizes handed on, landscape passed through, portrait fitted into 16:9.
#include "pipeline/sources/UprightVideo.h"

#include <gtest/gtest.h>

using pipeline::UprightVideo;
using O = UprightVideo::Orientation;

namespace {

TEST(UprightVideo, OrientationFromTheTransformAndTheTurn)
{
    EXPECT_EQ(UprightVideo::fromTransform(0, 1, -1, 0).orientation(), O::right);
    EXPECT_EQ(UprightVideo::fromTransform(0.005, -1, 1, 0.005).orientation(), O::left);
    EXPECT_EQ(UprightVideo::fromTransform(-1, 0, 0, -1).orientation(), O::down);
    EXPECT_EQ(UprightVideo::fromTransform(1, 0, 0, 1).orientation(), O::up);
    EXPECT_EQ(UprightVideo::fromTurn(90).orientation(), O::right);
    EXPECT_EQ(UprightVideo::fromTurn(270).orientation(), O::left);
    EXPECT_EQ(UprightVideo::fromTurn(180).orientation(), O::down);
    EXPECT_EQ(UprightVideo::fromTurn(0).orientation(), O::up);
}

TEST(UprightVideo, SizesHandedOn)
{
    struct Case {
        UprightVideo v;
        QSize stored, out;
        bool through;
    } cases[] = {
        {UprightVideo::fromTurn(0), {1920, 1080}, {1920, 1080}, true},
        {UprightVideo::fromTurn(90), {1920, 1080}, {1920, 1080}, false},  // a phone's portrait
        {UprightVideo::fromTurn(0), {360, 640}, {1138, 640}, false},
        {UprightVideo::fromTurn(180), {1280, 720}, {1280, 720}, false},
        {UprightVideo::fromTurn(270), {2560, 1440}, {1920, 1080}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.outputSize(c.stored), c.out) << c.stored.width() << "x" << c.stored.height();
        EXPECT_EQ(c.v.passesThrough(c.stored), c.through);
    }
}

TEST(UprightVideo, APortraitPictureSitsInTheMiddleOnBlack)
{
    // 360 x 640 upright: scale 1, placed at x = 389 in 1138 x 640.
    cv::Mat stored(640, 360, CV_8UC4, cv::Scalar(0, 0, 255, 255));
    const auto v = UprightVideo::fromTurn(0);
    const QSize size = v.outputSize({360, 640});
    cv::Mat out(size.height(), size.width(), CV_8UC4);
    v.draw(stored, out);
    EXPECT_EQ(out.at<cv::Vec4b>(320, 388), cv::Vec4b(0, 0, 0, 255));
    EXPECT_EQ(out.at<cv::Vec4b>(320, 389), cv::Vec4b(0, 0, 255, 255));
    EXPECT_EQ(out.at<cv::Vec4b>(320, 748), cv::Vec4b(0, 0, 255, 255));
    EXPECT_EQ(out.at<cv::Vec4b>(320, 749), cv::Vec4b(0, 0, 0, 255));

    // Stored on its side, left half red: turned clockwise, the red half is on top.
    cv::Mat side(120, 160, CV_8UC4, cv::Scalar(255, 0, 0, 255));
    side(cv::Rect(0, 0, 80, 120)).setTo(cv::Scalar(0, 0, 255, 255));
    const auto r = UprightVideo::fromTurn(90);
    const QSize rs = r.outputSize({160, 120});
    EXPECT_EQ(rs, QSize(284, 160));
    cv::Mat turned(rs.height(), rs.width(), CV_8UC4);
    r.draw(side, turned);
    EXPECT_EQ(turned.at<cv::Vec4b>(20, rs.width() / 2), cv::Vec4b(0, 0, 255, 255));
    EXPECT_EQ(turned.at<cv::Vec4b>(140, rs.width() / 2), cv::Vec4b(255, 0, 0, 255));
}

}  // namespace
