// Importing generated heads end to end: the face search (with the real face-mesh network in a few
// cases), the dots try, the eye-hole fit, the cut below a found face, the face ties, the loader and its
// files, and the summary line.

#include "facetta/faces/FaceMesh.h"
#include "facetta/faces/Inference.h"
#include "facetta/faces/MeshTables.h"
#include "facetta/heads/FaceCut.h"
#include "facetta/heads/HeadModel.h"
#include "tests/facetta/heads/HeadFixtures.h"
#include "tests/support/TempDir.h"
#include "tools/headgen/HeadShapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

using namespace facetta;
namespace fs = std::filesystem;

namespace {

using quillora::test::Reports;

const headgen::FaceGeometry& faceGeometry()
{
    static const auto g = headgen::FaceGeometry::load((modelFolder() / "face_geometry.json").string());
    return g;
}

#define NEED_FACE_GEOMETRY()                                                                                         \
    if (!faceGeometry().error.empty())                                                                               \
    GTEST_SKIP() << faceGeometry().error << " (run scripts/setup)"

fs::path write(const quillora::test::TempDir& dir, const std::string& name, const headgen::Shape& shape)
{
    const fs::path file = dir.path / name;
    EXPECT_TRUE(headgen::writer(shape).write(file));
    return file;
}

// The reader's move from the generator's centimetres to model units (centred, 1.2 across the longest side).
struct ReadFrame {
    vec3 centre;
    float scale = 1;
    explicit ReadFrame(const headgen::Shape& s)
    {
        float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
        for (const auto& p : s.parts)
            for (std::size_t i = 0; i + 2 < p.pos.size(); i += 3)
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], p.pos[i + std::size_t(a)]);
                    hi[a] = std::max(hi[a], p.pos[i + std::size_t(a)]);
                }
        centre = vec3((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2);
        scale = 1.2f / std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    }
    vec3 operator()(vec3 p) const
    {
        return vec3((p.x - centre.x) * scale, (p.y - centre.y) * scale + 0.75f, (p.z - centre.z) * scale - 0.15f);
    }
};

vec3 facePoint(int i)
{
    const auto& v = faceGeometry().vertices;
    return vec3(v[3 * std::size_t(i)], v[3 * std::size_t(i) + 1], v[3 * std::size_t(i) + 2]);
}

vec3 mid(vec3 a, vec3 b)
{
    return vec3((a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2);
}

std::size_t trianglesBelow(const HeadModel& m, float y)
{
    std::size_t n = 0;
    for (std::size_t t = 0; t + 2 < m.tris.size(); t += 3)
        n += m.basePos[m.tris[t]].y < y && m.basePos[m.tris[t + 1]].y < y && m.basePos[m.tris[t + 2]].y < y;
    return n;
}

}  // namespace

