#pragma once
// One prop placed in the room, as stored under "props" and in saved scenes: a name and a fit (plus
// its walk and the phase of its loop). Plain value, no Qt.

#include "pipeline/Pieces.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace pipeline {

struct PlacedProp {
    std::string name;
    Fit fit;
    std::optional<double> walk, phase;
    bool operator==(const PlacedProp&) const = default;
};
// How far a prop's drawn frame reaches from its anchor, in picture heights at size 1: to its farther
// side, up and down.
struct PropReach {
    double side = 0, up = 0, down = 0;
};

// The one JSON form of a placed prop ("name", "x", "y", "size", "tilt", and "walk", "phase" when set),
// for the settings store and the scenes file alike.
void to_json(nlohmann::json& j, const PlacedProp& p);
void from_json(const nlohmann::json& j, PlacedProp& p);

}  // namespace pipeline
