#pragma once
// What a user picks, as rows of one table: the effect, the torso, the visitor, the background (with
// "blur") and the 3D head model. The filter state keeps the chosen ids (`FilterState::chosen`), takes
// new ones (`choose`) and sends one `choiceChanged(kind, before)` after the choice is stored and handed
// to the engine; whoever loads what a choice names (Torsos, RoomExtras, HeadModels, the Pipeline's
// backgrounds) subscribes to that notice.
//
// Ids are the stored texts: an effect's text value, a torso's, visitor's or model's name, a
// background's id.

#include <array>
#include <cstddef>
#include <string_view>

namespace pipeline {

enum class ChoiceKind { effect, torso, visitor, background, model };

struct ChoiceRow {
    // Where an id is checked against what is installed.
    enum class Check {
        known,     // one of the kind's own cases; other texts are ignored
        atLoad,    // taken as it comes; its loader loads only a listed one and shows nothing else
        atChoose,  // an id not installed becomes the row's `none`
    };
    ChoiceKind kind;
    std::string_view storeKey;  // the settings store's key
    std::string_view sceneKey;  // a saved scene's key; empty: scenes don't carry it
    std::string_view none;      // nothing chosen
    Check check;
};

inline constexpr std::array<ChoiceRow, 5> choiceRows{{
    {ChoiceKind::effect, "effect", "effect", "none", ChoiceRow::Check::known},
    {ChoiceKind::torso, "torso", "torso", "none", ChoiceRow::Check::atLoad},
    {ChoiceKind::visitor, "visitor", "visitor", "none", ChoiceRow::Check::atLoad},
    {ChoiceKind::background, "background", "background", "none", ChoiceRow::Check::atChoose},
    {ChoiceKind::model, "model", "", "", ChoiceRow::Check::atLoad},
}};

constexpr const ChoiceRow& choiceRow(ChoiceKind kind)
{
    return choiceRows[static_cast<std::size_t>(kind)];
}

}  // namespace pipeline
