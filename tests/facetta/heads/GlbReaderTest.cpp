// The GLB reader on files the tests write: what lands in the model, units, shapes, pictures, and the
// reader's edge cases (chunks, scenes, nodes, accessors, materials, target names).

#include "facetta/heads/GlbWriter.h"
#include "facetta/heads/HeadModel.h"
#include "tests/facetta/heads/HeadFixtures.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <cmath>
#include <fstream>

using namespace facetta;
using facetta::heads::GlbWriter;
using quillora::test::ShapeOptions;
using json = nlohmann::json;

namespace {

std::shared_ptr<HeadModel> read(const std::vector<std::uint8_t>& bytes)
{
    return HeadModel::fromBytes(bytes);
}

void box(const HeadModel& m, vec3& lo, vec3& hi)
{
    // Reversed infinities let the first vertex set both ends. For a model without vertices they
    // would stay as they are.
    lo = vec3(INFINITY, INFINITY, INFINITY);
    hi = vec3(-INFINITY, -INFINITY, -INFINITY);
    for (const auto& p : m.pos) {
        lo = vec3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = vec3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
}

// One triangle with the given accessor tweaks.
GlbWriter triangle()
{
    // The smallest readable file: one root node, one mesh and three vertices without an index
    // list, since -1 leaves a part out. Tests then edit w.gltf directly, counting on node 0, mesh
    // 0 and accessor 0 being these.
    GlbWriter w;
    const float p[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const int pos = w.addFloats(p, "VEC3", true);
    w.addRootNode(w.addMesh(pos, -1, -1, -1, -1));
    return w;
}

}  // namespace

TEST(GlbReader, ImportedHeadIsScaledIntoHeadUnitsWithItsRigAndPicture)
{
    ShapeOptions o;
    o.textured = true;
    o.rig = true;
    o.rx = 5, o.ry = 7, o.rz = 6, o.cy = 40, o.cz = 3;  // any size and place
    std::vector<std::string> progress;
    auto model = HeadModel::fromBytes(quillora::test::shapeGlb(o),
                                      [&](const std::string& t, double) { progress.push_back(t); });
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->imported);
    EXPECT_TRUE(model->tidy);
    EXPECT_EQ(model->invariantProblem(), "");
    vec3 lo, hi;
    box(*model, lo, hi);
    // The longest side becomes 1.2 and the other sides follow with the same factor. Here the
    // height of 14 is scaled by 1.2 / 14, so y from 33 to 47 lands on 0.15 to 1.35, around the
    // centre 0.75.
    EXPECT_NEAR(std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z}), 1.2f, 1e-4);
    EXPECT_NEAR((lo.x + hi.x) / 2, 0.0f, 1e-4);
    EXPECT_NEAR((lo.y + hi.y) / 2, 0.75f, 1e-4);
    EXPECT_NEAR((lo.z + hi.z) / 2, -0.15f, 1e-4);
    EXPECT_EQ(model->rigFound, "jawOpen, blinks");
    EXPECT_EQ(model->shapeJaw.size(), model->pos.size());
    EXPECT_EQ(model->shapeBlink.size(), model->pos.size());
    ASSERT_EQ(model->pictures.size(), 1u);
    // The picture is halved from 128 to 64, where the levels stop.
    EXPECT_EQ(model->pictures[0].levels.front().w, 128);
    EXPECT_EQ(model->pictures[0].levels.back().w, 64);
    EXPECT_EQ(model->fileTriangles, std::int64_t(model->tris.size() / 3));
    for (auto b : model->triBoth)
        EXPECT_EQ(b, 1);  // imported models are drawn from both sides
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), "Reading its shape");
    EXPECT_NE(progress.back().find("triangles"), std::string::npos);
    EXPECT_EQ(model->basePos.size(), model->pos.size());
}

