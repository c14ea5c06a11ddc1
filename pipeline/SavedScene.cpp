/*
 * Turns saved scenes into JSON and back, and builds the two built-in scenes. Reading goes from
 * decodeScenesFile through sceneFromJson to decode, whose small typed readers throw at the first
 * bad key; the throw becomes a sentence for the caller. Writing goes from encodeScenesFile through
 * sceneToJson, which refuses numbers that aren't finite. Both directions walk the shared parameter
 * table, so a row's flags and the type of its fallback decide which key is written, whether it may
 * be absent and what it must hold. Built-in scenes are dropped both ways.
 */
#include "pipeline/SavedScene.h"

#include <cctype>
#include <cmath>
#include <stdexcept>

namespace pipeline {

using nlohmann::json;

namespace {

// Reading fails at the first bad key; the clause names it.
struct Bad {
    // Reads on its own, such as "wig" is missing, because decodeScenesFile puts "scene 2: " in
    // front of it.
    std::string clause;
};

// A key that is null counts as missing.
const json* member(const json& o, const char* key, bool required)
{
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) {
        if (required)
            throw Bad{"\"" + std::string(key) + "\" is missing"};
        return nullptr;
    }
    // Points into `o`, so it is good only while that object lives unchanged.
    return &*it;
}

std::string text(const json& v, const std::string& what)
{
    if (!v.is_string())
        throw Bad{what + " is not a text"};
    return v.get<std::string>();
}

// Whole numbers pass too, so 1 reads as 1.0; true and false do not count as numbers.
double number(const json& v, const std::string& what)
{
    if (!v.is_number())
        throw Bad{what + " is not a number"};
    return v.get<double>();
}

bool yesNo(const json& v, const std::string& what)
{
    if (!v.is_boolean())
        throw Bad{what + " is not true or false"};
    return v.get<bool>();
}

// An empty list is accepted, and one bad element fails the whole list. The length is not checked
// here.
std::vector<double> numbers(const json& v, const std::string& what)
{
    if (!v.is_array())
        throw Bad{what + " is not a list of numbers"};
    std::vector<double> out;
    out.reserve(v.size());
    for (const auto& n : v)
        out.push_back(number(n, what + " element"));
    return out;
}

// Reads an object whose values all have one type. `read` gets each value with its path, so nested
// calls build up a clause like "nums".animal.x is not a number.
template <class T, class Read>
std::map<std::string, T> dictionary(const json& v, const std::string& what, Read read)
{
    if (!v.is_object())
        throw Bad{what + " is not an object"};
    std::map<std::string, T> out;
    for (const auto& [key, value] : v.items())
        out.emplace(key, read(value, what + "." + key));
    return out;
}

// The dereferences hold because `member` throws, rather than returning null, when a required key
// is absent. `walk` and `phase` are left as PlacedProp sets them when their keys are absent.
PlacedProp prop(const json& v, const std::string& what)
{
    if (!v.is_object())
        throw Bad{what + " is not an object"};
    PlacedProp p;
    p.name = text(*member(v, "name", true), what + ".name");
    p.fit.x = number(*member(v, "x", true), what + ".x");
    p.fit.y = number(*member(v, "y", true), what + ".y");
    p.fit.size = number(*member(v, "size", true), what + ".size");
    p.fit.tilt = number(*member(v, "tilt", true), what + ".tilt");
    if (const json* w = member(v, "walk", false))
        p.walk = number(*w, what + ".walk");
    if (const json* ph = member(v, "phase", false))
        p.phase = number(*ph, what + ".phase");
    return p;
}

// Keys it doesn't ask for are ignored. With several faults in one scene, the order of the reads
// below decides which one is reported.
SavedScene decode(const json& o)
{
    if (!o.is_object())
        throw Bad{"it is not an object"};
    SavedScene s;
    auto req = [&](const char* key) -> const json& { return *member(o, key, true); };
    auto name = [](const char* key) { return "\"" + std::string(key) + "\""; };
    s.id = text(req("id"), name("id"));
    s.name = text(req("name"), name("name"));
    s.effect = text(req("effect"), name("effect"));
    if (const json* f = member(o, "face", false))
        s.face = text(*f, name("face"));
    s.wig = text(req("wig"), name("wig"));
    s.worn = dictionary<std::string>(req("worn"), name("worn"), text);
    s.torso = text(req("torso"), name("torso"));
    s.background = text(req("background"), name("background"));
    s.visitor = text(req("visitor"), name("visitor"));
    for (const auto& row : parameters()) {
        if (!row.has(inScenes))
            continue;
        const std::string key(row.sceneKey);
        const json* v = member(o, key.c_str(), !row.has(sceneKeyOptional));
        // An absent optional key gets no entry in `params`: `param` then answers with the
        // fallback, and sceneToJson leaves the key out again.
        if (!v)
            continue;
        // The fallback's type is the parameter's type. Changing it in the table changes what
        // scenes already stored must hold to be readable.
        if (std::holds_alternative<bool>(row.fallback))
            s.params[row.id] = yesNo(*v, name(key.c_str()));
        else if (std::holds_alternative<double>(row.fallback))
            s.params[row.id] = number(*v, name(key.c_str()));
        else
            s.params[row.id] = text(*v, name(key.c_str()));
    }
    // Two levels: entry, then item, then value. The inner lambda receives the path built so far
    // and extends it.
    s.nums = dictionary<std::map<std::string, double>>(req("nums"), name("nums"),
                                                       [](const json& v, const std::string& w) {
                                                           return dictionary<double>(v, w, number);
                                                       });
    s.arrs = dictionary<std::map<std::string, std::vector<double>>>(
        req("arrs"), name("arrs"),
        [](const json& v, const std::string& w) { return dictionary<std::vector<double>>(v, w, numbers); });
    s.bools = dictionary<std::map<std::string, bool>>(req("bools"), name("bools"),
                                                      [](const json& v, const std::string& w) {
                                                          return dictionary<bool>(v, w, yesNo);
                                                      });
    // No list and an empty list stay different: without the key `props` remains unset, while []
    // sets it to an empty list.
    if (const json* p = member(o, "props", false)) {
        if (!p->is_array())
            throw Bad{name("props") + " is not a list"};
        std::vector<PlacedProp> props;
        for (std::size_t i = 0; i < p->size(); ++i)
            props.push_back(prop((*p)[i], "props[" + std::to_string(i) + "]"));
        s.props = std::move(props);
    }
    if (const json* sub = member(o, "subject", false))
        s.subject = numbers(*sub, name("subject"));
    return s;
}

// Callers may pass null when they don't want the reason.
void say(std::string* problem, std::string text)
{
    if (problem)
        *problem = std::move(text);
}

// A type of its own, so that encodeScenesFile can tell it from the JSON library's errors and word
// each differently.
struct NotFinite : std::domain_error {
    NotFinite()
        : std::domain_error("a number is not finite")
    {
    }
};

// JSON has no NaN or infinity, and the library would write them as null. `member` counts null as
// missing, so a required key written that way would make the whole file unreadable.
double finite(double v)
{
    if (!std::isfinite(v))
        throw NotFinite{};
    return v;
}

std::vector<double> finite(const std::vector<double>& v)
{
    for (double d : v)
        finite(d);
    return v;
}

}  // namespace

