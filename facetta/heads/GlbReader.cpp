// The GLB (glTF 2.0 binary) reader: container and chunks, the node tree, accessors, pictures, meshes,
// materials and morph targets. Files come from users: every size and offset is checked before use,
// in 64-bit arithmetic, and the walk has a budget so that a small file cannot ask for unbounded work.

#include "facetta/heads/HeadModel.h"
#include "facetta/heads/HeadSwitches.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QLocale>
#include <QString>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace facetta {

using json = nlohmann::json;

namespace {

// These are compared with values from word(), which takes the low byte first, so kMagic matches
// the bytes g, l, T, F in file order.
constexpr std::uint32_t kMagic = 0x46546C67, kJson = 0x4E4F534A, kBin = 0x004E4942;
// Offsets and lengths that pass the checks against a file of this size can be added and multiplied
// in 64 bits without overflowing.
constexpr std::int64_t kMaxFileBytes = std::int64_t(2) << 30;    // 2 GiB
constexpr std::int64_t kMaxJsonBytes = std::int64_t(256) << 20;  // 256 MiB
constexpr int kMaxJsonDepth = 256;
// The pixel limit is tighter than two full sides: 8192 x 8192 is exactly 64 Mi pixels and passes,
// as does 16384 x 4096, while 16384 x 16384 is refused.
constexpr std::int64_t kMaxPictureSide = 16384, kMaxPicturePixels = std::int64_t(64) << 20;
// Counted over the whole walk and not per scene root, because WalkState is shared by all roots.
constexpr std::int64_t kMaxNodeVisits = 200'000;
// Triangles store 32-bit vertex numbers. With at most 2^32 vertices the highest number is 2^32 -
// 1, so adding a primitive's base to its own indices cannot wrap.
constexpr std::int64_t kMaxVertices = std::int64_t(1) << 32;

// Reads four bytes, lowest first, whatever the host's byte order. There is no bounds check here:
// the caller must know that at + 3 lies inside d. Each byte is widened to unsigned before
// shifting, since shifting a promoted int by 24 could reach the sign bit.
std::uint32_t word(std::span<const std::uint8_t> d, std::size_t at)
{
    return std::uint32_t(d[at]) | std::uint32_t(d[at + 1]) << 8 | std::uint32_t(d[at + 2]) << 16 |
           std::uint32_t(d[at + 3]) << 24;
}

// Nesting depth of JSON text (brackets outside strings); parsing deeper text is refused before the
// recursive parser sees it.
bool nestsAtMost(std::span<const std::uint8_t> text, int most)
{
    // For {"a":[1]} the depth peaks at 2. Surplus closing brackets only lower the count, which
    // does no harm because the parser rejects such text at that point.
    int depth = 0;
    bool inString = false, escaped = false;
    for (std::uint8_t c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > most)
                return false;
        } else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

// Absent for text that is too long, too deep, malformed, or whose top level is not an object. The
// size and depth tests come first so that the parser is not given such text at all.
std::optional<json> parseObject(std::span<const std::uint8_t> text)
{
    if (std::int64_t(text.size()) > kMaxJsonBytes || !nestsAtMost(text, kMaxJsonDepth))
        return std::nullopt;
    // The last argument turns exceptions off: bad text gives a discarded value, tested on the next
    // line, instead of a throw.
    json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    return j;
}

// A JSON number as a whole number (fraction cut off); other kinds and numbers beyond 64 bits: absent.
std::optional<std::int64_t> jsonInt(const json* v)
{
    if (!v)
        return std::nullopt;
    // The library reports unsigned numbers as integers too, so they are kept out here and
    // range-checked in their own branch below.
    if (v->is_number_integer() && !v->is_number_unsigned())
        return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return std::int64_t(u);
    }
    if (v->is_number_float()) {
        // The bound lies a little under 2^63 (about 9.223e18), so the cast cannot overflow.
        // Cutting goes towards zero: 3.9 gives 3 and -3.9 gives -3.
        const double d = v->get<double>();
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return std::nullopt;
        return std::int64_t(std::trunc(d));
    }
    return std::nullopt;
}

// Absent for a null pointer or a value that is not a number, so callers choose their own default
// with value_or.
std::optional<float> jsonFloat(const json* v)
{
    if (!v || !v->is_number())
        return std::nullopt;
    return float(v->get<double>());
}

// Gives null both when the key is missing and when o is not an object, so lookups on odd input
// need no test beforehand. The pointer goes into o and is good only while o lives unchanged.
const json* member(const json& o, const char* key)
{
    if (!o.is_object())
        return nullptr;
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

// Follows the keys one level at a time and gives null at the first that is missing or whose parent
// is not an object. With no keys it gives o itself.
const json* memberPath(const json& o, std::initializer_list<const char*> keys)
{
    const json* at = &o;
    for (const char* k : keys) {
        at = member(*at, k);
        if (!at)
            return nullptr;
    }
    return at;
}

// An index inside a table of `size` entries; negatives and others are absent.
std::optional<std::size_t> indexIn(const json* v, std::size_t size)
{
    // The sign is tested before the unsigned comparison, as -1 would otherwise turn into a huge
    // number. With an empty table nothing is in range.
    const auto i = jsonInt(v);
    if (!i || *i < 0 || std::uint64_t(*i) >= size)
        return std::nullopt;
    return std::size_t(*i);
}

// A 4 x 4 transform that starts as the identity. The element at column c and row r is m[c * 4 +
// r], so the translation sits in m[12], m[13] and m[14], the same order as a glTF node's matrix
// array.
struct Mat4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // column after column
    // The right-hand matrix acts first: (a * b).point(p) equals a.point(b.point(p)) apart from
    // rounding. walkNode relies on this when it puts the parent on the left.
    Mat4 operator*(const Mat4& o) const
    {
        Mat4 r;
        for (int c = 0; c < 4; ++c)
            for (int row = 0; row < 4; ++row) {
                float s = 0;
                for (int k = 0; k < 4; ++k)
                    s += m[k * 4 + row] * o.m[c * 4 + k];
                r.m[c * 4 + row] = s;
            }
        return r;
    }
    // Transforms a position, translation included. The bottom row is ignored, so there is no
    // perspective divide.
    vec3 point(const vec3& p) const
    {
        return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
    }
    // Transforms a direction or an offset: the translation is left out. Normals and morph offsets
    // go through here, because moving a node must not change them.
    vec3 vector(const vec3& p) const
    {
        return {m[0] * p.x + m[4] * p.y + m[8] * p.z, m[1] * p.x + m[5] * p.y + m[9] * p.z,
                m[2] * p.x + m[6] * p.y + m[10] * p.z};
    }
};

const json kEmptyArray = json::array();

