#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Every JSON text the programs read goes through here, so a hostile file can neither exhaust memory
// nor nest so deeply that copying, comparing or writing the value (all recursive) overflows a stack.
// Each value parsed costs 16 bytes or more however short its text ("0," is two bytes), so the count
// of values is bounded as well as the size of the text.
struct JsonLimits {
    std::size_t maxBytes = std::size_t(256) << 20;
    int maxDepth = 128;                 // arrays and objects inside each other, the outermost counting 1
    std::size_t maxValues = 1'000'000;  // values of every kind, arrays and objects included
};

// Parses `text`; none when it is not valid JSON or breaks a limit, with `problem` (if given) set to a
// clause such as "it nests deeper than 128 levels" or "it holds more than 1000000 values".
std::optional<nlohmann::json> parseJson(std::string_view text, std::string* problem = nullptr,
                                        const JsonLimits& limits = {});

// Reads a whole file and parses it as above. A file that is not a regular file (a FIFO would block
// the reader) or is larger than the limit is refused before anything is read.
std::optional<nlohmann::json> readJsonFile(const std::filesystem::path& file, std::string* problem = nullptr,
                                           const JsonLimits& limits = {});

// The nesting depth of a value (0 for a scalar), counted without recursion.
int jsonDepth(const nlohmann::json& value);

}  // namespace platform
