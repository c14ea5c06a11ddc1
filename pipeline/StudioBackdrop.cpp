/*
 * Holds the id text and the two colours of each backdrop and paints it as one radial gradient; an
 * id is looked up by trying rawValue on the listed backdrops, so a new backdrop has to join the
 * enum, allStudioBackdrops and both switches.
 */
#include "pipeline/StudioBackdrop.h"

#include "facetta/image/Gradients.h"

#include <cmath>

namespace pipeline {

namespace {
struct Colours {
    int centre[3];
    int edge[3];
};
Colours coloursOf(StudioBackdrop b)
{
    switch (b) {
    case StudioBackdrop::grey: return {{96, 96, 98}, {20, 19, 18}};
    case StudioBackdrop::blue: return {{40, 120, 255}, {6, 28, 110}};
    case StudioBackdrop::pink: return {{255, 95, 170}, {120, 18, 70}};
    }
    return {{0, 0, 0}, {0, 0, 0}};
}
facetta::image::Rgba rgba(const int c[3])
{
    return {float(c[0]) / 255.f, float(c[1]) / 255.f, float(c[2]) / 255.f, 1.f};
}
}  // namespace

std::string_view rawValue(StudioBackdrop backdrop)
{
    switch (backdrop) {
    case StudioBackdrop::grey: return "studio.grey";
    case StudioBackdrop::blue: return "studio.blue";
    case StudioBackdrop::pink: return "studio.pink";
    }
    return "";
}

std::optional<StudioBackdrop> studioBackdrop(std::string_view id)
{
    for (auto b : allStudioBackdrops)
        if (rawValue(b) == id)
            return b;
    return std::nullopt;
}

facetta::image::Img studioBackdropImage(StudioBackdrop backdrop, int width, int height)
{
    const cv::Rect extent(0, 0, width, height);
    facetta::image::Img out = facetta::image::Img::clear(extent);
    const Colours c = coloursOf(backdrop);
    // The radius is half the diagonal, so the edge colour is reached just at the corners: 1920 ×
    // 1080 gives about 1101. Dividing by 2.0 keeps the middle exact for odd sizes, 540.5 for 1081.
    facetta::image::radialGradient(out, extent, {width / 2.0, height / 2.0}, 0, std::hypot(width, height) / 2.0,
                                   rgba(c.centre), rgba(c.edge));
    return out;
}

}  // namespace pipeline
