// Posing a model on a tracked face: the alignment, the smoothing, per-wearer state, following the
// wearer's mouth, and the drawn box.

#include "facetta/faces/MeshTables.h"
#include "facetta/heads/HeadModel.h"
#include "tests/facetta/heads/HeadFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace facetta;

namespace {

// Poses the canonical face with a known similarity, feeds the resulting points to HeadModel as
// tracker output, and checks the pose, smoothing, jaw and drawn box that come back. turnAbout and
// somePose give the truth, trackedMesh turns it into tracker input, and head builds a fitted model
// from bytes in memory. The model keeps state per wearer between calls to poseAndDraw, so the
// order of frames and their times are part of what each test checks.
mat3 turnAbout(float ax, float ay, float az, float angle)
{
    // The half angle makes (x, y, z, w) a quaternion, and the three columns below are its matrix.
    // A turn of 0.2 about y gives c[0].z = -2 sin(0.1) cos(0.1), about -0.199.
    const float s = std::sin(angle / 2), c = std::cos(angle / 2);
    const float x = ax * s, y = ay * s, z = az * s, w = c;
    mat3 m;
    m.c[0] = vec3(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w));
    m.c[1] = vec3(2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w));
    m.c[2] = vec3(2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y));
    return m;
}

// A tracked mesh (picture pixels, tracker depth) of the canonical face under a pose, with the lips
// opened by `open` face-frame units.
std::vector<vec3> trackedMesh(const Pose& p, float open = 0, std::size_t count = 468)
{
    const auto& c = canonicalFaceMesh();
    std::vector<vec3> out;
    for (std::size_t i = 0; i < count; ++i) {
        // Counts above 468 start again at the first point, so a mesh of 478 ends with ten extra
        // points without reading past the table.
        const std::size_t k = i % 468;
        vec3 v(c[3 * k], c[3 * k + 1], c[3 * k + 2]);
        if (k == 14 || k == 17 || k == 152)
            v.y -= open;
        const vec3 q = HeadModel::placePoint(p, v);
        // Tracker depth has the opposite sign to placePoint's. poseAndDraw is given this form,
        // while tests that call alignFace directly flip z back first.
        out.emplace_back(q.x, q.y, -q.z);
    }
    return out;
}

Pose somePose()
{
    Pose p;
    p.R = turnAbout(0.3f, 0.9f, 0.3f, 0.4f);
    // Pixels per face-frame unit, so lips opened by 0.3 move about 66 pixels.
    p.s = 220;
    p.t = vec3(640, 380, -30);
    return p;
}

std::shared_ptr<HeadModel> head(bool rig = false)
{
    quillora::test::ShapeOptions o;
    o.textured = true;
    o.rig = rig;
    auto m = HeadModel::fromBytes(quillora::test::shapeGlb(o));
    if (m)
        m->applyFit({});
    return m;
}

class HeadPose : public ::testing::Test {
protected:
    // 468 points of three floats. A failure here skips the test body, which would otherwise index
    // an incomplete table.
    void SetUp() override { ASSERT_EQ(canonicalFaceMesh().size(), 1404u) << meshGeometryError(); }
    const cv::Rect2d frame{0, 0, 1280, 720};
};

}  // namespace

TEST_F(HeadPose, AlignFaceRecoversAKnownSimilarity)
{
    const Pose truth = somePose();
    auto mesh = trackedMesh(truth);
    for (auto& p : mesh)
        p.z = -p.z;
    const auto found = HeadModel::alignFace(mesh);
    ASSERT_TRUE(found);
    EXPECT_NEAR(found->s, truth.s, 1e-2);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(found->R.c[c].x, truth.R.c[c].x, 1e-4);
        EXPECT_NEAR(found->R.c[c].y, truth.R.c[c].y, 1e-4);
        EXPECT_NEAR(found->R.c[c].z, truth.R.c[c].z, 1e-4);
    }
    EXPECT_NEAR(found->t.x, truth.t.x, 1e-2);
    EXPECT_NEAR(found->t.z, truth.t.z, 1e-2);

    // Points that all coincide have no extent to take a scale or a rotation from, so no pose may
    // be returned.
    std::vector<vec3> same(468, vec3(5, 5, 5));
    EXPECT_FALSE(HeadModel::alignFace(same));
}