// Pointers into the parsed JSON root, which must outlive this struct and stay unmodified while it
// is in use.
struct Tables {
    const json* accessors = &kEmptyArray;
    const json* views = &kEmptyArray;
    const json* meshes = &kEmptyArray;
    const json* nodes = &kEmptyArray;
    const json* materials = &kEmptyArray;
    const json* textures = &kEmptyArray;
    const json* images = &kEmptyArray;
};

// A table that is missing or is not an array is treated as empty, so references into it come out
// absent and the rest of the file can still be read.
const json* table(const json& root, const char* key)
{
    const json* t = member(root, key);
    return t && t->is_array() ? t : &kEmptyArray;
}

// What the walk gathers across nodes and primitives: the picture cache, the morph names found, and
// the running totals held against the limits. fromBytes makes one per file and reads it again once
// the walk is over.
struct WalkState {
    // Texture index to picture index. Failed loads are kept as -1, so a broken texture shared by
    // many primitives is not decoded again each time.
    std::unordered_map<std::int64_t, std::int32_t> texturePictures;
    std::vector<std::string> targetNames;
    bool blink = false;
    std::int64_t visits = 0;
    std::int64_t triangles = 0;
    // Set by fromBytes before the walk. Left at 0, the first primitive with a triangle would put
    // the walk over budget.
    std::int64_t triangleCap = 0;
    bool overBudget = false;  // the walk asked for more than the file may give: no model
};

// Walks the nodes and appends their meshes to the model: walkNode calls readMesh, which calls
// readPrimitive, which pulls data through readAccessor and loadPicture. It owns nothing. The
// members are references or views, so the JSON, the file bytes, the model and the state must
// outlive it. Const methods can still change model and state, since those are references.
// fromBytes fills the fields by position, so their order matters.
struct Reader {
    const Tables& t;
    std::span<const std::uint8_t> bin;
    bool faceWidth = false;
    HeadModel& model;
    WalkState& state;
    const ModelProgress& progress;

    void report(const std::string& text, double f) const
    {
        if (progress)
            progress(text, f);
    }

    // count x want floats, or none.
    std::optional<std::vector<float>> readAccessor(const json* indexValue, int want) const
    {
        // Anything malformed from here on gives an absent result and not an error; the caller
        // decides whether it can do without the data.
        const auto index = indexIn(indexValue, t.accessors->size());
        if (!index)
            return std::nullopt;
        const json& a = (*t.accessors)[*index];
        const auto view = indexIn(member(a, "bufferView"), t.views->size());
        const auto count = jsonInt(member(a, "count"));
        const auto type = jsonInt(member(a, "componentType"));
        if (!view || !count || !type || *count < 0)
            return std::nullopt;
        const json* typeName = member(a, "type");
        if (!typeName || !typeName->is_string())
            return std::nullopt;
        const std::string& tn = typeName->get_ref<const std::string&>();
        const int comps = tn == "SCALAR" ? 1 : tn == "VEC2" ? 2 : tn == "VEC3" ? 3 : tn == "VEC4" ? 4 : 0;
        // An accessor may have more components than wanted, and the extra ones are skipped: a VEC4
        // colour read with want 3 loses its alpha. One with fewer is refused.
        if (comps == 0 || comps < want)
            return std::nullopt;
        const int size = (*type == 5126 || *type == 5125) ? 4 : (*type == 5123 || *type == 5122) ? 2 : 1;
        const json& v = (*t.views)[*view];
        const std::int64_t elementBytes = std::int64_t(comps) * size;
        // Without a byteStride the elements are packed: a VEC3 of 4-byte components advances 12
        // bytes each time.
        std::int64_t stride = elementBytes;
        if (const json* s = member(v, "byteStride"); s && s->is_number()) {
            const auto given = jsonInt(s);
            // A stride shorter than one element would let a tiny file name endless elements.
            if (!given || *given < elementBytes || *given > (std::int64_t(1) << 31))
                return std::nullopt;
            stride = *given;
        }
        const auto viewOffset = member(v, "byteOffset") ? jsonInt(member(v, "byteOffset"))
                                                        : std::optional<std::int64_t>(0);
        const auto ownOffset = member(a, "byteOffset") ? jsonInt(member(a, "byteOffset"))
                                                       : std::optional<std::int64_t>(0);
        if (!viewOffset || !ownOffset || *viewOffset < 0 || *ownOffset < 0)
            return std::nullopt;
        const std::int64_t binSize = std::int64_t(bin.size());
        // Bounding each offset by the file first keeps their sum small enough for 64 bits. The sum
        // may still lie past the end; the check on the last element catches that, as the room left
        // is then negative.
        if (*viewOffset > binSize || *ownOffset > binSize)
            return std::nullopt;
        const std::int64_t start = *viewOffset + *ownOffset;
        if (*count > 0) {
            // (count - 1) x stride + start + element <= bin, without overflow: count is bounded first.
            if (*count - 1 > binSize / stride)
                return std::nullopt;
            // Only the last element needs checking, since the others lie before it. Ten packed
            // 12-byte elements from byte 100 give last = 108, which needs 108 <= binSize - 112, so
            // the binary chunk must hold at least 220 bytes.
            const std::int64_t last = (*count - 1) * stride;
            if (last > binSize - start - elementBytes)
                return std::nullopt;
        }
        const bool normalized = member(a, "normalized") && member(a, "normalized")->is_boolean() &&
                                member(a, "normalized")->get<bool>();
        // The count has been bounded by the bytes really present when it is above zero, so the
        // size asked for here is in proportion to the file and not to a number it merely claims.
        std::vector<float> out(std::size_t(*count) * std::size_t(want));
        const std::uint8_t* base = bin.data() + start;
        for (std::int64_t e = 0; e < *count; ++e) {
            const std::uint8_t* el = base + e * stride;
            for (int j = 0; j < want; ++j) {
                const std::uint8_t* c = el + j * size;
                float value = 0;
                // The cases are glTF component types: 5126 is a 32-bit float, copied because its
                // bytes may not be aligned for one; 5125, 5123 and 5121 are unsigned whole numbers
                // of 32, 16 and 8 bits. Normalized ones map their full range onto 0 to 1, so a
                // byte of 51 gives 0.2.
                switch (*type) {
                case 5126: std::memcpy(&value, c, 4); break;
                case 5125:
                    value = float(std::uint32_t(c[0]) | std::uint32_t(c[1]) << 8 | std::uint32_t(c[2]) << 16 |
                                  std::uint32_t(c[3]) << 24);
                    break;
                case 5123: {
                    const float u = float(std::uint16_t(c[0] | c[1] << 8));
                    value = normalized ? u / 65535.0f : u;
                    break;
                }
                case 5121: value = normalized ? float(c[0]) / 255.0f : float(c[0]); break;
                default: value = 0;
                }
                out[std::size_t(e) * std::size_t(want) + std::size_t(j)] = value;
            }
        }
        return out;
    }

