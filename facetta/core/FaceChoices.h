#pragma once
// The small choices a user makes for a face: the face effect, the wig style, how a shape effect covers
// the face on a photo body, and the kind of a worn item.
//
// Each kind is stored (settings, saved scenes) and exchanged (phone remote) by its text value, so the
// texts in its table are a stored format: exact case, never renamed. Reading a text that names no case
// gives no value (callers fall back to their own default); decoding JSON that names no case throws
// `KindDecodeError` (the caller decides the fallback).
// Plain values: usable from any thread.

#include "facetta/core/CaseTable.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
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

// Each kind's names (CaseTable.h).
template <>
struct CaseTable<Effect> {
    static constexpr std::array<CaseRow<Effect>, 9> rows{{
        {Effect::none, "none", "None"},
        {Effect::turvel, "turvel", "Turvel"},
        {Effect::googly, "googly", "Googly turvel"},
        {Effect::orange, "orange", "Orange"},
        {Effect::banana, "banana", "Banana"},
        {Effect::broccoli, "broccoli", "Broccoli"},
        {Effect::lostKitten, "lostKitten", "Lost kitten"},
        {Effect::custom, "custom", "Your face"},
        {Effect::animal, "animal", "Animal"},
    }};
};
template <>
struct CaseTable<Wig> {
    static constexpr std::array<CaseRow<Wig>, 11> rows{{
        {Wig::none, "none", "No wig"},
        {Wig::swept, "swept", "Swept"},
        {Wig::spiky, "spiky", "Spiky"},
        {Wig::bob, "bob", "Black bob"},
        {Wig::wavy, "wavy", "Long wavy"},
        {Wig::pixie, "pixie", "Platinum pixie"},
        {Wig::afro, "afro", "Afro"},
        {Wig::mullet, "mullet", "Mullet"},
        {Wig::quiffa, "quiffa", "Quiffa"},
        {Wig::bowl, "bowl", "Bowl cut"},
        {Wig::bald, "bald", "Bald"},
    }};
};
// Shown nowhere by itself: no titles.
template <>
struct CaseTable<ShapeFace> {
    static constexpr std::array<CaseRow<ShapeFace>, 4> rows{{
        {ShapeFace::features, "features"},
        {ShapeFace::googly, "googly"},
        {ShapeFace::whole, "whole"},
        {ShapeFace::mouth, "mouth"},
    }};
};
// Titled as the pickers show the kinds.
template <>
struct CaseTable<AccessoryKind> {
    static constexpr std::array<CaseRow<AccessoryKind>, 4> rows{{
        {AccessoryKind::wig, "wig", "Hair"},
        {AccessoryKind::hat, "hat", "Hat"},
        {AccessoryKind::glasses, "glasses", "Glasses"},
        {AccessoryKind::beard, "beard", "Beard"},
    }};
};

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
