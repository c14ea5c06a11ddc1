/*
 * Reads the protobuf bytes of an ONNX model into a Graph of nodes, constant tensors, inputs and
 * outputs. read() loads a file and hands it to parse(), which finds the graph field and descends
 * through graph() to the functions for nodes, attributes, tensors and value shapes. Each of these
 * puts a fresh Reader on the bytes of its own message and skips the fields it has no use for.
 * Damage found at any depth is thrown as Bad, and parse() turns it into an error text and an empty
 * result, so no half-read graph gets out.
 */
#include "facetta/faces/OnnxFile.h"

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace facetta::onnx {

namespace {

// Far above any model here; a file claiming more is refused before anything is allocated for it.
constexpr uint64_t maxElements = uint64_t(1) << 28;
// Holds for stored tensors and for the declared shapes of inputs and outputs alike.
constexpr int maxDims = 8;

// The phrase completes the sentence that parse() starts with "it is not a readable ONNX model: ",
// so it begins in lower case and has no full stop.
struct Bad {
    std::string why;
};

// One protobuf message: fields are read in order; every length is checked against what is left.
class Reader {
public:
    // Keeps pointers into the caller's bytes and copies nothing: those bytes must outlive the
    // reader and the views that bytes() returns.
    explicit Reader(std::string_view bytes)
        : p_(bytes.data())
        , end_(bytes.data() + bytes.size())
    {
    }
    bool done() const { return p_ >= end_; }

    // Seven bits per byte, lowest group first, the top bit saying that more follow: AC 02 gives
    // 0x2C + (2 << 7) = 300. A tenth byte that still announces another is refused.
    uint64_t varint()
    {
        uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (p_ >= end_)
                throw Bad{"the file ends inside a number"};
            const auto b = static_cast<uint8_t>(*p_++);
            v |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80))
                return v;
        }
        throw Bad{"a number in it is longer than ten bytes"};
    }
    // Next field's number and wire type.
    std::pair<uint32_t, int> tag()
    {
        // The low three bits are the wire type and the rest the field number: 0x3A is 58, so field
        // 7 with wire type 2. The range check below keeps the cast to 32 bits lossless.
        const uint64_t t = varint();
        if ((t >> 3) == 0 || (t >> 3) > 0x1fffffff)
            throw Bad{"it holds a field numbered 0 or beyond protobuf's range"};
        return {uint32_t(t >> 3), int(t & 7)};
    }
    std::string_view bytes()
    {
        const uint64_t n = varint();
        // Compares the claimed length with what is left instead of adding it to p_, since a huge
        // length would overflow the pointer.
        if (n > uint64_t(end_ - p_))
            throw Bad{"a field claims " + std::to_string(n) + " bytes where only " + std::to_string(end_ - p_) +
                      " are left (the file is cut short or damaged)"};
        std::string_view s(p_, size_t(n));
        p_ += n;
        return s;
    }
    uint32_t fixed32()
    {
        if (end_ - p_ < 4)
            throw Bad{"the file ends inside a number"};
        uint32_t v;
        // Copied because the address may not be aligned for a 32-bit read. Protobuf stores the low
        // byte first, so this relies on a little-endian processor.
        std::memcpy(&v, p_, 4);
        p_ += 4;
        return v;
    }
    // Must consume exactly the field's payload, or the next tag() would start in the middle of a
    // value. Protobuf's old groups, wire types 3 and 4, end up in the default case.
    void skip(int wire)
    {
        switch (wire) {
        case 0: varint(); break;
        case 1:
            if (end_ - p_ < 8)
                throw Bad{"the file ends inside a number"};
            p_ += 8;
            break;
        case 2: bytes(); break;
        case 5: fixed32(); break;
        default: throw Bad{"it holds a field of unknown wire type " + std::to_string(wire)};
        }
    }

private:
    const char* p_;
    const char* end_;
};

