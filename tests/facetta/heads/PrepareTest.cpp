// Preparing an imported model: the announcement, when it is slimmed, the stray points, the winding
// of a head, and a model opened for cutting.

#include "facetta/faces/Inference.h"
#include "facetta/heads/CutGrid.h"
#include "facetta/heads/HeadModel.h"
#include "tests/facetta/heads/HeadFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

using namespace facetta;

namespace {

using quillora::test::Reports;

// An ellipsoid of 2 x rings x segments triangles, plus `extra` copies of its last triangle.
std::shared_ptr<HeadModel> model(int rings, int segments, int extra = 0)
{
    quillora::test::ShapeOptions o;
    o.rings = rings, o.segments = segments;
    auto m = quillora::test::shapeModel(o);
    for (int i = 0; i < extra; ++i) {
        // Copied out first, because a vector may not insert a range of its own elements. The
        // copies reuse existing points, so only the arrays kept for each triangle, triPic and
        // triBoth, have to grow along.
        const std::vector<std::uint32_t> last(m->tris.end() - 3, m->tris.end());
        m->tris.insert(m->tris.end(), last.begin(), last.end());
        m->triPic.push_back(-1);
        m->triBoth.push_back(0);
    }
    return m;
}

// Six times the signed volume, summed over the tetrahedra from the pivot to each triangle. It is
// positive when the triangles wind counter-clockwise seen from outside; swapping two corners flips
// the sign. With the pivot at the origin, corners (1,0,0), (0,1,0), (0,0,1) give 1.
double enclosed(const HeadModel& m)
{
    double s = 0;
    const vec3& o = m.pivot;
    for (std::size_t t = 0; t < m.tris.size(); t += 3) {
        const vec3 &A = m.pos[m.tris[t]], &B = m.pos[m.tris[t + 1]], &C = m.pos[m.tris[t + 2]];
        const double ax = A.x - o.x, ay = A.y - o.y, az = A.z - o.z, bx = B.x - o.x, by = B.y - o.y, bz = B.z - o.z,
                     cx = C.x - o.x, cy = C.y - o.y, cz = C.z - o.z;
        s += ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx);
    }
    return s;
}

}  // namespace

TEST(Prepare, OnlyImportedModelsAndOnlyOnce)
{
    for (bool imported : {false, true}) {
        auto m = model(6, 8);
        m->imported = imported;
        // Each pass has one reason to do nothing: the first model is not imported, the second is
        // imported but already finished. The flag must also stay false in the first pass, so a
        // skipped model is not marked as prepared.
        m->finished = imported;  // an imported one already prepared
        Reports r;
        const auto tris = m->tris;
        m->prepare(r.callback());
        EXPECT_TRUE(r.seen.empty());
        EXPECT_EQ(m->tris, tris);
        EXPECT_EQ(m->finished, imported);
    }
}

