#pragma once
// The built-in studio backdrops: radial gradients from a bright centre colour to a dark edge colour,
// drawn at any size. Their ids ("studio.grey", "studio.blue", "studio.pink") are background ids.

#include "facetta/image/Img.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace pipeline {

enum class StudioBackdrop { grey, blue, pink };

constexpr std::array<StudioBackdrop, 3> allStudioBackdrops{StudioBackdrop::grey, StudioBackdrop::blue,
                                                           StudioBackdrop::pink};

std::string_view rawValue(StudioBackdrop backdrop);
// The backdrop of a background id; none for any other id.
std::optional<StudioBackdrop> studioBackdrop(std::string_view id);
// The backdrop at `width` × `height` pixels: centre colour at the middle, edge colour from half the
// diagonal on.
facetta::image::Img studioBackdropImage(StudioBackdrop backdrop, int width, int height);

}  // namespace pipeline
