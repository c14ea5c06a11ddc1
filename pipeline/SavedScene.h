#pragma once
// A saved scene: a named snapshot of the filter state that the user switches to with one click, and
// the codec of the scenes file ("scenes.json": a JSON array of these, keys sorted, two-space indent).
// Plain values, no Qt; any thread.

#include "pipeline/Parameters.h"
#include "pipeline/PlacedProp.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pipeline {

struct SavedScene;
std::map<Param, ParamValue> requiredSceneDefaults();

struct SavedScene {
    std::string id;
    std::string name;
    std::string effect = "none";
    std::optional<std::string> face;  // the photo face's id (custom) or the animal face's (animal)
    std::string wig = "none";
    std::map<std::string, std::string> worn;  // accessory kind text → item name
    std::string torso = "none";
    std::string background = "none";
    std::string visitor = "none";
    // The table's scene parameters (rows `inScenes`), each required one at its default to begin
    // with; one whose scene key is optional is written only when present.
    std::map<Param, ParamValue> params = requiredSceneDefaults();
    // Per-item values copied from the stored dictionaries: dictionary key → item → value.
    std::map<std::string, std::map<std::string, double>> nums;
    std::map<std::string, std::map<std::string, std::vector<double>>> arrs;
    std::map<std::string, std::map<std::string, bool>> bools;
    std::optional<std::vector<PlacedProp>> props;
    std::optional<std::vector<double>> subject;  // size, x, y, tilt (degrees)

    // The value of a parameter, its default when the scene lacks it.
    const ParamValue& param(Param p) const;

    bool operator==(const SavedScene&) const = default;
};

// Built-in scenes head the list, are never written to the file and can't be renamed, updated or
// deleted.
inline constexpr std::string_view builtInPrefix = "builtin.";
inline constexpr std::string_view noneSceneId = "builtin.none";
inline constexpr std::string_view evilTurvelSceneId = "builtin.evilturvel";
bool isBuiltInScene(std::string_view id);

// "None" and "Evil Turvel", in that order; made once, the same list for the life of the process.
const std::vector<SavedScene>& builtInScenes();
// The animal scene for "builtin.evilturvel"; the "None" contents under `id` for any other id.
SavedScene makeBuiltInScene(std::string_view id);

// Whether `id` has the UUID form (8-4-4-4-12 hex digits). Only such ids name files (thumbnails), so
// an id read from a hand-edited file can never become a path.
bool isFileSafeSceneId(std::string_view id);

// A typed name with spaces and tabs trimmed from both ends; line breaks are kept.
std::string trimSceneName(std::string_view name);

// One scene as its JSON object (optional fields that are none left out). Throws std::domain_error
// when a number is not finite (JSON has none).
nlohmann::json sceneToJson(const SavedScene& scene);
// A scene from its JSON object; none with `problem` set when a required key is missing or a value
// has the wrong type (numbers take integers too; yes/no must be true or false). Unknown keys are
// ignored.
std::optional<SavedScene> sceneFromJson(const nlohmann::json& object, std::string* problem = nullptr);

// The scenes file's text for `scenes`, built-in ones left out; none with `problem` when it can't be
// encoded.
std::optional<std::string> encodeScenesFile(const std::vector<SavedScene>& scenes, std::string* problem = nullptr);
// The scenes of a parsed file, in file order (built-in ids dropped); none when the file does not
// decode as a whole.
std::optional<std::vector<SavedScene>> decodeScenesFile(const nlohmann::json& file, std::string* problem = nullptr);

}  // namespace pipeline
