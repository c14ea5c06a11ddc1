#include "facetta/core/ScreenColor.h"

namespace facetta {

namespace {

struct Named {
    std::string_view text;
    std::string_view title;
};

// Indexed by the case's position; texts are the stored format.
constexpr std::array<Named, 3> kScreenColors{{{"auto", "Auto"}, {"green", "Green"}, {"blue", "Blue"}}};
static_assert(kScreenColors.size() == KindCases<ScreenColor>::all.size());

const Named& named(ScreenColor c)
{
    const auto i = static_cast<std::size_t>(c);
    return i < kScreenColors.size() ? kScreenColors[i] : kScreenColors[0];
}

}  // namespace

std::string_view textValue(ScreenColor c)
{
    return named(c).text;
}

std::string_view title(ScreenColor c)
{
    return named(c).title;
}

template <>
std::optional<ScreenColor> fromText<ScreenColor>(std::string_view text)
{
    for (ScreenColor c : KindCases<ScreenColor>::all)
        if (textValue(c) == text)
            return c;
    return std::nullopt;
}

}  // namespace facetta