    // Follows texture to image to buffer view, decodes the bytes, and stores the picture with a
    // chain of smaller levels. The result is an index into model.pictures, or -1 when a link is
    // missing or the picture cannot be used. Success appends to model.pictures, so the vector's
    // storage may move during the call.
    std::int32_t loadPicture(const json* textureValue, int maxSide) const
    {
        if (!textureValue)
            return -1;
        report("Reading its pictures", 0.1);
        const auto tex = indexIn(textureValue, t.textures->size());
        if (!tex)
            return -1;
        const auto img = indexIn(member((*t.textures)[*tex], "source"), t.images->size());
        if (!img)
            return -1;
        const auto view = indexIn(member((*t.images)[*img], "bufferView"), t.views->size());
        if (!view)
            return -1;
        const json& v = (*t.views)[*view];
        const auto length = jsonInt(member(v, "byteLength"));
        const auto offset = member(v, "byteOffset") ? jsonInt(member(v, "byteOffset"))
                                                    : std::optional<std::int64_t>(0);
        // The offset is checked first, so the subtraction cannot go below zero, and comparing the
        // length with what remains avoids an addition that could overflow.
        if (!length || !offset || *length < 0 || *offset < 0 || *offset > std::int64_t(bin.size()) ||
            *length > std::int64_t(bin.size()) - *offset)
            return -1;
        // No copy is made: the array points into the file's bytes, which must stay in place until
        // decoding below is done.
        QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(bin.data() + *offset),
                                                   qsizetype(*length));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        // Refused from the header, before any pixel memory is asked for.
        if (!size.isValid() || size.width() <= 0 || size.height() <= 0 || size.width() > kMaxPictureSide ||
            size.height() > kMaxPictureSide || std::int64_t(size.width()) * size.height() > kMaxPicturePixels)
            return -1;
        // The limit is in megabytes: 64 Mi pixels at 4 bytes are 256, plus 16 to spare, so 272.
        reader.setAllocationLimit(int((kMaxPicturePixels * 4) >> 20) + 16);
        QImage decoded = reader.read();
        if (decoded.isNull())
            return -1;
        // Transparent parts lie over black.
        decoded = decoded.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        // Pictures are only ever shrunk. An 8192 x 4096 picture with maxSide 2048 becomes 2048 x
        // 1024; one already within the limit keeps its size.
        const double larger = std::max(decoded.width(), decoded.height());
        const double scale = std::min(1.0, maxSide / larger);
        // Multiplied before dividing, so that the longer side lands exactly on the limit.
        std::int64_t W = scale < 1 ? std::int64_t(decoded.width() * double(maxSide) / larger) : decoded.width();
        std::int64_t H = scale < 1 ? std::int64_t(decoded.height() * double(maxSide) / larger) : decoded.height();
        // A very long, thin picture could round its short side down to 0; each level needs at
        // least one pixel.
        W = std::max<std::int64_t>(1, W);
        H = std::max<std::int64_t>(1, H);
        HeadModel::Picture picture;
        // Builds the levels from largest to smallest, halving until the longer side is 64 or less:
        // 2048 x 1024 gives six levels, ending at 64 x 32. Each is scaled from the full decoded
        // picture and not from the level before, so scaling losses do not pile up.
        for (;;) {
            QImage level = (W == decoded.width() && H == decoded.height())
                               ? decoded
                               : decoded.scaled(int(W), int(H), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // Four bytes per pixel is what the buffer size and the row copy below count on.
            level = level.convertToFormat(QImage::Format_RGBX8888);
            // If a smaller level cannot be made, the larger ones already stored are kept. Only a
            // picture without any level counts as failed.
            if (level.isNull() || level.width() != W || level.height() != H)
                break;
            HeadModel::PicLevel l;
            l.w = W;
            l.h = H;
            l.px.resize(std::size_t(W * H * 4));
            for (std::int64_t y = 0; y < H; ++y)
                std::memcpy(l.px.data() + y * W * 4, level.constScanLine(int(y)), std::size_t(W * 4));
            picture.levels.push_back(std::move(l));
            if (std::max(W, H) <= 64)
                break;
            // Halving cuts fractions off, so the sides may drift from the exact ratio: 100 x 50 is
            // followed by 50 x 25, where the chain stops.
            W = std::max<std::int64_t>(1, W / 2);
            H = std::max<std::int64_t>(1, H / 2);
        }
        if (picture.levels.empty())
            return -1;
        model.pictures.push_back(std::move(picture));
        ++model.picStamp;
        return std::int32_t(model.pictures.size() - 1);
    }

    // Names from the mesh's extras, in file order. A name's position is used as the number of its
    // morph target, so a single entry that is not text voids the whole list: skipping it would
    // shift the names after it.
    std::vector<std::string> targetNames(const json& mesh) const
    {
        std::vector<std::string> names;
        const json* list = memberPath(mesh, {"extras", "targetNames"});
        if (!list || !list->is_array())
            return {};
        for (const auto& n : *list) {
            if (!n.is_string())
                return {};
            names.push_back(n.get<std::string>());
        }
        return names;
    }

    // Expects a name already reduced by lettersAndDigits, so lower case without separators. Both
    // "eyeblinkleft" and "eyeblinkl" count.
    static bool isOneSidedBlink(const std::string& n)
    {
        if (n.find("blink") == std::string::npos)
            return false;
        return n.find("left") != std::string::npos || n.find("right") != std::string::npos ||
               (!n.empty() && (n.back() == 'l' || n.back() == 'r'));
    }
    // Takes reduced names too. One-sided names are excluded, so a name never falls into both
    // groups.
    static bool isBothBlink(const std::string& n)
    {
        return (n.find("blink") != std::string::npos && !isOneSidedBlink(n)) || n == "eyesclosed" ||
               n == "fcleyeclose";
    }

    // Grows a shape to cover a primitive's vertices. Earlier primitives without that morph leave a
    // gap, which fills with zero offsets so that entry i still belongs to vertex i. It never
    // shortens, so offsets already stored stay.
    static void padShape(std::vector<vec3>& shape, std::size_t base, std::size_t count)
    {
        if (shape.size() < base + count)
            shape.resize(base + count);
    }

    // Keeps each name once, in order of first sight, as many primitives may share one morph name.
    void noteName(const std::string& name) const
    {
        if (std::find(state.targetNames.begin(), state.targetNames.end(), name) == state.targetNames.end())
            state.targetNames.push_back(name);
    }

    // Appends the mesh's primitives under the given transform. A mesh used by several nodes is
    // read once per use, each time adding its own vertices and triangles.
    void readMesh(std::size_t meshIndex, const Mat4& world)
    {
        report("Reading its shape", 0.06);
        const json& mesh = (*t.meshes)[meshIndex];
        const json* prims = member(mesh, "primitives");
        if (!prims || !prims->is_array())
            return;
        // A primitive that cannot be used is skipped alone and the next is still tried; only a
        // spent budget ends the loop.
        for (const json& prim : *prims) {
            if (state.overBudget)
                return;
            readPrimitive(mesh, prim, world);
        }
    }

