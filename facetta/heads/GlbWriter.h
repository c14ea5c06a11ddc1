#pragma once
// Writes GLB (glTF 2.0 binary) files: accessors, PNG pictures, materials, meshes with named morph
// targets, nodes, and the face-width mark. Used by the built-in head generator and by the tests, which
// also damage what it writes. Every file it writes is meant to pass the Khronos validator.

#include <nlohmann/json.hpp>

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace facetta::heads {

class GlbWriter {
public:
    GlbWriter();

    nlohmann::json gltf;            // the JSON chunk, editable before `bytes`
    std::vector<std::uint8_t> bin;  // the binary chunk

    // Floats as an accessor of `type` ("SCALAR", "VEC2", "VEC3", "VEC4"); positions get min and max.
    int addFloats(std::span<const float> values, const std::string& type, bool withBounds = false);
    // Unsigned 32-bit triangle indices.
    int addIndices(std::span<const std::uint32_t> indices);
    // A PNG picture and the texture that shows it.
    int addTexture(const QImage& picture);
    // A material with a base colour factor, an optional texture and its double-sided flag.
    int addMaterial(const float rgb[3], int texture = -1, bool doubleSided = false);
    // A mesh of one primitive; `targets` are (name, POSITION accessor) pairs.
    int addMesh(int position, int normal, int texcoord, int indices, int material,
                const std::vector<std::pair<std::string, int>>& targets = {});
    // A node holding a mesh, made a root of the scene.
    int addRootNode(int mesh);
    // Marks the file as already in face-width units.
    void markFaceWidth();

    std::vector<std::uint8_t> bytes() const;
    bool write(const std::filesystem::path& file) const;

    // A container of raw chunks (type, data), for damaged files.
    static std::vector<std::uint8_t>
    container(const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& chunks,
              std::uint32_t version = 2);

private:
    int addView(std::size_t offset, std::size_t length, int target);
    void pad();
};

}  // namespace facetta::heads
