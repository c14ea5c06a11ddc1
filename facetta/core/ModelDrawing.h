#pragma once
// Where 3D heads are drawn; stored by its text value ("auto", "card", "processor"). Automatic takes
// the graphics card when there is one and leaves software-only OpenGL to the processor path.
// Plain values: any thread.

#include "facetta/core/CaseTable.h"

#include <array>

namespace facetta {

enum class ModelDrawing { automatic, card, processor };

template <>
struct CaseTable<ModelDrawing> {
    static constexpr std::array<CaseRow<ModelDrawing>, 3> rows{{
        {ModelDrawing::automatic, "auto", "Automatic"},
        {ModelDrawing::card, "card", "Graphics card"},
        {ModelDrawing::processor, "processor", "Processor"},
    }};
};

}  // namespace facetta
