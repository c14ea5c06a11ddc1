#pragma once
// The built-in catalogue of worn items (hats, glasses, beards), their seating numbers, the user's
// per-kind fit, and the preparation of an item picture when it is loaded.
// Plain values and immutable tables: usable from any thread.

#include "facetta/core/FaceChoices.h"
#include "facetta/image/Img.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class QImage;

namespace facetta {

// One catalogue item: `name` is its name within its kind ("tophat" for "hat_tophat").
struct AccessoryItem {
    AccessoryKind kind = AccessoryKind::hat;
    std::string name;
    std::string title;

    // The kind's stored value, an underscore and the name.
    std::string id() const;
    bool operator==(const AccessoryItem&) const = default;
};

// How an item's picture is seated. Units and meaning depend on the kind:
// - hat: `width` in hat units; `y` is how far below the hat line the picture's lower edge sits,
//   in hat units.
// - glasses: `width` in eye distances; `y` is the eye line, a fraction of the picture's height
//   from its top.
// - beard: `width` in eye distances; `y` is the mouth line and `split` the jaw line, fractions of
//   the picture's height from its top (`y` above 1 puts the mouth line below the picture). A
//   `split` of 0 keeps the beard rigid.
struct AccessorySeat {
    double width = 0;
    double y = 0;
    double split = 0;
    bool operator==(const AccessorySeat&) const = default;
};

// The user's fit of a worn item: size factor, offsets in the kind's unit (dy positive upwards) and
// extra turn in radians. A kind without a stored fit uses these defaults.
struct AccessoryFit {
    double scale = 1;
    double dx = 0;
    double dy = 0;
    double tilt = 0;
    bool operator==(const AccessoryFit&) const = default;
};

struct AccessoryEntry {
    std::string title;
    AccessorySeat seat;
};

// The fixed catalogue of 22 items, built once on first use.
struct AccessoryLibrary {
    // Every id, in catalogue order.
    static const std::vector<std::string>& ids();
    // The title and seat of an id; null for an unknown id.
    static const AccessoryEntry* find(std::string_view id);
    // The items of one kind in catalogue order; empty for `wig` (wig styles come from `Wig`).
    static std::vector<AccessoryItem> items(AccessoryKind kind);
};

// The visible part of a picture (alpha above 24 of 255), cropped and moved so that it starts at
// the origin. A picture without a visible pixel comes back whole, at its own origin.
image::Img trimToOpaque(const QImage& picture);

}  // namespace facetta

// Combines the kind's stored value, the name and the title, in that order.
template <>
struct std::hash<facetta::AccessoryItem> {
    std::size_t operator()(const facetta::AccessoryItem& item) const noexcept;
};
