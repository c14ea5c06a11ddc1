#pragma once
// What the Accessories tab shows, as plain values: the blocks of the four kinds, their choice tiles
// in order and which tile is current, and what choosing a tile does through `AccessoryControls`.
// Main thread.

#include "facetta/core/FaceChoices.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The accessory fields and operations the tab uses. The window connects it to the filter state,
// which owns what is worn and the undo of it.
class AccessoryControls {
public:
    virtual ~AccessoryControls() = default;
    virtual facetta::Effect effect() const = 0;
    // The current face takes head wear (your own face, a photo face, a wearing animal face).
    virtual bool canWearAccessories() const = 0;
    // The worn item's name of a kind (for hair, the wig style's stored value); none when nothing is worn.
    virtual std::optional<std::string> wornItem(facetta::AccessoryKind kind) const = 0;

    virtual facetta::AccessoryKind accKind() const = 0;
    virtual void setAccKind(facetta::AccessoryKind kind) = 0;
    // Puts the saved fit of `accKind` into the adjust tray's fields.
    virtual void restoreAccessoryFit() = 0;

    virtual facetta::Wig wig() const = 0;
    virtual void setWig(facetta::Wig wig) = 0;
    virtual void applyWig() = 0;  // hands the style to the engine and stores it

    virtual std::map<facetta::AccessoryKind, std::string> worn() const = 0;
    virtual void setWorn(std::map<facetta::AccessoryKind, std::string> worn) = 0;
    virtual void applyWorn() = 0;  // hands the worn items to the engine and stores them

    // The adjust tray for the thing worn of a kind; the "Adjust" button shows only while it exists.
    virtual bool canAdjust() const { return false; }
    virtual void adjust(facetta::AccessoryKind) {}
};

// One tile of a kind's grid.
struct AccessoryChoice {
    std::string id;                   // "none" for the first tile
    std::optional<std::string> name;  // absent for the first tile
    std::string title;
    bool operator==(const AccessoryChoice&) const = default;
};

struct AccessoryBlock {
    facetta::AccessoryKind kind = facetta::AccessoryKind::wig;
    std::string title;       // "Hair", "Hat", …
    std::string identifier;  // "acc-wig", …: the setup panel's chips scroll to it
    std::vector<AccessoryChoice> choices;
    std::optional<std::size_t> current;  // the outlined tile, if any
    bool adjustable = false;             // something of the kind is worn
};

std::string_view blockIdentifier(facetta::AccessoryKind kind);

// The tiles of a kind in order: the first tile, then every wig style (bald only while `effect` is
// none) or every catalogue item of the kind.
std::vector<AccessoryChoice> accessoryChoices(facetta::AccessoryKind kind, facetta::Effect effect);

// The current tile: the first one when nothing is worn, the tile carrying the worn name otherwise
// (none when no tile carries it).
std::optional<std::size_t> currentChoice(const std::vector<AccessoryChoice>& choices,
                                         const std::optional<std::string>& worn);

// The four blocks in kind order.
std::vector<AccessoryBlock> accessoryBlocks(const AccessoryControls& controls);

// A tile was chosen: makes its kind the adjusted one (restoring that kind's fit) when it is not, then
// wears the name (none takes the kind off).
void chooseAccessory(AccessoryControls& controls, facetta::AccessoryKind kind,
                     const std::optional<std::string>& name);

}  // namespace app