    // Appends one primitive to the model. The tests that can give up come before the first
    // insertion into the vertex and triangle arrays, so a skipped primitive leaves those arrays
    // equal in length. Keep new early returns above that point. A picture loaded on the way stays
    // in the model even if its primitive is then skipped.
    void readPrimitive(const json& mesh, const json& prim, const Mat4& world)
    {
        // Mode 4 is a plain triangle list, which is also glTF's meaning when no mode is given.
        // Strips, fans, lines and points are passed over.
        if (const json* mode = member(prim, "mode"); mode && mode->is_number() && jsonInt(mode) != 4)
            return;
        const json* attrs = member(prim, "attributes");
        if (!attrs || !attrs->is_object())
            return;
        auto positions = readAccessor(member(*attrs, "POSITION"), 3);
        if (!positions)
            return;
        const std::size_t n = positions->size() / 3;
        // The number the primitive's first vertex gets in the model. Its indices and morph offsets
        // are all shifted by this.
        const std::size_t base = model.pos.size();
        if (std::int64_t(base) + std::int64_t(n) > kMaxVertices) {
            state.overBudget = true;
            return;
        }
        for (float v : *positions)
            if (!std::isfinite(v))
                return;  // a primitive with unusable positions adds nothing
        auto normals = member(*attrs, "NORMAL") ? readAccessor(member(*attrs, "NORMAL"), 3) : std::nullopt;
        auto texcoords = member(*attrs, "TEXCOORD_0") ? readAccessor(member(*attrs, "TEXCOORD_0"), 2) : std::nullopt;
        auto colours = member(*attrs, "COLOR_0") ? readAccessor(member(*attrs, "COLOR_0"), 3) : std::nullopt;

        vec3 factor{1, 1, 1};
        std::int32_t picture = -1;
        bool doubleSided = false;
        // Without a usable material the primitive stays white, without a picture and one-sided.
        if (const auto mi = indexIn(member(prim, "material"), t.materials->size())) {
            const json& mat = (*t.materials)[*mi];
            const json* pbr = member(mat, "pbrMetallicRoughness");
            if (pbr && pbr->is_object()) {
                if (const json* ds = member(mat, "doubleSided"); ds && ds->is_boolean())
                    doubleSided = ds->get<bool>();
                if (const json* f = member(*pbr, "baseColorFactor"); f && f->is_array() && f->size() >= 3) {
                    factor = {jsonFloat(&(*f)[0]).value_or(1), jsonFloat(&(*f)[1]).value_or(1),
                              jsonFloat(&(*f)[2]).value_or(1)};
                }
                const json* texIndex = memberPath(*pbr, {"baseColorTexture", "index"});
                // A picture is of no use without texture coordinates, so it is not decoded for
                // such a primitive.
                if (texcoords && texIndex) {
                    const auto key = jsonInt(texIndex);
                    const std::int64_t k = key.value_or(-1);
                    // A hit may be a stored -1, which repeats the earlier failure without trying
                    // again. The key test keeps an unreadable index, looked up as -1, from
                    // counting as a hit.
                    if (auto found = state.texturePictures.find(k); key && found != state.texturePictures.end()) {
                        picture = found->second;
                    } else {
                        picture = loadPicture(texIndex, 4096);
                        if (key)
                            state.texturePictures[k] = picture;
                        if (picture >= 0 && heads::switches().modelMaps) {
                            auto& p = model.pictures[std::size_t(picture)];
                            p.nrm = loadPicture(memberPath(mat, {"normalTexture", "index"}), 2048);
                            p.mr = loadPicture(memberPath(*pbr, {"metallicRoughnessTexture", "index"}), 2048);
                            p.bump = jsonFloat(memberPath(mat, {"normalTexture", "scale"})).value_or(1);
                            p.metal = jsonFloat(member(*pbr, "metallicFactor")).value_or(1);
                            p.rough = jsonFloat(member(*pbr, "roughnessFactor")).value_or(1);
                            model.picStamp += 5;
                        }
                    }
                }
            }
        }

        // Indices.
        std::vector<std::uint32_t> idx;
        std::optional<std::vector<float>> given;
        if (member(prim, "indices"))
            given = readAccessor(member(prim, "indices"), 1);
        if (given) {
            idx.reserve(given->size());
            // The negated comparison also catches NaN, for which each ordered comparison is false.
            // The upper bound is 2^32, the first value that a 32-bit index cannot hold.
            for (float f : *given) {
                // Negative, non-finite or too large float indices skip the primitive like an index past
                // its vertices.
                if (!(f >= 0) || f >= 4294967296.0f)
                    return;
                idx.push_back(std::uint32_t(f));
            }
        } else {
            // Without readable indices the vertices are taken in order, each three in a row making
            // a triangle.
            idx.resize(n);
            for (std::size_t i = 0; i < n; ++i)
                idx[i] = std::uint32_t(i);
        }
        // Leftover indices that do not make a whole triangle are dropped: 8 indices become 6, two
        // triangles. The loops in steps of three below depend on this.
        idx.resize(idx.size() - idx.size() % 3);
        for (auto i : idx)
            if (i >= n)
                return;
        // Added up over the whole walk, so a small mesh repeated by many nodes reaches the cap
        // too. It is checked before the per-vertex work and the insertions.
        state.triangles += std::int64_t(idx.size() / 3);
        if (state.triangles > state.triangleCap) {
            state.overBudget = true;
            return;
        }

        std::vector<vec3> p(n);
        for (std::size_t i = 0; i < n; ++i)
            p[i] = world.point({(*positions)[3 * i], (*positions)[3 * i + 1], (*positions)[3 * i + 2]});

        // Winding: directed edges seen twice.
        std::size_t repeated = 0;
        {
            // In a consistently wound surface, neighbours run along their shared edge in opposite
            // directions. Triangles 0,1,2 and 2,1,3 use 1 to 2 and 2 to 1, so nothing repeats;
            // with 1,2,3 as the second, 1 to 2 would come up twice. The key packs the start vertex
            // into the high 32 bits and the end vertex into the low ones.
            std::unordered_set<std::uint64_t> edges;
            edges.reserve(idx.size());
            for (std::size_t k = 0; k < idx.size(); k += 3)
                for (int c = 0; c < 3; ++c) {
                    const std::uint64_t key = std::uint64_t(idx[k + c]) << 32 | idx[k + (c + 1) % 3];
                    if (!edges.insert(key).second)
                        ++repeated;
                }
        }
        // There is one directed edge per index, so the limit is 2 percent of all edges: with 1000
        // triangles that is 3000 edges, and more than 60 repeats make the primitive messy.
        const bool messy = double(repeated) > 0.02 * double(idx.size());
        // The material's own flag decides only for a tidy primitive in a face-width file; in the
        // other cases both sides are shown.
        bool both = doubleSided;
        if (messy) {
            // One messy primitive marks the whole model, and nothing in the walk sets the flag
            // back.
            model.tidy = false;
            both = true;
        } else if (!faceWidth) {
            both = true;
        }

        // Normals.
        std::vector<vec3> nv(n);
        // Normals from the file are used only if there is one for each vertex; otherwise they are
        // all computed from the triangles.
        if (normals && normals->size() == 3 * n) {
            for (std::size_t i = 0; i < n; ++i)
                nv[i] = world.vector({(*normals)[3 * i], (*normals)[3 * i + 1], (*normals)[3 * i + 2]});
        } else {
            for (std::size_t k = 0; k < idx.size(); k += 3) {
                const vec3 &a = p[idx[k]], &b = p[idx[k + 1]], &c = p[idx[k + 2]];
                const vec3 e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
                // The cross product's length is twice the triangle's area, so when the corners add
                // it up, larger triangles weigh more in a shared vertex's normal.
                const vec3 m{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
                for (int corner = 0; corner < 3; ++corner) {
                    vec3& acc = nv[idx[k + corner]];
                    // With unreliable winding, neighbouring normals could cancel out. A normal
                    // pointing against the sum so far is turned round first, so the result follows
                    // the first triangle to touch the vertex.
                    const bool flip = messy && (acc.x * m.x + acc.y * m.y + acc.z * m.z) < 0;
                    const float sgn = flip ? -1.0f : 1.0f;
                    acc.x += sgn * m.x;
                    acc.y += sgn * m.y;
                    acc.z += sgn * m.z;
                }
            }
        }
        for (auto& v : nv) {
            // A vertex no triangle uses, or one whose normals cancel out, has length 0. It gets a
            // fixed forward normal, which avoids a division by zero and keeps NaN out of the
            // model.
            const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
            if (len > 0 && std::isfinite(len))
                v = {v.x / len, v.y / len, v.z / len};
            else
                v = {0, 0, 1};
        }

        // Vertices. Short colour or texture accessors give the absent values past their end.
        model.pos.insert(model.pos.end(), p.begin(), p.end());
        model.nrm.insert(model.nrm.end(), nv.begin(), nv.end());
        for (std::size_t i = 0; i < n; ++i) {
            if (colours && 3 * i + 2 < colours->size())
                model.col.push_back({(*colours)[3 * i] * factor.x, (*colours)[3 * i + 1] * factor.y,
                                     (*colours)[3 * i + 2] * factor.z});
            else
                model.col.push_back(factor);
            if (texcoords && 2 * i + 1 < texcoords->size())
                model.uv.push_back({(*texcoords)[2 * i], (*texcoords)[2 * i + 1]});
            else
                model.uv.push_back({0, 0});
        }
        ++model.geoStamp;

        // Morph targets.
        if (const json* targets = member(prim, "targets"); targets && targets->is_array() && !targets->empty()) {
            // The original names are kept for showing to the user, the reduced ones for matching.
            // Both lists have the same order, so one index serves names and targets alike:
            // "Jaw_Open" is matched as "jawopen" but noted as written.
            const auto written = targetNames(mesh);
            std::vector<std::string> names;
            for (const auto& w : written)
                names.push_back(HeadModel::lettersAndDigits(w));
            // In order of preference, compared with the whole reduced name, so "a" matches only a
            // target called just that.
            static const std::vector<std::string> jawNames = {"jawopen",  "mouthopen", "openmouth", "jawdrop",
                                                              "visemeaa", "vrcvaa",    "fclmtha",   "aa",
                                                              "a",        "open"};
            // Offsets of one morph target, turned and scaled with the node but not moved. Absent
            // if the target is missing or does not have exactly one offset per vertex. An offset
            // that is not finite becomes zero, so a single bad value does not spoil the shape.
            auto deltas = [&](std::size_t ti) -> std::optional<std::vector<vec3>> {
                if (ti >= targets->size())
                    return std::nullopt;
                auto d = readAccessor(member((*targets)[ti], "POSITION"), 3);
                if (!d || d->size() != 3 * n)
                    return std::nullopt;
                std::vector<vec3> out(n);
                for (std::size_t i = 0; i < n; ++i) {
                    out[i] = world.vector({(*d)[3 * i], (*d)[3 * i + 1], (*d)[3 * i + 2]});
                    if (!std::isfinite(out[i].x) || !std::isfinite(out[i].y) || !std::isfinite(out[i].z))
                        out[i] = {};
                }
                return out;
            };
            // The outer loop runs over the preferences and not the file's names, so "jawopen" wins
            // over "aa" wherever they stand. The search ends at the first name found, even if its
            // offsets cannot be read.
            for (const auto& jn : jawNames) {
                auto at = std::find(names.begin(), names.end(), jn);
                if (at == names.end())
                    continue;
                const std::size_t ti = std::size_t(at - names.begin());
                if (auto d = deltas(ti)) {
                    padShape(model.shapeJaw, base, n);
                    for (std::size_t i = 0; i < n; ++i)
                        model.shapeJaw[base + i] = (*d)[i];
                    noteName(written[ti]);
                }
                break;
            }
            // All one-sided blinks are summed into one shape, so left and right close together. A
            // both-eyes blink is used only when there are none, and then just the first, since
            // adding it on top would move the lids twice.
            std::vector<std::size_t> lids;
            for (std::size_t i = 0; i < names.size(); ++i)
                if (isOneSidedBlink(names[i]))
                    lids.push_back(i);
            if (lids.empty())
                for (std::size_t i = 0; i < names.size(); ++i)
                    if (isBothBlink(names[i])) {
                        lids.push_back(i);
                        break;
                    }
            for (std::size_t ti : lids) {
                if (auto d = deltas(ti)) {
                    padShape(model.shapeBlink, base, n);
                    for (std::size_t i = 0; i < n; ++i) {
                        model.shapeBlink[base + i].x += (*d)[i].x;
                        model.shapeBlink[base + i].y += (*d)[i].y;
                        model.shapeBlink[base + i].z += (*d)[i].z;
                    }
                    state.blink = true;
                }
            }
        }

        // Triangles.
        for (auto i : idx)
            model.tris.push_back(std::uint32_t(base) + i);
        // One entry per triangle, the same for the whole primitive. A picture of -1 means that
        // only the vertex colours apply.
        model.triPic.insert(model.triPic.end(), idx.size() / 3, picture);
        model.triBoth.insert(model.triBoth.end(), idx.size() / 3, both ? 1 : 0);
        ++model.geoStamp;
    }

    // Visits a node and then its children, depth first, carrying the combined transform down. The
    // depth limit of 32 ends chains that loop back on themselves, and the visit budget bounds wide
    // graphs in which the same nodes are listed again and again.
    void walkNode(const json* nodeValue, int depth, const Mat4& parent)
    {
        if (state.overBudget)
            return;
        // A node listed many times is walked as often as it is listed; the budget (counting the
        // entries cut by depth too) stops a small file from asking for endless visits.
        if (++state.visits > kMaxNodeVisits) {
            state.overBudget = true;
            return;
        }
        const auto node = indexIn(nodeValue, t.nodes->size());
        if (!node || depth >= 32)
            return;
        // A full 16-entry matrix takes precedence over translation, rotation and scale. An entry
        // that is not a number counts as 0.
        const json& nd = (*t.nodes)[*node];
        Mat4 local;
        const json* matrix = member(nd, "matrix");
        if (matrix && matrix->is_array() && matrix->size() == 16) {
            for (int i = 0; i < 16; ++i)
                local.m[i] = jsonFloat(&(*matrix)[std::size_t(i)]).value_or(0);
        } else {
            // A part that is missing or not an array gets its neutral value. An array of the wrong
            // length gives nothing, and the node then keeps the identity for all three parts. A
            // single entry that is not a number is replaced by bad.
            auto read = [&](const char* key, std::vector<float> fallback,
                            float bad) -> std::optional<std::vector<float>> {
                const json* a = member(nd, key);
                if (!a || !a->is_array())
                    return fallback;
                if (a->size() != fallback.size())
                    return std::nullopt;
                std::vector<float> v;
                for (const auto& e : *a)
                    v.push_back(jsonFloat(&e).value_or(bad));
                return v;
            };
            auto T = read("translation", {0, 0, 0}, 0);
            auto R = read("rotation", {0, 0, 0, 1}, 0);
            auto S = read("scale", {1, 1, 1}, 1);
            if (T && R && S) {
                const float x = (*R)[0], y = (*R)[1], z = (*R)[2], w = (*R)[3];
                // The rotation matrix of a unit quaternion, column after column. The quaternion
                // 0,0,0,1 gives the identity.
                const float r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                                    2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                                    2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
                // Each column is multiplied by its own axis scale, which means scaling happens
                // before rotation; the translation, written below, comes last.
                for (int c = 0; c < 3; ++c)
                    for (int row = 0; row < 3; ++row)
                        local.m[c * 4 + row] = r[c * 3 + row] * (*S)[std::size_t(c)];
                local.m[12] = (*T)[0];
                local.m[13] = (*T)[1];
                local.m[14] = (*T)[2];
            }
        }
        // Parent on the left: a point passes through the node's own transform first and then
        // through those above it.
        const Mat4 world = parent * local;
        if (const json* m = member(nd, "mesh"); m && m->is_number())
            if (const auto mi = indexIn(m, t.meshes->size()))
                readMesh(*mi, world);
        if (const json* children = member(nd, "children"); children && children->is_array())
            for (const auto& c : *children)
                if (c.is_number())
                    walkNode(&c, depth + 1, world);
    }
};

// Centre of the axis-aligned box around the points, and its side lengths if size is given. Values
// that are not finite are skipped axis by axis. An axis from -1 to 3 gives centre 1 and size 4.
vec3 boxCentre(const std::vector<vec3>& pts, vec3* size = nullptr)
{
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const auto& p : pts) {
        const float v[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a)
            if (std::isfinite(v[a])) {
                lo[a] = std::min(lo[a], v[a]);
                hi[a] = std::max(hi[a], v[a]);
            }
    }
    vec3 c;
    float* cc[3] = {&c.x, &c.y, &c.z};
    vec3 s;
    float* ss[3] = {&s.x, &s.y, &s.z};
    for (int a = 0; a < 3; ++a) {
        // The bounds still being crossed means that no finite value was seen on this axis, as with
        // an empty list. It becomes 0 in place of an infinite or NaN centre.
        if (lo[a] > hi[a]) {
            lo[a] = hi[a] = 0;
        }
        *cc[a] = (lo[a] + hi[a]) / 2;
        *ss[a] = hi[a] - lo[a];
    }
    if (size)
        *size = s;
    return c;
}