// The import table: what each generated model becomes and what the user is told. The two heads run the
// real face-mesh network; the others are prepared without it (their answer doesn't depend on it).
TEST(HeadImport, GeneratedModelsPrepareAsWhatTheyAre)
{
    NEED_FACE_GEOMETRY();
    auto net = FaceMesh::create(modelFolder());
    quillora::test::TempDir dir;
    auto bearded = headgen::sunlitSeaside();
    bearded.beard = true;
    bearded.beardColour = bearded.hair = QColor(70, 44, 28);
    struct Case {
        const char* name;
        headgen::Shape shape;
        bool network;
        const char* announced;
        bool head, fit, slimmed;
    };
    const Case cases[] = {
        {"bare head", headgen::bust(faceGeometry(), headgen::sunlitSeaside()), true, "Found a face: this is a head",
         true, false, false},
        {"bearded head", headgen::bust(faceGeometry(), bearded), true, "Found a face: this is a head", true, false,
         false},
        {"hat", headgen::hat(), false, "No face found: this is a hat", false, false, false},
        {"mask with eye and mouth holes", headgen::hardMask(faceGeometry()), false,
         "Found eye openings: this is a mask", false, true, false},
        {"closed helmet", headgen::closedHelmet(), false, "No face found: this is a hat", false, false, false},
        {"all below a neck", headgen::shouldersOnly(), false, "No face found: this is a hat", false, false, false},
        {"200k-triangle sphere under 80k", headgen::sphere(200000), false, "No face found: this is a hat", false,
         false, true},
    };
    std::size_t bareBelowChin = 0, beardBelowChin = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.network && !net) {
            ADD_FAILURE() << "the face-mesh network is missing (run scripts/setup)";
            continue;
        }
        auto m = HeadModel::init(write(dir, std::string(c.name) + ".glb", c.shape));
        ASSERT_TRUE(m);
        ASSERT_TRUE(m->imported);
        const std::size_t before = m->tris.size() / 3;
        Reports r;
        m->slimTarget = 80000;
        m->prepare(c.network ? net.get() : nullptr, r.callback());
        EXPECT_TRUE(r.has(c.announced)) << (r.seen.empty() ? "" : r.seen.back().first);
        EXPECT_EQ(m->isHead, c.head) << m->foundBy;
        EXPECT_EQ(m->suggestedFit.has_value(), c.fit);
        EXPECT_EQ(r.has("Making it light enough to draw live ("), c.slimmed);
        EXPECT_EQ(r.has("Looking for eye openings"), !c.head && m->hard);
        EXPECT_EQ(m->invariantProblem(), "");
        EXPECT_GT(m->tris.size(), 0u);
        if (c.slimmed) {
            EXPECT_LE(m->tris.size() / 3, 80000u);
        } else if (!c.head) {
            EXPECT_EQ(m->tris.size() / 3, before);  // a hat or mask keeps every triangle
        }
        if (c.head) {
            EXPECT_TRUE(r.has("Looking for a face (try 1 of 44)"));
            EXPECT_TRUE(r.has("Tying its face to yours"));
            ASSERT_EQ(m->faceLm.size(), 468u);
            EXPECT_LT(m->tris.size() / 3, before);  // the shoulders are cut off
            EXPECT_EQ(m->tieIdx.size(), 4 * m->basePos.size());
            EXPECT_EQ(m->lipPts.size(), 4u);
            // The face frame: eyes level and about one canonical eye spacing apart.
            const vec3 a = m->faceLm[33], b = m->faceLm[263];
            EXPECT_NEAR(a.y, b.y, 0.05f);
            EXPECT_NEAR(std::fabs(b.x - a.x), 0.58f, 0.1f);
            (c.network && std::string(c.name) == "bare head"
                 ? bareBelowChin
                 : beardBelowChin) = trianglesBelow(*m, m->faceLm[152].y - 0.1f);
        }
    }
    // The beard hangs below the chin and is kept; the bare chin keeps nothing down there.
    EXPECT_GT(beardBelowChin, bareBelowChin + 100);
}

