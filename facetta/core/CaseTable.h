#pragma once
// The names of a small enum's cases, in one table per kind: each case's text value (its stored and
// exchanged form, so exact case, never renamed) and, where the library shows the case, its title.
// A kind is one specialisation, its rows in declaration order:
//   template <> struct CaseTable<Kind> {
//       static constexpr std::array<CaseRow<Kind>, 2> rows{{{Kind::a, "a", "A"}, {Kind::b, "b", "B"}}};
//   };
// and `textValue`, `title` (where every row has one), `fromText` and `allCases` come from it.
// Plain values: any thread.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace facetta {

template <class Kind>
struct CaseRow {
    Kind value;
    std::string_view text;
    std::string_view title = {};
};

template <class Kind>
struct CaseTable;

template <class Kind>
concept NamedCases = requires { CaseTable<Kind>::rows; };

namespace detail {

template <class Kind>
constexpr bool inDeclarationOrder()
{
    const auto& rows = CaseTable<Kind>::rows;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (static_cast<std::size_t>(rows[i].value) != i)
            return false;
    return !rows.empty();
}

template <class Kind>
constexpr bool everyCaseTitled()
{
    for (const auto& row : CaseTable<Kind>::rows)
        if (row.title.empty())
            return false;
    return true;
}

template <class Kind, std::size_t... I>
constexpr std::array<Kind, sizeof...(I)> casesOf(std::index_sequence<I...>)
{
    return {CaseTable<Kind>::rows[I].value...};
}

// The row of a case; a value outside the enum reads as the first case.
template <class Kind>
constexpr const CaseRow<Kind>& rowOf(Kind c)
{
    static_assert(inDeclarationOrder<Kind>(), "a case table lists every case once, in declaration order");
    const auto& rows = CaseTable<Kind>::rows;
    const auto i = static_cast<std::size_t>(c);
    return i < rows.size() ? rows[i] : rows[0];
}

}  // namespace detail

// Every case in declaration order.
template <class Kind>
struct KindCases {
    static constexpr std::array<Kind, CaseTable<Kind>::rows.size()> all =
        detail::casesOf<Kind>(std::make_index_sequence<CaseTable<Kind>::rows.size()>{});
};
template <class Kind>
constexpr const auto& allCases()
{
    return KindCases<Kind>::all;
}

// The text value of a case (its stored form).
template <NamedCases Kind>
constexpr std::string_view textValue(Kind c)
{
    return detail::rowOf(c).text;
}

// The display title of a case, for the kinds whose every case has one.
template <NamedCases Kind>
    requires(detail::everyCaseTitled<Kind>())
constexpr std::string_view title(Kind c)
{
    return detail::rowOf(c).title;
}

// The case whose text value is exactly `text`; none for any other text (other capitals, empty, ...).
template <NamedCases Kind>
constexpr std::optional<Kind> fromText(std::string_view text)
{
    for (const auto& row : CaseTable<Kind>::rows)
        if (row.text == text)
            return row.value;
    return std::nullopt;
}

}  // namespace facetta
