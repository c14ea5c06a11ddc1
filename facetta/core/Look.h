#pragma once
// The colour or beauty look of a face; stored by its text value. Plain values: any thread.

#include "facetta/core/CaseTable.h"

#include <array>

namespace facetta {

enum class Look { none, natural, glam, bold, glamour, old };

template <>
struct CaseTable<Look> {
    static constexpr std::array<CaseRow<Look>, 6> rows{{
        {Look::none, "none"},
        {Look::natural, "natural"},
        {Look::glam, "glam"},
        {Look::bold, "bold"},
        {Look::glamour, "glamour"},
        {Look::old, "old"},
    }};
};

}  // namespace facetta