// The user's dots win outright, without any network; dots that can't make a face leave the search to
// the numbered tries.
TEST(HeadImport, TheUsersDotsPlaceTheFace)
{
    NEED_FACE_GEOMETRY();
    quillora::test::TempDir dir;
    const auto shape = headgen::bust(faceGeometry(), headgen::elderlyMan());
    const fs::path glb = write(dir, "bust.glb", shape);
    const ReadFrame frame(shape);
    const vec3 l = frame(mid(facePoint(33), facePoint(133))), r = frame(mid(facePoint(263), facePoint(362))),
               mo = frame(mid(facePoint(13), facePoint(14)));
    {
        auto m = HeadModel::init(glb);
        ASSERT_TRUE(m);
        m->faceDots = HeadModel::FaceDots::fromPoints(l, r, mo);
        Reports rep;
        m->prepare(nullptr, rep.callback());
        EXPECT_FALSE(rep.has("Looking for a face"));  // no network: no search at all
    }
    auto m = HeadModel::init(glb);
    ASSERT_TRUE(m);
    m->faceDots = HeadModel::FaceDots::fromPoints(l, r, mo);
    Reports rep;
    m->findFace(nullptr, rep.callback());
    EXPECT_TRUE(m->isHead);
    EXPECT_EQ(m->foundBy, "your dots");
    EXPECT_EQ(rep.count("Looking for a face"), 1);
    EXPECT_TRUE(rep.has("Looking for a face (try 1 of 45)"));
    ASSERT_EQ(m->faceLm.size(), 468u);
    // The found eyes lie where the dots were, in the face frame: one canonical eye spacing apart.
    const vec3 A = m->faceLm[33], B = m->faceLm[263];
    EXPECT_NEAR(A.y, B.y, 0.03f);
    // The raw map takes the dots onto the found face.
    const vec3 eyeMid = m->modelFromRaw(vec3((l.x + r.x) / 2, (l.y + r.y) / 2, (l.z + r.z) / 2));
    const vec3 lmMid = mid(mid(m->faceLm[33], m->faceLm[133]), mid(m->faceLm[263], m->faceLm[362]));
    EXPECT_NEAR(eyeMid.x, lmMid.x, 0.03f);
    EXPECT_NEAR(eyeMid.y, lmMid.y, 0.03f);

    // All three dots in one place: no dots try; without a network the numbered tries find nothing.
    auto hat = HeadModel::init(write(dir, "hat.glb", headgen::hat()));
    hat->faceDots = HeadModel::FaceDots::fromPoints(l, l, l);
    Reports none;
    hat->findFace(nullptr, none.callback());
    EXPECT_FALSE(hat->isHead);
    EXPECT_EQ(hat->foundBy, "");
    EXPECT_EQ(none.count("Looking for a face"), 44);
    // Dots off the model (mostly over empty background): the dots try fails.
    auto off = HeadModel::init(glb);
    off->faceDots = HeadModel::FaceDots::fromPoints(vec3(l.x + 5, l.y + 5, l.z), vec3(r.x + 5, r.y + 5, r.z),
                                                    vec3(mo.x + 5, mo.y + 5, mo.z));
    off->findFace(nullptr);
    EXPECT_FALSE(off->isHead);
}

// The try count follows the blur radii, and each try's rendering can be dumped.
TEST(HeadImport, TryScheduleAndDump)
{
    NEED_FACE_GEOMETRY();
    quillora::test::TempDir dir;
    const fs::path glb = write(dir, "hat.glb", headgen::hat());
    struct Case {
        const char* soft;
        int tries;
    };
    for (const Case c : {Case{nullptr, 44}, Case{"", 36}, Case{"eight", 36}, Case{"4", 40}}) {
        SCOPED_TRACE(c.soft ? c.soft : "default");
        if (c.soft)
            ::setenv("QV_FIND_SOFT", c.soft, 1);
        auto m = HeadModel::init(glb);
        Reports r;
        m->findFace(nullptr, r.callback());
        ::unsetenv("QV_FIND_SOFT");
        ASSERT_EQ(r.count("Looking for a face"), c.tries);
        EXPECT_EQ(r.seen.front().first, "Looking for a face (try 1 of " + std::to_string(c.tries) + ")");
        EXPECT_NEAR(r.seen.front().second, 0.24 + 0.46 / c.tries, 1e-9);
        EXPECT_NEAR(r.seen.back().second, 0.70, 1e-9);
        EXPECT_FALSE(m->isHead);
    }
    const std::string prefix = (dir.path / "try").string();
    ::setenv("QV_HEADFIND_DUMP", prefix.c_str(), 1);
    HeadModel::init(glb)->findFace(nullptr);
    ::unsetenv("QV_HEADFIND_DUMP");
    for (const char* name : {"try_0.png", "try_3.png", "try_0c.png", "try_2c.png", "try_0s8.png", "try_0cs16.png"})
        EXPECT_TRUE(fs::exists(dir.path / name)) << name;
}