TEST(GlbReader, FaceWidthModelKeepsItsCoordinatesAndDropsShapes)
{
    ShapeOptions o;
    // The file does carry the rig; it is the face width mark that makes the reader leave the
    // shapes out and keep the coordinates unscaled.
    o.rig = true;
    o.faceWidth = true;
    auto model = read(quillora::test::shapeGlb(o));
    ASSERT_TRUE(model);
    EXPECT_FALSE(model->imported);
    vec3 lo, hi;
    box(*model, lo, hi);
    EXPECT_NEAR(hi.y, o.cy + o.ry, 1e-5);
    EXPECT_NEAR(lo.x, -o.rx, 1e-3);
    EXPECT_TRUE(model->shapeJaw.empty());
    EXPECT_TRUE(model->shapeBlink.empty());
    EXPECT_EQ(model->rigFound, "");
    for (auto b : model->triBoth)
        EXPECT_EQ(b, 0);  // consistent winding keeps the material's single side
}

TEST(GlbReader, MisWoundMeshIsUntidyAndTwoSided)
{
    ShapeOptions o;
    o.misWound = true;
    // Imported models are two-sided anyway. The face width mark keeps this one from counting as
    // imported, so the flags checked below come from the bad winding.
    o.faceWidth = true;
    o.normals = false;
    auto model = read(quillora::test::shapeGlb(o));
    ASSERT_TRUE(model);
    EXPECT_FALSE(model->tidy);
    for (auto b : model->triBoth)
        EXPECT_EQ(b, 1);
    for (const auto& n : model->nrm)
        EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0f, 1e-4);
}

TEST(GlbReader, TargetNamesPickTheJawByPriorityAndAddBlinks)
{
    struct Case {
        std::vector<std::string> names;
        std::string rig;
        bool blink;
    };
    // Priority beats file order: jawOpen wins although it is listed second. Names are compared by
    // letters and digits in lower case, so "JAW OPEN" matches, while rigFound keeps the file's
    // spelling.
    const Case cases[] = {
        {{"Fcl_MTH_A", "jawOpen"}, "jawOpen", false},
        {{"Blink_L", "Blink_R", "Blink", "JAW OPEN"}, "JAW OPEN, blinks", true},
        {{"eyes_closed"}, "", false},  // eyelids without a jaw keep no shapes
        {{"mouth.open", "EyesClosed"}, "mouth.open, blinks", true},
    };
    for (const auto& c : cases) {
        GlbWriter w;
        const auto s = quillora::test::makeShape(ShapeOptions{});
        const int pos = w.addFloats(s.pos, "VEC3", true);
        const int idx = w.addIndices(s.idx);
        std::vector<float> d(s.pos.size(), 0.0f);
        // Moves the first vertex up by 0.5. All targets share this shape, so nothing but their
        // names can decide the outcome.
        d[1] = 0.5f;
        std::vector<std::pair<std::string, int>> targets;
        for (const auto& n : c.names)
            targets.emplace_back(n, w.addFloats(d, "VEC3", true));
        w.addRootNode(w.addMesh(pos, -1, -1, idx, -1, targets));
        auto model = read(w.bytes());
        ASSERT_TRUE(model) << c.names.front();
        EXPECT_EQ(model->rigFound, c.rig) << c.names.front();
        EXPECT_EQ(model->shapeBlink.empty(), !c.blink || c.rig.empty()) << c.names.front();
    }
    EXPECT_EQ(HeadModel::lettersAndDigits("Jaw_Open"), "jawopen");
    EXPECT_EQ(HeadModel::lettersAndDigits("Fcl_EYE_Close"), "fcleyeclose");
    // Letters outside ASCII are lowered and kept, while the hyphen and the space are dropped.
    EXPECT_EQ(HeadModel::lettersAndDigits("Ünter-Lid 2"), "ünterlid2");
}

struct ChunkRow {
    const char* name;
    // A function rather than the bytes, so each file is built when its row runs.
    std::function<std::vector<std::uint8_t>()> bytes;
    bool model;
};
using quillora::test::PrintTo;

class GlbChunks : public ::testing::TestWithParam<ChunkRow> {};

TEST_P(GlbChunks, GiveAModelOrNone)
{
    EXPECT_EQ(read(GetParam().bytes()) != nullptr, GetParam().model);
}

