#include "facetta/core/ModelDrawing.h"

namespace facetta {

namespace {

// Indexed by the case's position; texts are the stored format.
constexpr std::array<CaseName, 3> kModelDrawings{
    {{"auto", "Automatic"}, {"card", "Graphics card"}, {"processor", "Processor"}}};
static_assert(kModelDrawings.size() == KindCases<ModelDrawing>::all.size());

}  // namespace

std::string_view textValue(ModelDrawing c)
{
    return caseName(kModelDrawings, c).text;
}

std::string_view title(ModelDrawing c)
{
    return caseName(kModelDrawings, c).title;
}

template <>
std::optional<ModelDrawing> fromText<ModelDrawing>(std::string_view text)
{
    return caseByText<ModelDrawing>(text);
}

}  // namespace facetta