TEST_F(HeadPose, FirstFrameUsesTheMeasuredPoseAndAStillFaceStaysPut)
{
    auto model = head();
    ASSERT_TRUE(model);
    const auto mesh = trackedMesh(somePose());
    auto drawn = model->poseAndDraw(mesh, frame, 1, 1.0);
    ASSERT_TRUE(drawn);
    EXPECT_GT(drawn->w, 100);
    ASSERT_EQ(model->wearers.size(), 1u);
    EXPECT_NEAR(model->wearers[0].heldPose->s, 220, 0.05);
    // Copied, because each later call writes the placement again.
    const auto centre = *model->centreOnPicture;
    for (int f = 0; f < 10; ++f)
        ASSERT_TRUE(model->poseAndDraw(mesh, frame, 1, 1.0 + (f + 1) / 30.0));
    EXPECT_NEAR(model->centreOnPicture->x, centre.x, 1e-3);
    EXPECT_NEAR(model->centreOnPicture->y, centre.y, 1e-3);
    EXPECT_EQ(model->wearers.size(), 1u);
    // Covered pixels in the middle of the box, premultiplied.
    const std::uint8_t* mid = drawn->rgba +
                              (std::size_t(drawn->h / 2) * std::size_t(drawn->w) + std::size_t(drawn->w / 2)) * 4;
    EXPECT_EQ(mid[3], 255);
}

TEST_F(HeadPose, MeshWithIrisPointsGivesTheSamePose)
{
    // Two models, so that neither pose is smoothed towards the other's.
    auto a = head(), b = head();
    const Pose p = somePose();
    ASSERT_TRUE(a->poseAndDraw(trackedMesh(p, 0, 468), frame, 1, 1));
    ASSERT_TRUE(b->poseAndDraw(trackedMesh(p, 0, 478), frame, 1, 1));
    // Exact equality: the points after the first 468 must not enter the calculation at all.
    EXPECT_EQ(a->centreOnPicture->x, b->centreOnPicture->x);
    EXPECT_EQ(a->unitOnPicture, b->unitOnPicture);
    EXPECT_FALSE(a->poseAndDraw(trackedMesh(p, 0, 400), frame, 1, 2));
}

TEST_F(HeadPose, SmallMovesAreSmoothedAndATurnIsFollowedAtOnce)
{
    auto model = head();
    Pose p = somePose();
    ASSERT_TRUE(model->poseAndDraw(trackedMesh(p), frame, 1, 1));
    const double x0 = model->centreOnPicture->x;
    p.t.x += 2;  // well under 0.04 eye spans
    ASSERT_TRUE(model->poseAndDraw(trackedMesh(p), frame, 1, 2));
    // The face moved 2 pixels; the drawn centre must follow, but by less than half of that.
    const double moved = model->centreOnPicture->x - x0;
    EXPECT_GT(moved, 0.0);
    EXPECT_LT(moved, 1.0);
    p.R = turnAbout(0, 1, 0, 0.2f) * p.R;  // a turn well past 0.045 radians
    ASSERT_TRUE(model->poseAndDraw(trackedMesh(p), frame, 1, 3));
    auto measured = trackedMesh(p);
    for (auto& v : measured)
        v.z = -v.z;
    const auto direct = HeadModel::alignFace(measured);
    // The turn takes this entry from about -0.34 to -0.52, so a tolerance of 0.02 allows a slight
    // lag but not ordinary smoothing.
    EXPECT_NEAR(model->wearers[0].heldPose->R.c[0].z, direct->R.c[0].z, 2e-2);
}

TEST_F(HeadPose, TwoWearersKeepTheirOwnSmoothing)
{
    auto model = head();
    Pose a = somePose(), b = somePose();
    b.t.x = 200;
    for (int f = 0; f < 4; ++f) {
        a.t.x += 1;
        b.t.x += 1;
        // The wearers alternate within each frame time, 440 pixels apart, so a state matched to
        // the wrong face would jump between them.
        ASSERT_TRUE(model->poseAndDraw(trackedMesh(a), frame, 1, f));
        ASSERT_TRUE(model->poseAndDraw(trackedMesh(b), frame, 1, f));
    }
    ASSERT_EQ(model->wearers.size(), 2u);
    // Each state kept smoothing its own wearer: the held poses lag their measurements.
    for (const auto& w : model->wearers) {
        ASSERT_TRUE(w.heldPose);
        // The list order is not assumed: a tracked x above 400 picks out the wearer near 640, the
        // other being near 200.
        const float target = w.steady[1].x > 400 ? a.t.x : b.t.x;
        EXPECT_LT(w.heldPose->t.x, target - 0.5f);
    }
}