namespace {
std::vector<std::uint8_t> text(const json& j)
{
    const std::string s = j.dump();
    return {s.begin(), s.end()};
}
std::vector<std::uint8_t> binOf(const GlbWriter& w)
{
    // Works on a copy and pads it to a multiple of four, the alignment GLB asks of chunks. The
    // plain triangle's nine floats are 36 bytes and need no padding.
    auto b = w.bin;
    while (b.size() % 4)
        b.push_back(0);
    return b;
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Rows, GlbChunks,
    ::testing::Values(
        ChunkRow{"whole", [] { return triangle().bytes(); }, true},
        ChunkRow{"truncated_last_chunk",
                 [] {
                     auto w = triangle();
                     auto b = GlbWriter::container(
                         {{0x4E4F534A, text(w.gltf)}, {0x004E4942, binOf(w)}, {0x12345678, {1, 2, 3, 4}}});
                     // The last chunk is 8 bytes of header and 4 of data, so 12 from the end is
                     // the low byte of its length. Changing 4 to 200 makes it run past the end,
                     // and the whole file is refused although the JSON and binary chunks before it
                     // are intact.
                     b[b.size() - 12] = 200;  // declares more than remains
                     return b;
                 },
                 false},
        ChunkRow{"two_json_chunks_later_used",
                 [] {
                     // The first JSON chunk is an empty object and could give no model, so a model
                     // here proves that the later one was used.
                     auto w = triangle();
                     return GlbWriter::container(
                         {{0x4E4F534A, text(json::object())}, {0x4E4F534A, text(w.gltf)}, {0x004E4942, binOf(w)}});
                 },
                 true},
        ChunkRow{"later_json_unparsable",
                 [] {
                     // The later JSON chunk also wins when it cannot be parsed; the reader does
                     // not fall back to the good one before it.
                     auto w = triangle();
                     return GlbWriter::container(
                         {{0x4E4F534A, text(w.gltf)}, {0x4E4F534A, {'{', 'x'}}, {0x004E4942, binOf(w)}});
                 },
                 false},
        ChunkRow{"no_bin_chunk",
                 [] {
                     return GlbWriter::container({{0x4E4F534A, text(triangle().gltf)}});
                 },
                 false},
        ChunkRow{"version_one",
                 [] {
                     auto w = triangle();
                     return GlbWriter::container({{0x4E4F534A, text(w.gltf)}, {0x004E4942, binOf(w)}}, 1);
                 },
                 false},
        ChunkRow{"twenty_bytes",
                 [] {
                     // 20 bytes are the 12-byte file header and the first chunk's 8-byte header,
                     // with none of the JSON.
                     const auto whole = triangle().bytes();
                     return std::vector<std::uint8_t>(whole.begin(), whole.begin() + 20);
                 },
                 false},
        ChunkRow{"json_top_level_array",
                 [] {
                     auto w = triangle();
                     return GlbWriter::container({{0x4E4F534A, text(json::array())}, {0x004E4942, binOf(w)}});
                 },
                 false}),
    quillora::test::RowName());

TEST(GlbReader, ScenesNodesAndTransforms)
{
    // Without scenes every node is a root: a child is read twice.
    {
        auto w = triangle();
        w.gltf.erase("scenes");
        w.gltf.erase("scene");
        // Node 0 brings its own triangle and its child's, and node 1 counts again as a root: 2 + 1
        // = 3.
        w.gltf["nodes"] = json::array({{{"mesh", 0}, {"children", {1}}}, {{"mesh", 0}}});
        auto m = read(w.bytes());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->fileTriangles, 3);
    }
    // "scene" past the last scene reads the last one.
    {
        auto w = triangle();
        w.gltf["nodes"].push_back({{"mesh", 0}});
        w.gltf["scenes"].push_back({{"nodes", {0, 1}}});
        // There are two scenes, so 7 is out of range. The last scene lists both nodes and gives
        // two triangles, where the first would give one.
        w.gltf["scene"] = 7;
        auto m = read(w.bytes());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->fileTriangles, 2);
    }
    // A translation of two numbers gives the identity, even with a good rotation.
    {
        auto w = triangle();
        // Without the mark the model would be rescaled on import, and the coordinates could not be
        // compared with the file's.
        w.markFaceWidth();
        w.gltf["nodes"][0]["translation"] = {5, 5};
        // Alone, this half turn would send x = 1 to -1. The x of 1 expected below shows that one
        // malformed part drops the whole transform.
        w.gltf["nodes"][0]["rotation"] = {0, 0, 1, 0};
        auto m = read(w.bytes());
        ASSERT_TRUE(m);
        EXPECT_FLOAT_EQ(m->pos[1].x, 1.0f);
    }
    // A good translation, rotation (180 degrees about z) and scale.
    {
        auto w = triangle();
        w.markFaceWidth();
        w.gltf["nodes"][0]["translation"] = {0, 0, 2};
        w.gltf["nodes"][0]["rotation"] = {0, 0, 1, 0};
        w.gltf["nodes"][0]["scale"] = {2, 2, 2};
        auto m = read(w.bytes());
        ASSERT_TRUE(m);
        // Scale first, then rotation, then translation: (1, 0, 0) becomes (2, 0, 0), then (-2, 0,
        // 0), then (-2, 0, 2).
        EXPECT_NEAR(m->pos[1].x, -2.0f, 1e-5);
        EXPECT_NEAR(m->pos[1].z, 2.0f, 1e-5);
    }
    // Nodes nested 40 deep: those below depth 31 are missing.
    {
        auto w = triangle();
        w.gltf["nodes"] = json::array();
        // Each node holds the mesh and has the next one as its child, so node i sits at depth i.
        // Depths 0 to 31 are read, which makes 32 triangles.
        for (int i = 0; i < 40; ++i)
            w.gltf["nodes"].push_back(i < 39 ? json{{"mesh", 0}, {"children", {i + 1}}} : json{{"mesh", 0}});
        w.gltf["scenes"][0]["nodes"] = {0};
        auto m = read(w.bytes());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->fileTriangles, 32);
    }
}

