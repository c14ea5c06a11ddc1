// The user's cut and face dots: their files beside the model, the raw-to-model mapping, the grid that
// painting walks, and the geometry a model keeps for the cut editor.

#include "facetta/heads/CutGrid.h"
#include "facetta/heads/HeadModel.h"
#include "tests/facetta/heads/HeadFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>

using namespace facetta;
using heads::CutGrid;
using Dab = HeadModel::CutDab;
namespace fs = std::filesystem;

namespace {

// Opening for output empties a file that is already there, so one path can serve case after case.
// The stream is a temporary: it is flushed and closed at the end of the statement, before a test
// reads the file back.
void writeText(const fs::path& file, std::string_view text)
{
    std::ofstream(file, std::ios::binary).write(text.data(), std::streamsize(text.size()));
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string readText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Midpoints one per cube along x, two sharing a cube, one far off.
std::vector<vec3> someMids()
{
    // With cubes 0.05 wide, 0.11 and 0.12 both fall in cube 2 along x (2.2 and 2.4 floored), so
    // indices 2 and 3 share a cube; 0.01 falls in cube 0 and 0.26 in cube 5. The grid tests below
    // expect these indices, so the order of the list matters.
    return {{0.01f, 0.01f, 0.01f}, {0.26f, 0.01f, 0.01f}, {0.11f, 0.02f, 0.01f},
            {0.12f, 0.03f, 0.02f}, {-0.3f, 0.0f, 0.0f},   {5.0f, 5.0f, 5.0f}};
}

}  // namespace

// The last extension alone is replaced: "my.head.glb" keeps its inner dot and gives "my.head.cut",
// not "my.cut".
TEST(CutEdits, FilesLieBesideTheModel)
{
    const fs::path model = fs::path("dir") / "my.head.glb";
    EXPECT_EQ(HeadModel::cutURL(model), fs::path("dir") / "my.head.cut");
    EXPECT_EQ(HeadModel::faceURL(model), fs::path("dir") / "my.head.face");
}

// A cut file is taken whole or not at all. The object form needs both "raw" and "dabs", while a
// bare list has no place for the flag and counts as model coordinates. A refused or absent file
// leaves no dabs and cutRaw false.
TEST(CutEdits, CutFilesOfEitherFormAndBrokenOnes)
{
    struct Case {
        const char* name;
        const char* text;  // nullptr: no file
        std::size_t dabs;
        bool raw;
    };
    // The number case uses 1e39 because the largest 32-bit float is about 3.4e38: the text is good
    // JSON and fits a double, yet has no finite float value.
    const Case cases[] = {
        {"current form in raw coordinates",
         R"({"raw":true,"dabs":[{"x":1,"y":2,"z":3,"r":0.5,"keep":false},{"keep":true,"r":1,"z":0,"y":0,"x":0}]})", 2,
         true},
        {"current form in model coordinates", R"({"dabs":[{"x":1,"y":2,"z":3,"r":0.5,"keep":true}],"raw":false})", 1,
         false},
        {"older bare list", R"([{"x":1,"y":2,"z":3,"r":0.5,"keep":true}])", 1, false},
        {"unknown keys ignored", R"({"raw":true,"v":2,"dabs":[{"x":1,"y":2,"z":3,"r":0.5,"keep":true,"s":1}]})", 1,
         true},
        {"empty list", R"({"raw":true,"dabs":[]})", 0, true},
        {"no file", nullptr, 0, false},
        {"not JSON", "keep the nose", 0, false},
        {"neither form", R"({"dabs":[{"x":1,"y":2,"z":3,"r":0.5,"keep":true}]})", 0, false},
        {"raw not a Boolean", R"({"raw":1,"dabs":[]})", 0, false},
        {"keep not a Boolean", R"([{"x":1,"y":2,"z":3,"r":0.5,"keep":1}])", 0, false},
        {"dab missing its radius", R"([{"x":1,"y":2,"z":3,"keep":true}])", 0, false},
        {"number beyond a 32-bit float", R"([{"x":1e39,"y":2,"z":3,"r":1,"keep":true}])", 0, false},
        {"one bad dab spoils the file", R"([{"x":1,"y":2,"z":3,"r":1,"keep":true},{"x":"1"}])", 0, false},
    };
    quillora::test::TempDir dir;
    const fs::path model = dir.path / "m.glb";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the "no file" case would read the file the case before it wrote.
        fs::remove(HeadModel::cutURL(model));
        if (c.text)
            writeText(HeadModel::cutURL(model), c.text);
        HeadModel m;
        m.cutPaint = {Dab{}};  // left from before: replaced
        // Set to true so that the cases expecting false prove that loading resets the flag, even
        // when there is no file.
        m.cutRaw = true;
        m.loadEdits(model);
        EXPECT_EQ(m.cutPaint.size(), c.dabs);
        EXPECT_EQ(m.cutRaw, c.raw);
    }
    // The counts above say nothing of the values. Here the four numbers all differ and are exact
    // in binary, so a swapped field or a lost sign shows up in a plain comparison.
    writeText(HeadModel::cutURL(model), R"({"raw":true,"dabs":[{"x":1,"y":-2,"z":3.5,"r":0.25,"keep":false}]})");
    HeadModel m;
    m.loadEdits(model);
    ASSERT_EQ(m.cutPaint.size(), 1u);
    EXPECT_EQ(m.cutPaint[0], (Dab{1, -2, 3.5f, 0.25f, false}));
}

