#pragma once
// The pieces a user places and fits on the preview, as one table: each kind has one row with the
// keys its fit is stored under, the limits of its values, the key it keeps in saved scenes and what
// feeds it to the engine. A fit is always the same four numbers (`Fit`); the filter state reads and
// writes any piece's fit through `fit(PieceRef)` / `setFit(PieceRef, Fit)` and announces it with one
// `fitChanged(PieceRef)`. Adding a placeable kind is a row here plus its storing in the filter state.
//
// Plain values, no Qt objects; any thread.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>

namespace facetta {
struct EngineSettings;
}

namespace pipeline {

// Size is a factor; x and y are offsets in the piece's own units; tilt is in degrees (as stored; the
// engine gets radians).
struct Fit {
    double size = 1, x = 0, y = 0, tilt = 0;
    bool operator==(const Fit&) const = default;
};

// The eight kinds of fitted piece. The face on the preview is one of the last three, by what is
// worn on it: a 3D head model, a photo face (the `custom` effect) or any other face shape.
enum class PieceKind { worn, prop, torso, visitor, you, model, photoFace, shape };
inline constexpr std::size_t pieceKindCount = 8;

// One piece: its kind, and for props the index in the placed list (for worn items the accessory
// kind's number). A prop with index `allProps` stands for the placed list as a whole (added,
// removed or reordered).
struct PieceRef {
    PieceKind kind = PieceKind::you;
    int index = 0;
    static constexpr int allProps = -1;
    bool operator==(const PieceRef&) const = default;
};

struct PieceLimits {
    double xLow, xHigh, yLow, yHigh, sizeLow, sizeHigh, tiltLimit;
    // A fit read back from the store (hand-edited files may hold anything): each value within its
    // range, a value that is not a number the default fit's.
    Fit limit(Fit f) const
    {
        auto one = [](double v, double low, double high, double fallback) {
            return std::isnan(v) ? fallback : std::clamp(v, low, high);
        };
        return {one(f.size, sizeLow, sizeHigh, 1), one(f.x, xLow, xHigh, 0), one(f.y, yLow, yHigh, 0),
                one(f.tilt, -tiltLimit, tiltLimit, 0)};
    }
};

struct PieceRow {
    PieceKind kind;
    std::string_view name;
    // The settings store's keys its fit lives under (dictionaries keyed by the item, effect or face,
    // or plain keys), in the order size, x, y, tilt where there are several.
    std::array<std::string_view, 4> storeKeys;
    PieceLimits limits;
    // A drag's vertical step is multiplied by this (props measure y in picture widths).
    double dragYScale;
    // Where a saved scene keeps it: a plain key, or a dictionary of the scene's "arrs"/"nums".
    std::string_view sceneKey;
    // The hand-off's name, and the engine settings it writes; none: its owner hands it over
    // (accessory fits all at once, props and the visitor through the room extras, models whole).
    std::string_view engineWhat;
    void (*feed)(facetta::EngineSettings&, const Fit&);
};

// The table, one row per kind in `PieceKind` order.
const std::array<PieceRow, pieceKindCount>& pieceRows();
const PieceRow& pieceRow(PieceKind kind);

}  // namespace pipeline