TEST(GlbReader, AccessorKindsAndComponents)
{
    // VEC4 positions read with three components; VEC2 positions are unreadable (no model).
    {
        GlbWriter w;
        // The 9s are the fourth components. Reading the floats three at a time would put 9 into
        // the last vertex's y instead of 1.
        const float p[12] = {0, 0, 0, 9, 1, 0, 0, 9, 0, 1, 0, 9};
        w.addRootNode(w.addMesh(w.addFloats(p, "VEC4"), -1, -1, -1, -1));
        w.markFaceWidth();
        auto m = read(w.bytes());
        ASSERT_TRUE(m);
        EXPECT_FLOAT_EQ(m->pos[2].y, 1.0f);
        w.gltf["accessors"][0]["type"] = "VEC2";
        EXPECT_FALSE(read(w.bytes()));
    }
    // Normalised bytes as colours, shorts as zeros.
    {
        auto w = triangle();
        w.markFaceWidth();
        const std::size_t at = w.bin.size();
        w.bin.insert(w.bin.end(), {255, 0, 51, 0, 255, 0, 0, 0, 255, 0, 0, 0});
        // Three colours of four shorts need 24 bytes, twice what the byte colours take. With the
        // extra room, the switch to shorts below stays inside the buffer view.
        w.bin.insert(w.bin.end(), 12, 7);  // room for the same count of shorts
        w.gltf["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", at}, {"byteLength", 24}});
        w.gltf["accessors"].push_back(
            {{"bufferView", 1}, {"componentType", 5121}, {"normalized", true}, {"count", 3}, {"type", "VEC4"}});
        w.gltf["meshes"][0]["primitives"][0]["attributes"]["COLOR_0"] = 1;
        auto m = read(w.bytes());
        ASSERT_TRUE(m);
        EXPECT_FLOAT_EQ(m->col[0].x, 1.0f);
        // Normalised bytes are divided by 255: 51 / 255 = 0.2. With the flag off below, the same
        // bytes come through as plain numbers, so 255 stays 255.
        EXPECT_FLOAT_EQ(m->col[0].z, 0.2f);
        w.gltf["accessors"][1]["normalized"] = false;
        m = read(w.bytes());
        EXPECT_FLOAT_EQ(m->col[0].x, 255.0f);
        // 5122 is a signed 16-bit integer. The first two bytes would read as 255, so the 0 below
        // shows that the component type is not read and zeros are filled in.
        w.gltf["accessors"][1]["componentType"] = 5122;
        m = read(w.bytes());
        EXPECT_FLOAT_EQ(m->col[0].x, 0.0f);
    }
    // Primitive modes and index lists.
    {
        auto w = triangle();
        w.gltf["meshes"][0]["primitives"][0]["mode"] = 5;
        EXPECT_FALSE(read(w.bytes()));  // a strip adds nothing
        // A primitive without a mode is a triangle list by the glTF standard, so the model is
        // back.
        w.gltf["meshes"][0]["primitives"][0].erase("mode");
        EXPECT_TRUE(read(w.bytes()));
        // Seven indices give two whole triangles and the seventh is dropped. The second triangle
        // is the first one reversed and still counts.
        const std::uint32_t seven[7] = {0, 1, 2, 2, 1, 0, 1};
        w.gltf["meshes"][0]["primitives"][0]["indices"] = w.addIndices(seven);
        auto m = read(w.bytes());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->fileTriangles, 2);
        // The vertices are 0 to 2, so index 3 is one past the end.
        const std::uint32_t past[3] = {0, 1, 3};
        w.gltf["meshes"][0]["primitives"][0]["indices"] = w.addIndices(past);
        EXPECT_FALSE(read(w.bytes()));
    }
}

