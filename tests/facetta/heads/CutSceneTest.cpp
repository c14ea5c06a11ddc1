// The cut editor's scene without drawing: building it from a model opened for cutting, the dab skip
// rule, stroke undo, the face dots and what the editor hands back, and picking on generated heads.

#include "facetta/heads/CutScene.h"
#include "tests/facetta/heads/HeadFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace facetta;
using heads::CutScene;
using Dab = HeadModel::CutDab;

namespace {

// An ellipsoid head (with a face when `face`) opened for cutting, every triangle kept by the automatic cut.
std::shared_ptr<HeadModel> cutModel(bool face, const quillora::test::ShapeOptions& o = {})
{
    auto m = quillora::test::shapeModel(o);
    m->keepWholeUncut();
    if (face) {
        m->isHead = true;
        m->faceLm = quillora::test::faceOnShape(o);
    }
    return m;
}

// Raw file coordinates twice the model's and shifted.
void rawTwiceAndShifted(HeadModel& m)
{
    // Model = 0.5 * raw + shift, so raw x 0.4 becomes 0.3 and comes back as (0.3 - 0.1) * 2.
    // Lengths are just halved. The three shifts differ, so a mixed-up axis would show.
    m.headFromRaw.m = mat3();
    for (int i = 0; i < 3; ++i)
        m.headFromRaw.m.c[i] = vec3(i == 0 ? 0.5f : 0, i == 1 ? 0.5f : 0, i == 2 ? 0.5f : 0);
    m.headFromRaw.b = vec3(0.1f, -0.2f, 0.3f);
}

// Replays the dabs over the automatic cut, in list order because a later dab may turn back what an
// earlier one did. It shares nothing with the scene's own flags, so tests use it to check the keep
// list that addDab and undoStroke maintain.
std::vector<bool> keptBy(const CutScene& s, const std::vector<Dab>& dabs)
{
    std::vector<bool> keep = s.uncut.autoKeep;
    for (const auto& d : dabs)
        s.uncut.grid->paint(d, keep);
    return keep;
}

std::size_t countKept(const std::vector<bool>& keep)
{
    return std::size_t(std::count(keep.begin(), keep.end(), true));
}

}  // namespace

TEST(CutScene, NoSceneWithoutUncutGeometryOrTriangles)
{
    EXPECT_FALSE(CutScene::make(nullptr));
    auto m = quillora::test::shapeModel({});
    EXPECT_FALSE(CutScene::make(m));  // never opened for cutting
    m->keepWholeUncut();
    // Midpoints, flags and grid stay filled: an empty triangle list alone is enough for make to
    // refuse.
    m->uncut->tris.clear();
    EXPECT_FALSE(CutScene::make(m));
    EXPECT_TRUE(CutScene::make(cutModel(false)));
}

TEST(CutScene, FramedOnKeptMidpointsOrOnEveryVertexWhenNothingIsKept)
{
    auto m = cutModel(false);
    // Keep the upper half only: the box shrinks to those midpoints.
    for (std::size_t t = 0; t < m->uncut->mids.size(); ++t)
        m->uncut->autoKeep[t] = m->uncut->mids[t].y > 0.3f;
    auto s = CutScene::make(m);
    ASSERT_TRUE(s);
    // Every kept midpoint lies above 0.3, so the box must too. The top pole at 0.9 is a vertex,
    // and a triangle's midpoint lies below its highest corner, so the box ends short of it.
    EXPECT_GT(s->lo.y, 0.3f);
    EXPECT_LT(s->hi.y, 0.9f);
    EXPECT_NEAR(s->centre.y, (s->lo.y + s->hi.y) / 2, 1e-6);
    EXPECT_FLOAT_EQ(s->span, std::max({s->hi.x - s->lo.x, s->hi.y - s->lo.y, s->hi.z - s->lo.z}));

    // With no triangle kept there are no midpoints to frame. The box then runs over the vertices,
    // from -0.3 to 0.9 in y, and that height of 1.2 is its longest side.
    m->uncut->autoKeep.assign(m->uncut->autoKeep.size(), false);
    s = CutScene::make(m);
    EXPECT_FLOAT_EQ(s->lo.y, 0.3f - 0.6f);  // the ellipsoid's poles are vertices, not midpoints
    EXPECT_FLOAT_EQ(s->hi.y, 0.3f + 0.6f);
    EXPECT_FLOAT_EQ(s->span, 1.2f);

    // A speck is framed at least 0.1 wide; a point that is not a number is left out.
    quillora::test::ShapeOptions tiny;
    // The ellipsoid is 0.02 across at most, so the span checked below can only come from the lower
    // limit.
    tiny.rx = tiny.ry = tiny.rz = 0.01f;
    auto t = cutModel(false, tiny);
    // The first midpoint is the harshest place for a NaN: a box started from it could carry the
    // NaN through every later min and max.
    t->uncut->mids[0].x = std::nanf("");
    s = CutScene::make(t);
    EXPECT_FLOAT_EQ(s->span, 0.1f);
    EXPECT_TRUE(std::isfinite(s->lo.x));
}