TEST(CutEdits, CutsAreBoundedWhenReadAndWhenWritten)
{
    quillora::test::TempDir dir;
    const fs::path model = dir.path / "m.glb";
    // Builds a well-formed cut of n dabs, with a comma before each dab but the first, so that the
    // number of dabs is the thing that varies between the texts.
    auto dabsText = [](std::size_t n) {
        std::string text = R"({"raw":true,"dabs":[)";
        for (std::size_t i = 0; i < n; ++i)
            text += std::string(i ? "," : "") + R"({"x":0.125,"y":-0.5,"z":0.25,"r":0.0625,"keep":true})";
        return text + "]}";
    };
    const std::string atCap = dabsText(HeadModel::maxCutDabs);
    // The byte limit must leave room for a full list, or the first case would be refused for its
    // size and say nothing about the count.
    ASSERT_LE(atCap.size(), HeadModel::maxCutBytes);
    struct Case {
        const char* name;
        std::string text;
        std::size_t dabs;
    };
    // The bare list is cut out of the object form: the opening {"raw":true,"dabs":[ is 20
    // characters, so position 19 is the bracket, and a length of size - 20 drops the closing
    // brace. In the last case the padding is spaces, which JSON allows after a value, so the size
    // is the one ground for refusing it.
    const std::vector<Case> cases = {
        {"as many dabs as a cut holds", atCap, HeadModel::maxCutDabs},
        {"one dab more", dabsText(HeadModel::maxCutDabs + 1), 0},
        {"a bare list one dab over", [&] { const auto t = dabsText(HeadModel::maxCutDabs + 1); return t.substr(19, t.size() - 20); }(), 0},
        {"one dab in a file over the size", R"({"raw":true,"dabs":[{"x":0,"y":0,"z":0,"r":1,"keep":true}]})" +
                                                std::string(HeadModel::maxCutBytes, ' '),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(HeadModel::cutURL(model), c.text);
        HeadModel m;
        m.loadEdits(model);
        EXPECT_EQ(m.cutPaint.size(), c.dabs);
    }
    // The writer never makes a file its reader refuses; the old file stays.
    EXPECT_TRUE(HeadModel::encodeCut(std::vector<Dab>(HeadModel::maxCutDabs, Dab{0.1f, 0.2f, 0.3f, 0.05f, true})));
    EXPECT_FALSE(HeadModel::encodeCut(std::vector<Dab>(HeadModel::maxCutDabs + 1, Dab{})));
    // One good dab goes in first, so that the count of 1 at the end tells the kept file from an
    // emptied, deleted or overwritten one, which would load as 0.
    writeText(HeadModel::cutURL(model), R"({"raw":true,"dabs":[{"x":1,"y":2,"z":3,"r":0.5,"keep":false}]})");
    EXPECT_FALSE(HeadModel::saveEdits(model, std::vector<Dab>(HeadModel::maxCutDabs + 1, Dab{}), std::nullopt));
    HeadModel m;
    m.loadEdits(model);
    EXPECT_EQ(m.cutPaint.size(), 1u);
}

// All three dots must be there with exactly three numbers, or none is taken: one bad dot leaves
// faceDots unset. Unknown keys do no harm.
TEST(CutEdits, FaceFilesNeedThreeValuesInEachDot)
{
    struct Case {
        const char* name;
        const char* text;
        bool read;
    };
    const Case cases[] = {
        {"three dots", R"({"l":[1,2,3],"r":[4,5,6],"m":[7,8,9.5]})", true},
        {"extra key", R"({"l":[1,2,3],"r":[4,5,6],"m":[7,8,9],"note":"x"})", true},
        {"left of two values", R"({"l":[1,2],"r":[4,5,6],"m":[7,8,9]})", false},
        {"mouth of four values", R"({"l":[1,2,3],"r":[4,5,6],"m":[7,8,9,10]})", false},
        {"mouth missing", R"({"l":[1,2,3],"r":[4,5,6]})", false},
        {"value not a number", R"({"l":[1,2,"3"],"r":[4,5,6],"m":[7,8,9]})", false},
        {"not an object", R"([[1,2,3],[4,5,6],[7,8,9]])", false},
        {"not JSON", "{", false},
    };
    quillora::test::TempDir dir;
    const fs::path model = dir.path / "m.glb";
    // Checked before the loop writes the first face file: an absent file gives no dots.
    EXPECT_FALSE(HeadModel::readFaceDots(model));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(HeadModel::faceURL(model), c.text);
        // A new model for each case, so dots read in an earlier case cannot pass for this one's.
        HeadModel m;
        m.loadEdits(model);
        EXPECT_EQ(bool(m.faceDots), c.read);
    }
    writeText(HeadModel::faceURL(model), cases[0].text);
    const auto dots = HeadModel::readFaceDots(model);
    ASSERT_TRUE(dots);
    EXPECT_EQ(*dots, HeadModel::FaceDots::fromPoints({1, 2, 3}, {4, 5, 6}, {7, 8, 9.5f}));
    EXPECT_FLOAT_EQ(HeadModel::FaceDots::point(dots->m).z, 9.5f);
}

