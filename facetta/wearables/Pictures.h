#pragma once
// Conversions between decoded picture files (QImage, top row first) and the image kit.
// Any thread.

#include "facetta/image/Img.h"

#include <opencv2/core.hpp>

class QImage;

namespace facetta {

// The picture's alpha channel, one byte per pixel, rows of exactly the width, top row first.
cv::Mat alphaPlane(const QImage& picture);

// The picture as a premultiplied image-kit picture at the origin (a copy of its pixels).
image::Img imgFromPicture(const QImage& picture);

// The image-kit picture as a QImage (premultiplied ARGB32, its own copy of the pixels).
QImage pictureFromImg(const image::Img& img);

}  // namespace facetta
