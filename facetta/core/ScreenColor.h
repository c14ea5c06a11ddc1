#pragma once
// The keying colour of a green or blue screen; stored by its text value ("auto", "green", "blue").
// Plain values: any thread.

#include "facetta/core/FaceChoices.h"

#include <array>
#include <optional>
#include <string_view>

namespace facetta {

// `auto` is a C++ keyword, so that case is spelled `auto_`.
enum class ScreenColor { auto_, green, blue };

std::string_view textValue(ScreenColor);
std::string_view title(ScreenColor);
template <>
std::optional<ScreenColor> fromText<ScreenColor>(std::string_view text);
template <>
struct KindCases<ScreenColor> {
    static constexpr std::array<ScreenColor, 3> all{ScreenColor::auto_, ScreenColor::green, ScreenColor::blue};
};

}  // namespace facetta