TEST(CutEdits, SavingWritesDeletesOrKeepsEachFile)
{
    quillora::test::TempDir dir;
    const fs::path model = dir.path / "m.glb";
    writeText(model, "glb");
    // These two stand for files made from the model earlier. Saving edits must remove both, the
    // plain name and the one with "150k" in it.
    writeText(dir.path / "m.head", "old");
    writeText(dir.path / "m.150k.head", "old");
    // Values that test the number format: 1/3 has no short decimal form, and 1e30 and -1e-30 need
    // exponents. Too few digits written would break the exact comparison after loading.
    const std::vector<Dab> dabs = {{0.1f, 1.0f / 3.0f, -1e-30f, 0.05f, true}, {1e30f, -0.7f, 2.5f, 0.2f, false}};
    const auto dots = HeadModel::FaceDots::fromPoints({0.1f, 0.2f, 0.3f}, {-0.1f, 0.2f, 0.3f}, {0, -0.2f, 0.35f});

    // The last argument has three states: std::nullopt leaves the face file alone, an empty
    // optional of FaceDots deletes it, and one holding dots writes it. The dabs have the same
    // three, with an empty list as the sign to delete.
    EXPECT_TRUE(HeadModel::saveEdits(model, dabs, std::optional<HeadModel::FaceDots>(dots)));
    EXPECT_FALSE(fs::exists(dir.path / "m.head"));
    EXPECT_FALSE(fs::exists(dir.path / "m.150k.head"));
    HeadModel m;
    m.loadEdits(model);
    EXPECT_EQ(m.cutPaint, dabs);  // every float back exactly
    // Saved dabs are marked as raw coordinates, so a later load maps them through headFromRaw.
    EXPECT_TRUE(m.cutRaw);
    EXPECT_EQ(m.faceDots, dots);
    const auto json = nlohmann::json::parse(readText(HeadModel::cutURL(model)));
    EXPECT_EQ(json["raw"], true);
    EXPECT_EQ(readText(HeadModel::cutURL(model)).find('\n'), std::string::npos);

    // Neither given: both files stay.
    EXPECT_TRUE(HeadModel::saveEdits(model, std::nullopt, std::nullopt));
    EXPECT_TRUE(fs::exists(HeadModel::cutURL(model)));
    EXPECT_TRUE(fs::exists(HeadModel::faceURL(model)));

    // A dab that cannot be written: nothing written, the old cut stays.
    const std::string before = readText(HeadModel::cutURL(model));
    // JSON has no way to write NaN or infinity, so one such number makes the whole cut unwritable.
    // The save reports false before it touches the old file.
    EXPECT_FALSE(HeadModel::saveEdits(model,
                                      std::vector<Dab>{{std::numeric_limits<float>::quiet_NaN(), 0, 0, 1, true}},
                                      std::nullopt));
    EXPECT_FALSE(HeadModel::encodeCut({{0, 0, 0, std::numeric_limits<float>::infinity(), true}}));
    EXPECT_EQ(readText(HeadModel::cutURL(model)), before);

    // An empty cut deletes the file rather than writing an empty list; cleared dots delete theirs.
    EXPECT_TRUE(HeadModel::saveEdits(model, std::vector<Dab>{}, std::optional<HeadModel::FaceDots>()));
    EXPECT_FALSE(fs::exists(HeadModel::cutURL(model)));
    EXPECT_FALSE(fs::exists(HeadModel::faceURL(model)));
    // Clearing both edits must leave the model itself in place, since all three share a folder and
    // a stem.
    EXPECT_TRUE(fs::exists(model));

    // Dots that cannot be written delete the face file too.
    ASSERT_TRUE(HeadModel::saveEdits(model, std::nullopt, std::optional<HeadModel::FaceDots>(dots)));
    // Dots differ from the cut here: a cut that cannot be written keeps its old file, while such
    // dots remove theirs. The good save just before makes sure there is a file to remove.
    auto bad = dots;
    bad.l[0] = std::numeric_limits<float>::infinity();
    HeadModel::saveEdits(model, std::nullopt, std::optional<HeadModel::FaceDots>(bad));
    EXPECT_FALSE(fs::exists(HeadModel::faceURL(model)));
}

