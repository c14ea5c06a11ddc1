#pragma once
// The keying colour of a green or blue screen; stored by its text value ("auto", "green", "blue").
// Plain values: any thread.

#include "facetta/core/CaseTable.h"

#include <array>

namespace facetta {

// `auto` is a C++ keyword, so that case is spelled `auto_`.
enum class ScreenColor { auto_, green, blue };

template <>
struct CaseTable<ScreenColor> {
    static constexpr std::array<CaseRow<ScreenColor>, 3> rows{{
        {ScreenColor::auto_, "auto", "Auto"},
        {ScreenColor::green, "green", "Green"},
        {ScreenColor::blue, "blue", "Blue"},
    }};
};

}  // namespace facetta
