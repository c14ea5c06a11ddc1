/*
 * Converts looks to their stored texts and back by searching one small table. The two directions
 * treat a miss differently: an unlisted look reads as "none", while an unknown text gives no
 * value.
 */
#include "facetta/core/Look.h"

#include <array>
#include <utility>

namespace facetta {

namespace {
// These texts repeat the rows of CaseTable<Look>, so a change to either table has to be made in
// both.
constexpr std::array<std::pair<Look, std::string_view>, 6> lookTexts{{{Look::none, "none"},
                                                                      {Look::natural, "natural"},
                                                                      {Look::glam, "glam"},
                                                                      {Look::bold, "bold"},
                                                                      {Look::glamour, "glamour"},
                                                                      {Look::old, "old"}}};
}  // namespace

std::string_view textValue(Look look)
{
    for (const auto& [l, text] : lookTexts)
        if (l == look)
            return text;
    return "none";
}

template <>
std::optional<Look> fromText<Look>(std::string_view text)
{
    for (const auto& [l, name] : lookTexts)
        if (name == text)
            return l;
    return std::nullopt;
}

}  // namespace facetta