TEST(Prepare, SlimmedOnlyAboveTheBudget)
{
    struct Case {
        const char* name;
        int rings, segments, extra;
        std::int64_t budget;
        bool slimmed;
    };
    // The counts are 2 x rings x segments: 100 by 200 gives 40000 and 200 by 200 gives 80000. With
    // a budget of 30000 slimming starts only above 40000, while a budget of 80000 is itself the
    // limit.
    const Case cases[] = {
        {"small budget, 40000 triangles", 100, 200, 0, 30000, false},
        {"small budget, 40001 triangles", 100, 200, 1, 30000, true},
        {"standard budget, exactly met", 200, 200, 0, 80000, false},
        {"standard budget, one over", 200, 200, 1, 80000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = model(c.rings, c.segments, c.extra);
        m->slimTarget = c.budget;
        const std::size_t before = m->tris.size() / 3;
        Reports r;
        m->prepare(r.callback());
        EXPECT_TRUE(m->finished);
        EXPECT_TRUE(r.has("No face found: this is a hat"));
        EXPECT_EQ(r.has("Making it light enough to draw live ("), c.slimmed);
        if (c.slimmed) {
            EXPECT_LE(std::int64_t(m->tris.size() / 3), c.budget);
            // Slimming leaves all the triangles drawn from both sides.
            EXPECT_EQ(m->triBoth, std::vector<std::uint8_t>(m->tris.size() / 3, 1));
        } else {
            EXPECT_EQ(m->tris.size() / 3, before);
        }
        EXPECT_EQ(m->invariantProblem(), "");
    }
}

// The model's own slimTarget wins over the switches, a switch that is not a number counts as
// absent, and a head and a hat each read their own. The checks are EXPECT so that a failure still
// reaches the lines that remove the variables.
TEST(Prepare, BudgetFromTheModelOrTheSwitches)
{
    HeadModel m;
    EXPECT_EQ(m.preparedBudget(), 80000);
    ::setenv("QV_HAT_TRIS", "50000", 1);
    ::setenv("QV_HEAD_TRIS", "many", 1);
    EXPECT_EQ(m.preparedBudget(), 50000);
    m.isHead = true;
    EXPECT_EQ(m.preparedBudget(), 80000);
    m.slimTarget = 150000;
    EXPECT_EQ(m.preparedBudget(), 150000);
    ::unsetenv("QV_HAT_TRIS");
    ::unsetenv("QV_HEAD_TRIS");
}

TEST(Prepare, StrayPointsAreDropped)
{
    auto m = model(6, 8);
    // A point no triangle uses. Position, normal, colour and texture coordinate are added
    // together, because the arrays kept for each point must have the same length.
    m->pos.emplace_back(9, 9, 9);
    m->nrm.emplace_back(0, 0, 1);
    m->col.emplace_back();
    m->uv.push_back({});
    m->setBase();
    const std::size_t n = m->pos.size();
    m->prepare();
    // Just the added point goes, so the ellipsoid's own points, all in use, must survive.
    EXPECT_EQ(m->pos.size(), n - 1);
    EXPECT_EQ(m->invariantProblem(), "");
}

TEST(Prepare, AHeadTurnedInsideOutIsTurnedBackAndMadeOneSided)
{
    for (bool both : {false, true}) {
        SCOPED_TRACE(both ? "QV_HEAD_BOTH" : "plain");
        if (both)
            ::setenv("QV_HEAD_BOTH", "", 1);
        auto m = model(12, 16);
        m->isHead = true;
        // Swapping two corners of each triangle turns the whole surface inside out while keeping
        // it consistent, which is what lets prepare tell that it can be turned back.
        for (std::size_t t = 0; t < m->tris.size(); t += 3)
            std::swap(m->tris[t + 1], m->tris[t + 2]);
        ASSERT_LT(enclosed(*m), 0);
        const auto tris = m->tris;
        Reports r;
        m->prepare(r.callback());
        EXPECT_TRUE(r.has("Found a face: this is a head"));
        EXPECT_TRUE(r.has("Tying its face to yours"));
        if (both) {
            // With the switch set, the triangles keep the order they were read in, inside out as
            // they are.
            EXPECT_EQ(m->tris, tris);
            EXPECT_EQ(m->triBoth, std::vector<std::uint8_t>(tris.size() / 3, 0));  // as read
            ::unsetenv("QV_HEAD_BOTH");
        } else {
            EXPECT_GT(enclosed(*m), 0);
            EXPECT_EQ(m->triBoth, std::vector<std::uint8_t>(tris.size() / 3, 0));
        }
    }
    // Not consistently wound: left double-sided as it is.
    auto m = model(12, 16);
    m->isHead = true;
    m->tidy = false;
    // Marked two-sided beforehand, so the test can see whether prepare clears the marks; on this
    // model it must leave them.
    m->triBoth.assign(m->triBoth.size(), 1);
    m->prepare();
    EXPECT_EQ(m->triBoth, std::vector<std::uint8_t>(m->tris.size() / 3, 1));
}

TEST(Prepare, OpenedForCuttingKeepsTheWholeGeometryOnly)
{
    // 40001 triangles against a budget of 30000: the case above that does get slimmed, so
    // keepUncut alone makes the difference here.
    auto hat = model(100, 200, 1);
    hat->keepUncut = true;
    hat->slimTarget = 30000;
    const auto tris = hat->tris;
    Reports r;
    hat->prepare(r.callback());
    EXPECT_TRUE(r.seen.empty());
    EXPECT_EQ(hat->tris, tris);  // never slimmed
    ASSERT_TRUE(hat->uncut);
    // One flag for each triangle, all true: nothing is marked for removal on a hat.
    EXPECT_EQ(hat->uncut->autoKeep, std::vector<bool>(tris.size() / 3, true));
    ASSERT_TRUE(hat->uncut->grid);
    EXPECT_EQ(hat->uncut->grid->mids.size(), tris.size() / 3);

    auto head = model(6, 8);
    head->keepUncut = true;
    head->isHead = true;
    head->prepare();
    EXPECT_FALSE(head->uncut);  // a head keeps it when its cut is applied
}

TEST(Prepare, OpeningAFileForCutting)
{
    quillora::test::TempDir dir;
    auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before the path is handed back.
        std::ofstream(dir.path / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return dir.path / name;
    };
    quillora::test::ShapeOptions o;
    const auto glb = write("hat.glb", quillora::test::shapeGlb(o));
    const std::string cut = R"({"raw":true,"dabs":[{"x":0,"y":0.9,"z":0,"r":0.1,"keep":false}]})";
    // Stored beside hat.glb under the same stem. The single dab found in cutPaint below shows that
    // opening the model read this file too.
    write("hat.cut", {cut.begin(), cut.end()});
    Reports r;
    auto m = HeadModel::openForCutting(glb, dir.path, r.callback());  // no networks there: no face search
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->keepUncut);
    EXPECT_EQ(m->cutPaint.size(), 1u);
    ASSERT_TRUE(m->uncut);
    EXPECT_EQ(m->uncut->mids.size(), m->tris.size() / 3);
    EXPECT_FALSE(r.has("No face found"));

    EXPECT_FALSE(HeadModel::openForCutting(dir.path / "missing.glb", dir.path));
    EXPECT_FALSE(HeadModel::openForCutting(write("broken.glb", {'g', 'l', 'T', 'F'}), dir.path));
    o.faceWidth = true;  // already in face-width units: not an imported model
    EXPECT_FALSE(HeadModel::openForCutting(write("unit.glb", quillora::test::shapeGlb(o)), dir.path));
}

