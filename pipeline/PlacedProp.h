#pragma once
// One prop placed in the room, as stored under "props" and in saved scenes. Plain value, no Qt.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace pipeline {

struct PlacedProp {
    std::string name;
    double x = 0, y = 0, size = 1, tilt = 0;
    std::optional<double> walk, phase;
    bool operator==(const PlacedProp&) const = default;
};
// How far a prop's drawn frame reaches from its anchor, in picture heights at size 1: to its farther
// side, up and down.
struct PropReach {
    double side = 0, up = 0, down = 0;
};

void to_json(nlohmann::json& j, const PlacedProp& p);
void from_json(const nlohmann::json& j, PlacedProp& p);

}  // namespace pipeline
