#pragma once
// The user's parameters: one row each, declared once in Parameters.cpp. A row gives the setting's
// store key, its type and default (the fallback's alternative), its range or choices, how it feeds
// the engine settings value, and which of scenes, undo snapshots, start-up restore and Reset it takes
// part in, how the phone remote shows it and how the crash guard names it. The filter state stores
// the values and sends one change notice per parameter; scenes, the remote, undo, restore, Reset and
// the crash guard walk the rows instead of naming each setting.
//
// Adding a setting: a `Param` case, its row (same place in both lists), and the code that uses the
// value.
//
// Its own small target (the phone remote links it without the Pipeline). Plain values, no Qt; any
// thread.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace facetta {
struct EngineSettings;
}

namespace pipeline {

enum class Param {
    look,
    lookMasculine,
    lookStrength,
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
    modelsBase,
    siteBase,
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

// The values of every parameter, by `Param`.
using ParamValues = std::span<const ParamValue>;

// What the phone remote knows besides the values.
struct RemoteFacts {
    bool glamourStyleAvailable = false;  // the Glamour look has its two styles
};

// How a parameter shows on the phone remote: a switch (the state message's "toggles"), a slider,
// or a choice whose options are a text's choices or a yes/no's no and yes, in that order. The
// remote's controls list the rows' controls in table order, after the effect's own.
struct PhoneOption {
    std::string_view id, title;
};
struct PhoneControl {
    enum Kind { toggle, slider, choice } kind;
    std::string_view id, title;
    std::span<const PhoneOption> options = {};  // choice
    double min = 0, max = 0;                    // slider
    std::string_view lo = {}, hi = {};          // slider: the ends' labels
    // Listed while this holds (null: always).
    bool (*shown)(ParamValues values, const RemoteFacts& facts) = nullptr;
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
    // The crash guard watches the key and names it so ("the look"); empty: not watched.
    std::string_view guardLabel = {};
    const PhoneControl* remote = nullptr;  // on the phone remote; null: not there

    bool has(ParamUse use) const { return (uses & use) != 0; }
};

// Fits kept per item: a dictionary of the store, item → value, the item being the effect, the photo
// or animal face, the worn item's fit key, the body or the visitor. Scenes copy the current items'
// values (rows `inScenes`: into "nums", "arrs" or "bools" by the value's kind); Reset all removes the
// rows `resetForgets`.
enum class ItemOf { effect, face, accessory, torso, visitor };
enum class ItemKind { number, numbers, yesNo };
struct ItemRow {
    std::string_view key;
    ItemOf of;
    ItemKind kind;
    unsigned uses = 0;

    bool has(ParamUse use) const { return (uses & use) != 0; }
};
std::span<const ItemRow> itemParameters();

// Every row, in `Param` order.
std::span<const ParamRow> parameters();
const ParamRow& parameterRow(Param p);
// The row whose phone remote control has `id`; null when none has.
const ParamRow* remoteParameter(std::string_view id);

// A parameter's value as its type: the yes/no, the number or the text.
inline bool asFlag(const ParamValue& v)
{
    return std::get<bool>(v);
}
inline double asNumber(const ParamValue& v)
{
    return std::get<double>(v);
}
inline const std::string& asText(const ParamValue& v)
{
    return std::get<std::string>(v);
}

// `value` when it has the row's type and lies in its range or choices; else the limited number or
// none.
std::optional<ParamValue> checkedValue(const ParamRow& row, const ParamValue& value);

}  // namespace pipeline