// Covers just the parameters whose keys `decode` insists on; the optional ones are left out.
std::map<Param, ParamValue> requiredSceneDefaults()
{
    std::map<Param, ParamValue> out;
    for (const auto& row : parameters())
        if (row.has(inScenes) && !row.has(sceneKeyOptional))
            out.emplace(row.id, row.fallback);
    return out;
}

const ParamValue& SavedScene::param(Param p) const
{
    auto it = params.find(p);
    return it != params.end() ? it->second : parameterRow(p).fallback;
}

// An id shorter than the prefix is fine: `substr` clamps the length, and the shorter piece
// compares unequal.
bool isBuiltInScene(std::string_view id)
{
    return id.substr(0, builtInPrefix.size()) == builtInPrefix;
}

// Any id but the Evil Turvel one gives the "None" scene, carrying the id it was called with.
SavedScene makeBuiltInScene(std::string_view id)
{
    SavedScene s;
    s.id = std::string(id);
    // Every scene parameter, the optional ones too, at its default.
    for (const auto& row : parameters())
        if (row.has(inScenes))
            s.params[row.id] = row.fallback;
    if (id != evilTurvelSceneId) {
        s.name = "None";
        return s;
    }
    s.name = "Evil Turvel";
    s.effect = "animal";
    s.face = "evilturvel";
    s.background = "turvel_cave.mp4";
    // Must come after the loop above, which would otherwise put the default back.
    s.params[Param::bodyless] = true;
    s.arrs["shapeNudges"]["animal"] = {0, 0, 0};
    s.subject = std::vector<double>{1, 0, 0, 0};
    return s;
}