// Estimates the triangles from the JSON alone, without touching vertex data. Each mesh is counted
// once however many nodes use it, so it serves as an early test, while the walk's running total
// enforces the limit on what is really built.
std::optional<std::int64_t> countFromJson(const json& root)
{
    const json* meshes = member(root, "meshes");
    const json* accessors = member(root, "accessors");
    std::int64_t total = 0;
    if (!meshes || !meshes->is_array())
        return 0;
    for (const auto& mesh : *meshes) {
        const json* prims = member(mesh, "primitives");
        if (!prims || !prims->is_array())
            continue;
        for (const auto& prim : *prims) {
            const json* which = member(prim, "indices");
            // Without an index accessor the vertex count stands in. Either way three entries make
            // a triangle, so a count of 36 adds 12.
            if (!jsonInt(which))
                which = memberPath(prim, {"attributes", "POSITION"});
            if (!accessors || !accessors->is_array())
                continue;
            if (const auto ai = indexIn(which, accessors->size())) {
                const auto count = jsonInt(member((*accessors)[*ai], "count")).value_or(0);
                if (count > 0)
                    total += count / 3;
                // Stopping here keeps the sum in range: before an addition the total is at most
                // 2^60 and one count adds at most a third of 2^63, which together stay well below
                // 2^63.
                if (total > (std::int64_t(1) << 60))
                    return total;
            }
        }
    }
    return total;
}

}  // namespace

