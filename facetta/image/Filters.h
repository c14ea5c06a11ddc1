#pragma once
// Neighbourhood filters. Each reads the source as clamped to its extent (edge pixels repeat)
// and gives a result over the source's extent. dst may be src.

#include "facetta/image/Img.h"

namespace facetta::image {

class LinearRows;

// Gaussian blur with standard deviation `sigma` pixels. Wide blurs run on a reduced copy and are
// scaled back, which keeps every sigma within a few milliseconds at 1080p.
void gaussianBlur(const Img& src, Img& dst, double sigma);

// Minimum / maximum over a disc of the given radius (pixels within `radius` of the centre).
// A radius below 0.5 copies the picture.
void morphologyMinimum(const Img& src, Img& dst, double radius);
void morphologyMaximum(const Img& src, Img& dst, double radius);

// The disc minimum of a one-channel 8-bit mask (rows top-down), edges clamped. dst may be src.
void maskDiscMinimum(const cv::Mat& src, cv::Mat& dst, double radius);

// A one-channel 8-bit picture reduced to `size` by area averaging: the same pixels as cv::resize with
// INTER_AREA, whose own loop for factors that are not whole adds each source pixel into memory and
// waits on that sum, about four times slower. Whole factors and enlargements go to cv::resize. Runs on
// the calling thread alone.
void reduceGreyArea(const cv::Mat& src, cv::Mat& dst, cv::Size size);
// The same of the grey of a BGRA picture (cv::cvtColor's BGRA2GRAY), made in the same pass: the
// full-size grey is never written out. `rowsRead` (may be null) is told as the picture's rows are read,
// to make its own result from them while they are in the cache.
void reduceBgraToGreyArea(const cv::Mat& bgra, cv::Mat& dst, cv::Size size, LinearRows* rowsRead = nullptr);

// An 8-bit picture of up to four channels reduced to `size` by area averaging: the same pixels as
// cv::resize with INTER_AREA, faster where OpenCV reads a value at a time (a 1080p BGRA frame to
// 640×360 in 0.7 ms against 5 ms; 640×360 to 256×144 in 0.7 against 1.8). Enlargements go to
// cv::resize. Runs on the calling thread alone.
void reduceColourArea(const cv::Mat& src, cv::Mat& dst, cv::Size size);

// Minimum / maximum over a width × height rectangle (odd sizes centre it; sizes below 1 count as 1).
void morphologyRectangleMinimum(const Img& src, Img& dst, int width, int height);
void morphologyRectangleMaximum(const Img& src, Img& dst, int width, int height);

// Square cells of `scale` pixels laid from `center`; every pixel takes the colour at its cell's
// centre.
void pixellate(const Img& src, Img& dst, cv::Point2d center, double scale);

// The mean of the premultiplied pixels inside `rect` (picture coordinates, clipped to the
// extent), as red, green, blue, alpha in 0..1. Zero when they do not meet.
cv::Vec4f areaAverage(const Img& src, const cv::Rect& rect);

}  // namespace facetta::image
