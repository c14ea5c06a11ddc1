/*
 * Turns the JSON text of a pack catalogue into plain records and back again, and decides which
 * ids, paths and sizes are acceptable. readPackCatalog checks the length, parses, then walks the
 * document through readPack and fileList; the small readers under them throw Refused at the first
 * failed check. That exception never leaves readPackCatalog, which turns it into an empty result
 * and one sentence. packIdProblem and packPathProblem return the rest of a sentence whose subject
 * the caller supplies, and an empty string means no objection.
 */
#include "pipeline/PackCatalog.h"

#include "platform/JsonReader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

namespace pipeline {

namespace {

using json = nlohmann::json;

// One failed check: the sentence that refuses the catalogue.
struct Refused {
    // Names its subject already; readPackCatalog only adds an opening when the sentence starts
    // with a pack.
    std::string sentence;
};

std::string shown(std::string_view text)
{
    // Shown to people: cut and without control characters.
    std::string out;
    // The cast keeps bytes from 0x80 up out of the control range where char is signed, so UTF-8
    // text passes unchanged, while a line break becomes "?".
    for (char c : text.substr(0, 60))
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    if (text.size() > 60)
        out += "...";
    return "\u201C" + out + "\u201D";
}

// The reference points into `object` and lives only as long as the document. A key whose value is
// null counts as present here; the caller's type check then refuses it.
const json& member(const json& object, const char* key, const std::string& where)
{
    auto it = object.find(key);
    if (it == object.end())
        throw Refused{where + " has no \"" + key + "\"."};
    return *it;
}

std::string text(const json& object, const char* key, const std::string& where)
{
    const json& v = member(object, key, where);
    if (!v.is_string())
        throw Refused{where + "'s \"" + key + "\" is not a text."};
    return v.get<std::string>();
}

// A missing key and an explicit null both give nullopt; any other value that is not a string
// refuses the whole catalogue.
std::optional<std::string> optionalText(const json& object, const char* key, const std::string& where)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw Refused{where + "'s \"" + key + "\" is not a text."};
    return it->get<std::string>();
}

std::int64_t integer(const json& object, const char* key, const std::string& where)
{
    const json& v = member(object, key, where);
    // Unsigned values are tested first because is_number_integer is also true for them. Without
    // the limit, 9223372036854775808 would turn negative in the cast. A floating-point value is
    // refused further down, even a whole one such as 2.0.
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            throw Refused{where + "'s \"" + key + "\" is too large."};
        return std::int64_t(v.get<std::uint64_t>());
    }
    if (!v.is_number_integer())
        throw Refused{where + "'s \"" + key + "\" is not a whole number."};
    return v.get<std::int64_t>();
}

// A missing or null list is the same as an empty one, so a pack may leave out "files" or "video".
// `kind` is passed on to the path check, which is stricter for backgrounds.
std::vector<PackFile> fileList(const json& pack, const char* key, const std::string& kind, const std::string& where)
{
    std::vector<PackFile> files;
    auto it = pack.find(key);
    if (it == pack.end() || it->is_null())
        return files;
    if (!it->is_array())
        throw Refused{where + "'s \"" + key + "\" is not a list."};
    for (std::size_t i = 0; i < it->size(); ++i) {
        const json& f = (*it)[i];
        // File numbers in the sentences count from 1, so index 0 is "file 1".
        const std::string at = where + "'s file " + std::to_string(i + 1);
        if (!f.is_object())
            throw Refused{at + " is not a record."};
        PackFile file;
        file.path = text(f, "path", at);
        file.size = integer(f, "size", at);
        file.sha256 = text(f, "sha256", at);
        if (auto p = packPathProblem(file.path, kind); !p.empty())
            throw Refused{at + " " + p};
        // A SHA-256 digest is 32 bytes, hence 64 hexadecimal characters. The lambda takes unsigned
        // char because isxdigit is undefined for negative values.
        if (file.sha256.size() != 64 || !std::all_of(file.sha256.begin(), file.sha256.end(),
                                                     [](unsigned char c) { return std::isxdigit(c) != 0; }))
            throw Refused{at + " has no SHA-256 digest."};
        // Both ends are allowed: an empty file passes, and so does one of exactly fileBytes.
        if (file.size < 0 || file.size > packLimits::fileBytes)
            throw Refused{at + " has a size out of range (" + std::to_string(file.size) + " bytes)."};
        files.push_back(std::move(file));
    }
    return files;
}