TEST(CutScene, DabsAreSkippedOnlyWhenTheStrokeHardlyMoved)
{
    const vec3 p(0, 0.3f, 0.4f);
    struct Case {
        const char* name;
        bool newStroke;  // the second dab begins a stroke of its own
        bool keep;
        float r;
        float dx;  // distance from the first dab along x
        bool added;
    };
    // The limit is 0.3 * 0.1 = 0.03 and is strict: 0.0299 is skipped, while the exact product is
    // added. A dab is skipped only if stroke, mode and radius all match as well, so each of the
    // last three rows changes one of them at distance 0.
    const Case cases[] = {
        {"same place, same stroke", false, false, 0.1f, 0, false},
        {"closer than 0.3 r", false, false, 0.1f, 0.0299f, false},
        {"exactly 0.3 r away", false, false, 0.1f, 0.3f * 0.1f, true},
        {"farther", false, false, 0.1f, 0.05f, true},
        {"other radius", false, false, 0.1001f, 0, true},
        {"other mode", false, true, 0.1f, 0, true},
        {"first dab of the next stroke", true, false, 0.1f, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = CutScene::make(cutModel(true));
        s->beginStroke();
        EXPECT_TRUE(s->addDab(false, p, 0.1f));
        if (c.newStroke)
            s->beginStroke();
        const vec3 q(p.x + c.dx, p.y, p.z);  // p.x is 0: the distance is dx exactly
        // The result is not checked here, because an added dab that flips no flag also returns
        // false. The length of the list is what tells a skipped dab from an added one.
        s->addDab(c.keep, q, c.r);
        EXPECT_EQ(s->dabs.size(), c.added ? 2u : 1u);
    }
    // Dabs read from the file belong to no stroke: the first painted one is never skipped.
    auto m = cutModel(true);
    m->cutPaint = {Dab{p.x, p.y, p.z, 0.1f, false}};
    auto s = CutScene::make(m);
    // Same place, radius and mode as the stored dab and no beginStroke before it. Inside one
    // stroke this would be the skipped first row of the table.
    s->addDab(false, p, 0.1f);
    EXPECT_EQ(s->dabs.size(), 2u);
}

TEST(CutScene, AddDabReportsFlippedFlagsAndMarksTheChange)
{
    auto s = CutScene::make(cutModel(true));
    const auto before = s->geoStamp;
    s->beginStroke();
    EXPECT_FALSE(s->addDab(false, vec3(5, 5, 5), 0.1f));  // far off: a dab, nothing flips
    EXPECT_TRUE(s->changed);
    EXPECT_EQ(s->dabs.size(), 1u);
    EXPECT_TRUE(s->addDab(false, vec3(0, -0.3f, -0.15f), 0.2f));   // the bottom pole
    // The dab is 0.2 from the last one, well past the skip limit of 0.3 * 0.2 = 0.06. It is
    // therefore stored, and the false comes from the flags alone.
    EXPECT_FALSE(s->addDab(false, vec3(0, -0.1f, -0.15f), 0.2f));  // already erased there: no flag flips
    EXPECT_EQ(s->keep, keptBy(*s, s->dabs));
    EXPECT_EQ(s->geoStamp, before);  // the editor rebuilds
    // addDab updates the flags but not the index groups, so the groups can be checked against the
    // flags only after this call.
    s->rebuildGeometry();
    ASSERT_EQ(s->groups.size(), 2u);
    EXPECT_TRUE(s->groups[0].kept);
    EXPECT_FALSE(s->groups[1].kept);
    // Each triangle gives three indices, so the erased group must hold three for each flag that is
    // false.
    EXPECT_EQ(s->groups[1].indices.size(), 3 * (s->keep.size() - countKept(s->keep)));
}

TEST(CutScene, UndoTakesAStrokeOrOneStoredDab)
{
    auto m = cutModel(true);
    rawTwiceAndShifted(*m);
    // With cutRaw set, the centres and radii in cutPaint are in raw coordinates, and make has to
    // convert both.
    m->cutRaw = true;
    const Dab saved1{m->rawFromModel(vec3(0, -0.3f, -0.15f)).x, m->rawFromModel(vec3(0, -0.3f, -0.15f)).y,
                     m->rawFromModel(vec3(0, -0.3f, -0.15f)).z, 0.4f, false};
    // In the model this dab lies 0.1 above the first and has radius 0.1, half the raw numbers.
    const Dab saved2{saved1.x, saved1.y + 0.2f, saved1.z, 0.2f, true};
    m->cutPaint = {saved1, saved2};
    auto s = CutScene::make(m);
    ASSERT_EQ(s->dabs.size(), 2u);
    EXPECT_NEAR(s->dabs[0].r, 0.2f, 1e-6);  // half the raw radius
    EXPECT_TRUE(s->hasPaint());
    EXPECT_EQ(s->keep, keptBy(*s, s->dabs));

    struct Step {
        const char* name;
        std::function<void(CutScene&)> act;
        std::size_t dabs;
    };
    // The steps run in order on one scene, so each count builds on the one before: 2 stored + 3
    // painted = 5. An empty stroke still takes up one undo. Once the painted strokes are gone,
    // each undo takes a single stored dab, and with nothing left it does nothing.
    const Step steps[] = {
        {"a stroke of three dabs",
         [](CutScene& c) {
             c.beginStroke();
             // The dabs are 0.2 apart and the skip limit is 0.03, so all three are stored.
             for (float x : {-0.2f, 0.0f, 0.2f})
                 c.addDab(false, vec3(x, 0.8f, -0.1f), 0.1f);
         },
         5},
        {"an empty stroke", [](CutScene& c) { c.beginStroke(); }, 5},
        {"undo of the empty stroke removes nothing", [](CutScene& c) { c.undoStroke(); }, 5},
        {"undo of the stroke", [](CutScene& c) { c.undoStroke(); }, 2},
        {"undo of one stored dab", [](CutScene& c) { c.undoStroke(); }, 1},
        {"and the other", [](CutScene& c) { c.undoStroke(); }, 0},
        {"nothing left", [](CutScene& c) { c.undoStroke(); }, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act(*s);
        EXPECT_EQ(s->dabs.size(), step.dabs);
        // Undo has to restore the flags that the remaining dabs alone would give, including where
        // an undone dab overlapped an earlier one.
        EXPECT_EQ(s->keep, keptBy(*s, s->dabs));
        // A stroke start is an index into dabs. It may equal the size, for a stroke begun but not
        // yet painted, but after an undo none may point past the end.
        for (auto start : s->strokeStarts)
            EXPECT_LE(start, std::int64_t(s->dabs.size()));
    }
    EXPECT_FALSE(s->hasPaint());

    s->beginStroke();
    s->addDab(false, vec3(0, 0.8f, -0.1f), 0.3f);
    s->clearPaint();
    EXPECT_FALSE(s->hasPaint());
    EXPECT_EQ(s->keep, s->uncut.autoKeep);
    EXPECT_TRUE(s->changed);
}

TEST(CutScene, StoredRawDabsComeBackAsTheSameRawValues)
{
    auto m = cutModel(true);
    rawTwiceAndShifted(*m);
    m->cutRaw = true;
    m->cutPaint = {{0.3f, 0.7f, -0.2f, 0.25f, false}, {-1.0f, 1.5f, 0.9f, 0.05f, true}};
    auto s = CutScene::make(m);
    // The dabs come back in the file's own coordinates. For the first x: 0.5 * 0.3 + 0.1 = 0.25 in
    // the scene, then (0.25 - 0.1) * 2 = 0.3 again. The radius is scaled but not shifted: 0.25,
    // 0.125, 0.25. The trip through floats is why the checks allow a small error.
    const auto back = s->modelDabs();
    ASSERT_EQ(back.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(back[i].x, m->cutPaint[i].x, 1e-5);
        EXPECT_NEAR(back[i].y, m->cutPaint[i].y, 1e-5);
        EXPECT_NEAR(back[i].z, m->cutPaint[i].z, 1e-5);
        EXPECT_NEAR(back[i].r, m->cutPaint[i].r, 1e-6);
        EXPECT_EQ(back[i].keep, m->cutPaint[i].keep);
    }
    // Saved dots too: shown in model coordinates, given back raw.
    m->faceDots = HeadModel::FaceDots::fromPoints({0.4f, 1.2f, 1.0f}, {-0.4f, 1.2f, 1.0f}, {0, 0.6f, 1.1f});
    s = CutScene::make(m);
    ASSERT_EQ(s->dots.size(), 3u);
    EXPECT_NEAR(s->dots[0].x, 0.3f, 1e-6);  // 0.5 * 0.4 + 0.1
    // Moving the dot onto its own place goes through the editing path without changing a value, so
    // the result must still equal the saved dots.
    s->moveDot(2, s->dots[2]);
    const auto dots = s->faceDots();
    ASSERT_TRUE(dots);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(dots->l[k], m->faceDots->l[k], 1e-5);
        EXPECT_NEAR(dots->m[k], m->faceDots->m[k], 1e-5);
    }
}

TEST(CutScene, DefaultDotsPutTheEyeWithTheSmallerXFirst)
{
    auto m = cutModel(true);
    auto d = CutScene::defaultDots(*m);
    ASSERT_EQ(d.size(), 3u);
    const auto& lm = m->faceLm;
    EXPECT_FLOAT_EQ(d[2].y, (lm[13].y + lm[14].y) / 2);
    EXPECT_LT(d[0].x, d[1].x);
    // Mirrored: the other eye comes first; a tie gives the second eye (263, 362) first.
    for (auto& p : m->faceLm)
        p.x = -p.x;
    // Negating x swaps which eye has the smaller x, so the order has to be decided from the
    // coordinates and not from the landmark numbers.
    d = CutScene::defaultDots(*m);
    EXPECT_LT(d[0].x, d[1].x);
    EXPECT_FLOAT_EQ(d[0].x, (lm[263].x + lm[362].x) / 2);
    for (auto& p : m->faceLm)
        p.x = 0;
    d = CutScene::defaultDots(*m);
    // With every x at 0, only y and z can tell which eye came first.
    EXPECT_FLOAT_EQ(d[0].y, (lm[263].y + lm[362].y) / 2);

    // A list of 467 still reaches index 362, yet no dots come back: a list that is too short
    // counts as having no face.
    m->faceLm.resize(467);
    EXPECT_TRUE(CutScene::defaultDots(*m).empty());
    EXPECT_TRUE(CutScene::defaultDots(*cutModel(false)).empty());
}

TEST(CutScene, DotOperationsAndWhatDoneHandsBack)
{
    using Edits = CutScene::Edits;
    using Dots = std::optional<std::optional<HeadModel::FaceDots>>;
    // The two layers of optional give three answers. Outer empty means the dots were not touched,
    // outer set with inner empty means the saved dots are to be removed, and both set means new
    // dots. A plain nullopt for removed would empty the outer layer and mean untouched.
    const Dots untouched, removed{std::optional<HeadModel::FaceDots>()};
    enum class Saved { none, dots };
    struct Case {
        const char* name;
        bool face;
        Saved saved;
        std::function<void(CutScene&)> act;
        bool newDots;  // new dots handed back
        Dots dots;     // otherwise this
        // The dabs go along with changes to the dots too: "a dot moved" paints nothing and still
        // expects them.
        bool dabsSent;
    };
    const vec3 spot(0.05f, 0.4f, 0.4f);
    const Case cases[] = {
        {"nothing done", true, Saved::dots, [](CutScene&) {}, false, untouched, false},
        {"a dot moved", true, Saved::none, [&](CutScene& s) { s.moveDot(1, spot); }, true, {}, true},
        {"a dot index out of range", true, Saved::none, [&](CutScene& s) { s.moveDot(3, spot); }, false, untouched,
         false},
        {"face reset with saved dots", true, Saved::dots, [](CutScene& s) { s.resetDots(); }, false, removed, true},
        {"face reset without saved dots", true, Saved::none, [](CutScene& s) { s.resetDots(); }, false, untouched,
         false},
        {"moved, then reset with saved dots", true, Saved::dots,
         [&](CutScene& s) {
             // The later action wins. The reset drops the move, and because the model had saved
             // dots the answer is their removal rather than no change.
             s.moveDot(0, spot);
             s.resetDots();
         },
         false, removed, true},
        {"reset with saved dots, then moved",
         true,
         Saved::dots,
         [&](CutScene& s) {
             s.resetDots();
             s.moveDot(0, spot);
         },
         true,
         {},
         true},
        {"no face: guesses placed, never moved", false, Saved::none,
         [&](CutScene& s) {
             // Placing guesses is not an edit: until moveDot is called, nothing is handed back.
             s.setDots({spot, spot, spot});
         },
         false, untouched, false},
        {"no face: two or four points ignored", false, Saved::none,
         [&](CutScene& s) {
             // setDots takes exactly three points. Both calls leave the list empty, so index 0 is
             // then out of range for moveDot and nothing counts as moved.
             s.setDots({spot, spot});
             s.setDots({spot, spot, spot, spot});
             s.moveDot(0, spot);
         },
         false, untouched, false},
        {"no face: placed and moved",
         false,
         Saved::none,
         [&](CutScene& s) {
             s.setDots({spot, spot, spot});
             s.moveDot(2, spot);
         },
         true,
         {},
         true},
        {"no face: moved, then reset leaves no dots", false, Saved::dots,
         [&](CutScene& s) {
             s.moveDot(2, spot);
             s.resetDots();
         },
         false, removed, true},
        {"paint only", true, Saved::dots, [](CutScene& s) { s.clearPaint(); }, false, untouched, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = cutModel(c.face);
        if (c.saved == Saved::dots)
            m->faceDots = HeadModel::FaceDots::fromPoints({0.2f, 0.5f, 0.4f}, {-0.2f, 0.5f, 0.4f}, {0, 0.1f, 0.4f});
        auto s = CutScene::make(m);
        c.act(*s);
        const Edits e = s->edits();
        if (c.newDots) {
            // Both layers are checked before the double dereference below, and ASSERT ends the
            // test if either is empty.
            ASSERT_TRUE(e.dots && *e.dots);
            EXPECT_EQ(**e.dots, *s->faceDots());
        } else {
            EXPECT_EQ(e.dots, c.dots);
        }
        EXPECT_EQ(bool(e.dabs), c.dabsSent);
        if (e.dabs) {
            // After clearPaint this is an empty list that is still sent, because sending no list
            // would mean the paint had not changed.
            EXPECT_EQ(*e.dabs, s->modelDabs());
        }
    }
    // Dots of a model with a face start at its saved dots, else its default ones; a face reset goes
    // back to the defaults, or to none without a face.
    auto s = CutScene::make(cutModel(true));
    EXPECT_EQ(s->dots.size(), 3u);
    EXPECT_FALSE(s->faceDots() == std::nullopt);
    s = CutScene::make(cutModel(false));
    EXPECT_TRUE(s->dots.empty());
    EXPECT_FALSE(s->faceDots());
}

TEST(CutScene, PicturesGroupTheTrianglesKeptFirstThenErased)
{
    auto m = cutModel(true);
    HeadModel::Picture pic;
    pic.levels.push_back({2, 1, {10, 20, 30, 0, 40, 50, 60, 0}});
    m->pictures = {pic, HeadModel::Picture{}};
    const std::size_t T = m->uncut->tris.size() / 3;
    // Triangles take pictures 1, 0 and -1 in turn, where -1 means no picture. The first triangle
    // has the highest number, so the sorted list expected below cannot come from the order of
    // appearance.
    for (std::size_t t = 0; t < T; ++t)
        m->uncut->triPic[t] = t % 3 == 0 ? 1 : (t % 3 == 1 ? 0 : -1);
    auto s = CutScene::make(m);
    EXPECT_EQ(s->pics, (std::vector<std::int32_t>{-1, 0, 1}));
    ASSERT_EQ(s->groups.size(), 3u);  // everything kept
    s->beginStroke();
    // The dab at the top pole must reach triangles of all three kinds. A group exists only if it
    // has triangles, which is why there were three before and six now.
    s->addDab(false, vec3(0, 0.9f, -0.15f), 0.3f);
    s->rebuildGeometry();
    ASSERT_EQ(s->groups.size(), 6u);
    // Group g has picture g % 3 - 1, kept groups first: 0 is kept without a picture, 3 is erased
    // without one. The first triangle without a picture is t = 2, so group 3 has to begin with
    // indices 6 to 8 of tris.
    for (std::size_t g = 0; g < 6; ++g) {
        EXPECT_EQ(s->groups[g].picture, std::int32_t(g % 3) - 1);
        EXPECT_EQ(s->groups[g].kept, g < 3);
    }
    // Triangles in ascending order within a group.
    EXPECT_EQ(std::vector<std::uint32_t>(s->groups[3].indices.begin(), s->groups[3].indices.begin() + 3),
              std::vector<std::uint32_t>(m->uncut->tris.begin() + 6, m->uncut->tris.begin() + 9));

    const QImage img = CutScene::pictureImage(*m, 0);
    ASSERT_EQ(img.size(), QSize(2, 1));
    // QColor(40, 50, 60) is opaque while the pixel's fourth byte is 0, so that byte must not end
    // up as transparency.
    EXPECT_EQ(img.pixelColor(1, 0), QColor(40, 50, 60));
    EXPECT_TRUE(CutScene::pictureImage(*m, 1).isNull());  // no levels
    // -1 is what a triangle without a picture carries, and 2 is one past the last of the two
    // pictures. Both give a null image.
    EXPECT_TRUE(CutScene::pictureImage(*m, -1).isNull());
    EXPECT_TRUE(CutScene::pictureImage(*m, 2).isNull());

    // A picture list of the wrong length: every triangle without a picture.
    m->uncut->triPic.pop_back();
    s = CutScene::make(m);
    EXPECT_EQ(s->pics, (std::vector<std::int32_t>{-1}));
}

TEST(CutScene, PickingFindsTheClosestTriangleOnGeneratedHeads)
{
    struct Case {
        const char* name;
        int rings, segments;
        bool neck;
    };
    const Case cases[] = {{"coarse", 6, 8, false}, {"fine", 40, 64, false}, {"with a neck", 24, 32, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quillora::test::ShapeOptions o;
        o.rings = c.rings, o.segments = c.segments;
        auto m = cutModel(false, o);
        if (c.neck) {
            const auto shape = quillora::test::neckedShape(o);
            // Swapping the geometry by hand means redoing everything derived from it, in this
            // order: vertices and triangles, then midpoints, then the grid over them. autoKeep and
            // triPic need one entry per triangle, and the normals are cleared because they belong
            // to the old vertices.
            m->uncut->pos.clear();
            for (std::size_t i = 0; i < shape.pos.size(); i += 3)
                m->uncut->pos.emplace_back(shape.pos[i], shape.pos[i + 1], shape.pos[i + 2]);
            m->uncut->tris = shape.idx;
            m->uncut->mids = heads::triangleMids(m->uncut->pos, m->uncut->tris);
            m->uncut->grid = std::make_shared<const heads::CutGrid>(m->uncut->mids);
            m->uncut->autoKeep.assign(m->uncut->mids.size(), true);
            m->uncut->triPic.assign(m->uncut->mids.size(), -1);
            m->uncut->nrm.clear();
        }
        auto s = CutScene::make(m);
        ASSERT_TRUE(s);
        // Straight at the face from the front: the nearest surface.
        const auto front = s->pick(vec3(0, 0.3f, 5), vec3(0, 0, -1));
        ASSERT_TRUE(front);
        EXPECT_NEAR(front->z, o.cz + o.rz, 0.02);
        // From the back, and from inside (either side of a triangle counts).
        EXPECT_NEAR(s->pick(vec3(0, 0.3f, -5), vec3(0, 0, 1))->z, o.cz - o.rz, 0.02);
        // The direction has length 2. The result is a point on the surface, so the length of the
        // direction must not move it.
        EXPECT_NEAR(s->pick(vec3(0, 0.3f, -0.15f), vec3(0, 0, 2))->z, o.cz + o.rz, 0.02);
        EXPECT_FALSE(s->pick(vec3(0, 0.3f, 5), vec3(0, 0, 1)));   // away from it
        EXPECT_FALSE(s->pick(vec3(3, 0.3f, 5), vec3(0, 0, -1)));  // beside it
        EXPECT_FALSE(s->pick(vec3(0, 0.3f, 5), vec3(0, 0, 0)));   // no direction
        EXPECT_FALSE(s->pick(vec3(0, std::nanf(""), 5), vec3(0, 0, -1)));
        if (c.neck) {
            // y = -0.6 is below the head's bottom pole at -0.3, so only the neck can be hit here.
            const auto neck = s->pick(vec3(0, -0.6f, 5), vec3(0, 0, -1));
            ASSERT_TRUE(neck);
            EXPECT_NEAR(neck->z, o.cz + 0.05f + 0.2f, 0.01);
        }
        // Against every triangle: random rays through the head's box.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-1, 1);
        int hits = 0;
        for (int i = 0; i < 200; ++i) {
            const vec3 from(u(rng) * 2, 0.3f + u(rng) * 2, 3 + u(rng));
            const vec3 to(u(rng) * 0.5f, 0.3f + u(rng) * 0.8f, -0.15f + u(rng) * 0.5f);
            // Left unnormalised, so a hit is from + best * dir with best counted in lengths of
            // dir. A value above 1 is a hit beyond the target point, and it counts.
            const vec3 dir(to.x - from.x, to.y - from.y, to.z - from.z);
            double best = INFINITY;
            for (std::size_t t = 0; t + 2 < s->uncut.tris.size(); t += 3) {
                // Brute force by the plane through the triangle and three edge tests.
                const vec3 &A = s->uncut.pos[s->uncut.tris[t]], &B = s->uncut.pos[s->uncut.tris[t + 1]],
                           &C = s->uncut.pos[s->uncut.tris[t + 2]];
                const double ab[3] = {B.x - A.x, B.y - A.y, B.z - A.z}, ac[3] = {C.x - A.x, C.y - A.y, C.z - A.z};
                const double n[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2],
                                     ab[0] * ac[1] - ab[1] * ac[0]};
                // n is twice the triangle's area in length, so nn is the square of that. It both
                // filters out triangles without area and scales the edge tolerance below.
                const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
                const double dn = n[0] * dir.x + n[1] * dir.y + n[2] * dir.z;
                if (nn < 1e-14 || std::fabs(dn) < 1e-12)
                    continue;  // no area, or along its plane
                const double tt = (n[0] * (A.x - from.x) + n[1] * (A.y - from.y) + n[2] * (A.z - from.z)) / dn;
                // Skips planes behind the start and those no nearer than the best hit. best starts
                // at infinity, so the first triangle in front is never turned away for distance.
                if (tt < 0 || tt >= best)
                    continue;
                const double P[3] = {from.x + tt * dir.x, from.y + tt * dir.y, from.z + tt * dir.z};
                auto side = [&](const vec3& a, const vec3& b) {
                    const double e[3] = {b.x - a.x, b.y - a.y, b.z - a.z},
                                 w[3] = {P[0] - a.x, P[1] - a.y, P[2] - a.z};
                    const double x[3] = {e[1] * w[2] - e[2] * w[1], e[2] * w[0] - e[0] * w[2],
                                         e[0] * w[1] - e[1] * w[0]};
                    // The value is nn when P is the corner opposite the edge, 0 on the edge and
                    // negative outside it. The tolerance is thus a billionth of that range at any
                    // triangle size, and a ray through a shared edge does not slip between two
                    // triangles.
                    return x[0] * n[0] + x[1] * n[1] + x[2] * n[2] >= -1e-9 * nn;
                };
                if (side(A, B) && side(B, C) && side(C, A))
                    best = tt;
            }
            const auto got = s->pick(from, dir);
            EXPECT_EQ(bool(got), std::isfinite(best)) << i;
            // EXPECT does not stop the test, so a disagreement about the hit must not lead to
            // reading an empty result.
            if (got && std::isfinite(best)) {
                ++hits;
                EXPECT_NEAR(got->x, from.x + best * dir.x, 1e-4) << i;
                EXPECT_NEAR(got->z, from.z + best * dir.z, 1e-4) << i;
            }
        }
        // Agreement on misses alone would prove little, so more than half of the 200 rays must
        // hit.
        EXPECT_GT(hits, 100);
    }
}
