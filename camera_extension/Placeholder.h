#pragma once

#include <cstddef>
#include <cstdint>

namespace camera {

// The picture call apps see while the application sends nothing: a dark slate with "Quillora" just
// above the middle and a hint below it, both centred. The buffer is cleared first, then drawn.
// Needs a QGuiApplication (fonts). Any thread.
void drawPlaceholder(std::uint8_t* bgra, int width, int height, std::size_t stride);

}  // namespace camera