std::int64_t checkedTotal(const std::vector<PackFile>& files, const std::string& where)
{
    std::int64_t total = 0;
    for (const auto& f : files) {
        // Each size is at most fileBytes, so the sum cannot overflow before it passes packBytes.
        total += f.size;
        // Four files of 4 GB each reach the limit exactly and pass; one byte more is refused.
        if (total > packLimits::packBytes)
            throw Refused{where + "'s files add up to more than 16 GB."};
    }
    return total;
}

// Reads `kind` before the file lists, since their paths are checked against it. Until the id has
// passed its check the sentences name the pack by its number, afterwards by the id.
Pack readPack(const json& object, std::size_t index)
{
    std::string where = "Pack " + std::to_string(index + 1);
    if (!object.is_object())
        throw Refused{where + " is not a record."};
    Pack pack;
    pack.id = text(object, "id", where);
    if (auto p = packIdProblem(pack.id); !p.empty())
        throw Refused{where + "'s id " + shown(pack.id) + " " + p};
    where = "Pack " + shown(pack.id);
    pack.kind = text(object, "kind", where);
    pack.title = text(object, "title", where);
    pack.thumb = optionalText(object, "thumb", where);
    // The picture's path gets the general path rules only; the empty kind leaves out the
    // background test.
    if (pack.thumb)
        if (auto p = packPathProblem(*pack.thumb, {}); !p.empty())
            throw Refused{where + "'s picture " + p};
    pack.group = optionalText(object, "group", where);
    std::vector<PackFile> files = fileList(object, "files", pack.kind, where);
    std::vector<PackFile> video = fileList(object, "video", pack.kind, where);
    // With "files" holding a.png and "video" holding a.mp4, `files` becomes a.mp4 and `oldFiles`
    // a.png. An empty "video" list counts as none, so "files" stays the current form.
    if (!video.empty()) {
        pack.files = std::move(video);
        pack.oldFiles = std::move(files);
    } else {
        pack.files = std::move(files);
    }
    checkedTotal(pack.files, where);
    checkedTotal(pack.oldFiles, where);
    return pack;
}

bool hasControl(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Takes what follows the last dot: "Clip.MP4" gives "mp4", and a name without a dot gives an empty
// text, which matches no entry of the background list.
std::string lowerExtension(std::string_view name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// What the background list shows: pictures and videos (never window or link files, which would make
// the app capture a window or open a web address).
bool isBackgroundName(std::string_view name)
{
    // Keep the count equal to the number of names: a larger one would leave empty entries, and a
    // name without an extension would then match one of them.
    static constexpr std::array<std::string_view, 19> kinds{"png",  "jpg",  "jpeg", "webp", "bmp", "tif", "tiff",
                                                            "gif",  "heic", "mp4",  "m4v",  "mov", "qt",  "mkv",
                                                            "webm", "avi",  "mpg",  "mpeg", "3gp"};
    const std::string ext = lowerExtension(name);
    return std::find(kinds.begin(), kinds.end(), ext) != kinds.end();
}

}  // namespace

// The id becomes part of a file name ("thumb_" + id + ".jpg") in PackStore, so it must not be able
// to name another folder.
std::string packIdProblem(std::string_view id)
{
    if (id.empty())
        return "is empty.";
    if (id.size() > packLimits::nameBytes)
        return "is too long.";
    if (id == "." || id == "..")
        return "is not a name.";
    if (id.find('/') != std::string_view::npos || hasControl(id))
        return "holds a folder separator or a control character.";
    return {};
}

std::string packPathProblem(std::string_view path, std::string_view kind)
{
    if (path.empty())
        return "has an empty path.";
    if (path.size() > packLimits::pathBytes)
        return "has a path that is too long.";
    if (path.front() == '/')
        return "has an absolute path.";
    if (hasControl(path))
        return "has a control character in its path.";
    std::string_view rest = path;
    std::string_view last;
    // Looks at one part per turn. "a//b" fails on its empty middle part and "faces/" on its empty
    // last one, so after the loop `last` is a real file name.
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty())
            return "has an empty part in its path.";
        if (part == "." || part == "..")
            return "has \"" + std::string(part) + "\" in its path.";
        last = part;
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    // Only the last part becomes a local file name, so it alone has the shorter limit.
    if (last.size() > packLimits::nameBytes)
        return "has a file name that is too long.";
    if (kind == "background" && !isBackgroundName(last))
        return "is not a picture or a video (" + shown(last) + ").";
    return {};
}

