/*
 * Keeps one constant table of settings and one of per-item fits, and answers lookups and value
 * checks against them. A settings row is plain data plus, where the engine needs the value, a
 * small function that converts a ParamValue and writes it into the engine settings. No current
 * value is kept here: callers hold the values and pass them in. A row's position is its identity,
 * because parameterRow and valueOf index by the Param's number, so enum and table must keep the
 * same order. The converters read the variant by type and throw on the wrong one, which is the
 * case checkedValue's type test rules out.
 */
#include "pipeline/Parameters.h"

#include "facetta/core/Look.h"
#include "facetta/core/ModelDrawing.h"
#include "facetta/core/ScreenColor.h"
#include "facetta/engine/EngineSettings.h"
#include "platform/SettingKeys.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

namespace pipeline {

namespace {

// The value must hold the bool alternative: std::get behind asFlag throws std::bad_variant_access
// for a number or a text.
bool yes(const ParamValue& v)
{
    return asFlag(v);
}
double number(const ParamValue& v)
{
    return asNumber(v);
}
// Turns a choice's text into the engine's enum. A text that fromText does not know gives
// `fallback` instead of an error, so an unknown word still yields a usable setting; a value
// holding no text at all throws.
template <class E>
E choice(const ParamValue& v, E fallback)
{
    return facetta::fromText<E>(asText(v)).value_or(fallback);
}
// `values` must hold an entry for each Param in enum order, since indexing a span has no bounds
// check. The result refers into the caller's values and lives no longer than they do.
const ParamValue& valueOf(ParamValues values, Param p)
{
    return values[static_cast<std::size_t>(p)];
}

constexpr std::array<std::string_view, 2> propGroupTexts{"General", "Seasonal"};
// checkedValue compares these words exactly, case included: "glam" passes and "Glam" is refused. A
// new look also needs an entry in lookOptions before the phone remote can offer it.
constexpr std::array<std::string_view, 6> lookTexts{"none", "natural", "glam", "bold", "glamour", "old"};
constexpr std::array<std::string_view, 3> screenColorTexts{"auto", "green", "blue"};
constexpr std::array<std::string_view, 3> modelDrawingTexts{"auto", "card", "processor"};

// Bits 8 and 16, together 24: the row is read at start-up and its start-up value is written back.
// A row with restoredAtStart alone is read without that write.
constexpr unsigned restored = restoredAtStart | storedAtStart;

// The phone remote's controls.
constexpr std::array<PhoneOption, 6> lookOptions{{{"none", "None"},
                                                  {"natural", "Natural"},
                                                  {"glam", "Glam"},
                                                  {"bold", "Bold"},
                                                  {"glamour", "Glamour"},
                                                  {"old", "Old age"}}};
// The order carries the meaning, because the parameter behind it is a yes/no: the first option
// stands for false, the second for true. Swapping them would swap the styles.
constexpr std::array<PhoneOption, 2> lookStyleOptions{{{"feminine", "Feminine"}, {"masculine", "Masculine"}}};
// Hides the strength slider while no look is chosen, as there is nothing for it to act on.
bool looked(ParamValues values, const RemoteFacts&)
{
    return asText(valueOf(values, Param::look)) != "none";
}
// The style choice needs a look that has two styles. "none" hides it and "bold" shows it, while
// "glamour" shows it only when the facts say its styles are available.
bool styled(ParamValues values, const RemoteFacts& facts)
{
    const std::string& look = asText(valueOf(values, Param::look));
    return look != "none" && (look != "glamour" || facts.glamourStyleAvailable);
}
constexpr PhoneControl lookRemote{PhoneControl::choice, "look", "Touch-up", lookOptions};
// The id the remote uses, "lookStyle", differs from the row's store key "lookMasculine";
// remoteParameter searches by the former.
constexpr PhoneControl lookStyleRemote{
    PhoneControl::choice, "lookStyle", "Style", lookStyleOptions, 0, 0, {}, {}, styled};
constexpr PhoneControl lookStrengthRemote{
    PhoneControl::slider, "lookStrength", "Strength", {}, 0, 1.5, "Light", "Strong", looked};
constexpr PhoneControl bodylessRemote{PhoneControl::toggle, "bodyless", {}};

// clang-format off
const ParamRow rows[] = {
    {Param::look, "look", std::string("none"), 0, 0, lookTexts, "look",
     inScenes | restoredAtStart | turnedOff,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.look = choice(v, facetta::Look::none); }, "look",
     "the look", &lookRemote},
    {Param::lookMasculine, "lookMasculine", false, 0, 0, {}, "lookMasculine",
     inScenes | sceneKeyOptional | restoredAtStart | onReset | resetForgets,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.lookMasculine = yes(v); }, "lookMasculine",
     "the look", &lookStyleRemote},
    {Param::lookStrength, "lookStrength", 1.0, 0, 0, {}, "lookStrength",
     inScenes | restoredAtStart | onReset | resetForgets,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.lookStrength = number(v); }, "lookStrength",
     "the look", &lookStrengthRemote},
    {Param::filtersOn, "filtersOn", true, 0, 0, {}, {},
     restoredAtStart | onReset,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.bypass = !yes(v); }, "bypass",
     "the filters switch"},
    {Param::bodyless, "bodyless", false, 0, 0, {}, "bodyless",
     inScenes | restored | turnedOff,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.bodyless = yes(v); }, "bodyless",
     "the floating head", &bodylessRemote},
    {Param::headSize, "headMaskSize", 1.0, 0, 0, {}, "headSize",
     inScenes | restored | onReset | resetForgets,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.headMaskScale = number(v); }, "headMaskScale"},
    {Param::edgeTighten, "edgeTighten", 0.35, 0, 0, {}, {},
     restored,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.maskTighten = number(v); }, "maskTighten"},
    {Param::edgeBlend, "edgeBlend", 0.5, 0, 0, {}, {},
     restored,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.edgeBlend = number(v); }, "edgeBlend"},
    {Param::greenScreen, "greenScreen", false, 0, 0, {}, {},
     restored,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.greenScreen = yes(v); }, "greenScreen",
     "the green screen"},
    {Param::screenColor, "screenColor", std::string("auto"), 0, 0, screenColorTexts, {},
     restored,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.screenColor = choice(v, facetta::ScreenColor::auto_); },
     "screenColor", "the green screen"},
    {Param::keyStrength, "keyStrength", 0.5, 0, 0, {}, {},
     restored,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.keyStrength = number(v); }, "keyStrength"},
    {Param::visitorGhost, "visitorGhost", false, 0, 0, {}, "visitorGhost",
     inScenes | turnedOff,
     nullptr, {}},
    {Param::visitorEvery, "visitorEvery", 15.0, 0, 0, {}, "visitorEvery",
     inScenes | onReset,
     nullptr, {}},
    // The preview (and the recording and stream with it) shown as in a mirror; the frame queue keeps
    // its own copy.
    {Param::mirrorPreview, platform::keys::mirrorPreview, true, 0, 0, {}, {},
     restoredAtStart,
     nullptr, {}},
    // The props section's group; any other stored text shows as General.
    {Param::propGroup, platform::keys::propGroup, std::string("General"), 0, 0, propGroupTexts, {},
     restoredAtStart,
     nullptr, {}},
    // Where 3D heads are drawn: a machine's preference, outside scenes and undo.
    {Param::modelDrawing, "modelDrawing", std::string("auto"), 0, 0, modelDrawingTexts, {},
     restoredAtStart,
     [](facetta::EngineSettings& s, const ParamValue& v) {
         // An unknown text leaves the decision to the engine's automatic mode.
         s.modelDrawing = choice(v, facetta::ModelDrawing::automatic);
     },
     "modelDrawing"},
    // The content-pack server's base address (https, ending "/packs/"); the build gives the default.
    {Param::packsBase, platform::keys::packsBase, std::string(QUILLORA_PACKS_BASE), 0, 0, {}, {},
     restoredAtStart,
     nullptr, {}},
    // The model server's base address (https, ending "/models/"): the busts, their pictures and
    // "manifest.json" with each file's size and SHA-256.
    {Param::modelsBase, platform::keys::modelsBase, std::string(QUILLORA_MODELS_BASE), 0, 0, {}, {},
     restoredAtStart,
     nullptr, {}},
    // The product web site ("Find models" opens its page "3d/").
    {Param::siteBase, platform::keys::siteBase, std::string(QUILLORA_SITE_BASE), 0, 0, {}, {},
     restoredAtStart,
     nullptr, {}},
};

