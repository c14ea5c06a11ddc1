#pragma once
// The colour or beauty look of a face; stored by its text value. Plain values: any thread.

#include "facetta/core/FaceChoices.h"

#include <optional>
#include <string_view>

namespace facetta {

enum class Look { none, natural, glam, bold, glamour, old };

std::string_view textValue(Look);
template <>
std::optional<Look> fromText<Look>(std::string_view text);

}  // namespace facetta