float asFloat(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void expect(int wire, int want)
{
    if (wire != want)
        throw Bad{"a field has the wrong wire type"};
}

std::string text(Reader& r, int wire)
{
    expect(wire, 2);
    return std::string(r.bytes());
}

int64_t integer(Reader& r, int wire)
{
    expect(wire, 0);
    // Negative numbers travel as their 64-bit two's complement, so the cast turns 2^64 - 1 back
    // into -1.
    return int64_t(r.varint());
}

// Repeated scalars come packed (wire type 2) or one per field.
void int64s(Reader& r, int wire, std::vector<int64_t>& out)
{
    // One value per field in this form; the caller's loop returns here for the next, which is why
    // `out` is added to and not cleared.
    if (wire == 0) {
        out.push_back(int64_t(r.varint()));
        return;
    }
    expect(wire, 2);
    Reader in(r.bytes());
    while (!in.done()) {
        // A packed value can take a single byte in the file but takes eight in memory, so the list
        // itself is capped.
        if (out.size() >= maxElements)
            throw Bad{"a list in it is too long"};
        out.push_back(int64_t(in.varint()));
    }
}

void floats(Reader& r, int wire, std::vector<float>& out)
{
    if (wire == 5) {
        out.push_back(asFloat(r.fixed32()));
        return;
    }
    expect(wire, 2);
    const std::string_view b = r.bytes();
    if (b.size() % 4)
        throw Bad{"a list of floats in it has a broken length"};
    const size_t n = b.size() / 4;
    // Appends after what is there, since protobuf allows a repeated field to arrive in several
    // packed pieces.
    const size_t at = out.size();
    out.resize(at + n);
    std::memcpy(out.data() + at, b.data(), b.size());
}

// Collects the fields in whatever order they come and settles shape against data only after the
// loop. `raw` stays a view until then, because the type and the dimensions may follow it.
Tensor tensor(std::string_view bytes, std::string& name)
{
    Tensor t;
    std::string_view raw;
    Reader r(bytes);
    while (!r.done()) {
        auto [field, wire] = r.tag();
        switch (field) {
        case 1: int64s(r, wire, t.dims); break;
        case 2: t.dataType = int(integer(r, wire)); break;
        case 4: floats(r, wire, t.floats); break;
        case 7: int64s(r, wire, t.ints); break;
        case 8: name = text(r, wire); break;
        case 9:
            expect(wire, 2);
            raw = r.bytes();
            break;
        case 14:
            expect(wire, 0);
            // 0, the default, means the values are in this message; a model that keeps them
            // outside is refused, as only these bytes are read.
            if (r.varint() != 0)
                throw Bad{"the tensor " + name + " keeps its data in another file"};
            break;
        default: r.skip(wire);
        }
    }
    if (t.dims.size() > size_t(maxDims))
        throw Bad{"the tensor " + name + " has more than " + std::to_string(maxDims) + " dimensions"};
    // Starting at 1 makes a tensor without dimensions a scalar of one value, and a dimension of 0
    // makes it empty. Both factors are at most 2^28 at each step, so the product stays within 2^56
    // and can't overflow before it is checked.
    uint64_t count = 1;
    for (int64_t d : t.dims) {
        if (d < 0 || uint64_t(d) > maxElements)
            throw Bad{"the tensor " + name + " has a dimension of " + std::to_string(d)};
        count *= uint64_t(d);
        if (count > maxElements)
            throw Bad{"the tensor " + name + " is larger than any model here"};
    }
    // 1 is ONNX's float and 7 its int64.
    if (t.dataType != 1 && t.dataType != 7)
        return t;  // kept by name; its data stays unread
    const size_t width = t.dataType == 1 ? 4 : 8;
    if (!raw.empty()) {
        // A 2 x 3 float tensor must bring 6 x 4 = 24 bytes. Raw bytes take precedence: they
        // overwrite whatever the typed list held.
        if (raw.size() != count * width)
            throw Bad{"the tensor " + name + " holds " + std::to_string(raw.size()) + " bytes for " +
                      std::to_string(count) + " values"};
        if (t.dataType == 1) {
            t.floats.resize(count);
            std::memcpy(t.floats.data(), raw.data(), raw.size());
        } else {
            t.ints.resize(count);
            std::memcpy(t.ints.data(), raw.data(), raw.size());
        }
    }
    // Checks the typed lists too. An empty tensor passes with 0 for 0, while one with a shape but
    // no values fails here.
    const size_t have = t.dataType == 1 ? t.floats.size() : t.ints.size();
    if (have != count)
        throw Bad{"the tensor " + name + " holds " + std::to_string(have) + " values for its " +
                  std::to_string(count) + " places"};
    return t;
}

// An attribute of another kind, such as a tensor in field 5, keeps its name but none of its value.
Attribute attribute(std::string_view bytes)
{
    Attribute a;
    Reader r(bytes);
    while (!r.done()) {
        auto [field, wire] = r.tag();
        switch (field) {
        case 1: a.name = text(r, wire); break;
        case 2:
            expect(wire, 5);
            a.f = asFloat(r.fixed32());
            break;
        case 3: a.i = integer(r, wire); break;
        case 4: a.s = text(r, wire); break;
        case 7: floats(r, wire, a.floats); break;
        case 8: int64s(r, wire, a.ints); break;
        default: r.skip(wire);
        }
    }
    return a;
}

Node node(std::string_view bytes)
{
    Node n;
    Reader r(bytes);
    while (!r.done()) {
        auto [field, wire] = r.tag();
        switch (field) {
        // File order and empty names must both be kept: operators tell operands apart by position,
        // and ONNX marks an omitted optional input with an empty name.
        case 1: n.inputs.push_back(text(r, wire)); break;
        case 2: n.outputs.push_back(text(r, wire)); break;
        case 3: n.name = text(r, wire); break;
        case 4: n.op = text(r, wire); break;
        case 5:
            expect(wire, 2);
            n.attributes.push_back(attribute(r.bytes()));
            break;
        default: r.skip(wire);
        }
    }
    if (n.op.empty())
        throw Bad{"a node in it has no operator"};
    return n;
}

// ValueInfoProto -> TypeProto -> TypeProto.Tensor -> TensorShapeProto -> Dimension.
ValueInfo valueInfo(std::string_view bytes)
{
    ValueInfo v;
    Reader r(bytes);
    // Walks one message and passes every length-delimited field numbered `want` to `each`. The
    // nested calls below follow the chain named above, through fields 1, 2 and 1.
    auto sub = [](Reader& in, uint32_t want, auto&& each) {
        while (!in.done()) {
            auto [field, wire] = in.tag();
            if (field == want && wire == 2)
                each(in.bytes());
            else
                in.skip(wire);
        }
    };
    while (!r.done()) {
        auto [field, wire] = r.tag();
        if (field == 1 && wire == 2) {
            v.name = std::string(r.bytes());
        } else if (field == 2 && wire == 2) {
            Reader type(r.bytes());
            sub(type, 1, [&](std::string_view tt) {
                Reader tensorType(tt);
                sub(tensorType, 2, [&](std::string_view shape) {
                    Reader s(shape);
                    sub(s, 1, [&](std::string_view dim) {
                        Reader d(dim);
                        // Stays 0 when the dimension has a symbolic name instead of a number, so a
                        // 0 in dims can stand for a size not fixed by the model.
                        int64_t value = 0;
                        while (!d.done()) {
                            auto [f, w] = d.tag();
                            if (f == 1 && w == 0)
                                value = int64_t(d.varint());
                            else
                                d.skip(w);
                        }
                        if (v.dims.size() >= size_t(maxDims))
                            throw Bad{"the value " + v.name + " has too many dimensions"};
                        v.dims.push_back(value);
                    });
                });
            });
        } else {
            r.skip(wire);
        }
    }
    return v;
}

Graph graph(std::string_view bytes)
{
    Graph g;
    // Held back until the whole graph is read, since initializers may come before or after the
    // inputs.
    std::vector<ValueInfo> inputs;
    Reader r(bytes);
    while (!r.done()) {
        auto [field, wire] = r.tag();
        switch (field) {
        case 1:
            expect(wire, 2);
            g.nodes.push_back(node(r.bytes()));
            break;
        case 5: {
            expect(wire, 2);
            std::string name;
            Tensor t = tensor(r.bytes(), name);
            // A later tensor of the same name replaces the earlier one.
            g.initializers[name] = std::move(t);
            break;
        }
        case 11:
            expect(wire, 2);
            inputs.push_back(valueInfo(r.bytes()));
            break;
        case 12:
            expect(wire, 2);
            g.outputs.push_back(valueInfo(r.bytes()));
            break;
        default: r.skip(wire);
        }
    }
    // Models may list their weights among the inputs as well. Dropping those that have an
    // initializer leaves the inputs a caller has to feed.
    for (auto& v : inputs)
        if (!g.initializers.count(v.name))
            g.inputs.push_back(std::move(v));
    return g;
}

}  // namespace

