#include "facetta/room/Segmentation.h"

#include "facetta/faces/Inference.h"
#include "platform/Env.h"
#include "platform/Log.h"

#include <opencv2/imgproc.hpp>

namespace facetta {

// ---------------------------------------------------------------- the selfie network

SelfieRunner::SelfieRunner(std::filesystem::path modelFolder)
    : folder_(std::move(modelFolder))
{
}
SelfieRunner::~SelfieRunner() = default;

namespace {

// Edge-aware refinement of a coarse mask with a grey guide of the same size (guided filter,
// radius r, regularisation eps on 0..1 values).
void guidedRefine(const cv::Mat& guide8, const cv::Mat& mask8, cv::Mat& out8, int r, double eps)
{
    thread_local cv::Mat I, p, meanI, meanP, corrI, corrIP, a, b, tmp;
    guide8.convertTo(I, CV_32F, 1.0 / 255);
    mask8.convertTo(p, CV_32F, 1.0 / 255);
    const cv::Size k(2 * r + 1, 2 * r + 1);
    cv::boxFilter(I, meanI, CV_32F, k, cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    cv::boxFilter(p, meanP, CV_32F, k, cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    cv::multiply(I, I, tmp);
    cv::boxFilter(tmp, corrI, CV_32F, k, cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    cv::multiply(I, p, tmp);
    cv::boxFilter(tmp, corrIP, CV_32F, k, cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    // a = cov(I, p) / (var(I) + eps); b = meanP − a·meanI
    cv::multiply(meanI, meanP, tmp);
    cv::subtract(corrIP, tmp, a);
    cv::multiply(meanI, meanI, tmp);
    cv::subtract(corrI, tmp, tmp);
    tmp += eps;
    cv::divide(a, tmp, a);
    cv::multiply(a, meanI, tmp);
    cv::subtract(meanP, tmp, b);
    cv::boxFilter(a, a, CV_32F, k, cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    cv::boxFilter(b, b, CV_32F, k, cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    cv::multiply(a, I, tmp);
    tmp += b;
    tmp.convertTo(out8, CV_8U, 255);
}

}  // namespace

std::optional<cv::Mat> SelfieRunner::run(const cv::Mat& bgra, Quality quality, bool fresh, std::string& reason)
{
    if (fresh && !reloaded_) {
        net_.reset();  // the last step starts over with a new network
        reloaded_ = true;
    }
    if (!net_) {
        std::string error;
        net_ = Inference::load(folder_, models::selfie(), &error);
        if (!net_) {
            reason = error.empty() ? "the person model could not be loaded" : error;
            return std::nullopt;
        }
    }
    if (!net_->run(bgra)) {
        reason = net_->lastError();
        return std::nullopt;
    }
    const cv::Mat& out = net_->output(0);  // 1×1×256×256 person probability
    if (out.total() != 256u * 256u) {
        reason.clear();
        return std::nullopt;
    }
    const cv::Mat prob(256, 256, CV_32F, const_cast<void*>(static_cast<const void*>(out.ptr<float>())));
    prob.convertTo(mask_, CV_8U, 255.0);
    if (quality == Quality::fast)
        return mask_.clone();
    // Balanced: the mask brought to the picture's aspect at 512 wide and pulled onto the picture's
    // own edges.
    const int w = 512, h = std::max(2, static_cast<int>(std::lround(512.0 * bgra.rows / std::max(1, bgra.cols))));
    cv::resize(mask_, small_, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    cv::Mat colour;
    cv::resize(bgra, colour, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    cv::cvtColor(colour, guide_, cv::COLOR_BGRA2GRAY);
    guidedRefine(guide_, small_, refined_, 4, 1e-3);
    return refined_.clone();
}

// ---------------------------------------------------------------- the ladder

Segmentation::Segmentation(std::unique_ptr<PersonMaskRunner> runner)
    : runner_(std::move(runner))
{
}

Segmentation& Segmentation::shared()
{
    static Segmentation instance(std::make_unique<SelfieRunner>(modelFolder()));
    return instance;
}

std::optional<std::string> Segmentation::problem() const
{
    std::lock_guard<std::mutex> hold(problemLock_);
    return problem_;
}

std::optional<cv::Mat> Segmentation::run(const cv::Mat& bgra)
{
    if (step_ >= givenUp)
        return std::nullopt;
    const auto quality = step_ == 0 && !fast.load() ? PersonMaskRunner::Quality::balanced
                                                    : PersonMaskRunner::Quality::fast;
    std::string reason;
    std::optional<cv::Mat> mask;
    try {
        mask = runner_->run(bgra, quality, step_ == 2, reason);
    } catch (const cv::Exception& e) {
        reason = e.err.empty() ? std::string(e.what()) : e.err;
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (mask && !mask->empty()) {
        failures_ = 0;
        return mask;
    }
    if (reason.empty())
        reason = "no mask";
    if (++failures_ < failuresPerStep)
        return std::nullopt;
    platform::log(platform::Category::segmentation, platform::Level::error,
                  "person segmentation step " + std::to_string(step_) + " failed: " + reason);
    ++step_;
    failures_ = 0;
    if (step_ >= givenUp) {
        std::lock_guard<std::mutex> hold(problemLock_);
        problem_ = "Backgrounds can't run on this computer: the person cut-out failed (" + reason + ").";
    }
    return std::nullopt;
}

std::optional<QPointF> maskCentre(const cv::Mat& grey)
{
    if (grey.empty() || grey.type() != CV_8UC1)
        return std::nullopt;
    double sumX = 0, sumY = 0;
    long n = 0;
    for (int r = 0; r < grey.rows; r += 2) {
        const std::uint8_t* p = grey.ptr<std::uint8_t>(r);
        for (int c = 0; c < grey.cols; c += 2)
            if (p[c] >= 128) {
                sumX += c;
                sumY += r;
                ++n;
            }
    }
    if (n <= 50)
        return std::nullopt;
    return QPointF(sumX / n / grey.cols, 1.0 - sumY / n / grey.rows);
}

std::optional<Segmentation::PersonMask> Segmentation::personMask(const cv::Mat& bgra)
{
    std::optional<cv::Mat> grey = run(bgra);
    if (!grey)
        return std::nullopt;
    PersonMask out;
    out.grey = *grey;
    out.centre = maskCentre(out.grey);
    out.mask = image::Img::clear(cv::Rect(0, 0, grey->cols, grey->rows));
    cv::cvtColor(out.grey, out.mask.px, cv::COLOR_GRAY2BGRA);
    return out;
}

// ---------------------------------------------------------------- the governor

const GovernorSwitches& GovernorSwitches::shared()
{
    static const GovernorSwitches switches = [] {
        GovernorSwitches s;
        s.on = platform::envOnUnlessZero("QV_GOV");
        s.slow = platform::envNumber("QV_GOV_SLOW", 55);
        s.room = platform::envNumber("QV_GOV_ROOM", 14);
        return s;
    }();
    return switches;
}

void MaskGovernor::update(double ms, double at, Segmentation& segmentation, const GovernorSwitches& switches)
{
    if (!switches.on)
        return;
    ++n;
    if (n == 1) {
        avg = ms;
        return;
    }
    avg = 0.15 * ms + 0.85 * avg;
    if (n < 12)
        return;
    if (segmentation.fast.load()) {
        if (avg < switches.room) {
            if (!roomSince)
                roomSince = at;
            if (at - *roomSince >= 8) {
                segmentation.fast.store(false);
                ++ups;
                n = 0;
                roomSince.reset();
            }
        } else {
            roomSince.reset();
        }
    } else if (segmentation.step() == 0 && avg > switches.slow) {
        segmentation.fast.store(true);
        ++downs;
        n = 0;
        roomSince.reset();
    }
}

void logSegmentation(std::string_view text)
{
    platform::log(platform::Category::segmentation, text);
}

}  // namespace facetta