// Bits 1 and 64, together 65: the current item's value goes into scenes, and Reset all removes the
// whole dictionary.
constexpr unsigned keptPerItem = inScenes | resetForgets;

// Unlike the settings above, these rows have no default and no range, just the dictionary's key,
// what its items are and the kind of value. Their order is not tied to an enum.
const ItemRow items[] = {
    {"shapeSizes", ItemOf::effect, ItemKind::number, keptPerItem},
    {"shapeNudges", ItemOf::effect, ItemKind::numbers, keptPerItem},
    {"accessoryFits", ItemOf::accessory, ItemKind::numbers, keptPerItem},
    {"torsoFits", ItemOf::torso, ItemKind::numbers, keptPerItem},
    {"visitorFits", ItemOf::visitor, ItemKind::numbers, keptPerItem},
    {"necks", ItemOf::face, ItemKind::number, keptPerItem},
    {"hairs", ItemOf::face, ItemKind::number, keptPerItem},
    {"faceTilts", ItemOf::face, ItemKind::number, keptPerItem},
    {"faceNudges", ItemOf::face, ItemKind::numbers, keptPerItem},
    {"faceTones", ItemOf::face, ItemKind::numbers, keptPerItem},
    {"photoEyes", ItemOf::face, ItemKind::yesNo, keptPerItem},
    {"photoMouth", ItemOf::face, ItemKind::yesNo, keptPerItem},
};
// clang-format on

}  // namespace

