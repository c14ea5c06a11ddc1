#pragma once
// The user's parameters: one row each, declared once in Parameters.cpp. A row gives the setting's
// store key, its type and default (the fallback's alternative), its range or choices, how it feeds
// the engine settings value, and which of scenes, undo snapshots, start-up restore and Reset it takes
// part in. The filter state stores the values and sends one change notice per parameter; scenes,
// undo, restore and Reset walk the rows instead of naming each setting.
//
// Adding a setting: a `Param` case, its row, and the code that uses the value.
//
// Plain values, no Qt; any thread.

#include "facetta/engine/EngineSettings.h"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pipeline {

enum class Param {
    look,
    lookStrength,
    lookMasculine,
    filtersOn,
    bodyless,
    headSize,
    edgeTighten,
    edgeBlend,
    greenScreen,
    screenColor,
    keyStrength,
    visitorGhost,
    visitorEvery,
    mirrorPreview,
    propGroup,
    modelDrawing,
    packsBase,
};

// Yes/no, a number, or a text (a choice's text value).
using ParamValue = std::variant<bool, double, std::string>;

// Parameters changed together (a scene, an undo step, Reset): one engine hand-off for all of them.
using ParamChanges = std::vector<std::pair<Param, ParamValue>>;

// Where a parameter takes part (a row's `uses`, or-ed).
enum ParamUse : unsigned {
    inScenes = 1u << 0,          // captured into and applied from scenes ("sceneKey")
    sceneKeyOptional = 1u << 1,  // scenes written before the key existed lack it: the default then
    inUndo = 1u << 2,            // part of each undo step
    restoredAtStart = 1u << 3,   // read from the store at start-up
    storedAtStart = 1u << 4,     // the start-up value is written back to the store
    onReset = 1u << 5,           // Reset all sets the default
    resetForgets = 1u << 6,      // Reset all also removes the stored key
    turnedOff = 1u << 7,         // "all filters off" sets the default
};

struct ParamRow {
    Param id;
    std::string_view key;      // the settings store's key
    ParamValue fallback;       // the default; its alternative is the type
    double low = 0, high = 0;  // numbers the store holds outside [low, high] are limited (low < high)
    std::span<const std::string_view> choices;  // texts: the allowed values (empty: any text)
    std::string_view sceneKey;                  // the key in "scenes.json"
    unsigned uses = 0;
    // Puts the value into the engine settings value; null: the engine does not see it.
    void (*feed)(facetta::EngineSettings&, const ParamValue&) = nullptr;
    std::string_view engineWhat;  // the name of its engine hand-off

    bool has(ParamUse use) const { return (uses & use) != 0; }
};

// Every row, in `Param` order.
std::span<const ParamRow> parameters();
const ParamRow& parameterRow(Param p);

// `value` when it has the row's type and lies in its range or choices; else the limited number or
// none.
std::optional<ParamValue> checkedValue(const ParamRow& row, const ParamValue& value);

}  // namespace pipeline