// Turns the machine's memory into a triangle limit, growing by about 0.76 million per GiB between
// a floor and a ceiling. With 16 GiB, (4 - 0.3) / 0.33 gives about 11.2 million; 4 GiB would give
// 2.1 million and is raised to 3 million.
std::int64_t HeadModel::maxImportTrianglesFor(double memoryBytes)
{
    const double G = memoryBytes / double(std::int64_t(1) << 30);
    const auto x = std::int64_t((G * 0.25 - 0.3) / 0.33 * 1'000'000.0);
    return std::clamp<std::int64_t>(x, 3'000'000, 30'000'000);
}

std::int64_t HeadModel::maxImportTriangles()
{
    // Worked out on the first call and kept for the life of the process. If the system cannot tell
    // its memory, 0 goes in, the formula turns negative and the floor of 3 million applies.
    static const std::int64_t cap = [] {
        const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
        return maxImportTrianglesFor(pages > 0 && page > 0 ? double(pages) * double(page) : 0.0);
    }();
    return cap;
}

// Reads only the file's start and its first chunk, so an oversized model can be refused without
// loading it all. An absent result means that no count could be made, not that the model is small.
std::optional<std::int64_t> HeadModel::countTriangles(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    // Twelve bytes of file header followed by the first chunk's length and type, which is why the
    // length is read at byte 12.
    std::uint8_t head[20];
    in.read(reinterpret_cast<char*>(head), 20);
    if (in.gcount() != 20 || std::memcmp(head, "glTF", 4) != 0)
        return std::nullopt;
    const std::uint32_t length = word(std::span<const std::uint8_t>(head, 20), 12);
    // The limits are applied before the buffer is allocated, as the length is just a number
    // claimed by the file.
    if (length == 0 || (length >> 24) > 15 || std::int64_t(length) > kMaxJsonBytes)
        return std::nullopt;
    std::vector<std::uint8_t> text(length);
    // The first chunk's data begins at byte 20.
    in.read(reinterpret_cast<char*>(text.data()), std::streamsize(length));
    if (in.gcount() != std::streamsize(length))
        return std::nullopt;
    const auto root = parseObject(text);
    if (!root)
        return std::nullopt;
    return countFromJson(*root);
}

