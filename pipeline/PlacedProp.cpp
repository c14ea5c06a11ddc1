/*
 * Writes and reads a placed prop as one flat JSON object, with the fit's numbers beside the name.
 */
#include "pipeline/PlacedProp.h"

#include <nlohmann/json.hpp>

namespace pipeline {

void to_json(nlohmann::json& j, const PlacedProp& p)
{
    j = {{"name", p.name}, {"x", p.fit.x}, {"y", p.fit.y}, {"size", p.fit.size}, {"tilt", p.fit.tilt}};
    if (p.walk)
        j["walk"] = *p.walk;
    if (p.phase)
        j["phase"] = *p.phase;
}

void from_json(const nlohmann::json& j, PlacedProp& p)
{
    // The five fields up to the tilt are required: at() throws when one is missing.
    j.at("name").get_to(p.name);
    j.at("x").get_to(p.fit.x);
    j.at("y").get_to(p.fit.y);
    j.at("size").get_to(p.fit.size);
    j.at("tilt").get_to(p.fit.tilt);
    // An absent or null value leaves the field as the caller passed it.
    if (j.contains("walk") && !j["walk"].is_null())
        p.walk = j["walk"].get<double>();
    if (j.contains("phase") && !j["phase"].is_null())
        p.phase = j["phase"].get<double>();
}

}  // namespace pipeline
