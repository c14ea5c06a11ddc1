#include "pipeline/Parameters.h"

#include "facetta/core/Look.h"
#include "facetta/core/ModelDrawing.h"
#include "facetta/core/ScreenColor.h"
#include "platform/SettingKeys.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

namespace pipeline {

namespace {

bool yes(const ParamValue& v)
{
    return std::get<bool>(v);
}
double number(const ParamValue& v)
{
    return std::get<double>(v);
}
template <class E>
E choice(const ParamValue& v, E fallback)
{
    return facetta::fromText<E>(std::get<std::string>(v)).value_or(fallback);
}

constexpr std::array<std::string_view, 2> propGroupTexts{"General", "Seasonal"};
constexpr std::array<std::string_view, 6> lookTexts{"none", "natural", "glam", "bold", "glamour", "old"};
constexpr std::array<std::string_view, 3> screenColorTexts{"auto", "green", "blue"};
constexpr std::array<std::string_view, 3> modelDrawingTexts{"auto", "card", "processor"};

constexpr unsigned restored = restoredAtStart | storedAtStart;

// clang-format off
const std::array<ParamRow, 16> rows{{
    {Param::look, "look", std::string("none"), 0, 0, lookTexts, "look",
     inScenes | restoredAtStart | turnedOff,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.look = choice(v, facetta::Look::none); }, "look"},
    {Param::lookStrength, "lookStrength", 1.0, 0, 0, {}, "lookStrength",
     inScenes | restoredAtStart | onReset | resetForgets,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.lookStrength = number(v); }, "lookStrength"},
    {Param::lookMasculine, "lookMasculine", false, 0, 0, {}, "lookMasculine",
     inScenes | sceneKeyOptional | restoredAtStart | onReset | resetForgets,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.lookMasculine = yes(v); }, "lookMasculine"},
    {Param::filtersOn, "filtersOn", true, 0, 0, {}, {},
     restoredAtStart | onReset,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.bypass = !yes(v); }, "bypass"},
    {Param::bodyless, "bodyless", false, 0, 0, {}, "bodyless",
     inScenes | restored | turnedOff,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.bodyless = yes(v); }, "bodyless"},
    {Param::headSize, "headMaskSize", 1.0, 0, 0, {}, "headSize",
     inScenes | restored | onReset | resetForgets,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.headMaskScale = number(v); }, "headMaskScale"},
    {Param::edgeTighten, "edgeTighten", 0.35, 0, 0, {}, {},
     restored,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.maskTighten = number(v); }, "maskTighten"},
    {Param::edgeBlend, "edgeBlend", 0.5, 0, 0, {}, {},
     restored,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.edgeBlend = number(v); }, "edgeBlend"},
    {Param::greenScreen, "greenScreen", false, 0, 0, {}, {},
     restored,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.greenScreen = yes(v); }, "greenScreen"},
    {Param::screenColor, "screenColor", std::string("auto"), 0, 0, screenColorTexts, {},
     restored,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.screenColor = choice(v, facetta::ScreenColor::auto_); },
     "screenColor"},
    {Param::keyStrength, "keyStrength", 0.5, 0, 0, {}, {},
     restored,
     [](facetta::EngineSettings& s, const ParamValue& v) { s.keyStrength = number(v); }, "keyStrength"},
    {Param::visitorGhost, "visitorGhost", false, 0, 0, {}, "visitorGhost",
     inScenes | turnedOff,
     nullptr, {}},
    {Param::visitorEvery, "visitorEvery", 15.0, 0, 0, {}, "visitorEvery",
     inScenes | onReset,
     nullptr, {}},
    // The preview (and the recording and stream with it) shown as in a mirror; the frame queue keeps
    // its own copy.
    {Param::mirrorPreview, platform::keys::mirrorPreview, true, 0, 0, {}, {},
     restoredAtStart,
     nullptr, {}},
    // The props section's group; any other stored text shows as General.
    {Param::propGroup, platform::keys::propGroup, std::string("General"), 0, 0, propGroupTexts, {},
     restoredAtStart,
     nullptr, {}},
    // Where 3D heads are drawn: a machine's preference, outside scenes and undo.
    {Param::modelDrawing, "modelDrawing", std::string("auto"), 0, 0, modelDrawingTexts, {},
     restoredAtStart,
     [](facetta::EngineSettings& s, const ParamValue& v) {
         s.modelDrawing = choice(v, facetta::ModelDrawing::automatic);
     },
     "modelDrawing"},
    // The content-pack server's base address (https, ending "/packs/"); the build gives the default.
    {Param::packsBase, platform::keys::packsBase, std::string(QUILLORA_PACKS_BASE), 0, 0, {}, {},
     restoredAtStart,
     nullptr, {}},
}};
// clang-format on

}  // namespace

std::span<const ParamRow> parameters()
{
    return rows;
}

const ParamRow& parameterRow(Param p)
{
    const auto& row = rows[static_cast<std::size_t>(p)];
    assert(row.id == p);
    return row;
}

std::optional<ParamValue> checkedValue(const ParamRow& row, const ParamValue& value)
{
    if (value.index() != row.fallback.index())
        return std::nullopt;
    if (const double* n = std::get_if<double>(&value)) {
        if (std::isnan(*n))
            return std::nullopt;
        if (row.low < row.high)
            return std::clamp(*n, row.low, row.high);
        if (!std::isfinite(*n))
            return std::nullopt;
    }
    if (const std::string* t = std::get_if<std::string>(&value); t && !row.choices.empty())
        if (std::find(row.choices.begin(), row.choices.end(), *t) == row.choices.end())
            return std::nullopt;
    return value;
}

}  // namespace pipeline
