#pragma once
// Where 3D heads are drawn; stored by its text value ("auto", "card", "processor"). Automatic takes
// the graphics card when there is one and leaves software-only OpenGL to the processor path.
// Plain values: any thread.

#include "facetta/core/FaceChoices.h"

#include <array>
#include <optional>
#include <string_view>

namespace facetta {

enum class ModelDrawing { automatic, card, processor };

std::string_view textValue(ModelDrawing);
std::string_view title(ModelDrawing);
template <>
std::optional<ModelDrawing> fromText<ModelDrawing>(std::string_view text);
template <>
struct KindCases<ModelDrawing> {
    static constexpr std::array<ModelDrawing, 3> all{ModelDrawing::automatic, ModelDrawing::card,
                                                     ModelDrawing::processor};
};

}  // namespace facetta
