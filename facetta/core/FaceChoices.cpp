#include "facetta/core/FaceChoices.h"

#include <nlohmann/json.hpp>

namespace facetta {

namespace {

struct Named {
    std::string_view text;
    std::string_view title;
};

// Indexed by the case's position; texts are the stored format.
constexpr std::array<Named, 9> kEffects{{
    {"none", "None"},
    {"turvel", "Turvel"},
    {"googly", "Googly turvel"},
    {"orange", "Orange"},
    {"banana", "Banana"},
    {"broccoli", "Broccoli"},
    {"lostKitten", "Lost kitten"},
    {"custom", "Your face"},
    {"animal", "Animal"},
}};

constexpr std::array<Named, 11> kWigs{{
    {"none", "No wig"},
    {"swept", "Swept"},
    {"spiky", "Spiky"},
    {"bob", "Black bob"},
    {"wavy", "Long wavy"},
    {"pixie", "Platinum pixie"},
    {"afro", "Afro"},
    {"mullet", "Mullet"},
    {"quiffa", "Quiffa"},
    {"bowl", "Bowl cut"},
    {"bald", "Bald"},
}};

constexpr std::array<std::string_view, 4> kShapeFaces{"features", "googly", "whole", "mouth"};
constexpr std::array<std::string_view, 4> kAccessoryKinds{"wig", "hat", "glasses", "beard"};

static_assert(kEffects.size() == KindCases<Effect>::all.size());
static_assert(kWigs.size() == KindCases<Wig>::all.size());
static_assert(kShapeFaces.size() == KindCases<ShapeFace>::all.size());
static_assert(kAccessoryKinds.size() == KindCases<AccessoryKind>::all.size());

template <class Kind, class Table, class TextOf>
std::optional<Kind> lookUp(const Table& table, std::string_view text, TextOf textOf)
{
    for (std::size_t i = 0; i < table.size(); ++i)
        if (textOf(table[i]) == text)
            return KindCases<Kind>::all[i];
    return std::nullopt;
}

std::string_view namedText(const Named& n)
{
    return n.text;
}
std::string_view plainText(std::string_view s)
{
    return s;
}

template <class Kind>
void decode(const nlohmann::json& j, Kind& v, std::string_view kindName)
{
    if (!j.is_string())
        throw KindDecodeError(kindName, j.dump());
    const auto& text = j.get_ref<const std::string&>();
    auto found = fromText<Kind>(text);
    if (!found)
        throw KindDecodeError(kindName, text);
    v = *found;
}

}  // namespace

KindDecodeError::KindDecodeError(std::string_view kindName, std::string_view text)
    : std::runtime_error("Cannot read \"" + std::string(text) + "\" as " + std::string(kindName) + ": no such case")
{
}

std::string_view textValue(Effect v)
{
    return kEffects[static_cast<std::size_t>(v)].text;
}
std::string_view textValue(Wig v)
{
    return kWigs[static_cast<std::size_t>(v)].text;
}
std::string_view textValue(ShapeFace v)
{
    return kShapeFaces[static_cast<std::size_t>(v)];
}
std::string_view textValue(AccessoryKind v)
{
    return kAccessoryKinds[static_cast<std::size_t>(v)];
}

template <>
std::optional<Effect> fromText<Effect>(std::string_view text)
{
    return lookUp<Effect>(kEffects, text, namedText);
}
template <>
std::optional<Wig> fromText<Wig>(std::string_view text)
{
    return lookUp<Wig>(kWigs, text, namedText);
}
template <>
std::optional<ShapeFace> fromText<ShapeFace>(std::string_view text)
{
    return lookUp<ShapeFace>(kShapeFaces, text, plainText);
}
template <>
std::optional<AccessoryKind> fromText<AccessoryKind>(std::string_view text)
{
    return lookUp<AccessoryKind>(kAccessoryKinds, text, plainText);
}

std::string_view title(Effect v)
{
    return kEffects[static_cast<std::size_t>(v)].title;
}
std::string_view title(Wig v)
{
    return kWigs[static_cast<std::size_t>(v)].title;
}

const std::array<Effect, 7>& pickableEffects()
{
    static constexpr std::array<Effect, 7> pickable{Effect::none,      Effect::turvel, Effect::googly,
                                                    Effect::orange,    Effect::banana, Effect::broccoli,
                                                    Effect::lostKitten};
    return pickable;
}

bool acceptsWear(Effect v)
{
    switch (v) {
    case Effect::turvel:
    case Effect::orange:
    case Effect::banana:
    case Effect::broccoli:
    case Effect::googly:
    case Effect::custom: return true;
    case Effect::none:
    case Effect::lostKitten:
    case Effect::animal: return false;
    }
    return false;
}

void to_json(nlohmann::json& j, Effect v)
{
    j = std::string(textValue(v));
}
void to_json(nlohmann::json& j, Wig v)
{
    j = std::string(textValue(v));
}
void to_json(nlohmann::json& j, ShapeFace v)
{
    j = std::string(textValue(v));
}
void to_json(nlohmann::json& j, AccessoryKind v)
{
    j = std::string(textValue(v));
}
void from_json(const nlohmann::json& j, Effect& v)
{
    decode(j, v, "Effect");
}
void from_json(const nlohmann::json& j, Wig& v)
{
    decode(j, v, "Wig");
}
void from_json(const nlohmann::json& j, ShapeFace& v)
{
    decode(j, v, "ShapeFace");
}
void from_json(const nlohmann::json& j, AccessoryKind& v)
{
    decode(j, v, "AccessoryKind");
}

}  // namespace facetta
