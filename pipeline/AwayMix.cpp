/*
 * Works out the strength and timing of the softened or fading loop picture, and renders both
 * effects into pooled buffers. The free functions keep no state, so the caller holds the current
 * mix and the times. AwayMixer keeps only its pools between calls, and a null result means that
 * the caller has to do without that picture.
 */
#include "pipeline/AwayMix.h"

#include "facetta/image/Composite.h"
#include "facetta/image/Filters.h"
#include "facetta/image/Img.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace pipeline {

namespace {
// Buffers out at once: the render may still hold the last few.
constexpr int poolSize = 6;

// Shares the buffer's memory, so writing to the result writes to the buffer. The cast drops const
// for sources too; those must only be read.
facetta::image::Img wrap(const platform::PixelBuffer& p)
{
    return facetta::image::Img::wrap(const_cast<std::uint8_t*>(p.data()), p.bytesPerRow(), p.width(), p.height());
}
}  // namespace

double softStrength(double now, double softFrom, double softFor, double softPeak)
{
    if (softFor <= 0 || now < softFrom || now >= softFrom + softFor)
        return 0;
    // With softFrom 10, softFor 3 and softPeak 0.9, the strength is 0.9 at 10.5, 0.6 at 11.5 and
    // 0.3 at 12.5. The end, 13, is already outside.
    return (1 - std::floor((now - softFrom) / softFor * 3) / 3) * softPeak;
}

double softCell(double strength, int width)
{
    // Scaling by width keeps the look alike at different sizes: strength 1 gives 16 pixels at
    // width 1280 and 8 at 640.
    return (strength * 15 + 1) * width / 1280.0;
}

double stepMix(double mix, double target, double elapsed)
{
    // An elapsed 0.1 s is a step of 0.25: a mix of 0.2 moves to 0.45 towards target 1, while 0.9
    // stops at 1.
    const double step = elapsed / 0.4;
    return target > mix ? std::min(mix + step, target) : std::max(mix - step, target);
}

platform::PixelBufferRef AwayMixer::take(int width, int height)
{
    // soften and dissolve share this pool, so a change of size between calls replaces it.
    if (!pool_ || pool_->width() != width || pool_->height() != height)
        pool_ = std::make_unique<platform::PixelBufferPool>(width, height, poolSize);
    return pool_->take();
}

platform::PixelBufferRef AwayMixer::soften(const platform::PixelBuffer& picture, double strength)
{
    auto out = take(picture.width(), picture.height());
    if (!out)
        return nullptr;
    const double cell = softCell(strength, picture.width());
    auto src = wrap(picture);
    auto dst = wrap(*out);
    facetta::image::pixellate(src, dst, {0, 0}, cell);
    // Blurs in place after the cells are drawn, to soften their edges; a 16-pixel cell gets a
    // radius of 6.4.
    facetta::image::gaussianBlur(dst, dst, cell * 0.4);
    return out;
}

platform::PixelBufferRef AwayMixer::dissolve(const platform::PixelBuffer& live, const platform::PixelBuffer& loop,
                                             double t)
{
    auto out = take(loop.width(), loop.height());
    if (!out)
        return nullptr;
    // Declared outside the block because from points into this buffer until the dissolve is done.
    platform::PixelBufferRef scaled;
    const platform::PixelBuffer* from = &live;
    if (live.width() != loop.width() || live.height() != loop.height()) {
        if (!scaled_ || scaled_->width() != loop.width() || scaled_->height() != loop.height())
            scaled_ = std::make_unique<platform::PixelBufferPool>(loop.width(), loop.height(), 2);
        scaled = scaled_->take();
        if (!scaled)
            return nullptr;
        cv::Mat a(live.height(), live.width(), CV_8UC4, const_cast<std::uint8_t*>(live.data()), live.bytesPerRow());
        // Already has the target size and type, so cv::resize writes straight into the pooled
        // buffer instead of allocating its own.
        cv::Mat b(scaled->height(), scaled->width(), CV_8UC4, scaled->data(), scaled->bytesPerRow());
        cv::resize(a, b, b.size(), 0, 0, cv::INTER_LINEAR);
        from = scaled.get();
    }
    auto dst = wrap(*out);
    facetta::image::dissolve(wrap(*from), wrap(loop), float(t), dst);
    return out;
}

}  // namespace pipeline