std::span<const ParamRow> parameters()
{
    return rows;
}

std::span<const ItemRow> itemParameters()
{
    return items;
}

// Constant-time lookup that relies on the table following the enum.
const ParamRow& parameterRow(Param p)
{
    const auto& row = rows[static_cast<std::size_t>(p)];
    // Catches a row put in the wrong place, but only where asserts are compiled in; with NDEBUG a
    // misplaced row would be returned unnoticed.
    assert(row.id == p);
    return row;
}

// A linear search over the rows that have a remote control; the rest are skipped by the null test.
// If two controls shared an id, the earlier row would win.
const ParamRow* remoteParameter(std::string_view id)
{
    for (const auto& row : rows)
        if (row.remote && row.remote->id == id)
            return &row;
    return nullptr;
}

std::optional<ParamValue> checkedValue(const ParamRow& row, const ParamValue& value)
{
    // The fallback's alternative is the row's type, and nothing is converted: `true` offered to a
    // number row gives none, not 1.0.
    if (value.index() != row.fallback.index())
        return std::nullopt;
    if (const double* n = std::get_if<double>(&value)) {
        // Must come before the clamp: NaN compares false with both bounds, so std::clamp would
        // hand it back unchanged.
        if (std::isnan(*n))
            return std::nullopt;
        // A row has a range only when low is less than high; 0 and 0 mean no limits. With a range
        // of 0 to 1.5, 2.0 becomes 1.5, and infinity also becomes 1.5.
        if (row.low < row.high)
            return std::clamp(*n, row.low, row.high);
        // Without a range there is no bound to pull an infinite number back to, so it is refused.
        if (!std::isfinite(*n))
            return std::nullopt;
    }
    // A text is never replaced by a near match: it is in the list or refused. An empty list lets
    // any text through, as for the base addresses.
    if (const std::string* t = std::get_if<std::string>(&value); t && !row.choices.empty())
        if (std::find(row.choices.begin(), row.choices.end(), *t) == row.choices.end())
            return std::nullopt;
    return value;
}

}  // namespace pipeline
