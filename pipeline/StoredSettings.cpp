/*
 * Turns the raw settings store into checked start values, in three layers. Thin typed reads come
 * first, then helpers that also test a value against a list, a name rule or a parameter row, and
 * last readInitialValues, which fills one struct from them. A value that is refused gets its
 * default in the result but stays in the store, so it is judged again at the next start.
 */
#include "pipeline/StoredSettings.h"

#include "pipeline/HeadModels.h"

#include "facetta/core/FaceChoices.h"
#include "facetta/engine/FilterEngine.h"
#include "platform/JsonReader.h"
#include "platform/SettingKeys.h"

namespace pipeline::stored {

using platform::Defaults;

double objectNumber(const Defaults& d, std::string_view key, double fallback)
{
    // An integer is a number too; a Bool or a text is not.
    auto type = d.typeOf(key);
    if (type != Defaults::Type::real && type != Defaults::Type::integer)
        return fallback;
    return d.doubleValue(key).value_or(fallback);
}

std::int64_t objectInteger(const Defaults& d, std::string_view key, std::int64_t fallback)
{
    return d.intValue(key).value_or(fallback);
}

bool objectBool(const Defaults& d, std::string_view key, bool fallback)
{
    return d.boolValue(key).value_or(fallback);
}

// A missing key and a stored 0 look the same here, so this read suits settings whose default is 0
// or that refuse 0, as the loop length does.
double number(const Defaults& d, std::string_view key)
{
    return d.doubleForKey(key);
}
bool boolean(const Defaults& d, std::string_view key)
{
    return d.boolForKey(key);
}
std::optional<std::string> text(const Defaults& d, std::string_view key)
{
    return d.string(key);
}

std::vector<std::string> textList(const Defaults& d, std::string_view key)
{
    return d.stringArray(key).value_or(std::vector<std::string>{});
}

// Shared by the three typed dictionaries. One value that fails `check` gives up the whole
// dictionary, so a caller gets no half-read one; an empty object still gives an empty map, not
// none.
template <class T, class Check>
static std::optional<std::map<std::string, T>> dictionaryOf(const Defaults& d, std::string_view key, Check check)
{
    auto dict = d.dictionary(key);
    if (!dict || !dict->is_object())
        return std::nullopt;
    std::map<std::string, T> out;
    for (auto it = dict->begin(); it != dict->end(); ++it) {
        if (!check(it.value()))
            return std::nullopt;
        out.emplace(it.key(), it.value().template get<T>());
    }
    return out;
}

std::optional<std::map<std::string, std::string>> textDictionary(const Defaults& d, std::string_view key)
{
    return dictionaryOf<std::string>(d, key, [](const nlohmann::json& v) { return v.is_string(); });
}

std::optional<std::map<std::string, std::int64_t>> integerDictionary(const Defaults& d, std::string_view key)
{
    // A value written with a fraction, such as 2.0, is turned down here, while numberDictionary
    // takes both forms.
    return dictionaryOf<std::int64_t>(d, key, [](const nlohmann::json& v) { return v.is_number_integer(); });
}

std::optional<std::map<std::string, double>> numberDictionary(const Defaults& d, std::string_view key)
{
    return dictionaryOf<double>(d, key, [](const nlohmann::json& v) { return v.is_number(); });
}

std::optional<nlohmann::json> jsonData(const Defaults& d, std::string_view key)
{
    auto bytes = d.data(key);
    if (!bytes)
        return std::nullopt;
    return platform::parseJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

double storedLoopLength(const Defaults& d)
{
    double v = number(d, "loopLength");
    // A missing key reads as 0, which is not in the list and so gives 10. A stored 25 gives 10 as
    // well, as nothing is rounded to a neighbour.
    return (v == 10 || v == 20 || v == 30 || v == 60) ? v : 10;
}

std::string storedMineModel(const Defaults& d)
{
    auto name = text(d, "model");
    return (name && isOwnModelName(*name)) ? *name : std::string();
}

std::vector<std::string> storedMineModels(const Defaults& d, const std::filesystem::path& appData)
{
    return HeadModels::storedMineModels(d, appData / "Models");
}

std::string storedPaint(const Defaults& d, const std::set<std::string>& known)
{
    auto name = text(d, "paint");
    return (name && known.count(*name)) ? *name : std::string();
}

std::set<std::string> knownPaints(const std::filesystem::path& resources)
{
    std::set<std::string> out;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing; the loop ends and
    // the names found up to then are returned.
    for (auto it = std::filesystem::directory_iterator(resources, ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        auto file = it->path().filename().string();
        // The prefix takes 6 characters and the ending 4, so a name needs more than 10:
        // "paint_cat.png" has 13 and gives substr(6, 3), "cat", while "paint_.png" has 10 and is
        // skipped.
        if (file.size() > 10 && file.rfind("paint_", 0) == 0 && file.substr(file.size() - 4) == ".png")
            out.insert(file.substr(6, file.size() - 10));
    }
    return out;
}

ParamValue storedParameter(const Defaults& d, const ParamRow& row)
{
    // The type held by the row's fallback picks the typed read, so a stored value of another type
    // leaves `read` at the fallback.
    ParamValue read = row.fallback;
    if (const bool* b = std::get_if<bool>(&row.fallback))
        read = objectBool(d, row.key, *b);
    else if (const double* n = std::get_if<double>(&row.fallback))
        read = objectNumber(d, row.key, *n);
    else if (auto t = d.string(row.key))
        read = *t;
    return checkedValue(row, read).value_or(row.fallback);
}

std::map<facetta::AccessoryKind, std::string> parseWorn(const std::map<std::string, std::string>& stored)
{
    std::map<facetta::AccessoryKind, std::string> out;
    // Assignment, not emplace: should two stored texts name one kind, the later in key order wins.
    for (const auto& [kind, item] : stored)
        if (auto k = facetta::fromText<facetta::AccessoryKind>(kind))
            out[*k] = item;
    return out;
}

// The fallbacks below equal the member defaults of InitialValues, so an empty store gives the same
// settings as a fresh struct. Change a default in both places.
InitialValues readInitialValues(Defaults& d, const std::filesystem::path& appData,
                                const std::set<std::string>& paints)
{
    InitialValues v;
    if (auto json = jsonData(d, "props"); json && json->is_array()) {
        try {
            v.props = json->get<std::vector<PlacedProp>>();
        } catch (const nlohmann::json::exception&) {
            // One prop that does not decode throws for the whole list, so the start goes on with
            // no props rather than some.
            v.props.clear();
        }
    }
    v.activeScene = text(d, "activeScene");
    v.presenterArms = objectBool(d, "presenterArms", true);
    v.paint = storedPaint(d, paints);
    v.model = storedMineModel(d);
    v.mineModels = storedMineModels(d, appData);
    v.mineLabels = textDictionary(d, "mineLabels").value_or(std::map<std::string, std::string>{});
    // Anything but an object leaves the empty object that the field starts with.
    if (auto fits = jsonData(d, "modelFits"); fits && fits->is_object())
        v.modelFits = *fits;
    v.modelDetails = integerDictionary(d, "modelDetails").value_or(std::map<std::string, std::int64_t>{});
    v.subjectSize = objectNumber(d, "subjectSize", 1.0);
    v.subjectX = number(d, "subjectX");
    v.subjectY = number(d, "subjectY");
    v.subjectTilt = number(d, "subjectTilt");
    v.verticalRecording = boolean(d, "verticalRecording");
    v.recordingSize = objectInteger(d, "recordingSize", 1080);
    v.loopLength = storedLoopLength(d);
    v.videoVolume = objectNumber(d, "videoVolume", 0.5);
    v.videoHear = objectBool(d, "videoHear", true);
    v.videoSend = objectBool(d, "videoSend", true);
    v.clipHear = objectBool(d, "clipHear", true);
    v.clipSend = objectBool(d, "clipSend", true);
    v.hearOn = text(d, "hearOn").value_or("");
    v.slideVolume = objectNumber(d, "slideVolume", 0.8);
    v.plainBgVolume = objectNumber(d, "plainBgVolume", 0.0);
    v.bgHear = objectBool(d, "bgHear", true);
    v.bgSend = objectBool(d, "bgSend", true);
    v.clipVolume = objectNumber(d, "clipVolume", 1.0);
    v.autoLevel = objectNumber(d, "autoLevel", 1.0);
    v.micVolume = objectNumber(d, "micVolume", 1.0);
    v.muteMicForClip = objectBool(d, "muteMicForClip", true);
    v.presenterSlides = textList(d, "presenterSlides");
    v.slideLoop = boolean(d, "slideLoop");
    v.slideAdvance = boolean(d, "slideAdvance");
    for (auto& id : textList(d, "slideOnlyBackgrounds"))
        v.slideOnly.insert(id);
    // The marker is written after the setting, so a stop between the two writes makes the reset
    // run again instead of being skipped. Once the marker is true, the user's own mirror choice is
    // left alone.
    if (!boolean(d, "mirrorReset20261128")) {
        d.set(platform::keys::mirrorPreview, true);
        d.set("mirrorReset20261128", true);
    }
    return v;
}

}  // namespace pipeline::stored