TEST_F(HeadPose, ModelOutsideTheClipDrawsNothing)
{
    auto model = head();
    Pose p = somePose();
    p.t.x = 5000;
    EXPECT_FALSE(model->poseAndDraw(trackedMesh(p), frame, 1, 1));
    EXPECT_TRUE(model->centreOnPicture);  // placement written before the stop stays
}

TEST_F(HeadPose, BuiltInJawFollowsTheWearersMouth)
{
    auto model = head(true);
    ASSERT_TRUE(model);
    ASSERT_EQ(model->mouthMode(), ModelMouth::builtIn);
    const Pose p = somePose();
    // Closed frames come first, so the opening is judged against a settled closed mouth.
    for (int f = 0; f < 10; ++f)
        ASSERT_TRUE(model->poseAndDraw(trackedMesh(p), frame, 1, f));
    EXPECT_LT(model->wearers[0].jawOpen, 0.001f);
    for (int f = 10; f < 20; ++f)
        ASSERT_TRUE(model->poseAndDraw(trackedMesh(p, 0.3f), frame, 1, f));
    EXPECT_GT(model->wearers[0].jawOpen, 0.9f);
    // From fully open, 0.6 to the tenth power is already about 0.006, so twenty frames leave a
    // margin.
    for (int f = 20; f < 40; ++f)
        ASSERT_TRUE(model->poseAndDraw(trackedMesh(p), frame, 1, f));
    EXPECT_LT(model->wearers[0].jawOpen, 0.01f);  // decays by 0.6 a frame
}

TEST_F(HeadPose, StretchedHeadTiedToTheCanonicalFaceMovesItsMouth)
{
    // A head whose vertices are the canonical face itself, each tied to its own point: the stand-in for
    // the face search that a later preparation brings.
    const auto& c = canonicalFaceMesh();
    auto model = std::make_shared<HeadModel>();
    for (std::size_t i = 0; i < 468; ++i) {
        model->pos.emplace_back(c[3 * i], c[3 * i + 1], c[3 * i + 2]);
        model->nrm.emplace_back(0, 0, 1);
        model->col.emplace_back(0.8f, 0.7f, 0.6f);
        model->uv.push_back({});
        // Four tie slots per vertex; the unused ones name point 0 but carry weight 0, so they add
        // nothing.
        model->tieIdx.insert(model->tieIdx.end(), {std::uint16_t(i), 0, 0, 0});
        model->tieW.insert(model->tieW.end(), {1, 0, 0, 0});
    }
    for (auto t : meshTriangles())
        model->tris.push_back(t);
    model->triPic.assign(model->tris.size() / 3, -1);
    model->triBoth.assign(model->tris.size() / 3, 1);
    model->faceLm = model->pos;
    model->isHead = true;
    model->setBase();
    model->applyFit({});
    ASSERT_EQ(model->mouthMode(), ModelMouth::stretch);
    ASSERT_TRUE(model->tied());
    const Pose p = somePose();
    ASSERT_TRUE(model->poseAndDraw(trackedMesh(p), frame, 1, 0));
    EXPECT_EQ(model->lidFor, 468);  // lids made for the tied head
    // The pose is copied before the open-mouth frame can change it, so both transforms below share
    // one pose and differ only in their offsets.
    const auto closed = *model->wearers[0].heldPose;
    ASSERT_TRUE(model->poseAndDraw(trackedMesh(p, 0.2f), frame, 1, 1));
    // The chin vertex followed the opened jaw: placed lower than the rest pose puts it.
    heads::VertexInput vin;
    vin.model = model.get();
    vin.pose = closed;
    heads::VertexOutput still;
    heads::transformVertices(vin, 1, still);
    std::vector<vec3> offsets(468);
    // 0.2 units at 220 pixels per unit is about 44 pixels, well beyond the 20 asked for below.
    offsets[152].y = -0.2f;
    vin.offsets = offsets.data();
    heads::VertexOutput moved;
    heads::transformVertices(vin, 1, moved);
    EXPECT_LT(moved.sp[152].y, still.sp[152].y - 20);
    // Vertex 1 is tied to a point with no offset, so moving the chin must leave it in place.
    EXPECT_FLOAT_EQ(moved.sp[1].y, still.sp[1].y);
}