// Loads a model from disk, or gives null. The cheap tests, file size and then the triangle
// estimate, come before the whole file is read into memory.
std::shared_ptr<HeadModel> HeadModel::init(const std::filesystem::path& file, const ModelProgress& progress)
{
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    if (progress)
        progress("Opening the file (" + std::to_string(ec ? 0 : bytes / 1'000'000) + " MB)", 0.02);
    if (ec || std::int64_t(bytes) > kMaxFileBytes)
        return nullptr;
    // A missing count does not refuse the file here; fromBytes then decides by its own parsing.
    if (const auto count = countTriangles(file); count && *count > maxImportTriangles())
        return nullptr;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return nullptr;
    std::vector<std::uint8_t> data(bytes);
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(bytes));
    if (in.gcount() != std::streamsize(bytes))
        return nullptr;
    // Reports at or below 0.02 are held back, since the opening step was already announced. The
    // wrapper refers to progress by reference, which is fine because it is used only during the
    // call.
    return fromBytes(data, progress ? ModelProgress([&](const std::string& t, double f) {
                         if (f > 0.02)
                             progress(t, f);
                     })
                                    : ModelProgress());
}

// Builds a model from a whole file in memory: splits the chunks, walks the scene, scales the
// result and settles the morph shapes. Null means that the data is no usable GLB, exceeds a limit
// or holds no triangles. The bytes are needed only during the call.
std::shared_ptr<HeadModel> HeadModel::fromBytes(std::span<const std::uint8_t> data, const ModelProgress& progress)
{
    // The size test must stay first, because word() reads without checking.
    if (data.size() <= 20 || std::int64_t(data.size()) > kMaxFileBytes || word(data, 0) != kMagic ||
        word(data, 4) != 2)
        return nullptr;
    std::optional<json> root;
    std::span<const std::uint8_t> bin;
    std::size_t at = 12;
    // at never passes the end, so the unsigned subtraction cannot wrap. Fewer than 8 bytes left
    // cannot hold a chunk header and are ignored.
    while (data.size() - at >= 8) {
        const std::uint64_t L = word(data, at), type = word(data, at + 4);
        if (at + 8 + L > data.size())
            return nullptr;  // a truncated chunk spoils the file
        const auto body = data.subspan(at + 8, std::size_t(L));
        // Chunks of other kinds are stepped over. If a kind occurs twice, the later one replaces
        // the earlier.
        if (type == kBin)
            bin = body;
        else if (type == kJson)
            root = parseObject(body);
        // Chunks are padded to four bytes: a length of 10 steps 8 + 10 + 2 = 20. The outer
        // remainder turns a padding of 4 into 0 when the length already fits. Missing padding
        // after the last chunk just ends the loop.
        const std::uint64_t step = 8 + L + ((4 - L % 4) % 4);
        if (step > data.size() - at)
            break;
        at += std::size_t(step);
    }
    if (!root)
        return nullptr;

    auto model = std::make_shared<HeadModel>();
    Tables t;
    // root must not be assigned again from here on, since the tables point into it.
    t.accessors = table(*root, "accessors");
    t.views = table(*root, "bufferViews");
    t.meshes = table(*root, "meshes");
    t.nodes = table(*root, "nodes");
    t.materials = table(*root, "materials");
    t.textures = table(*root, "textures");
    t.images = table(*root, "images");
    const json* unit = memberPath(*root, {"asset", "extras", "quilloraUnit"});
    // Files with this marker keep their coordinates as they are, use the material's doubleSided
    // flag, lose their morph shapes and are not flagged as imported.
    const bool faceWidth = unit && unit->is_string() && unit->get_ref<const std::string&>() == "faceWidth";

    WalkState state;
    state.triangleCap = maxImportTriangles();
    Reader reader{t, bin, faceWidth, *model, state, progress};
    const Mat4 identity;
    const json* scenes = member(*root, "scenes");
    if (scenes && scenes->is_array() && !scenes->empty()) {
        std::size_t which = 0;
        // A missing or negative scene number means the first scene, and one past the end means the
        // last.
        if (const auto s = jsonInt(member(*root, "scene")); s && *s > 0)
            which = std::size_t(std::min<std::int64_t>(*s, std::int64_t(scenes->size()) - 1));
        const json* roots = member((*scenes)[which], "nodes");
        if (roots && roots->is_array())
            for (const auto& r : *roots)
                if (r.is_number())
                    reader.walkNode(&r, 0, identity);
    } else {
        for (std::size_t i = 0; i < t.nodes->size() && !state.overBudget; ++i) {
            // walkNode takes its node number as JSON, as the lists in the file hold it, so the
            // counter is wrapped in a value that lives for the call.
            const json n = std::int64_t(i);
            reader.walkNode(&n, 0, identity);
        }
    }
    // A walk that ran over budget stopped midway, so what it gathered is incomplete and is thrown
    // away whole.
    if (state.overBudget || model->tris.empty() || std::int64_t(model->tris.size() / 3) > maxImportTriangles())
        return nullptr;

    if (!faceWidth) {
        vec3 size;
        const vec3 c = boxCentre(model->pos, &size);
        // Makes the longest side 1.2 long and puts the box's centre at 0, 0.75, -0.15. A model 240
        // units tall gets s = 0.005. The small minimum avoids dividing by zero when all points
        // coincide.
        const float s = 1.2f / std::max(0.000001f, std::max({size.x, size.y, size.z}));
        for (auto& p : model->pos)
            p = {(p.x - c.x) * s, (p.y - c.y) * s + 0.75f, (p.z - c.z) * s - 0.15f};
        // Morph offsets are differences between positions, so they take the scale but not the
        // shift.
        for (auto* shape : {&model->shapeJaw, &model->shapeBlink})
            for (auto& d : *shape)
                d = {d.x * s, d.y * s, d.z * s};
    }
    // Primitives read after the last one with a morph did not lengthen the shape, so it is filled
    // up with zero offsets. An empty shape stays empty, which means that the model has none.
    for (auto* shape : {&model->shapeJaw, &model->shapeBlink})
        if (!shape->empty() && shape->size() < model->pos.size())
            shape->resize(model->pos.size());
    // A blink is kept only together with a jaw shape; without one both are dropped and no rig text
    // is set.
    if (faceWidth || model->shapeJaw.empty()) {
        model->shapeJaw.clear();
        model->shapeBlink.clear();
    } else {
        std::string rig;
        for (const auto& n : state.targetNames)
            rig += (rig.empty() ? "" : ", ") + n;
        if (state.blink)
            rig += ", blinks";
        model->rigFound = rig;
    }
    model->imported = !faceWidth;
    model->fileTriangles = std::int64_t(model->tris.size() / 3);
    if (progress)
        progress("Read " + QLocale::system().toString(qlonglong(model->fileTriangles)).toStdString() + " triangles",
                 0.22);
    // Must follow the scaling above, since it takes the present positions as the resting ones.
    model->setBase();
    model->hard = looksHard(model->pictures);
    return model;
}