TEST(CutEdits, RawDabsGoThroughTheModelMapping)
{
    HeadModel m;
    // Twice the size, turned a quarter about y, then moved.
    m.headFromRaw.m.c[0] = vec3(0, 0, -2);
    // The c[i] are columns, the images of the raw axes: raw x goes to -2z, y to 2y and z to 2x. A
    // quarter turn is not symmetric, so swapping rows and columns would flip signs and fail below.
    m.headFromRaw.m.c[1] = vec3(0, 2, 0);
    m.headFromRaw.m.c[2] = vec3(2, 0, 0);
    m.headFromRaw.b = vec3(0.5f, -1, 0.25f);
    EXPECT_FLOAT_EQ(m.rawScale(), 2);
    const vec3 p(0.3f, -0.2f, 0.7f);
    // Worked through: x = 2·0.7 + 0.5 = 1.9, y = 2·(-0.2) - 1 = -1.4, z = -2·0.3 + 0.25 = -0.35.
    const vec3 q = m.modelFromRaw(p);
    EXPECT_FLOAT_EQ(q.x, 2 * 0.7f + 0.5f);
    EXPECT_FLOAT_EQ(q.z, -2 * 0.3f + 0.25f);
    const vec3 back = m.rawFromModel(q);
    EXPECT_NEAR(back.x, p.x, 1e-6f);
    EXPECT_NEAR(back.y, p.y, 1e-6f);
    EXPECT_NEAR(back.z, p.z, 1e-6f);

    const Dab raw{0.3f, -0.2f, 0.7f, 0.1f, false};
    m.cutRaw = false;
    EXPECT_EQ(m.dabInModel(raw), raw);
    m.cutRaw = true;
    // The centre takes the full mapping, but the radius is a length and takes the scale alone: 0.1
    // · 2 = 0.2, with no offset added.
    const Dab mapped = m.dabInModel(raw);
    EXPECT_FLOAT_EQ(mapped.x, q.x);
    EXPECT_FLOAT_EQ(mapped.y, q.y);
    EXPECT_FLOAT_EQ(mapped.r, 0.2f);
    EXPECT_FALSE(mapped.keep);

    HeadModel plain;
    EXPECT_FLOAT_EQ(plain.rawScale(), 1);
}