// Returns the first match, or null. The pointer leads into `attributes`, so it is good only while
// that list is unchanged.
const Attribute* Node::attribute(std::string_view key) const
{
    for (const Attribute& a : attributes)
        if (a.name == key)
            return &a;
    return nullptr;
}

int64_t Node::intAttr(std::string_view key, int64_t otherwise) const
{
    const Attribute* a = attribute(key);
    // `otherwise` covers only a missing attribute; one present with another kind of value still
    // gives its `i`.
    return a ? a->i : otherwise;
}

std::vector<int64_t> Node::intsAttr(std::string_view key) const
{
    const Attribute* a = attribute(key);
    // A missing attribute and an empty list look the same to the caller.
    return a ? a->ints : std::vector<int64_t>{};
}

// `error` may be null, and it is left untouched on success.
std::optional<Graph> parse(std::string_view bytes, std::string* error)
{
    try {
        std::optional<Graph> g;
        Reader r(bytes);
        while (!r.done()) {
            auto [field, wire] = r.tag();
            if (field == 7) {
                expect(wire, 2);
                g = graph(r.bytes());
            } else {
                r.skip(wire);
            }
        }
        // Bytes can parse cleanly and still hold no model: an empty file has no fields, so the
        // loop never runs and `g` is still unset here.
        if (!g || g->nodes.empty())
            throw Bad{"it holds no graph"};
        if (g->inputs.empty() || g->outputs.empty())
            throw Bad{"its graph declares no inputs or no outputs"};
        return g;
    } catch (const Bad& bad) {
        if (error)
            *error = "it is not a readable ONNX model: " + bad.why;
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        if (error)
            *error = "it is not a readable ONNX model: it asks for more memory than there is";
        return std::nullopt;
    }
}

std::optional<Graph> read(const std::filesystem::path& file, std::string* error)
{
    // Binary mode matters on Windows, where text mode would alter line-ending bytes inside the
    // weights.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error)
            *error = "it cannot be opened";
        return std::nullopt;
    }
    std::ostringstream all;
    all << in.rdbuf();
    // The temporary string lives only until parse() returns, so a Graph must own its names and
    // numbers and not point into these bytes.
    return parse(all.str(), error);
}

}  // namespace facetta::onnx