// A face whose cut leaves nothing of the model is not a head: the try fails and nothing changes.
TEST(HeadImport, AModelEntirelyBelowTheCutIsNoHead)
{
    NEED_FACE_GEOMETRY();
    quillora::test::TempDir dir;
    auto m = HeadModel::init(write(dir, "shoulders.glb", headgen::shouldersOnly()));
    ASSERT_TRUE(m);
    const auto& canon = canonicalFaceMesh();
    m->faceLm.resize(468);
    for (std::size_t i = 0; i < 468; ++i)
        m->faceLm[i] = vec3(canon[3 * i], canon[3 * i + 1] + 5, canon[3 * i + 2]);  // far above the model
    const auto tris = m->tris;
    const std::vector<std::uint8_t> low(m->basePos.size(), 0);
    EXPECT_FALSE(heads::cutFoundFace(*m, low));
    EXPECT_EQ(m->tris, tris);
    // A keep dab over part of it: only the painted triangles stay, none lifted onto the cut.
    m->cutPaint = {HeadModel::CutDab{m->basePos[0].x, m->basePos[0].y, m->basePos[0].z, 0.1f, true}};
    const float y0 = m->basePos[0].y;
    EXPECT_TRUE(heads::cutFoundFace(*m, low));
    EXPECT_GT(m->tris.size(), 0u);
    EXPECT_LT(m->tris.size(), tris.size());
    EXPECT_EQ(m->basePos[0].y, y0);
}

// The eye-hole fit of a mask lands the holes' midpoint on the wearer's eyes, also when its scale is
// clamped; a closed shell has no openings.
TEST(HeadImport, EyeHoleFit)
{
    NEED_FACE_GEOMETRY();
    quillora::test::TempDir dir;
    auto mask = HeadModel::init(write(dir, "mask.glb", headgen::hardMask(faceGeometry())));
    ASSERT_TRUE(mask);
    EXPECT_TRUE(mask->hard);
    mask->fitEyeHoles();
    ASSERT_TRUE(mask->suggestedFit);
    const ModelFit fit = *mask->suggestedFit;
    EXPECT_GT(fit.scale, 0.3);
    EXPECT_LT(fit.scale, 3);
    // The holes' midpoint, from the generator's face: it lands on (0, 0.12731, 0.5305), z aside (the
    // fit places the rim, not the hole).
    const ReadFrame frame(headgen::hardMask(faceGeometry()));
    const vec3 eyes = frame(mid(mid(facePoint(33), facePoint(133)), mid(facePoint(263), facePoint(362))));
    auto placed = [](const HeadModel& m, const ModelFit& f, vec3 p) {
        return vec3(float(f.scale) * (p.x - m.pivot.x) + m.pivot.x + float(f.dx),
                    float(f.scale) * (p.y - m.pivot.y) + m.pivot.y + float(f.dy), 0);
    };
    const vec3 at = placed(*mask, fit, eyes);
    EXPECT_NEAR(at.x, 0, 0.02);
    EXPECT_NEAR(at.y, 0.12731, 0.03);

    // Shrunk tenfold about its pivot: the scale is clamped to 3 and the holes still land on the eyes.
    auto tiny = HeadModel::init(write(dir, "mask.glb", headgen::hardMask(faceGeometry())));
    for (auto& p : tiny->basePos)
        p = vec3(tiny->pivot.x + (p.x - tiny->pivot.x) * 0.05f, tiny->pivot.y + (p.y - tiny->pivot.y) * 0.05f,
                 tiny->pivot.z + (p.z - tiny->pivot.z) * 0.05f);
    tiny->fitEyeHoles();
    ASSERT_TRUE(tiny->suggestedFit);
    EXPECT_EQ(tiny->suggestedFit->scale, 3);
    const vec3 tinyEyes(tiny->pivot.x + (eyes.x - tiny->pivot.x) * 0.05f,
                        tiny->pivot.y + (eyes.y - tiny->pivot.y) * 0.05f, 0);
    const vec3 tinyAt = placed(*tiny, *tiny->suggestedFit, tinyEyes);
    EXPECT_NEAR(tinyAt.x, 0, 0.02);
    EXPECT_NEAR(tinyAt.y, 0.12731, 0.03);

    auto helmet = HeadModel::init(write(dir, "helmet.glb", headgen::closedHelmet()));
    helmet->suggestedFit = ModelFit{};
    helmet->fitEyeHoles();
    EXPECT_FALSE(helmet->suggestedFit);

    // A region as large as the picture fills without deep calls.
    std::vector<std::int32_t> labels(512 * 512, 1), stack;
    const auto all = HeadModel::fillOpening(1000, 3, 512, 512, stack, labels);
    EXPECT_EQ(all.count, 512 * 512);
    EXPECT_EQ(all.maxColumn - all.minColumn, 511);
}

