#pragma once
// The records of the content-pack catalogue ("catalog.json" on the pack server and its cached copy):
// reading them strictly from JSON, writing them back, and the checks that keep a hostile catalogue
// from naming anything outside the pack folders.
//
// A catalogue is read whole or not at all: a missing key, a value of the wrong JSON type, an id or
// path that could leave its folder, or a size out of range refuses the document with one sentence.
//
// Plain values, no Qt; any thread.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pipeline {

struct PackFile {
    std::string path;  // relative to the server's base address; installed under its last component
    std::int64_t size = 0;
    std::string sha256;  // lower-case hexadecimal

    bool operator==(const PackFile&) const = default;
};

struct Pack {
    std::string id, kind, title;
    std::optional<std::string> thumb, group;
    std::vector<PackFile> files;     // what the pack is made of now
    std::vector<PackFile> oldFiles;  // its earlier form; empty when there is none

    bool operator==(const Pack&) const = default;
};

struct PackCatalog {
    std::int64_t version = 0;
    std::vector<Pack> packs;
};

// Limits on what a catalogue may say.
namespace packLimits {
inline constexpr std::size_t catalogBytes = std::size_t(16) << 20;  // the document itself
inline constexpr std::int64_t fileBytes = std::int64_t(4) << 30;    // one file
inline constexpr std::int64_t packBytes = std::int64_t(16) << 30;   // the files of one pack together
inline constexpr std::size_t thumbBytes = std::size_t(4) << 20;     // a list picture
inline constexpr std::size_t nameBytes = 200;                       // an id, a file's installed name
inline constexpr std::size_t pathBytes = 1024;                      // a file's path on the server
// The packs of one catalogue: every grid lists the packs of its kind as tiles.
inline constexpr std::size_t packCount = 2000;
}  // namespace packLimits

// The catalogue in `text`; none, with a sentence in `problem`, when it is not a catalogue or fails a
// check.
std::optional<PackCatalog> readPackCatalog(std::string_view text, std::string* problem = nullptr);

// The catalogue as JSON: the mirror of the reading ("video" holds `files` when `oldFiles` is not
// empty, and "files" then holds `oldFiles`).
nlohmann::json packCatalogJson(const PackCatalog& catalog);
nlohmann::json packJson(const Pack& pack);

// The last component of a checked path ("faces/face_fox.png" → "face_fox.png").
std::string installedName(const PackFile& file);

// The sum of the sizes of `files` (checked catalogues keep it within packLimits::packBytes).
std::int64_t totalSize(const std::vector<PackFile>& files);

// The SHA-256 digest of a file as lower-case hexadecimal text; empty when it can't be read.
std::string fileSha256(const std::filesystem::path& file);

// Why `id` can't name a pack (empty when it can): it must be one plain file-name part.
std::string packIdProblem(std::string_view id);
// Why `path` can't be a file's path inside a pack of `kind` (empty when it can): relative, no empty,
// "." or ".." part, no control characters, and for backgrounds a picture or video name.
std::string packPathProblem(std::string_view path, std::string_view kind);

}  // namespace pipeline