TEST(GlbReader, PictureLevelsAndMissingPictures)
{
    // A 5000 x 3000 picture: 4096 x 2457, halved down to the first level of 64 or less.
    {
        ShapeOptions o;
        auto w = quillora::test::shapeWriter(o);
        const int tex = w.addTexture(quillora::test::checkerPicture(5000, 3000));
        w.gltf["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = {{"index", tex}};
        auto m = read(w.bytes());
        ASSERT_TRUE(m);
        ASSERT_EQ(m->pictures.size(), 1u);
        const auto& levels = m->pictures[0].levels;
        // The longer side is limited to 4096: 3000 * 4096 / 5000 = 2457.6, cut to 2457. Each
        // halving rounds down as well, so 2457 gives 1228, and after six halvings the last level
        // is 64 x 38.
        EXPECT_EQ(levels.front().w, 4096);
        EXPECT_EQ(levels.front().h, 2457);
        EXPECT_EQ(levels[1].w, 2048);
        EXPECT_EQ(levels[1].h, 1228);
        EXPECT_EQ(levels.back().w, 64);
        EXPECT_EQ(levels.back().h, 38);
    }
    // An image named by URI gives no picture; the triangles keep -1. Without TEXCOORD_0 no picture
    // is loaded but the colour factor stays.
    {
        ShapeOptions o;
        o.textured = true;
        auto w = quillora::test::shapeWriter(o);
        w.gltf["images"][0] = {{"uri", "skin.png"}};
        auto m = read(w.bytes());
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->pictures.empty());
        for (auto p : m->triPic)
            EXPECT_EQ(p, -1);
        // A fresh writer, so the image changed above does not carry over: the picture is now
        // present and only the texture coordinates are missing.
        w = quillora::test::shapeWriter(o);
        w.gltf["meshes"][0]["primitives"][0]["attributes"].erase("TEXCOORD_0");
        m = read(w.bytes());
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->pictures.empty());
        EXPECT_FLOAT_EQ(m->col[0].x, 0.9f);
    }
}