// A head opened for cutting is searched for its face like an import: it shows in its face frame with the
// neck the automatic cut removes already marked, and saved face dots place the face.
TEST(Prepare, OpeningAHeadForCuttingFindsItsFaceOrPlacesItByTheDots)
{
    quillora::test::TempDir dir;
    const auto file = dir.path / "Bearded.glb";
    // Works on a copy, because saveEdits further down stores the dots for this file and the
    // fixture must stay as it is.
    std::filesystem::copy_file(std::filesystem::path(QUILLORA_HEADS_DIR) / "fixtures" / "bearded.glb", file);
    Reports r;
    auto m = HeadModel::openForCutting(file, facetta::modelFolder(), r.callback());
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->isHead) << m->foundBy;
    EXPECT_FALSE(r.has("Found a face"));  // the preparation ends after the search
    EXPECT_NE(m->rawScale(), 1.0f);       // moved out of the file's frame
    ASSERT_TRUE(m->uncut);
    EXPECT_EQ(m->uncut->autoKeep.size(), m->uncut->tris.size() / 3);
    // At least one triangle is already marked for removal, unlike a hat, where all are kept.
    EXPECT_NE(std::count(m->uncut->autoKeep.begin(), m->uncut->autoKeep.end(), false), 0);

    // The eyes and mouth it found, saved as dots in the file's frame, find the face the next time.
    const auto& lm = m->faceLm;
    ASSERT_GE(lm.size(), 468u);
    auto mean = [&](std::size_t a, std::size_t b) {
        // The midpoint of two face points, taken back to the file's frame. Opening the head moved
        // and scaled it, and dots stored in the moved frame would miss the face the next time.
        return m->rawFromModel(vec3((lm[a].x + lm[b].x) / 2, (lm[a].y + lm[b].y) / 2, (lm[a].z + lm[b].z) / 2));
    };
    const auto dots = HeadModel::FaceDots::fromPoints(mean(33, 133), mean(263, 362), mean(13, 14));
    // Two optionals inside each other, so that "no dots given" can be told apart from "given, but
    // empty".
    ASSERT_TRUE(HeadModel::saveEdits(file, std::nullopt, std::optional<std::optional<HeadModel::FaceDots>>(dots)));
    // Opened again from disk, so the dots can only come from what was saved; foundBy then tells
    // that they, and not the search, placed the face.
    auto again = HeadModel::openForCutting(file, facetta::modelFolder());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isHead);
    EXPECT_EQ(again->foundBy, "your dots");
}
