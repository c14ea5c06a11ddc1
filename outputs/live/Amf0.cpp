/*
 * Turns values into AMF0 bytes and reads them back. Each encoder returns one finished value as its
 * own byte vector, so dictionaries are built by splicing encoded values behind their keys.
 * Decoding runs through a Reader: it takes a marker byte, then recurses for the contents of
 * dictionaries and lists, and one unreadable part makes the whole outer value fail. The position
 * belongs to the caller and is not rewound on failure, so it may then point into the middle of a
 * value.
 */
#include "outputs/live/Amf0.h"

#include <QString>

#include <bit>
#include <cstring>

namespace outputs::Amf0 {

namespace {

// High byte first: 300 becomes 0x01 0x2C. Bits above the low 16 are lost, so callers limit the
// value beforehand.
void putU16(Bytes& out, std::uint32_t v)
{
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

void putU32(Bytes& out, std::uint32_t v)
{
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

// Length and text without a marker, the form dictionary keys take; string() puts the marker in
// front. The limit counts bytes, not characters, and keeps the length within its two bytes.
void putBody(Bytes& out, std::string_view s)
{
    const std::size_t n = std::min<std::size_t>(s.size(), 65535);
    putU16(out, std::uint32_t(n));
    out.insert(out.end(), s.begin(), s.begin() + std::ptrdiff_t(n));
}

void putEntries(Bytes& out, const Entries& entries)
{
    for (const auto& [key, value] : entries) {
        putBody(out, key);
        out.insert(out.end(), value.begin(), value.end());
    }
    // An empty key followed by 0x09 ends the dictionary, so an entry with an empty key would read
    // back as the end.
    out.insert(out.end(), {0x00, 0x00, 0x09});
}

// u16, u32 and utf8 read without checking bounds; call has() for the bytes first.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t& pos;

    // Comparing pos with size first keeps the unsigned subtraction from wrapping when a caller
    // passes a position past the end.
    bool has(std::size_t n) const { return pos <= size && size - pos >= n; }
    std::uint32_t u16()
    {
        std::uint32_t v = (std::uint32_t(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        return v;
    }
    std::uint32_t u32()
    {
        std::uint32_t v = (std::uint32_t(data[pos]) << 24) | (std::uint32_t(data[pos + 1]) << 16) |
                          (std::uint32_t(data[pos + 2]) << 8) | data[pos + 3];
        pos += 4;
        return v;
    }
    std::string utf8(std::size_t n)
    {
        // Invalid sequences become replacement characters.
        std::string s = QString::fromUtf8(reinterpret_cast<const char*>(data + pos), qsizetype(n)).toStdString();
        // Advances by the bytes received, since replacement characters can give s another length.
        pos += n;
        return s;
    }
    // Checks twice: that the length field is there, then that as many bytes as it announces
    // follow.
    std::optional<std::string> body(int lengthBytes)
    {
        if (!has(std::size_t(lengthBytes)))
            return std::nullopt;
        const std::size_t n = lengthBytes == 2 ? u16() : u32();
        if (!has(n))
            return std::nullopt;
        return utf8(n);
    }

    std::optional<Value> value(int depth);
    bool properties(Value& dict, int depth);
};

// Reads key and value pairs until an empty key. If no 0x09 follows that key, the dictionary still
// ends and the next byte stays unread.
bool Reader::properties(Value& dict, int depth)
{
    dict.kind = Value::Kind::dictionary;
    for (;;) {
        auto key = body(2);
        if (!key)
            return false;
        if (key->empty()) {
            if (has(1) && data[pos] == 0x09)
                ++pos;
            return true;
        }
        auto v = value(depth + 1);
        if (!v)
            return false;
        bool replaced = false;
        for (std::size_t i = 0; i < dict.keys.size(); ++i) {
            if (dict.keys[i] == *key) {
                // Overwriting in place keeps keys and items equally long, so one index serves
                // both.
                dict.items[i] = std::move(*v);
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            dict.keys.push_back(std::move(*key));
            dict.items.push_back(std::move(*v));
        }
    }
}

// The outermost value has depth 0, so depth 32 still decodes and 33 fails; this bounds the
// recursion on nested input.
std::optional<Value> Reader::value(int depth)
{
    if (depth > maxDepth || !has(1))
        return std::nullopt;
    const std::uint8_t marker = data[pos++];
    Value v;
    switch (marker) {
    case 0x00: {
        if (!has(8))
            return std::nullopt;
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = (bits << 8) | data[pos + std::size_t(i)];
        pos += 8;
        v.kind = Value::Kind::number;
        v.number = std::bit_cast<double>(bits);
        return v;
    }
    case 0x01:
        if (!has(1))
            return std::nullopt;
        v.kind = Value::Kind::boolean;
        v.boolean = data[pos++] != 0;
        return v;
    case 0x02:
    case 0x0C: {
        auto s = body(marker == 0x02 ? 2 : 4);
        if (!s)
            return std::nullopt;
        v.kind = Value::Kind::string;
        v.string = std::move(*s);
        return v;
    }
    case 0x05:
    // v is untouched here and so still has the kind null.
    case 0x06: return v;
    case 0x03:
        if (!properties(v, depth))
            return std::nullopt;
        return v;
    case 0x08:
        if (!has(4))
            return std::nullopt;
        pos += 4;  // the count is only a hint
        if (!properties(v, depth))
            return std::nullopt;
        return v;
    case 0x0A: {
        if (!has(4))
            return std::nullopt;
        const std::uint32_t count = u32();
        // Every element takes at least its marker byte: a larger count cannot be complete. Nothing is
        // reserved from the count.
        if (count > size - pos)
            return std::nullopt;
        v.kind = Value::Kind::list;
        for (std::uint32_t i = 0; i < count; ++i) {
            auto item = value(depth + 1);
            if (!item)
                return std::nullopt;
            v.items.push_back(std::move(*item));
        }
        return v;
    }
    // An unknown marker gives no length to skip by, so decoding cannot go on behind it.
    default: return std::nullopt;
    }
}

}  // namespace

// The pointer leads into items and holds only while this value is neither changed nor destroyed.
const Value* Value::get(std::string_view key) const
{
    if (kind != Kind::dictionary)
        return nullptr;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key)
            return &items[i];
    return nullptr;
}

std::optional<std::string> Value::text(std::string_view key) const
{
    const Value* v = get(key);
    if (v && v->isString())
        return v->string;
    return std::nullopt;
}

// Marker, then the bits of the double, high byte first: 1.0 gives 00 3F F0 and six zero bytes.
Bytes number(double value)
{
    Bytes out{0x00};
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 7; i >= 0; --i)
        out.push_back(std::uint8_t(bits >> (8 * i)));
    return out;
}

Bytes string(std::string_view value)
{
    Bytes out{0x02};
    out.reserve(3 + std::min<std::size_t>(value.size(), 65535));
    putBody(out, value);
    return out;
}

const Bytes& null()
{
    static const Bytes value{0x05};
    return value;
}

Bytes boolean(bool value)
{
    return Bytes{0x01, std::uint8_t(value ? 1 : 0)};
}

Bytes object(const Entries& entries)
{
    Bytes out{0x03};
    putEntries(out, entries);
    return out;
}

Bytes ecmaArray(const Entries& entries)
{
    Bytes out{0x08};
    putU32(out, std::uint32_t(entries.size()));
    putEntries(out, entries);
    return out;
}

std::optional<Value> decode(const std::uint8_t* data, std::size_t size, std::size_t& pos)
{
    Reader r{data, size, pos};
    return r.value(0);
}

std::optional<Value> decode(const Bytes& payload, std::size_t& pos)
{
    return decode(payload.data(), payload.size(), pos);
}

std::vector<Value> decodeAll(const std::uint8_t* data, std::size_t size)
{
    std::vector<Value> values;
    std::size_t pos = 0;
    // Ends because a successful decode consumes at least the marker byte.
    while (pos < size) {
        auto v = decode(data, size, pos);
        if (!v)
            break;
        values.push_back(std::move(*v));
    }
    return values;
}

std::vector<Value> decodeAll(const Bytes& payload)
{
    return decodeAll(payload.data(), payload.size());
}

}  // namespace outputs::Amf0
