/*
 * Builds a glTF document in memory as a JSON tree beside one growing block of bytes, then packs
 * both into a GLB container. The add calls append raw data to the block, where they have some, and
 * an entry to a JSON array, and they return that entry's index. The caller passes these indices
 * on, so accessors and textures must be added before the materials and meshes that use them, and a
 * mesh before its node. Serialising works on copies, so more can be added afterwards.
 */
#include "facetta/heads/GlbWriter.h"

#include <QBuffer>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

namespace facetta::heads {

using json = nlohmann::json;

GlbWriter::GlbWriter()
{
    // Images, textures and materials are not seeded here. Their add methods create those arrays on
    // first use, so a file without them has no such keys.
    gltf = {{"asset", {{"version", "2.0"}, {"generator", "Quillora"}}},
            {"scene", 0},
            {"scenes", json::array({{{"nodes", json::array()}}})},
            {"nodes", json::array()},
            {"meshes", json::array()},
            {"accessors", json::array()},
            {"bufferViews", json::array()},
            {"buffers", json::array()}};
}

// Brings the block up to the next multiple of four: 10 bytes become 12, and 12 stay 12. It has to
// run before an offset is taken, because glTF wants four-byte components to start on a four-byte
// boundary.
void GlbWriter::pad()
{
    while (bin.size() % 4)
        bin.push_back(0);
}

// The offset must be the block's size from just before the data was appended. All views point into
// buffer 0, the single buffer that `bytes` declares.
int GlbWriter::addView(std::size_t offset, std::size_t length, int target)
{
    json v = {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", length}};
    // Zero leaves the key out, as for picture data, which is neither vertices nor indices.
    if (target)
        v["target"] = target;
    gltf["bufferViews"].push_back(v);
    return int(gltf["bufferViews"].size() - 1);
}

// Values are laid out element after element, so 12 floats of type VEC3 make an accessor with a
// count of 4. The result indexes the accessor array, which `addIndices` shares, so both kinds are
// numbered in one sequence.
int GlbWriter::addFloats(std::span<const float> values, const std::string& type, bool withBounds)
{
    pad();
    const int comps = type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : 4;
    const std::size_t offset = bin.size();
    bin.resize(offset + values.size() * 4);
    std::memcpy(bin.data() + offset, values.data(), values.size() * 4);
    const int view = addView(offset, values.size() * 4, 34962);
    json a = {{"bufferView", view},
              {"componentType", 5126},
              {"count", values.size() / std::size_t(comps)},
              {"type", type}};
    // glTF requires bounds on POSITION accessors, so vertex positions need this flag. The
    // remainder picks the component: for VEC3, value 7 is the y of the third element, since 7 % 3
    // is 1.
    if (withBounds) {
        // The starting bounds are inverted so that the first value replaces both. `lowest` is the
        // most negative float, whereas `min` would be a tiny positive one.
        std::vector<float> lo(std::size_t(comps), std::numeric_limits<float>::max()),
            hi(std::size_t(comps), std::numeric_limits<float>::lowest());
        for (std::size_t i = 0; i < values.size(); ++i) {
            lo[i % std::size_t(comps)] = std::min(lo[i % std::size_t(comps)], values[i]);
            hi[i % std::size_t(comps)] = std::max(hi[i % std::size_t(comps)], values[i]);
        }
        // Without values the bounds would still hold their inverted starting numbers, so they are
        // left out.
        if (!values.empty()) {
            a["min"] = lo;
            a["max"] = hi;
        }
    }
    gltf["accessors"].push_back(a);
    return int(gltf["accessors"].size() - 1);
}

int GlbWriter::addIndices(std::span<const std::uint32_t> indices)
{
    pad();
    const std::size_t offset = bin.size();
    bin.resize(offset + indices.size() * 4);
    std::memcpy(bin.data() + offset, indices.data(), indices.size() * 4);
    const int view = addView(offset, indices.size() * 4, 34963);
    gltf["accessors"].push_back(
        {{"bufferView", view}, {"componentType", 5125}, {"count", indices.size()}, {"type", "SCALAR"}});
    return int(gltf["accessors"].size() - 1);
}

// The picture is encoded into a memory buffer and stored inside the block, so the GLB needs no
// separate image file. The result is the texture's index, which is what `addMaterial` takes, not
// the image's.
int GlbWriter::addTexture(const QImage& picture)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    pad();
    const std::size_t offset = bin.size();
    bin.insert(bin.end(), png.begin(), png.end());
    const int view = addView(offset, std::size_t(png.size()), 0);
    if (!gltf.contains("images"))
        gltf["images"] = json::array();
    if (!gltf.contains("textures"))
        gltf["textures"] = json::array();
    gltf["images"].push_back({{"bufferView", view}, {"mimeType", "image/png"}});
    // The source is the image pushed one line earlier, hence its size less one.
    gltf["textures"].push_back({{"source", gltf["images"].size() - 1}});
    return int(gltf["textures"].size() - 1);
}

int GlbWriter::addMaterial(const float rgb[3], int texture, bool doubleSided)
{
    // glTF multiplies the texture by this factor, so a white `rgb` shows the picture unchanged.
    json pbr = {{"baseColorFactor", {rgb[0], rgb[1], rgb[2], 1.0}},
                {"metallicFactor", 0.0},
                {"roughnessFactor", 0.8}};
    if (texture >= 0)
        pbr["baseColorTexture"] = {{"index", texture}};
    if (!gltf.contains("materials"))
        gltf["materials"] = json::array();
    json m = {{"pbrMetallicRoughness", pbr}};
    if (doubleSided)
        m["doubleSided"] = true;
    gltf["materials"].push_back(m);
    return int(gltf["materials"].size() - 1);
}

// A negative normal, texcoord, indices or material means none, and its key is left out; the
// position accessor is always written.
int GlbWriter::addMesh(int position, int normal, int texcoord, int indices, int material,
                       const std::vector<std::pair<std::string, int>>& targets)
{
    json attributes = {{"POSITION", position}};
    if (normal >= 0)
        attributes["NORMAL"] = normal;
    if (texcoord >= 0)
        attributes["TEXCOORD_0"] = texcoord;
    json prim = {{"attributes", attributes}, {"mode", 4}};
    if (indices >= 0)
        prim["indices"] = indices;
    if (material >= 0)
        prim["material"] = material;
    json mesh = {{"primitives", json::array()}};
    if (!targets.empty()) {
        json list = json::array(), names = json::array();
        for (const auto& [name, accessor] : targets) {
            list.push_back({{"POSITION", accessor}});
            names.push_back(name);
        }
        // Morph targets belong to the primitive, but their names and weights belong to the mesh
        // and match them by order. Zero weights make the mesh rest in its base shape.
        prim["targets"] = list;
        mesh["extras"] = {{"targetNames", names}};
        mesh["weights"] = std::vector<float>(targets.size(), 0.0f);
    }
    mesh["primitives"].push_back(prim);
    gltf["meshes"].push_back(mesh);
    return int(gltf["meshes"].size() - 1);
}

int GlbWriter::addRootNode(int mesh)
{
    gltf["nodes"].push_back({{"mesh", mesh}});
    const int node = int(gltf["nodes"].size() - 1);
    // The node must also be listed in the scene, since a glTF scene shows just its listed roots
    // and their children.
    gltf["scenes"][0]["nodes"].push_back(node);
    return node;
}

void GlbWriter::markFaceWidth()
{
    gltf["asset"]["extras"] = {{"quilloraUnit", "faceWidth"}};
}

std::vector<std::uint8_t> GlbWriter::bytes() const
{
    json j = gltf;
    std::vector<std::uint8_t> data = bin;
    while (data.size() % 4)
        data.push_back(0);
    // The declared length is taken after padding, so a block of 10 bytes is declared as 12. With
    // no binary data the key is removed, because glTF does not allow an empty array there.
    if (!data.empty())
        j["buffers"] = json::array({{{"byteLength", data.size()}}});
    else
        j.erase("buffers");
    std::string text = j.dump();
    // Spaces are used because trailing whitespace keeps the text valid JSON, which zero bytes
    // would not.
    while (text.size() % 4)
        text.push_back(' ');
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> chunks;
    chunks.emplace_back(0x4E4F534A, std::vector<std::uint8_t>(text.begin(), text.end()));
    if (!data.empty())
        chunks.emplace_back(0x004E4942, std::move(data));
    return container(chunks);
}

// Replaces an existing file. If it can't be opened, the stream is already in a failed state, the
// write does nothing and the result is false.
bool GlbWriter::write(const std::filesystem::path& file) const
{
    const auto data = bytes();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return bool(out);
}

std::vector<std::uint8_t>
GlbWriter::container(const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& chunks,
                     std::uint32_t version)
{
    std::vector<std::uint8_t> out;
    // Writes the low byte first whatever the machine's own order, so 2 becomes the bytes 2, 0, 0,
    // 0.
    auto put = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(std::uint8_t(v >> (8 * i)));
    };
    put(0x46546C67);
    put(version);
    // Holds the place of the total size at bytes 8 to 11, which is filled in once all chunks are
    // written.
    put(0);
    for (const auto& [type, data] : chunks) {
        // This is the size of the data as passed in, before the padding below. `bytes` pads its
        // chunks beforehand, so there the two agree.
        put(std::uint32_t(data.size()));
        put(type);
        out.insert(out.end(), data.begin(), data.end());
        while (out.size() % 4)
            out.push_back(type == 0x4E4F534A ? ' ' : 0);
    }
    const std::uint32_t total = std::uint32_t(out.size());
    for (int i = 0; i < 4; ++i)
        out[8 + std::size_t(i)] = std::uint8_t(total >> (8 * i));
    return out;
}

}  // namespace facetta::heads
