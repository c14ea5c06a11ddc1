#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace outputs {

// The value encoding of RTMP commands and metadata: encoders for the values the stream sends and a
// decoder for what servers send back. Received bytes come from the network: decoding never trusts a
// count from the wire for memory and stops at a fixed nesting depth.
namespace Amf0 {

using Bytes = std::vector<std::uint8_t>;

// A decoded value. Objects and ECMA arrays are both dictionaries (keys in first-seen order, a later
// value replacing an earlier one); null and undefined are both null.
struct Value {
    enum class Kind { null, number, boolean, string, dictionary, list };
    Kind kind = Kind::null;
    double number = 0;
    bool boolean = false;
    std::string string;
    std::vector<std::string> keys;  // dictionary: keys[i] names items[i]
    std::vector<Value> items;       // dictionary values or list elements

    bool isString() const { return kind == Kind::string; }
    bool isNumber() const { return kind == Kind::number; }
    bool isDictionary() const { return kind == Kind::dictionary; }
    // The dictionary's value under `key`, or none.
    const Value* get(std::string_view key) const;
    // The text under `key` when it is a string.
    std::optional<std::string> text(std::string_view key) const;
};

// Entries of an object or ECMA array, in the order written: key and the encoded value.
using Entries = std::vector<std::pair<std::string, Bytes>>;

Bytes number(double value);
Bytes string(std::string_view value);  // UTF-8, cut at 65,535 bytes
const Bytes& null();
Bytes boolean(bool value);
Bytes object(const Entries& entries);
Bytes ecmaArray(const Entries& entries);

// Nesting deeper than this fails to decode.
inline constexpr int maxDepth = 32;

// One value at `pos` (moved past what was read), or none when it cannot be decoded.
std::optional<Value> decode(const std::uint8_t* data, std::size_t size, std::size_t& pos);
std::optional<Value> decode(const Bytes& payload, std::size_t& pos);
// The values from the start up to the first that cannot be decoded.
std::vector<Value> decodeAll(const std::uint8_t* data, std::size_t size);
std::vector<Value> decodeAll(const Bytes& payload);

}  // namespace Amf0
}  // namespace outputs