TEST(CutGrid, KeysFloorTheCellNumber)
{
    // Flooring matters below zero: -0.01 / 0.05 = -0.2 gives cube -1. Truncation would give 0 and
    // make the cube around the origin twice as wide as the others.
    EXPECT_EQ(CutGrid::key({0.01f, 0.06f, -0.01f}), (CutGrid::Key{0, 1, -1}));
    EXPECT_EQ(CutGrid::key({-0.1f, 1.0f, 0}), (CutGrid::Key{-2, 20, 0}));
    EXPECT_FALSE(CutGrid::key({std::numeric_limits<float>::quiet_NaN(), 0, 0}));
    EXPECT_FALSE(CutGrid::key({0, std::numeric_limits<float>::infinity(), 0}));
    EXPECT_FALSE(CutGrid::key({0, 0, 1e9f}));  // cube number beyond 32 bits
    const CutGrid grid(someMids());
    EXPECT_FLOAT_EQ(grid.cell, 0.05f);
    // A cube holds indices into the midpoint list, not positions, in the order of that list.
    EXPECT_EQ(grid.cells.at({2, 0, 0}), (std::vector<std::int32_t>{2, 3}));
}

TEST(CutGrid, WithinFindsMidpointsByDistance)
{
    // The cubes along x are 5, 0, 2, -10 and 4 for indices 0 to 4. Results come in cube order,
    // lowest x first, so a search that finds them all gives 3, 1, 2, 4, 0 and not 0 to 4.
    const CutGrid grid({{0.25f, 0, 0}, {0, 0, 0}, {0.1f, 0.1f, 0}, {-0.5f, 0, 0}, {0.2f, 0.2f, 0.2f}});
    struct Case {
        const char* name;
        vec3 p;
        float r;
        std::vector<std::int32_t> want;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        {"rim included", {0, 0, 0}, 0.25f, {1, 2, 0}},
        {"radius zero on a midpoint", {0.1f, 0.1f, 0}, 0, {2}},
        {"radius zero beside one", {0.1f, 0.1f, 0.001f}, 0, {}},
        {"negative radius", {0, 0, 0}, -1, {}},
        {"radius not a number", {0, 0, 0}, nan, {}},
        {"endless radius", {0, 0, 0}, inf, {}},
        {"centre not a number", {nan, 0, 0}, 1, {}},
        {"all, cube by cube", {0, 0, 0}, 1, {3, 1, 2, 4, 0}},
        // A cube of some 10^22 cells: only the occupied ones are visited, in the same order.
        {"huge radius", {0, 0, 0}, 1e6f, {3, 1, 2, 4, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(grid.within(c.p, c.r), c.want);
    }
    // A midpoint that is not a number is in no cube and never found.
    const CutGrid odd({{nan, 0, 0}, {0, 0, 0}});
    // The midpoint left out still keeps its place in the list: the one found is index 1, not 0.
    EXPECT_EQ(odd.within({0, 0, 0}, 1e6f), (std::vector<std::int32_t>{1}));
}

TEST(CutGrid, PaintReportsOnlyWhatChangedAndTheLaterDabDecides)
{
    const CutGrid grid(someMids());
    std::vector<bool> keep(grid.mids.size(), true);
    const Dab erase{0.1f, 0.0f, 0.0f, 0.1f, false};
    // From x = 0.1 the midpoints 0, 2 and 3 lie about 0.091, 0.024 and 0.041 away, inside the
    // radius; index 1 is 0.16 away and stays.
    EXPECT_EQ(grid.paint(erase, keep), (std::vector<std::int32_t>{0, 2, 3}));
    EXPECT_TRUE(grid.paint(erase, keep).empty());
    const Dab keepSome{0.2f, 0.0f, 0.0f, 0.1f, true};
    // This dab also reaches index 1, about 0.062 away, but that one is kept already and so is not
    // reported. Index 0 is 0.19 away and stays erased.
    EXPECT_EQ(grid.paint(keepSome, keep), (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(keep, (std::vector<bool>{false, true, true, true, true, true}));
    // Keep flags shorter than the midpoints: the rest are left alone.
    std::vector<bool> few(2, true);
    EXPECT_EQ(grid.paint(erase, few), (std::vector<std::int32_t>{0}));
}

TEST(CutEdits, CutPaintedOverTheAutomaticFlagsAndKeptForTheEditor)
{
    quillora::test::ShapeOptions o;
    o.rings = 10, o.segments = 12;
    auto m = quillora::test::shapeModel(o);
    const std::size_t T = m->tris.size() / 3;
    std::vector<bool> keep(T, true);
    // One triangle is dropped in advance, so that autoKeep can be told from a list of all true and
    // a dab from something that resets the flags.
    keep[0] = false;

    // Nothing painted and not opened for cutting: nothing happens.
    m->applyUserCut(keep);
    EXPECT_FALSE(m->uncut);

    // One raw dab on the top of the head, mapped by the model's doubled scale.
    const auto mids = heads::triangleMids(m->basePos, m->tris);
    m->headFromRaw.m.c[0] = vec3(2, 0, 0);
    m->headFromRaw.m.c[1] = vec3(0, 2, 0);
    m->headFromRaw.m.c[2] = vec3(0, 0, 2);
    m->cutRaw = true;
    const vec3 top(0, o.cy + o.ry, o.cz);
    // Halved because the mapping doubles: the centre lands back on top, and the radius of 0.1
    // becomes the 0.2 that the distance check below uses.
    m->cutPaint = {{top.x / 2, top.y / 2, top.z / 2, 0.1f, false}};
    m->keepUncut = true;
    // applyUserCut changes keep in place. The copy holds the automatic flags, which the editor's
    // autoKeep must equal, without the dab.
    const auto before = keep;
    m->applyUserCut(keep);
    std::size_t erased = 0;
    for (std::size_t t = 0; t < T; ++t) {
        const vec3& c = mids[t];
        const float d2 = (c.x - top.x) * (c.x - top.x) + (c.y - top.y) * (c.y - top.y) +
                         (c.z - top.z) * (c.z - top.z);
        if (d2 <= 0.2f * 0.2f) {
            EXPECT_FALSE(keep[t]);
            ++erased;
        } else {
            EXPECT_EQ(keep[t], before[t]);
        }
    }
    // Without this the loop would also pass if the dab reached no triangle at all.
    EXPECT_GT(erased, 0u);
    ASSERT_TRUE(m->uncut);
    EXPECT_EQ(m->uncut->autoKeep, before);
    // Erased triangles stay in the editor's geometry and grid, so a later keep dab can still find
    // them.
    EXPECT_EQ(m->uncut->mids.size(), T);
    EXPECT_EQ(m->uncut->tris, m->tris);
    ASSERT_TRUE(m->uncut->grid);
    EXPECT_EQ(m->uncut->grid->mids.size(), T);
}

TEST(CutEdits, WholeUncutForAModelWithoutAFace)
{
    quillora::test::ShapeOptions o;
    o.hatOnly = true;
    auto hat = quillora::test::shapeModel(o);
    hat->keepWholeUncut();
    ASSERT_TRUE(hat->uncut);
    EXPECT_EQ(hat->uncut->mids.size(), hat->tris.size() / 3);
    // With no face there is no automatic cut to start from, so all triangles begin as kept.
    EXPECT_EQ(hat->uncut->autoKeep, std::vector<bool>(hat->tris.size() / 3, true));
    EXPECT_EQ(hat->uncut->pos.size(), hat->basePos.size());

    // Two vertices and no triangles: there is still geometry to hold, so uncut is made, with empty
    // midpoints and flags.
    HeadModel loose;
    loose.pos = {vec3(0, 0, 0), vec3(1, 0, 0)};
    loose.nrm = loose.col = loose.pos;
    loose.uv.resize(2);
    loose.setBase();
    loose.keepWholeUncut();
    ASSERT_TRUE(loose.uncut);
    EXPECT_TRUE(loose.uncut->mids.empty());
    EXPECT_TRUE(loose.uncut->autoKeep.empty());

    // With no vertices either, uncut stays unset, so callers must test it before use.
    HeadModel empty;
    empty.keepWholeUncut();
    EXPECT_FALSE(empty.uncut);
}
