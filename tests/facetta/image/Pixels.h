#pragma once
// Small pictures for the image kit tests, written in R, G, B, A (premultiplied 0..255) order.

#include "facetta/image/Img.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

namespace facetta::image::test {

using Px = std::array<int, 4>;  // R, G, B, A premultiplied

// A picture of `width` pixels per row; rows listed from the top, as drawn.
inline Img picture(int width, std::initializer_list<Px> pixels, cv::Point origin = {0, 0})
{
    const int height = static_cast<int>(pixels.size()) / width;
    Img img = Img::clear(cv::Rect(origin.x, origin.y, width, height));
    int i = 0;
    for (const Px& p : pixels) {
        img.px.at<cv::Vec4b>(i / width, i % width) = cv::Vec4b(static_cast<uchar>(p[2]), static_cast<uchar>(p[1]),
                                                               static_cast<uchar>(p[0]), static_cast<uchar>(p[3]));
        ++i;
    }
    return img;
}

inline Img solid(const cv::Rect& extent, Px p)
{
    Img img = Img::clear(extent);
    img.px.setTo(cv::Scalar(p[2], p[1], p[0], p[3]));
    return img;
}

// The pixel at picture position (x, y) (bottom-left coordinates) as R, G, B, A.
inline Px pixel(const Img& img, int x, int y)
{
    const cv::Vec4b v = img.at(x, y);
    return {v[2], v[1], v[0], v[3]};
}

inline ::testing::AssertionResult near(const Px& got, const Px& want, int tolerance = 1)
{
    for (int c = 0; c < 4; ++c)
        if (std::abs(got[c] - want[c]) > tolerance)
            return ::testing::AssertionFailure()
                   << "got (" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3] << ") want (" << want[0]
                   << ", " << want[1] << ", " << want[2] << ", " << want[3] << ")";
    return ::testing::AssertionSuccess();
}

}  // namespace facetta::image::test
