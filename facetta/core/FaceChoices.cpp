/*
 * Turns the face choices into JSON strings and back, and answers which effects can be picked or
 * take head wear. The from_json overloads share decode, which looks the text up in the kind's case
 * table.
 */
#include "facetta/core/FaceChoices.h"

#include <nlohmann/json.hpp>

namespace facetta {

namespace {

template <class Kind>
void decode(const nlohmann::json& j, Kind& v, std::string_view kindName)
{
    // A value that is no string is reported by its JSON form, so the number 3 reads as "3" in the
    // message. v is assigned only after a match and keeps its old value when this throws.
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

const std::array<Effect, 7>& pickableEffects()
{
    // Static storage keeps the returned reference valid after the call.
    static constexpr std::array<Effect, 7> pickable{Effect::none,      Effect::turvel, Effect::googly,
                                                    Effect::orange,    Effect::banana, Effect::broccoli,
                                                    Effect::lostKitten};
    return pickable;
}

bool acceptsWear(Effect v)
{
    // With no default label, compilers can warn when a new effect is missing here. The return
    // after the switch serves values outside the enum.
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