const std::vector<SavedScene>& builtInScenes()
{
    // Built once, at the first call, so the returned reference stays good for later callers.
    static const std::vector<SavedScene> list{makeBuiltInScene(noneSceneId), makeBuiltInScene(evilTurvelSceneId)};
    return list;
}

// Accepts only the 8-4-4-4-12 form of hex digits in either case, 36 characters with dashes at 8,
// 13, 18 and 23. A slash or a dot therefore can't occur in an accepted id.
bool isFileSafeSceneId(std::string_view id)
{
    if (id.size() != 36)
        return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast matters: `isxdigit` is undefined for negative values, which a plain char can
        // have for bytes above 127.
        if (dash ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i])))
            return false;
    }
    return true;
}

std::string trimSceneName(std::string_view name)
{
    // Spaces (any space character, U+00A0 and the U+2000 block included) and tabs, never line breaks.
    auto spaceAt = [&](std::size_t i, bool fromEnd) -> std::size_t {
        // UTF-8 byte sequences, matched whole, so trimming never leaves half a character of a
        // listed space behind.
        static const std::string_view spaces[] = {" ",
                                                  "\t",
                                                  "\xC2\xA0",
                                                  "\xE1\x9A\x80",
                                                  "\xE2\x80\x80",
                                                  "\xE2\x80\x81",
                                                  "\xE2\x80\x82",
                                                  "\xE2\x80\x83",
                                                  "\xE2\x80\x84",
                                                  "\xE2\x80\x85",
                                                  "\xE2\x80\x86",
                                                  "\xE2\x80\x87",
                                                  "\xE2\x80\x88",
                                                  "\xE2\x80\x89",
                                                  "\xE2\x80\x8A",
                                                  "\xE2\x80\xAF",
                                                  "\xE2\x81\x9F",
                                                  "\xE3\x80\x80"};
        for (auto s : spaces) {
            // From the end, `i` is one past the last byte kept, and the size test stops the
            // unsigned subtraction from wrapping. For a space, "Cave" and U+00A0 (7 bytes),
            // `begin` becomes 1 and `end` 5, leaving "Cave".
            if (fromEnd ? (i >= s.size() && name.substr(i - s.size(), s.size()) == s) : name.substr(i, s.size()) == s)
                return s.size();
        }
        return 0;
    };
    std::size_t begin = 0, end = name.size();
    while (begin < end)
        if (std::size_t n = spaceAt(begin, false))
            begin += n;
        else
            break;
    // For a name of nothing but spaces `begin` has already reached `end`, so this loop doesn't run
    // and the result is empty.
    while (end > begin)
        if (std::size_t n = spaceAt(end, true))
            end -= n;
        else
            break;
    return std::string(name.substr(begin, end - begin));
}

