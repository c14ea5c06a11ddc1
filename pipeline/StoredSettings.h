#pragma once
// How the Pipeline reads its stored settings at start: typed reads over the settings store, each with
// its own fallback, the table's parameters, and the settings read while the fields get their first
// values.
//
// No read fails loudly: a missing key, a value of another type, an unknown name or JSON that does not
// decode gives the default of that setting.

#include "facetta/core/FaceChoices.h"
#include "pipeline/Parameters.h"
#include "pipeline/PipelineTypes.h"
#include "platform/Defaults.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pipeline::stored {

// "object" reads: the stored value only when it has the field's type, else `fallback`.
double objectNumber(const platform::Defaults& d, std::string_view key, double fallback);
std::int64_t objectInteger(const platform::Defaults& d, std::string_view key, std::int64_t fallback);
bool objectBool(const platform::Defaults& d, std::string_view key, bool fallback);
// A parameter's stored value when it has the row's type and lies in its range or choices, else its
// default.
ParamValue storedParameter(const platform::Defaults& d, const ParamRow& row);
// The store's own lookups: 0 / false / none / empty when missing.
double number(const platform::Defaults& d, std::string_view key);
bool boolean(const platform::Defaults& d, std::string_view key);
std::optional<std::string> text(const platform::Defaults& d, std::string_view key);
std::vector<std::string> textList(const platform::Defaults& d, std::string_view key);
// A dictionary whose every value has the type; none (the whole dictionary missing) otherwise.
std::optional<std::map<std::string, std::string>> textDictionary(const platform::Defaults& d, std::string_view key);
std::optional<std::map<std::string, std::int64_t>> integerDictionary(const platform::Defaults& d,
                                                                     std::string_view key);
std::optional<std::map<std::string, double>> numberDictionary(const platform::Defaults& d, std::string_view key);
// Stored data decoded as JSON; none when missing or not JSON.
std::optional<nlohmann::json> jsonData(const platform::Defaults& d, std::string_view key);

// The loop length when it is one of 10, 20, 30, 60 seconds; else 10.
double storedLoopLength(const platform::Defaults& d);
// The stored "model" when it names one of the user's own models ("mine…", a plain file name), else "".
std::string storedMineModel(const platform::Defaults& d);
// The stored "mineModels" whose "Models/<name>.glb" exists under `appData`, plus the older single
// "mine" model when its file exists.
std::vector<std::string> storedMineModels(const platform::Defaults& d, const std::filesystem::path& appData);
// The stored "paint" when `known` holds it, else "".
std::string storedPaint(const platform::Defaults& d, const std::set<std::string>& known);
// The face paints found in the resource folder ("paint_<name>.png").
std::set<std::string> knownPaints(const std::filesystem::path& resources);

// The settings read while the fields get their first values, in the order they are read.
struct InitialValues {
    std::vector<PlacedProp> props;
    std::optional<std::string> activeScene;
    bool presenterArms = true;
    std::string paint;
    std::string model;
    std::vector<std::string> mineModels;
    std::map<std::string, std::string> mineLabels;
    nlohmann::json modelFits = nlohmann::json::object();
    std::map<std::string, std::int64_t> modelDetails;
    double subjectSize = 1.0, subjectX = 0, subjectY = 0, subjectTilt = 0;
    bool verticalRecording = false;
    std::int64_t recordingSize = 1080;
    double loopLength = 10;
    double videoVolume = 0.5;
    bool videoHear = true, videoSend = true, clipHear = true, clipSend = true;
    std::string hearOn;
    double slideVolume = 0.8, plainBgVolume = 0.0;
    bool bgHear = true, bgSend = true;
    double clipVolume = 1.0;
    double autoLevel = 1.0;
    double micVolume = 1.0;
    bool muteMicForClip = true;
    std::vector<std::string> presenterSlides;
    bool slideLoop = false, slideAdvance = false;
    std::set<std::string> slideOnly;
};

// Reads the first values; also runs the one-time mirror reset ("mirrorReset20261128"), the only write.
InitialValues readInitialValues(platform::Defaults& d, const std::filesystem::path& appData,
                                const std::set<std::string>& knownPaints);

// "worn": kind text → item name; unknown kinds dropped.
std::map<facetta::AccessoryKind, std::string> parseWorn(const std::map<std::string, std::string>& stored);

}  // namespace pipeline::stored
