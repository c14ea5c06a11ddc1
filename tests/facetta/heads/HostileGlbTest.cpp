// Damaged and hostile GLB files: each gives no model or a partial one, in bounded time and memory, and
// never reads outside the file.

#include "facetta/heads/GlbWriter.h"
#include "facetta/heads/HeadModel.h"
#include "tests/facetta/heads/HeadFixtures.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <cstdlib>
#include <cstring>
#include <fstream>

using namespace facetta;
using facetta::heads::GlbWriter;
using json = nlohmann::json;

namespace {

// The smallest file the damage cases start from: one mesh of one triangle, hung from one root
// node. The rows address it by position, so the points have to stay accessor 0 over buffer view 0,
// and the primitive has to stay the first of mesh 0. Anything written ahead of the points here
// would shift those numbers, and the edits would then damage something else.
GlbWriter triangle()
{
    GlbWriter w;
    const float p[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const int pos = w.addFloats(p, "VEC3", true);
    w.addRootNode(w.addMesh(pos, -1, -1, -1, -1));
    return w;
}

// With `none`, fromBytes must give an empty pointer. With `model`, it must give one whose
// invariants hold, although parts of the file may have been dropped on the way.
enum class Expect { none, model };

struct HostileRow {
    const char* name;
    // A callable and not the bytes themselves, so the large rows are not built while the suite is
    // being registered. Each of the two tests below calls it again and gets its own copy.
    std::function<std::vector<std::uint8_t>()> bytes;
    Expect expect;
    std::int64_t triangles = -1;  // when a model is expected and the count matters
};
using quillora::test::PrintTo;

// Both TEST_P bodies run for each row, so a new row is checked for reading and, if it expects a
// model, for preparing too.
class HostileGlb : public ::testing::TestWithParam<HostileRow> {};

// Applies the damage to the writer's JSON or binary data before bytes() packs them, so the
// container around the damage is as the writer makes it. The rows that need a different container
// build it themselves.
std::vector<std::uint8_t> edited(std::function<void(GlbWriter&)> edit)
{
    auto w = triangle();
    edit(w);
    return w.bytes();
}

}  // namespace

TEST_P(HostileGlb, GivesNoModelOrAPartialOne)
{
    const auto& row = GetParam();
    auto model = HeadModel::fromBytes(row.bytes());
    if (row.expect == Expect::none) {
        EXPECT_FALSE(model);
        return;
    }
    ASSERT_TRUE(model);
    // Compared with the empty text, and not just tested, so a failure prints which invariant
    // broke.
    EXPECT_EQ(model->invariantProblem(), "");
    if (row.triangles >= 0) {
        EXPECT_EQ(model->fileTriangles, row.triangles);
    }
}

// What reads is prepared whole (face search renders with the user's dots, eye openings, slimming, ties)
// and stays sound.
TEST_P(HostileGlb, ReadModelsPrepareSoundly)
{
    const auto& row = GetParam();
    // This early return counts as a pass: rows that give no model are judged by the test above
    // alone.
    if (row.expect == Expect::none)
        return;  // no model to prepare
    auto model = HeadModel::fromBytes(row.bytes());
    ASSERT_TRUE(model);
    ::setenv("QV_FIND_SOFT", "", 1);
    // The dots are set relative to the pivot, so they fit each row's model wherever its points
    // lie: two of them 0.2 to either side and 0.1 up, the third 0.3 down, all 0.5 forward in z.
    const vec3 c = model->pivot;
    model->faceDots = HeadModel::FaceDots::fromPoints(vec3(c.x - 0.2f, c.y + 0.1f, c.z + 0.5f),
                                                      vec3(c.x + 0.2f, c.y + 0.1f, c.z + 0.5f),
                                                      vec3(c.x, c.y - 0.3f, c.z + 0.5f));
    model->hard = true;  // the eye openings run too, when no face is found
    // The search comes before prepare because prepare treats a head and a hat differently. The
    // variable is set around this call only, with no ASSERT in between: an early return there
    // would leave it set for the tests that follow in the same process.
    model->findFace(nullptr);
    ::unsetenv("QV_FIND_SOFT");
    model->prepare(nullptr);
    EXPECT_EQ(model->invariantProblem(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostileGlb,
    ::testing::Values(
        HostileRow{"stride_zero_endless_elements",
                   [] {
                       // With a stride of 0 each element starts at the same bytes, so a size check
                       // of (count - 1) * stride + 12 gives 12 for four billion elements and fits
                       // the 36 bytes of points. Only refusing the file keeps the reading loop
                       // short.
                       return edited([](GlbWriter& w) {
                           w.gltf["bufferViews"][0]["byteStride"] = 0;
                           w.gltf["accessors"][0]["count"] = 4000000000LL;
                       });
                   },
                   Expect::none},
        HostileRow{"count_past_the_chunk",
                   [] {
                       // The largest signed 64-bit number. At 12 bytes an element the product
                       // wraps to -12 in 64 bits, which would pass a plain "not more than the
                       // chunk" comparison.
                       return edited([](GlbWriter& w) { w.gltf["accessors"][0]["count"] = 9223372036854775807LL; });
                   },
                   Expect::none},
        HostileRow{"offset_wraps_around",
                   [] {
                       // This is 2^64 - 616. Put into a signed 64-bit number it becomes -616, a
                       // place before the start of the data.
                       return edited(
                           [](GlbWriter& w) { w.gltf["accessors"][0]["byteOffset"] = 18446744073709551000ULL; });
                   },
                   Expect::none},
        HostileRow{"negative_offset",
                   [] { return edited([](GlbWriter& w) { w.gltf["bufferViews"][0]["byteOffset"] = -12; }); },
                   Expect::none},
        HostileRow{"negative_count",
                   [] { return edited([](GlbWriter& w) { w.gltf["accessors"][0]["count"] = -3; }); }, Expect::none},
        HostileRow{"huge_float_count",
                   [] { return edited([](GlbWriter& w) { w.gltf["accessors"][0]["count"] = 1e300; }); },
                   Expect::none},
        HostileRow{"negative_and_huge_indices",
                   [] {
                       // The first primitive gets six float indices, with -1 and 1e30 in the
                       // second triple; the second primitive takes the three points in order. That
                       // second one gives a triangle by itself, so the expected count of 1 means
                       // the first is dropped whole, its good triple 0, 1, 2 included.
                       return edited([](GlbWriter& w) {
                           const float idx[6] = {0, 1, 2, -1, 1e30f, 2};
                           const int a = w.addFloats(idx, "SCALAR");
                           w.gltf["meshes"][0]["primitives"][0]["indices"] = a;
                           w.gltf["meshes"][0]["primitives"].push_back(w.gltf["meshes"][0]["primitives"][0]);
                           // The copy was taken after the indices were set, so they have to be
                           // removed from it again.
                           w.gltf["meshes"][0]["primitives"][1].erase("indices");
                       });
                   },
                   Expect::model, 1},
        HostileRow{"non_finite_positions_skip_the_primitive",
                   [] {
                       return edited([](GlbWriter& w) {
                           const float p[9] = {0, 0, 0, NAN, 0, 0, 0, INFINITY, 0};
                           const int bad = w.addFloats(p, "VEC3");
                           // A copy by value: the first primitive keeps its good positions when
                           // the next line points this one at the bad ones. The count of 1 then
                           // shows that only the bad primitive is lost.
                           json prim = w.gltf["meshes"][0]["primitives"][0];
                           prim["attributes"]["POSITION"] = bad;
                           w.gltf["meshes"][0]["primitives"].push_back(prim);
                       });
                   },
                   Expect::model, 1},
        HostileRow{"negative_indices_in_tables",
                   [] {
                       // Each of these numbers is an index into a table: a root node, two
                       // children, a material and the scene to show. None of them exists, yet the
                       // triangle must still be reached through node 0, and counted once.
                       return edited([](GlbWriter& w) {
                           w.gltf["scenes"][0]["nodes"].push_back(-1);
                           w.gltf["nodes"][0]["children"] = {-5, 99};
                           w.gltf["meshes"][0]["primitives"][0]["material"] = -1;
                           w.gltf["scene"] = -3;
                       });
                   },
                   Expect::model, 1},
        HostileRow{"json_nested_too_deep",
                   [] {
                       // The nesting sits in `extras`, which glTF leaves free for an application's
                       // own data, so depth is the only reason to refuse this file.
                       return edited([](GlbWriter& w) {
                           json deep = json::array();
                           for (int i = 0; i < 400; ++i)
                               deep = json::array({deep});
                           w.gltf["extras"] = deep;
                       });
                   },
                   Expect::none},
        HostileRow{"cycle_of_children",
                   [] { return edited([](GlbWriter& w) {
                            // Node 0 lists itself twice, so the visits double with each level: 2,
                            // 4, 8 and so on. A limit on depth alone leaves that doubling in
                            // place; the total has to be bounded as well.
                            w.gltf["nodes"][0]["children"] = {0, 0};
                        }); },
                   Expect::none},  // 2^32 walks: the budget refuses the file
        HostileRow{"level_chain_5000_by_3000",
                   [] {
                       // Each of 3000 nodes lists the next one 5000 times: written as text, since the
                       // tree is far too big to build as a document first.
                       auto w = triangle();
                       // Emptied so that dump() writes `"nodes":[]`, the placeholder searched for
                       // below. The scene's own list holds a 0, so the search cannot hit that one
                       // by mistake.
                       w.gltf["nodes"] = json::array();
                       // Written by hand because this row packs its chunks through container() and
                       // does not go through bytes().
                       w.gltf["buffers"] = json::array({{{"byteLength", w.bin.size()}}});
                       std::string text = w.gltf.dump();
                       std::string nodes = "[";
                       for (int i = 0; i < 3000; ++i) {
                           // The last node, 2999, lists itself, since 3000 would be out of range.
                           // With each index valid, the size of the walk is what remains to
                           // refuse.
                           const std::string next = std::to_string(i + 1 < 3000 ? i + 1 : i);
                           nodes += (i ? ",{\"mesh\":0,\"children\":[" : "{\"mesh\":0,\"children\":[");
                           // Makes 15 million child entries over all nodes, about 70 MB of text.
                           for (int k = 0; k < 5000; ++k)
                               nodes += (k ? "," : "") + next;
                           nodes += "]}";
                       }
                       nodes += "]";
                       const auto at = text.find("\"nodes\":[]");
                       // 10 is the length of the placeholder, brackets included.
                       text.replace(at, 10, "\"nodes\":" + nodes);
                       auto bin = w.bin;
                       return GlbWriter::container({{0x4E4F534A, {text.begin(), text.end()}}, {0x004E4942, bin}});
                   },
                   Expect::none},
        HostileRow{"picture_header_too_big",
                   [] {
                       return edited([](GlbWriter& w) {
                           // A PNG whose header claims 20000 x 8 pixels: refused before decoding.
                           QImage img(20000, 8, QImage::Format_Grayscale8);
                           img.fill(0);
                           const int tex = w.addTexture(img);
                           // Coordinates and a material tie the picture to the primitive; without
                           // them nothing in the mesh would refer to it. The triangle itself must
                           // survive the loss of its picture.
                           const float uv[6] = {0, 0, 1, 0, 0, 1};
                           w.gltf["meshes"][0]["primitives"][0]["attributes"]["TEXCOORD_0"] = w.addFloats(uv, "VEC2");
                           const float c[3] = {1, 1, 1};
                           w.gltf["meshes"][0]["primitives"][0]["material"] = w.addMaterial(c, tex);
                       });
                   },
                   Expect::model, 1},
        HostileRow{"picture_bytes_garbage",
                   [] {
                       return edited([](GlbWriter& w) {
                           // Taken before the insert, so it is where the eight bytes start. The
                           // first four open a PNG signature and the next four break it, so there
                           // is nothing to decode.
                           const std::size_t at = w.bin.size();
                           w.bin.insert(w.bin.end(), {0x89, 'P', 'N', 'G', 1, 2, 3, 4});
                           // This becomes view 1, the number the image uses below, because
                           // triangle() made only view 0. It has to be added before addFloats is
                           // called again.
                           w.gltf["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", at}, {"byteLength", 8}});
                           w.gltf["images"] = json::array({{{"bufferView", 1}}});
                           w.gltf["textures"] = json::array({{{"source", 0}}});
                           const float uv[6] = {0, 0, 1, 0, 0, 1};
                           w.gltf["meshes"][0]["primitives"][0]["attributes"]["TEXCOORD_0"] = w.addFloats(uv, "VEC2");
                           const float c[3] = {1, 1, 1};
                           w.gltf["meshes"][0]["primitives"][0]["material"] = w.addMaterial(c, 0);
                       });
                   },
                   Expect::model, 1},
        HostileRow{"short_colour_and_texcoord",
                   [] {
                       // One colour and one coordinate pair for three points. The triangle must be
                       // kept; the test after the rows shows what the points without a colour
                       // receive.
                       return edited([](GlbWriter& w) {
                           const float one[3] = {0.5f, 0.5f, 0.5f};
                           const float uv[2] = {0.25f, 0.75f};
                           w.gltf["meshes"][0]["primitives"][0]["attributes"]["COLOR_0"] = w.addFloats(one, "VEC3");
                           w.gltf["meshes"][0]["primitives"][0]["attributes"]["TEXCOORD_0"] = w.addFloats(uv, "VEC2");
                       });
                   },
                   Expect::model, 1},
        HostileRow{"strings_where_numbers_belong",
                   [] {
                       // Both texts would be right as numbers. nlohmann::json throws when a number
                       // is read out of a string, so this row also checks that the result is no
                       // model and not an escaping exception.
                       return edited([](GlbWriter& w) {
                           w.gltf["nodes"][0]["mesh"] = "0";
                           w.gltf["accessors"][0]["count"] = "3";
                       });
                   },
                   Expect::none},
        HostileRow{"chunk_length_near_four_gigabytes",
                   [] {
                       // Bytes 12 to 15, right after the 12-byte file header, hold the first
                       // chunk's length. It becomes 4294967295; added to the 20 bytes before the
                       // chunk's data in 32 bits, it would wrap to 19 and seem to fit.
                       auto b = triangle().bytes();
                       b[12] = b[13] = b[14] = b[15] = 0xFF;
                       return b;
                   },
                   Expect::none}),
    quillora::test::RowName());

// Three points share an accessor with a single colour. Point 0 reads 0.5 from it; point 2 has no
// entry and must get 1, not zero and not whatever bytes come next in the file.
TEST(HostileGlb, ShortAttributesUseTheAbsentValues)
{
    auto w = triangle();
    const float one[3] = {0.5f, 0.5f, 0.5f};
    w.gltf["meshes"][0]["primitives"][0]["attributes"]["COLOR_0"] = w.addFloats(one, "VEC3");
    auto m = HeadModel::fromBytes(w.bytes());
    ASSERT_TRUE(m);
    EXPECT_FLOAT_EQ(m->col[0].x, 0.5f);
    EXPECT_FLOAT_EQ(m->col[2].x, 1.0f);  // the factor alone past the accessor's end
}

TEST(HostileGlb, FilesOverTwoGibibytesAreRefusedWithoutReading)
{
    quillora::test::TempDir dir;
    const auto path = dir.path / "huge.glb";
    {
        // The inner block closes the stream, so the bytes are on file before it is resized.
        auto b = triangle().bytes();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    // Four bytes over 2 GiB. The cast is needed because 2 << 30 does not fit an int. The file
    // still begins with the triangle's own bytes.
    std::filesystem::resize_file(path, (std::uintmax_t(2) << 30) + 4);  // sparse
    EXPECT_FALSE(HeadModel::init(path));
}

TEST(HostileGlb, RandomDamageNeverReadsOutside)
{
    // Flip bytes of a real textured head all over; every result is either no model or a sound one.
    quillora::test::ShapeOptions o;
    o.textured = true;
    o.rig = true;
    const auto good = quillora::test::shapeGlb(o);
    // A fixed seed makes each run do the same damage, so the round number printed on a failure is
    // enough to repeat it. The generator relies on unsigned arithmetic wrapping at 2^32.
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 300; ++round) {
        auto b = good;
        const int flips = 1 + int(next() % 8);
        for (int f = 0; f < flips; ++f)
            b[next() % b.size()] = std::uint8_t(next());
        // Each seventh round, starting with round 0, also cuts the file. The new length is between
        // 0 and size - 1, so the result is shorter and may be empty.
        if (round % 7 == 0)
            b.resize(next() % b.size());
        // An empty pointer passes. A read outside the bytes does not show in the result itself,
        // but as a crash or as a sanitizer's report.
        auto m = HeadModel::fromBytes(b);
        if (m) {
            EXPECT_EQ(m->invariantProblem(), "") << round;
        }
    }
}
