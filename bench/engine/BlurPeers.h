#pragma once
// The obvious ways to blur the room behind a person with OpenCV, as peers of the engine's background blur
// on the same frames: the person mask from the same selfie network on OpenCV's DNN module for every
// frame, then
//  - naive: the frame blurred at full size and blended with the mask in floats;
//  - tuned: the frame blurred at a quarter of its width and height, scaled back, and blended with
//    cv::blendLinear.
// The blur's width is the engine's (a sigma of 1.2 % of the frame's width).

#include "facetta/faces/Inference.h"
#include "platform/PixelBuffer.h"

#include <opencv2/imgproc.hpp>

#include <memory>
#include <stdexcept>
#include <string>

namespace bench {

class BlurPeer {
public:
    explicit BlurPeer(bool tuned)
        : tuned_(tuned)
    {
        facetta::ModelSpec spec = facetta::models::selfie();
        spec.backend = facetta::InferenceBackend::OpenCV;
        std::string error;
        net_ = facetta::Inference::load(facetta::modelFolder(), spec, &error);
        if (!net_)
            throw std::runtime_error(error);
    }

    void render(const platform::PixelBuffer& in, platform::PixelBuffer& out)
    {
        const cv::Mat src(in.height(), in.width(), CV_8UC4, const_cast<std::uint8_t*>(in.data()), in.bytesPerRow());
        cv::Mat dst(out.height(), out.width(), CV_8UC4, out.data(), out.bytesPerRow());
        if (!net_->run(src))
            throw std::runtime_error("the selfie network failed: " + net_->lastError());
        const cv::Mat& prob = net_->output(0);
        const cv::Mat small(prob.size[2], prob.size[3], CV_32F, const_cast<float*>(prob.ptr<float>()));
        cv::resize(small, mask_, src.size(), 0, 0, cv::INTER_LINEAR);
        const double sigma = 0.012 * src.cols;
        if (tuned_) {
            cv::resize(src, quarter_, cv::Size(src.cols / 4, src.rows / 4), 0, 0, cv::INTER_AREA);
            cv::GaussianBlur(quarter_, quarter_, cv::Size(), sigma / 4);
            cv::resize(quarter_, blurred_, src.size(), 0, 0, cv::INTER_LINEAR);
            cv::subtract(1.0, mask_, room_);
            cv::blendLinear(src, blurred_, mask_, room_, dst);
            return;
        }
        cv::GaussianBlur(src, blurred_, cv::Size(), sigma);
        src.convertTo(person_, CV_32F);
        blurred_.convertTo(roomF_, CV_32F);
        cv::Mat m4;
        cv::merge(std::vector<cv::Mat>(4, mask_), m4);
        // out = person * mask + room * (1 - mask)
        cv::multiply(person_ - roomF_, m4, person_);
        cv::add(person_, roomF_, person_);
        person_.convertTo(dst, CV_8U);
    }

private:
    bool tuned_;
    std::unique_ptr<facetta::Inference> net_;
    cv::Mat mask_, room_, quarter_, blurred_, person_, roomF_;
};

}  // namespace bench