TEST(GlbReader, LooksHardFromGreyOrMetalPictures)
{
    HeadModel::Picture grey;
    // The channels of each pixel differ by no more than 2, which counts as grey.
    grey.levels.push_back({2, 1, {120, 120, 118, 255, 90, 90, 92, 255}});
    EXPECT_TRUE(HeadModel::looksHard({grey}));
    HeadModel::Picture mr;
    mr.levels.push_back({1, 1, {0, 128, 0, 255}});
    // An index into the list given to looksHard: picture 1 is the metal and roughness picture of
    // this one. Its blue channel, metalness in glTF, is 0, and that outweighs the grey that looked
    // hard above.
    grey.mr = 1;
    EXPECT_FALSE(HeadModel::looksHard({grey, mr}));
    HeadModel::Picture red;
    red.levels.push_back({1, 1, {200, 30, 30, 255}});
    EXPECT_FALSE(HeadModel::looksHard({red}));
    EXPECT_FALSE(HeadModel::looksHard({}));
}

TEST(GlbReader, ImportCapFollowsMemory)
{
    const double G = double(std::int64_t(1) << 30);
    EXPECT_EQ(HeadModel::maxImportTrianglesFor(8 * G), 5'151'515);
    EXPECT_EQ(HeadModel::maxImportTrianglesFor(12 * G), 8'181'818);
    EXPECT_EQ(HeadModel::maxImportTrianglesFor(16 * G), 11'212'121);
    EXPECT_EQ(HeadModel::maxImportTrianglesFor(4 * G), 3'000'000);
    EXPECT_EQ(HeadModel::maxImportTrianglesFor(128 * G), 30'000'000);
}

TEST(GlbReader, QuickCountReadsOnlyTheJson)
{
    quillora::test::TempDir dir;
    auto write = [&](const std::string& name, const std::vector<std::uint8_t>& b) {
        const auto p = dir.path / name;
        // The stream is a temporary, so it is closed at the end of this statement and the file is
        // complete before its path is used.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        return p;
    };
    auto w = triangle();
    // 300 indices make 100 triangles. All of them point at vertex 0, so the count comes from the
    // accessor's size and not from usable geometry.
    const std::vector<std::uint32_t> idx(300, 0);
    w.gltf["meshes"][0]["primitives"][0]["indices"] = w.addIndices(idx);
    w.gltf["meshes"][0]["primitives"][0]["mode"] = 5;  // counted all the same
    EXPECT_EQ(HeadModel::countTriangles(write("a.glb", w.bytes())), 100);
    auto bytes = w.bytes();
    // 19 bytes is one short of the file header and first chunk header together, 12 + 8.
    EXPECT_FALSE(HeadModel::countTriangles(write("short.glb", {bytes.begin(), bytes.begin() + 19})));
    bytes[0] = 'x';
    EXPECT_FALSE(HeadModel::countTriangles(write("magic.glb", bytes)));
    EXPECT_FALSE(HeadModel::countTriangles(dir.path / "missing.glb"));
    EXPECT_FALSE(HeadModel::init(dir.path / "missing.glb"));
}

TEST(GlbReader, ReadingAFileLeavesItUnchanged)
{
    quillora::test::TempDir dir;
    ShapeOptions o;
    o.textured = true;
    const auto path = dir.path / "head.glb";
    ASSERT_TRUE(quillora::test::shapeWriter(o).write(path));
    // Taken after the writer has finished and before the reader starts, so a difference can only
    // come from reading.
    const auto before = std::filesystem::last_write_time(path);
    const auto size = std::filesystem::file_size(path);
    std::vector<std::pair<std::string, double>> progress;
    auto m = HeadModel::init(path, [&](const std::string& t, double f) { progress.emplace_back(t, f); });
    ASSERT_TRUE(m);
    EXPECT_EQ(std::filesystem::file_size(path), size);
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().first, "Opening the file (0 MB)");
    EXPECT_DOUBLE_EQ(progress.front().second, 0.02);
    // The last fraction that init reports is 0.22, not 1, so a caller cannot take 1 as the sign
    // that reading has ended.
    EXPECT_DOUBLE_EQ(progress.back().second, 0.22);
}
