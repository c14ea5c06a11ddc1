#pragma once
// Colour keying: a green or blue screen behind the user replaces the person segmentation. The
// screen colour is measured on a 64 × 36 copy of the picture every 15 frames; the mask is the
// distance of each pixel's brightness-normalised chroma to the screen's, and the screen's colour
// cast is taken out of the picture (despill).
// Frame queue only.

#include "facetta/core/ScreenColor.h"
#include "facetta/image/Img.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace facetta {

class ColourKeying {
public:
    static constexpr int sampleWidth = 64, sampleHeight = 36;
    static constexpr int minimumCount = 116;  // about 5 % of the 2304 sampled pixels
    static constexpr std::int64_t sampleEvery = 15;

    // The screen colour (r, g, b, 0..1) of `image`, measured when `frameIndex` is a multiple of 15 or
    // none is known yet, and kept in `screenRGB`; none (and `screenRGB` cleared) when fewer than 116
    // of the sampled pixels have the chosen colour.
    std::optional<cv::Vec3d> sampleScreenColor(const image::Img& image, std::int64_t frameIndex, ScreenColor choice,
                                               std::optional<cv::Vec3d>& screenRGB);

    struct Keyed {
        image::Img mask;     // opaque grey over the source's extent, white on the person
        image::Img picture;  // the working picture with the screen's cast removed
    };
    // The key mask of `source` and the despilled `working` picture; none when no screen colour is
    // known. The pictures stay valid until the next call.
    std::optional<Keyed> keyScreen(const image::Img& source, const image::Img& working, std::int64_t frameIndex,
                                   ScreenColor choice, double keyStrength, std::optional<cv::Vec3d>& screenRGB);

    // The two per-pixel kernels. k: the key's normalised chroma; lo, hi: the smooth step's edges.
    static void keyMask(const image::Img& source, cv::Vec2f k, float lo, float hi, image::Img& dst);
    // dir: the screen's chroma direction (unit, or zero for no change).
    static void despill(const image::Img& source, cv::Vec2f dir, float amount, image::Img& dst);

private:
    cv::Mat small_;
    image::Img mask_, picture_;
};

}  // namespace facetta