// Throws NotFinite on a number JSON can't hold. Absent optional fields are left out rather than
// written as null.
json sceneToJson(const SavedScene& s)
{
    json o = json::object();
    o["id"] = s.id;
    o["name"] = s.name;
    o["effect"] = s.effect;
    if (s.face)
        o["face"] = *s.face;
    o["wig"] = s.wig;
    o["worn"] = s.worn;
    o["torso"] = s.torso;
    o["background"] = s.background;
    o["visitor"] = s.visitor;
    for (const auto& row : parameters()) {
        // Required parameters are written even when `params` lacks them, with the fallback from
        // `param`, since `decode` demands their keys.
        if (!row.has(inScenes) || (row.has(sceneKeyOptional) && !s.params.contains(row.id)))
            continue;
        const std::string key(row.sceneKey);
        std::visit(
            [&](const auto& v) {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, double>)
                    o[key] = finite(v);
                else
                    o[key] = v;
            },
            s.param(row.id));
    }
    // Started as objects on purpose: a default json value is null, and an empty map written so
    // would read back as a missing required key.
    json nums = json::object(), arrs = json::object(), bools = json::object();
    // An entry without items leaves no key here, because `nums[entry]` comes into being with its
    // first item. The same goes for `arrs`, while `bools` keeps such an entry as {}.
    for (const auto& [entry, items] : s.nums)
        for (const auto& [item, v] : items)
            nums[entry][item] = finite(v);
    for (const auto& [entry, items] : s.arrs)
        for (const auto& [item, v] : items)
            arrs[entry][item] = finite(v);
    for (const auto& [entry, items] : s.bools)
        bools[entry] = items;
    o["nums"] = std::move(nums);
    o["arrs"] = std::move(arrs);
    o["bools"] = std::move(bools);
    if (s.props) {
        json list = json::array();
        for (const auto& p : *s.props) {
            // Checks the prop's numbers together before it is converted; an absent walk or phase
            // counts as 0 and passes.
            finite(std::vector<double>{p.fit.x, p.fit.y, p.fit.size, p.fit.tilt, p.walk.value_or(0),
                                       p.phase.value_or(0)});
            list.push_back(p);
        }
        o["props"] = std::move(list);
    }
    if (s.subject)
        o["subject"] = finite(*s.subject);
    return o;
}

// Returns nothing on failure, with the reason in `problem`; on success `problem` is left
// untouched.
std::optional<SavedScene> sceneFromJson(const json& object, std::string* problem)
{
    try {
        return decode(object);
    } catch (const Bad& bad) {
        say(problem, bad.clause);
    } catch (const json::exception& e) {
        say(problem, e.what());
    }
    return std::nullopt;
}

// All or nothing: one scene that can't be written yields no text at all, so a caller never gets a
// partial list.
std::optional<std::string> encodeScenesFile(const std::vector<SavedScene>& scenes, std::string* problem)
{
    try {
        // An explicit array, so that having no scenes to write gives [] and not null, which
        // decodeScenesFile would refuse.
        json file = json::array();
        for (const auto& s : scenes)
            if (!isBuiltInScene(s.id))
                file.push_back(sceneToJson(s));
        // Objects keep their keys sorted, so the text is sorted at every level.
        return file.dump(2) + "\n";
    } catch (const NotFinite&) {
        say(problem, "a scene holds a number that isn't finite");
    } catch (const json::exception&) {
        // Text is checked for UTF-8 only in `dump`, so this surfaces after every scene has been
        // converted.
        say(problem, "a scene holds text that isn't UTF-8");
    }
    return std::nullopt;
}

// One unreadable scene refuses the whole file, and the reason counts scenes from 1: a fault in
// file[0] reads "scene 1: ...".
std::optional<std::vector<SavedScene>> decodeScenesFile(const json& file, std::string* problem)
{
    if (!file.is_array()) {
        say(problem, "it does not hold a list of scenes");
        return std::nullopt;
    }
    std::vector<SavedScene> out;
    out.reserve(file.size());
    for (std::size_t i = 0; i < file.size(); ++i) {
        std::string why;
        auto scene = sceneFromJson(file[i], &why);
        if (!scene) {
            say(problem, "scene " + std::to_string(i + 1) + ": " + why);
            return std::nullopt;
        }
        // Dropped only after decoding, so a malformed built-in entry still fails the file.
        if (!isBuiltInScene(scene->id))
            out.push_back(std::move(*scene));
    }
    return out;
}

}  // namespace pipeline