// Ties: full within 0.06 of the face, half at 0.13, none from 0.2; the lips keep apart; the teeth count.
TEST(HeadImport, FaceTies)
{
    NEED_FACE_GEOMETRY();
    const auto& canon = canonicalFaceMesh();
    HeadModel m;
    m.isHead = true;
    m.faceLm.resize(468);
    for (std::size_t i = 0; i < 468; ++i)
        m.faceLm[i] = vec3(canon[3 * i], canon[3 * i + 1], canon[3 * i + 2]);
    const vec3 nose = m.faceLm[4];
    // In front of the nose tip, away from everything else.
    m.basePos = {nose, vec3(nose.x, nose.y, nose.z + 0.05f), vec3(nose.x, nose.y, nose.z + 0.13f),
                 vec3(nose.x, nose.y, nose.z + 0.2001f)};
    // An upper-lip vertex lying just above the lip line, nearer a lower-lip point than most.
    const vec3 up = m.faceLm[13], low = m.faceLm[14];
    m.basePos.push_back(vec3(up.x, (up.y + low.y) / 2 + 0.001f, up.z));
    m.tieFace();
    auto share = [&](std::size_t v) {
        float s = 0;
        for (int k = 0; k < 4; ++k)
            s += m.tieW[4 * v + std::size_t(k)];
        return s;
    };
    EXPECT_NEAR(share(0), 1, 1e-5);
    EXPECT_NEAR(share(1), 1, 1e-5);
    EXPECT_NEAR(share(2), 0.5, 0.02);
    EXPECT_EQ(share(3), 0);
    EXPECT_EQ(m.tieIdx[0], 4);
    for (int k = 0; k < 4; ++k)
        for (int lower : {14, 87, 178, 88, 95, 317, 402, 318, 324})
            EXPECT_NE(m.tieIdx[4 * 4 + std::size_t(k)], lower);

    // Teeth: vertices inside the inner lip ring; 41 make own teeth, 40 don't.
    for (int count : {40, 41}) {
        HeadModel t = m;
        t.basePos.clear();
        for (int i = 0; i < count; ++i)
            t.basePos.push_back(vec3(up.x + 0.001f * float(i - count / 2), (up.y + low.y) / 2, up.z));
        t.basePos.push_back(vec3(0, 2, 0));  // one outside, for the lip points
        t.tieFace();
        EXPECT_EQ(t.ownTeeth, count == 41) << count;
        EXPECT_EQ(t.lipPts, std::vector<std::int64_t>(4, count));
    }
    // A hat is left alone.
    HeadModel hat;
    hat.basePos = {vec3()};
    hat.tieFace();
    EXPECT_TRUE(hat.tieIdx.empty());
}

