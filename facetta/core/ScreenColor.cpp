#include "facetta/core/ScreenColor.h"

namespace facetta {

namespace {

// Indexed by the case's position; texts are the stored format.
constexpr std::array<CaseName, 3> kScreenColors{{{"auto", "Auto"}, {"green", "Green"}, {"blue", "Blue"}}};
static_assert(kScreenColors.size() == KindCases<ScreenColor>::all.size());

}  // namespace

std::string_view textValue(ScreenColor c)
{
    return caseName(kScreenColors, c).text;
}

std::string_view title(ScreenColor c)
{
    return caseName(kScreenColors, c).title;
}

template <>
std::optional<ScreenColor> fromText<ScreenColor>(std::string_view text)
{
    return caseByText<ScreenColor>(text);
}

}  // namespace facetta
