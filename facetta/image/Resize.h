#pragma once
// Bilinear resizing of BGRA pictures: the pixels of cv::resize with INTER_LINEAR (pixel centres
// sampled, edge pixels repeated, its 11-bit weights and the rounding of its vector rows, so the
// bytes match OpenCV's), in parallel bands and with AVX2 where the processor has it. Bringing a
// 720p frame to 1080p on one thread takes 1 ms here against OpenCV's 3.5 ms of processor time.

#include <opencv2/core.hpp>

#include <memory>

namespace facetta::image {

namespace detail {
class Plan;
}

// dst = src resized to `size`. CV_8UC4 is done here; other types go to cv::resize. dst keeps its
// memory when it already has that size and type (a wrapped buffer stays wrapped); it may be src.
void resizeLinear(const cv::Mat& src, cv::Mat& dst, cv::Size size);

// resizeLinear's result made on the calling thread as the source's rows are read by another pass
// (the person mask's guide): each output row once the source rows it samples have come by, while
// they are still in the cache, instead of going through the whole frame in memory again. `src` must
// outlive it and dst must not be src.
class LinearRows {
public:
    LinearRows(const cv::Mat& src, cv::Mat& dst, cv::Size size);
    // The source rows before `sourceRows` have been read: the output rows they complete are made.
    void read(int sourceRows);
    // The rest of dst (all of it where resizeLinear would hand the work to cv::resize).
    void finish();

private:
    const cv::Mat& src_;
    cv::Mat& dst_;
    std::shared_ptr<const detail::Plan> plan_;
    cv::Size size_;
    int done_ = 0;
};

}  // namespace facetta::image
