#pragma once
// The small choices a user makes for a face: the face effect, the wig style, how a shape effect covers
// the face on a photo body, and the kind of a worn item.
//
// Each kind is stored (settings, saved scenes) and exchanged (phone remote) by its text value, so the
// texts below are a stored format: exact case, never renamed. Reading a text that names no case gives
// no value (callers fall back to their own default); decoding JSON that names no case throws
// `KindDecodeError` (the caller decides the fallback).
// Plain values: usable from any thread.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace facetta {

enum class Effect { none, turvel, googly, orange, banana, broccoli, lostKitten, custom, animal };

enum class Wig { none, swept, spiky, bob, wavy, pixie, afro, mullet, quiffa, bowl, bald };

enum class ShapeFace { features, googly, whole, mouth };

// The kind of a worn item; `Thing::wear` carries one.
enum class AccessoryKind { wig, hat, glasses, beard };

// A stored text that names no case of the kind it is decoded as (a data-corruption error).
class KindDecodeError : public std::runtime_error {
public:
    KindDecodeError(std::string_view kindName, std::string_view text);
};

// The text value of a case (its stored form).
std::string_view textValue(Effect);
std::string_view textValue(Wig);
std::string_view textValue(ShapeFace);
std::string_view textValue(AccessoryKind);

// The case whose text value is exactly `text`; none for any other text (other capitals, empty, ...).
template <class Kind>
std::optional<Kind> fromText(std::string_view text);
template <>
std::optional<Effect> fromText<Effect>(std::string_view text);
template <>
std::optional<Wig> fromText<Wig>(std::string_view text);
template <>
std::optional<ShapeFace> fromText<ShapeFace>(std::string_view text);
template <>
std::optional<AccessoryKind> fromText<AccessoryKind>(std::string_view text);

// Every case in declaration order.
template <class Kind>
struct KindCases;
template <>
struct KindCases<Effect> {
    static constexpr std::array<Effect, 9> all{Effect::none,       Effect::turvel, Effect::googly,
                                               Effect::orange,     Effect::banana, Effect::broccoli,
                                               Effect::lostKitten, Effect::custom, Effect::animal};
};
template <>
struct KindCases<Wig> {
    static constexpr std::array<Wig, 11> all{Wig::none, Wig::swept,  Wig::spiky,  Wig::bob,  Wig::wavy, Wig::pixie,
                                             Wig::afro, Wig::mullet, Wig::quiffa, Wig::bowl, Wig::bald};
};
template <>
struct KindCases<ShapeFace> {
    static constexpr std::array<ShapeFace, 4> all{ShapeFace::features, ShapeFace::googly, ShapeFace::whole,
                                                  ShapeFace::mouth};
};
template <>
struct KindCases<AccessoryKind> {
    static constexpr std::array<AccessoryKind, 4> all{AccessoryKind::wig, AccessoryKind::hat, AccessoryKind::glasses,
                                                      AccessoryKind::beard};
};
template <class Kind>
constexpr const auto& allCases()
{
    return KindCases<Kind>::all;
}

// A case's stored text and its title, in a table indexed by the case's position.
struct CaseName {
    std::string_view text;
    std::string_view title;
};
template <class Kind, std::size_t N>
const CaseName& caseName(const std::array<CaseName, N>& names, Kind c)
{
    const auto i = static_cast<std::size_t>(c);
    return i < N ? names[i] : names[0];
}
// The case whose text value is `text` (the kind's `textValue`), walking its cases.
template <class Kind>
std::optional<Kind> caseByText(std::string_view text)
{
    for (Kind c : KindCases<Kind>::all)
        if (textValue(c) == text)
            return c;
    return std::nullopt;
}

// Display titles (the library gives `ShapeFace` and `AccessoryKind` none).
std::string_view title(Effect);
std::string_view title(Wig);

// The effects the face pickers and the phone remote offer by themselves: every case but `custom` and
// `animal` (those go with a chosen photo face or animal face), in declaration order.
const std::array<Effect, 7>& pickableEffects();

// Whether the effect takes head wear (a wig and worn hats, glasses and beards).
bool acceptsWear(Effect);

// JSON coding: a single string, the text value. Decoding throws `KindDecodeError` for a string that
// names no case, and for a value that is no string.
void to_json(nlohmann::json& j, Effect v);
void to_json(nlohmann::json& j, Wig v);
void to_json(nlohmann::json& j, ShapeFace v);
void to_json(nlohmann::json& j, AccessoryKind v);
void from_json(const nlohmann::json& j, Effect& v);
void from_json(const nlohmann::json& j, Wig& v);
void from_json(const nlohmann::json& j, ShapeFace& v);
void from_json(const nlohmann::json& j, AccessoryKind& v);

}  // namespace facetta

// A case hashes like its text value, so a kind and its stored text land in the same bucket.
template <>
struct std::hash<facetta::Effect> {
    std::size_t operator()(facetta::Effect v) const noexcept
    {
        return std::hash<std::string_view>{}(facetta::textValue(v));
    }
};
template <>
struct std::hash<facetta::Wig> {
    std::size_t operator()(facetta::Wig v) const noexcept
    {
        return std::hash<std::string_view>{}(facetta::textValue(v));
    }
};
template <>
struct std::hash<facetta::ShapeFace> {
    std::size_t operator()(facetta::ShapeFace v) const noexcept
    {
        return std::hash<std::string_view>{}(facetta::textValue(v));
    }
};
template <>
struct std::hash<facetta::AccessoryKind> {
    std::size_t operator()(facetta::AccessoryKind v) const noexcept
    {
        return std::hash<std::string_view>{}(facetta::textValue(v));
    }
};