// The loader keeps a prepared file and a picture for a kept model, and reads the prepared file next time.
TEST(HeadImport, TheLoaderKeepsWhatItPrepared)
{
    NEED_FACE_GEOMETRY();
    quillora::test::TempDir dir;
    const fs::path glb = write(dir, "mine-0123abcd.glb", headgen::hat());
    HeadModel::Load request;
    request.file = glb;
    request.prepared = HeadModel::preparedURL(glb, 80000, true);
    request.thumbnail = fs::path(glb).replace_extension(".png");
    request.modelFolder = dir.path;  // no network here: no face search
    request.keep = true;
    Reports r;
    request.progress = r.callback();
    auto m = HeadModel::load(request);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->finished);
    EXPECT_TRUE(r.has("No face found: this is a hat"));
    EXPECT_TRUE(r.has("Drawing its picture"));
    EXPECT_TRUE(r.has("Saving it, so it goes on at once next time"));
    EXPECT_TRUE(fs::exists(dir.path / "mine-0123abcd.head"));
    EXPECT_TRUE(fs::exists(dir.path / "mine-0123abcd.png"));
    Reports again;
    request.progress = again.callback();
    auto back = HeadModel::load(request);
    ASSERT_TRUE(back);
    EXPECT_TRUE(again.seen.empty());
    EXPECT_EQ(back->tris, m->tris);
    // Not kept: nothing is written.
    fs::remove(dir.path / "mine-0123abcd.head");
    request.keep = false;
    EXPECT_TRUE(HeadModel::load(request));
    EXPECT_FALSE(fs::exists(dir.path / "mine-0123abcd.head"));
    request.file = dir.path / "missing.glb";
    EXPECT_FALSE(HeadModel::load(request));

    EXPECT_EQ(HeadModel::summaryLine(dir.path / "missing.glb", dir.path), "could not be read");
    const auto hatTris = std::to_string(headgen::hat().triangles());
    EXPECT_EQ(HeadModel::summaryLine(glb, dir.path),
              "hat, soft, rig none, " + hatTris + " -> " + hatTris + " triangles");
    const fs::path mask = write(dir, "mask.glb", headgen::hardMask(faceGeometry()));
    EXPECT_EQ(HeadModel::summaryLine(mask, dir.path).rfind("MASK by eye openings, hard, rig none, ", 0), 0u);
    EXPECT_EQ(HeadModel::thumbnail(glb, 160).size(), 160u * 160u * 4u);
    EXPECT_TRUE(HeadModel::thumbnail(dir.path / "missing.glb", 160).empty());
}

// A kept prepared file that reads but would leave a model that is never drawn is not used: the model
// is prepared again from its own file, and the prepared file written afresh.
TEST(HeadImport, AnUnsoundPreparedFileIsPreparedAgain)
{
    quillora::test::TempDir dir;
    const fs::path glb = write(dir, "mine-4567cdef.glb", headgen::hat());
    HeadModel::Load request;
    request.file = glb;
    request.prepared = HeadModel::preparedURL(glb, 80000, true);
    request.thumbnail = fs::path(glb).replace_extension(".png");
    request.modelFolder = dir.path;
    request.keep = true;
    ASSERT_TRUE(HeadModel::load(request));
    auto spoiled = HeadModel::loadPrepared(request.prepared);
    ASSERT_TRUE(spoiled);
    spoiled->triPic[0] = -7;  // no picture and no mark
    ASSERT_TRUE(spoiled->savePrepared(request.prepared));
    EXPECT_FALSE(HeadModel::loadPrepared(request.prepared));
    Reports r;
    request.progress = r.callback();
    auto m = HeadModel::load(request);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->invariantProblem(), "");
    EXPECT_TRUE(r.has("Saving it, so it goes on at once next time"));
    auto back = HeadModel::loadPrepared(request.prepared);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->triPic, m->triPic);
}

