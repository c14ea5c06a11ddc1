/*
 * Gives each drawing choice its stored text and title from a table indexed by the enum's value.
 * Reading a text compares it with textValue of each case, so both directions use the same rows.
 */
#include "facetta/core/ModelDrawing.h"

namespace facetta {

namespace {

struct Named {
    std::string_view text;
    std::string_view title;
};

// Indexed by the case's position; texts are the stored format.
constexpr std::array<Named, 3> kModelDrawings{
    {{"auto", "Automatic"}, {"card", "Graphics card"}, {"processor", "Processor"}}};
// This checks the number of rows only; their order must be kept by hand.
static_assert(kModelDrawings.size() == KindCases<ModelDrawing>::all.size());

const Named& named(ModelDrawing c)
{
    const auto i = static_cast<std::size_t>(c);
    return i < kModelDrawings.size() ? kModelDrawings[i] : kModelDrawings[0];
}

}  // namespace

std::string_view textValue(ModelDrawing c)
{
    return named(c).text;
}

std::string_view title(ModelDrawing c)
{
    return named(c).title;
}

template <>
std::optional<ModelDrawing> fromText<ModelDrawing>(std::string_view text)
{
    for (ModelDrawing c : KindCases<ModelDrawing>::all)
        if (textValue(c) == text)
            return c;
    return std::nullopt;
}

}  // namespace facetta
