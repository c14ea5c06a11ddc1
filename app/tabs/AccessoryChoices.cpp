/*
 * Turns the accessory controls' state into plain tile values, and a chosen tile back into calls on
 * the controls. accessoryBlocks() reads the state and builds the blocks; chooseAccessory() writes
 * the choice. Nothing is kept between calls, so blocks built before a choice are out of date after
 * it.
 */
#include "app/tabs/AccessoryChoices.h"

#include "facetta/wearables/Accessory.h"

namespace app {

using facetta::AccessoryKind;
using facetta::Wig;

std::string_view blockIdentifier(AccessoryKind kind)
{
    switch (kind) {
    case AccessoryKind::wig: return "acc-wig";
    case AccessoryKind::hat: return "acc-hat";
    case AccessoryKind::glasses: return "acc-glasses";
    case AccessoryKind::beard: return "acc-beard";
    }
    return "";
}

std::vector<AccessoryChoice> accessoryChoices(AccessoryKind kind, facetta::Effect effect)
{
    std::vector<AccessoryChoice> out;
    if (kind == AccessoryKind::wig) {
        // Stands for wearing no wig, which is why the loop below skips Wig::none; otherwise there
        // would be two such tiles.
        out.push_back({"none", std::nullopt, "My hair"});
        for (Wig w : facetta::allCases<Wig>()) {
            if (w == Wig::none || (w == Wig::bald && effect != facetta::Effect::none))
                continue;
            const std::string raw(facetta::textValue(w));
            out.push_back({raw, raw, std::string(facetta::title(w))});
        }
        return out;
    }
    out.push_back({"none", std::nullopt, "None"});
    for (const facetta::AccessoryItem& item : facetta::AccessoryLibrary::items(kind))
        out.push_back({item.id(), item.name, item.title});
    return out;
}

std::optional<std::size_t> currentChoice(const std::vector<AccessoryChoice>& choices,
                                         const std::optional<std::string>& worn)
{
    // Two empty optionals compare equal, so nothing worn finds the nameless first tile at index 0.
    // A worn "bald" while an effect is on finds no tile, as its tile is left out.
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (choices[i].name == worn)
            return i;
    return std::nullopt;
}

std::vector<AccessoryBlock> accessoryBlocks(const AccessoryControls& controls)
{
    std::vector<AccessoryBlock> blocks;
    const facetta::Effect effect = controls.effect();
    for (AccessoryKind kind : facetta::allCases<AccessoryKind>()) {
        AccessoryBlock b;
        b.kind = kind;
        b.title = std::string(facetta::title(kind));
        b.identifier = std::string(blockIdentifier(kind));
        b.choices = accessoryChoices(kind, effect);
        // Read once, so the outline and the Adjust button go by the same answer.
        const auto worn = controls.wornItem(kind);
        b.current = currentChoice(b.choices, worn);
        b.adjustable = worn.has_value();
        blocks.push_back(std::move(b));
    }
    return blocks;
}

void chooseAccessory(AccessoryControls& controls, AccessoryKind kind, const std::optional<std::string>& name)
{
    // The kind is set first, because the restore works on the kind that is then current.
    if (controls.accKind() != kind) {
        controls.setAccKind(kind);
        controls.restoreAccessoryFit();
    }
    if (kind == AccessoryKind::wig) {
        // No name and a name that matches no style both end as Wig::none.
        const auto style = name ? facetta::fromText<Wig>(*name) : std::nullopt;
        controls.setWig(style.value_or(Wig::none));
        controls.applyWig();
        return;
    }
    // worn() returns a copy. One kind is changed in it and the whole map is written back, so items
    // of the other kinds stay on.
    auto worn = controls.worn();
    if (name)
        worn[kind] = *name;
    else
        worn.erase(kind);
    controls.setWorn(std::move(worn));
    controls.applyWorn();
}

}  // namespace app