// A made mouth: the triangles bridging the lips get vertices of their own, drawn with the mouth
// colouring (or dark vertex colour), and the record stays sound.
TEST(HeadImport, AMadeMouthSplitsTheLips)
{
    NEED_FACE_GEOMETRY();
    quillora::test::TempDir dir;
    const auto shape = headgen::bust(faceGeometry(), headgen::sunlitSeaside());
    const fs::path glb = write(dir, "bust.glb", shape);
    const ReadFrame frame(shape);
    const auto dots = HeadModel::FaceDots::fromPoints(frame(mid(facePoint(33), facePoint(133))),
                                                      frame(mid(facePoint(263), facePoint(362))),
                                                      frame(mid(facePoint(13), facePoint(14))));
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "coloured");
        ::setenv("QV_MOUTH_MADE", "", 1);
        if (dark)
            ::setenv("QV_MOUTH_DARK", "", 1);
        auto m = HeadModel::init(glb);
        m->faceDots = dots;
        m->findFace(nullptr);
        ASSERT_TRUE(m->isHead);
        const std::size_t points = m->basePos.size();
        m->tieFace();
        ::unsetenv("QV_MOUTH_MADE");
        ::unsetenv("QV_MOUTH_DARK");
        const std::size_t added = m->basePos.size() - points;
        EXPECT_GT(added, 0u);
        EXPECT_EQ(added % 3, 0u);
        std::size_t made = 0;
        for (std::size_t t = 0; t < m->triPic.size(); ++t) {
            const bool own = m->tris[3 * t] >= points;
            EXPECT_EQ(m->tris[3 * t + 1] >= points, own);
            EXPECT_EQ(m->tris[3 * t + 2] >= points, own);
            if (own) {
                ++made;
                EXPECT_EQ(m->triPic[t], dark ? -1 : -2);
            }
        }
        EXPECT_EQ(3 * made, added);
        EXPECT_EQ(m->tieIdx.size(), 4 * m->basePos.size());
        EXPECT_NEAR(m->col.back().x, dark ? 0.1f : 1.0f, 1e-6);
        m->pos = m->basePos;
        m->nrm = m->baseNrm;
        EXPECT_EQ(m->invariantProblem(), "");
    }
}

// With the real network, a closed helmet shows no face: every try runs and fails, it has no eye
// openings, and it comes out as a hard hat.
TEST(HeadImport, TheNetworkSeesNoFaceOnAClosedHelmet)
{
    NEED_FACE_GEOMETRY();
    auto net = FaceMesh::create(modelFolder());
    ASSERT_TRUE(net) << "the face-mesh network is missing (run scripts/setup)";
    quillora::test::TempDir dir;
    const fs::path glb = write(dir, "helmet.glb", headgen::closedHelmet());
    auto m = HeadModel::init(glb);
    Reports r;
    m->prepare(net.get(), r.callback());
    EXPECT_FALSE(m->isHead) << m->foundBy;
    EXPECT_EQ(r.count("Looking for a face"), 44);
    EXPECT_TRUE(r.has("Looking for eye openings"));
    EXPECT_TRUE(r.has("No face found: this is a hat"));
    EXPECT_EQ(m->tris.size() / 3, headgen::closedHelmet().triangles());
}

// QV_NO_FACEFIND: no face search even with the network; a bust is then announced as a hat.
TEST(HeadImport, NoFaceFindSkipsTheSearch)
{
    NEED_FACE_GEOMETRY();
    auto net = FaceMesh::create(modelFolder());
    ASSERT_TRUE(net) << "the face-mesh network is missing (run scripts/setup)";
    quillora::test::TempDir dir;
    auto m = HeadModel::init(write(dir, "bust.glb", headgen::bust(faceGeometry(), headgen::elderlyMan())));
    ASSERT_TRUE(m);
    ::setenv("QV_NO_FACEFIND", "", 1);
    Reports r;
    m->prepare(net.get(), r.callback());
    ::unsetenv("QV_NO_FACEFIND");
    EXPECT_FALSE(r.has("Looking for a face"));
    EXPECT_TRUE(r.has("No face found: this is a hat"));
    EXPECT_FALSE(m->isHead);
    EXPECT_TRUE(m->tieIdx.empty());
}