std::optional<PackCatalog> readPackCatalog(std::string_view text, std::string* problem)
{
    // Callers may pass no `problem`; the result is empty either way.
    auto refuse = [&](const std::string& sentence) -> std::optional<PackCatalog> {
        if (problem)
            *problem = sentence;
        return std::nullopt;
    };
    // Checked before parsing, so an oversized text costs no parsing work.
    if (text.size() > packLimits::catalogBytes)
        return refuse("The pack catalogue is larger than 16 MB.");
    std::string why;
    auto doc = platform::parseJson(text, &why, {packLimits::catalogBytes, 16, 2'000'000});
    if (!doc)
        return refuse("The pack catalogue can't be read: " + why + ".");
    try {
        if (!doc->is_object())
            throw Refused{"The pack catalogue is not a record."};
        PackCatalog catalog;
        catalog.version = integer(*doc, "version", "The pack catalogue");
        const json& packs = member(*doc, "packs", "The pack catalogue");
        if (!packs.is_array())
            throw Refused{"The pack catalogue's \"packs\" is not a list."};
        if (packs.size() > packLimits::packCount)
            throw Refused{"The pack catalogue lists " + std::to_string(packs.size()) + " packs, more than the " +
                          std::to_string(packLimits::packCount) + " a catalogue may hold."};
        // Reserved only after the count has passed its limit, so the document can't ask for more
        // room than that.
        catalog.packs.reserve(packs.size());
        for (std::size_t i = 0; i < packs.size(); ++i)
            catalog.packs.push_back(readPack(packs[i], i));
        return catalog;
    } catch (const Refused& r) {
        // Sentences from the inner checks name the pack first.
        const bool whole = r.sentence.rfind("The pack catalogue", 0) == 0;
        return refuse(whole ? r.sentence : "The pack catalogue was refused: " + r.sentence);
    }
}

// Absent optional texts are left out rather than written as null. The swap below undoes the one in
// readPack, so reading the result gives the same `files` and `oldFiles`.
json packJson(const Pack& pack)
{
    auto files = [](const std::vector<PackFile>& list) {
        json a = json::array();
        for (const auto& f : list)
            a.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}});
        return a;
    };
    json j = json::object();
    j["id"] = pack.id;
    j["kind"] = pack.kind;
    j["title"] = pack.title;
    if (pack.thumb)
        j["thumb"] = *pack.thumb;
    if (pack.group)
        j["group"] = *pack.group;
    if (!pack.oldFiles.empty()) {
        j["files"] = files(pack.oldFiles);
        j["video"] = files(pack.files);
    } else {
        j["files"] = files(pack.files);
    }
    return j;
}

json packCatalogJson(const PackCatalog& catalog)
{
    json packs = json::array();
    for (const auto& p : catalog.packs)
        packs.push_back(packJson(p));
    return json{{"version", catalog.version}, {"packs", std::move(packs)}};
}

std::string installedName(const PackFile& file)
{
    const auto slash = file.path.rfind('/');
    return slash == std::string::npos ? file.path : file.path.substr(slash + 1);
}

std::int64_t totalSize(const std::vector<PackFile>& files)
{
    std::int64_t total = 0;
    for (const auto& f : files)
        total += f.size;
    return total;
}

}  // namespace pipeline