// Stores the present positions and normals as the base, with the centre of their box as pivot.
// Without vertices nothing changes, so an earlier base would stay.
void HeadModel::setBase()
{
    if (pos.empty())
        return;
    pivot = boxCentre(pos);
    basePos = pos;
    baseNrm = nrm;
}

// Reduces a name for comparison: lower case, with only letters, digits and combining marks kept,
// so "Fcl_MTH_A" becomes "fclmtha".
std::string HeadModel::lettersAndDigits(const std::string& text)
{
    const QString lower = QString::fromUtf8(text.data(), qsizetype(text.size())).toLower();
    QString kept;
    // Working on whole code points lets characters that take two UTF-16 units be classified
    // correctly.
    const auto codes = lower.toUcs4();
    for (char32_t c : codes) {
        // The two ranges rely on the order of QChar's categories: marks and numbers stand together
        // at the start, and the letters form a block of their own.
        const auto cat = QChar::category(c);
        const bool keep = (cat >= QChar::Mark_NonSpacing && cat <= QChar::Number_Other) ||
                          (cat >= QChar::Letter_Uppercase && cat <= QChar::Letter_Other);
        if (keep)
            kept.append(QString::fromUcs4(&c, 1));
    }
    return kept.toStdString();
}

// Guesses whether the surface is a hard material. If at least one picture has a readable metal and
// roughness map, the mean metalness decides and must exceed 0.5. Otherwise the mean colour
// saturation decides, and below 0.12, close to grey, counts as hard. Without pictures the answer
// is no.
bool HeadModel::looksHard(const std::vector<Picture>& pictures)
{
    double metalSum = 0, satSum = 0;
    int metalCount = 0, colourCount = 0;
    for (const auto& p : pictures) {
        if (p.levels.empty())
            continue;
        // The last level is the smallest, so the averages need few pixels.
        const auto& l = p.levels.back();
        const std::size_t n = std::size_t(l.w * l.h);
        if (p.mr >= 0 && std::size_t(p.mr) < pictures.size() && !pictures[std::size_t(p.mr)].levels.empty()) {
            const auto& m = pictures[std::size_t(p.mr)].levels.back();
            const std::size_t mn = std::size_t(m.w * m.h);
            double blue = 0;
            // glTF keeps metalness in the blue channel. A mean blue of 204 is 0.8, which the
            // material's own factor then multiplies.
            for (std::size_t i = 0; i < mn; ++i)
                blue += m.px[i * 4 + 2] / 255.0;
            metalSum += p.metal * (mn ? blue / double(mn) : 0);
            ++metalCount;
        }
        double sat = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const int r = l.px[i * 4], g = l.px[i * 4 + 1], b = l.px[i * 4 + 2];
            const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
            // Saturation is the spread of the channels over the largest: 200, 150, 100 gives 0.5.
            // Nearly black pixels count as 0, since tiny differences there would give large
            // ratios.
            sat += mx > 8 ? double(mx - mn) / mx : 0.0;
        }
        satSum += n ? sat / double(n) : 0;
        ++colourCount;
    }
    if (metalCount > 0)
        return metalSum / metalCount > 0.5;
    if (colourCount > 0)
        return satSum / colourCount < 0.12;
    return false;
}

// Names the first broken rule found, or gives an empty text when all hold. The array lengths are
// compared first, as the later tests use them. It expects setBase to have run, because the base
// arrays must match the vertices too.
std::string HeadModel::invariantProblem() const
{
    const std::size_t n = pos.size();
    if (basePos.size() != n || baseNrm.size() != n || nrm.size() != n || col.size() != n || uv.size() != n)
        return "vertex arrays differ in length";
    if (tris.size() % 3 != 0)
        return "triangle list is not a multiple of three";
    const std::size_t tc = tris.size() / 3;
    if (triPic.size() != tc || triBoth.size() != tc)
        return "per-triangle arrays differ in length";
    for (auto i : tris)
        if (i >= n)
            return "a triangle names a missing vertex";
    for (auto p : triPic)
        if (p < -2 || (p >= 0 && std::size_t(p) >= pictures.size()))
            return "a triangle names a missing picture";
    for (const auto& p : pictures) {
        if (p.levels.empty())
            return "a picture has no levels";
        // Negative map numbers mean that there is no map; the others must name an existing
        // picture.
        if ((p.nrm >= 0 && std::size_t(p.nrm) >= pictures.size()) ||
            (p.mr >= 0 && std::size_t(p.mr) >= pictures.size()))
            return "a picture names a missing map";
        for (const auto& l : p.levels)
            if (l.w <= 0 || l.h <= 0 || l.px.size() != std::size_t(l.w * l.h * 4))
                return "a picture level has the wrong size";
    }
    // Ties are optional, but it is all or nothing: both arrays empty, or both with four entries
    // per vertex.
    if (!(tieIdx.empty() && tieW.empty()) && (tieIdx.size() != 4 * n || tieW.size() != 4 * n))
        return "face ties differ in length";
    for (auto i : tieIdx)
        if (i >= 468)
            return "a face tie names a missing point";
    // A shape may be shorter than the vertex list, but an entry past its end would belong to no
    // vertex.
    if ((!shapeJaw.empty() && shapeJaw.size() > n) || (!shapeBlink.empty() && shapeBlink.size() > n))
        return "a shape is longer than the vertices";
    // Written as a negation so that NaN fails the test as well.
    if (!(fitK >= 0.05f))
        return "fit scale below 0.05";
    return {};
}

}  // namespace facetta
