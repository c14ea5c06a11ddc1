// The user's fit on a model, the mouth mode in force, the made eyelids, the jaw piece, and the switches'
// readings.

#include "facetta/faces/MeshTables.h"
#include "facetta/heads/HeadModel.h"
#include "facetta/heads/HeadStages.h"
#include "facetta/heads/HeadSwitches.h"
#include "facetta/image/Colour.h"
#include "facetta/image/Masks.h"
#include "tests/facetta/heads/HeadFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace facetta;

namespace {

// Three points on the axes show where each axis goes under a fit. The fourth, (-1, -1, -1), makes
// the bounding box run from -1 to 1 on x, y and z, so its half size is 1 and its centre is the
// origin.
std::shared_ptr<HeadModel> axes()
{
    auto m = std::make_shared<HeadModel>();
    m->pos = {vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(-1, -1, -1)};
    m->nrm = m->pos;
    m->col.assign(4, vec3(1, 1, 1));
    m->uv.assign(4, vec2{});
    m->tris = {0, 1, 2};
    m->triPic = {-1};
    m->triBoth = {1};
    // Taken once the arrays are filled, because the tests compare the fitted points with basePos
    // index by index.
    m->setBase();
    m->pivot = vec3();  // turn about the origin
    return m;
}

// The tolerance absorbs rounding: the cosine of 90 degrees does not come out as an exact zero.
void expectNear(const vec3& a, const vec3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-5);
    EXPECT_NEAR(a.y, b.y, 1e-5);
    EXPECT_NEAR(a.z, b.z, 1e-5);
}

}  // namespace

// Each angle is in degrees and follows the right-hand rule: turn about y, tip about x, tilt about
// z. A default fit must give back the base points.
TEST(HeadFit, AnglesTurnTipAndTiltTheAxes)
{
    auto m = axes();
    ModelFit fit;
    m->applyFit(fit);
    for (std::size_t i = 0; i < m->pos.size(); ++i)
        expectNear(m->pos[i], m->basePos[i]);
    fit.turn = 90;
    m->applyFit(fit);
    expectNear(m->pos[0], vec3(0, 0, -1));  // +x to -z
    fit = {};
    fit.tip = 90;
    m->applyFit(fit);
    expectNear(m->pos[1], vec3(0, 0, 1));  // +y to +z
    fit = {};
    fit.tilt = 90;
    m->applyFit(fit);
    // This also shows that fits do not pile up. Had the turn and the tip remained, the point would
    // have gone from +x to -z, then to +y, and the tilt would have left it at -x.
    expectNear(m->pos[0], vec3(0, 1, 0));  // +x to +y
    expectNear(m->nrm[0], vec3(0, 1, 0));
}

// Out-of-range input is brought into range, not refused: scales of 0 and -3 both become 0.05, and
// mouth numbers 7 and -1 both become automatic.
TEST(HeadFit, ScaleShiftHalvesAndMouth)
{
    auto m = axes();
    ModelFit fit;
    fit.scale = 0;
    fit.dx = 0.5;
    fit.mouth = 7;
    m->applyFit(fit);
    EXPECT_FLOAT_EQ(m->fitK, 0.05f);
    EXPECT_EQ(m->mouthAsked, ModelMouth::automatic);
    EXPECT_FLOAT_EQ(m->fitMove.x, 0.5f);
    EXPECT_FLOAT_EQ(m->fitNudge.x, 0.5f);
    // The half size follows the scale: 1 from the box of the axes model, times 0.05.
    EXPECT_NEAR(m->fitHalf.x, 0.05f, 1e-6);
    fit.scale = -3;
    fit.mouth = -1;
    m->applyFit(fit);
    EXPECT_FLOAT_EQ(m->fitK, 0.05f);
    EXPECT_EQ(m->mouthAsked, ModelMouth::automatic);

    // A model without vertices has no box, so its half size is 0, but the shift of the fit is
    // still recorded.
    HeadModel empty;
    empty.applyFit(fit);
    EXPECT_FLOAT_EQ(empty.fitHalf.x, 0);
    EXPECT_FLOAT_EQ(empty.fitMove.x, 0.5f);
}

// The mode asked for is only a wish. A model that is not imported stretches even when a hinge is
// asked for. On an imported one, hole is taken as asked, and automatic uses the built-in mouth
// when a rig was found. Asking for built-in without a rig falls back to the hinge on a hard model,
// and automatic without a rig stretches a soft one.
TEST(HeadFit, MouthModeInForce)
{
    struct Case {
        bool imported;
        ModelMouth asked;
        std::string rig;
        bool hard;
        ModelMouth mode;
    } cases[] = {
        {false, ModelMouth::hinge, "jawOpen", true, ModelMouth::stretch},
        {true, ModelMouth::hole, "jawOpen", false, ModelMouth::hole},
        {true, ModelMouth::automatic, "jawOpen", false, ModelMouth::builtIn},
        {true, ModelMouth::builtIn, "", true, ModelMouth::hinge},
        {true, ModelMouth::automatic, "", false, ModelMouth::stretch},
    };
    for (const auto& c : cases) {
        HeadModel m;
        m.imported = c.imported;
        m.mouthAsked = c.asked;
        m.rigFound = c.rig;
        m.hard = c.hard;
        EXPECT_EQ(m.mouthMode(), c.mode) << int(c.asked) << c.rig;
    }
    // Raw numbers outside the five modes give no value here; applyFit is what turns them into
    // automatic.
    EXPECT_FALSE(modelMouthFromRaw(5));
    EXPECT_FALSE(modelMouthFromRaw(-1));
    EXPECT_EQ(modelMouthFromRaw(2), ModelMouth::hinge);
    EXPECT_STREQ(modelMouthTitle(ModelMouth::builtIn), "Built-in");
    EXPECT_EQ(allModelMouths.size(), 5u);
}

TEST(HeadFit, SwitchingTheMouthResetsTheJawTurn)
{
    auto m = axes();
    ModelFit fit;
    fit.mouth = 2;
    m->applyFit(fit);
    // The wearer is added after the first fit, so the step from the default mouth to 2 cannot
    // touch its turn.
    m->wearers.emplace_back().jawTurn = 0.3f;
    m->applyFit(fit);
    EXPECT_FLOAT_EQ(m->wearers[0].jawTurn, 0.3f);  // the same mouth keeps it
    fit.mouth = 3;
    m->applyFit(fit);
    EXPECT_FLOAT_EQ(m->wearers[0].jawTurn, 0.0f);
}

// The canonical face serves as both landmarks and vertices, so a landmark number is also an index
// into lidDy and lidSide. 1404 floats are 468 points of three.
TEST(HeadFit, MadeLidsMoveOnlyPointsNearTheEyes)
{
    const auto& canon = canonicalFaceMesh();
    ASSERT_EQ(canon.size(), 1404u) << meshGeometryError();
    HeadModel m;
    m.isHead = true;
    for (std::size_t i = 0; i < 468; ++i)
        m.faceLm.emplace_back(canon[3 * i], canon[3 * i + 1], canon[3 * i + 2]);
    m.pos = m.faceLm;
    m.setBase();
    m.makeLids();
    // lidFor holds the number of vertices the lids were made for.
    EXPECT_EQ(m.lidFor, 468);
    // The upper lid of each eye drops toward the corner line; the chin stays.
    EXPECT_LT(m.lidDy[159], 0.0f);
    EXPECT_EQ(m.lidSide[159], 0);
    EXPECT_LT(m.lidDy[386], 0.0f);
    EXPECT_EQ(m.lidSide[386], 1);
    EXPECT_EQ(m.lidDy[152], 0.0f);
    HeadModel hat;
    hat.pos = m.pos;
    hat.makeLids();
    // A model that is not a head gets no lid movement. The loop also passes when lidDy is empty.
    for (float d : hat.lidDy)
        EXPECT_EQ(d, 0.0f);
}

TEST(HeadFit, HatAnswerAndLight)
{
    HeadModel m;
    // A new model has isHead false and so counts as a hat until that flag is set.
    EXPECT_TRUE(heads::headModelIsHat(m));
    m.isHead = true;
    EXPECT_FALSE(heads::headModelIsHat(m));
    // The light is the face luminance over 0.62, capped at 1: 0.31 gives 0.5, and 0.7 would give
    // 1.13 and so gives 1. A luminance of 0 is answered as if it were 0.6, about 0.97, so the head
    // does not go black.
    EXPECT_FLOAT_EQ(heads::lightFromFaceLum(0.31), 0.5f);
    EXPECT_FLOAT_EQ(heads::lightFromFaceLum(0.7), 1.0f);
    EXPECT_FLOAT_EQ(heads::lightFromFaceLum(0), float(0.6 / 0.62));
}

// Colour -1 takes all colour out, leaving red, green and blue equal. The second pixel is fully
// transparent and its alpha must stay 0.
TEST(HeadFit, ColourStepsOfTheFit)
{
    std::uint8_t px[8] = {200, 100, 50, 255, 0, 0, 0, 0};
    ModelFit fit;
    fit.colour = -1;
    heads::colourByFit(px, 2, 1, fit);
    EXPECT_EQ(px[0], px[1]);
    EXPECT_EQ(px[1], px[2]);
    EXPECT_EQ(px[7], 0);
    std::uint8_t warm[4] = {128, 128, 128, 255}, cool[4] = {128, 128, 128, 255}, same[4] = {128, 128, 128, 255};
    fit = {};
    fit.warm = 1;
    heads::colourByFit(warm, 1, 1, fit);
    EXPECT_GT(warm[0], warm[2]);
    fit.warm = -1;
    heads::colourByFit(cool, 1, 1, fit);
    EXPECT_LT(cool[0], cool[2]);
    fit = {};
    // The step is skipped for such a small value, so the pixel keeps its exact bytes.
    fit.bright = 0.005;  // not above 0.01
    heads::colourByFit(same, 1, 1, fit);
    EXPECT_EQ(same[0], 128);
}

// A fit's exposure, warmth and tan change a head's colour as the same face values change a body's:
// the body's colour stage is the image kit's exposure, white balance and tan on the body layer.
TEST(HeadFit, AFitColoursAHeadAsItColoursABody)
{
    struct Case {
        const char* name;
        double bright, warm, tan;
    };
    const Case cases[] = {{"warm", 0, 1, 0},      {"cool", 0, -1, 0},    {"brighter", 0.6, 0, 0},
                          {"darker", -0.8, 0, 0}, {"tanned", 0, 0, 0.7}, {"all", 0.3, 0.5, 0.4}};
    // A patch of skin, hair and grey tones, one half-transparent (premultiplied), as RGBA.
    const std::uint8_t rgbaPatch[] = {224, 172, 140, 255, 90,  60, 40, 255, 128, 128, 128, 255,
                                      40,  80,  160, 255, 100, 70, 55, 128, 250, 240, 230, 255};
    constexpr int n = 6;
    // The same pixels go through both paths: colourByFit on RGBA bytes, and the image kit on a
    // BGRA copy. Red and blue therefore swap places on the way in and again in the comparison.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t head[4 * n];
        std::copy(std::begin(rgbaPatch), std::end(rgbaPatch), head);
        ModelFit fit;
        fit.bright = c.bright, fit.warm = c.warm, fit.tan = c.tan;
        heads::colourByFit(head, n, 1, fit);

        cv::Mat bgra(1, n, CV_8UC4);
        for (int i = 0; i < n; ++i)
            bgra.at<cv::Vec4b>(0, i) = {rgbaPatch[4 * i + 2], rgbaPatch[4 * i + 1], rgbaPatch[4 * i],
                                        rgbaPatch[4 * i + 3]};
        // The wrapped image works on the memory of bgra, which is why the results can be read from
        // bgra afterwards.
        auto body = image::Img::wrap(bgra);
        image::exposureAdjust(body, body, float(c.bright));
        // Full warmth moves the target from 6500 to 5000 and full cool to 8000; 0.5 gives 5750.
        // The steps run in the order exposure, temperature, tan, each on the result of the one
        // before.
        image::temperatureAndTint(body, body, {6500, 0}, {float(6500 - 1500 * c.warm), 0});
        if (c.tan > 0.01)
            image::tanned(body, c.tan, body);

        for (int i = 0; i < n; ++i) {
            const auto b = bgra.at<cv::Vec4b>(0, i);
            // One level of difference is allowed for rounding in the colours, but alpha must match
            // exactly.
            EXPECT_NEAR(head[4 * i], b[2], 1) << "red of pixel " << i;
            EXPECT_NEAR(head[4 * i + 1], b[1], 1) << "green of pixel " << i;
            EXPECT_NEAR(head[4 * i + 2], b[0], 1) << "blue of pixel " << i;
            EXPECT_EQ(head[4 * i + 3], b[3]) << "alpha of pixel " << i;
        }
    }
}

TEST(HeadSwitches, ReadingsAndWorkers)
{
    ::setenv("QV_BEND", "0.1,x,0.2", 1);
    ::setenv("QV_JAW_HOLD", "x", 1);
    ::setenv("QV_MODEL_MAPS", "", 1);
    ::setenv("QV_MODEL_BIG", "+150000", 1);
    ::setenv("QV_JAW_GAIN", "0x1.8p0", 1);  // a hex float, as the C library reads it
    // readSwitches reads the environment anew on each call, so the second call below sees the
    // changed values.
    auto s = heads::readSwitches();
    EXPECT_FLOAT_EQ(s.jawGain, 1.5f);
    // The x in QV_BEND is not a number, yet 0.1 and 0.2 on either side of it still reach their
    // fields.
    EXPECT_FLOAT_EQ(s.bendSpan, 0.1f);
    EXPECT_FLOAT_EQ(s.bendLeast, 0.2f);
    // Text that is no number leaves the hold unset, which differs from a hold of 0 degrees.
    EXPECT_FALSE(s.jawHoldDegrees);
    // An empty setting leaves the maps on; only the "0" set further down turns them off here.
    EXPECT_TRUE(s.modelMaps);
    EXPECT_EQ(s.modelBig, 150000);
    ::setenv("QV_MODEL_MAPS", "0", 1);
    ::setenv("QV_MODEL_BIG", "1e5", 1);
    ::setenv("QV_JAW_HOLD", "30", 1);
    s = heads::readSwitches();
    EXPECT_FALSE(s.modelMaps);
    // This switch takes whole numbers: a leading plus is accepted, but "1e5" is not and gives the
    // default of 250000.
    EXPECT_EQ(s.modelBig, 250000);
    EXPECT_FLOAT_EQ(*s.jawHoldDegrees, 30.0f);
    // The environment belongs to the whole process, so the settings are removed before other tests
    // can read them.
    for (const char* n : {"QV_BEND", "QV_JAW_HOLD", "QV_MODEL_MAPS", "QV_MODEL_BIG", "QV_JAW_GAIN"})
        ::unsetenv(n);
    EXPECT_EQ(heads::workerCountFor(3), 2);
    EXPECT_EQ(heads::workerCountFor(6), 4);
    EXPECT_EQ(heads::workerCountFor(12), 6);
    // A size of 63 stays in one band even with six workers on offer, while 640 is split among all
    // six.
    EXPECT_EQ(heads::bandCount(63, 6), 1);
    EXPECT_EQ(heads::bandCount(640, 6), 6);
}

namespace {

// A prepared-looking bust about the canonical face (face-width units), worn in the hinge mode.
std::shared_ptr<HeadModel> bust(float shiftZ = 0)
{
    quillora::test::ShapeOptions o;
    o.rings = 40, o.segments = 48;
    o.rx = 0.5044f, o.ry = 0.582f, o.rz = 0.6305f;
    const auto s = quillora::test::makeShape(o);
    auto m = std::make_shared<HeadModel>();
    for (std::size_t i = 0; i < s.pos.size(); i += 3) {
        m->pos.push_back(vec3(s.pos[i], s.pos[i + 1], s.pos[i + 2] + shiftZ));
        m->nrm.push_back(vec3(s.nrm[i], s.nrm[i + 1], s.nrm[i + 2]));
        m->col.push_back(vec3(0.8f, 0.6f, 0.5f));
        m->uv.push_back({});
    }
    // The vertices were copied in order and none were merged, so the indices of the shape still
    // hold.
    m->tris = s.idx;
    m->triPic.assign(m->tris.size() / 3, -1);
    m->triBoth.assign(m->tris.size() / 3, 0);
    m->setBase();
    m->pivot = vec3();
    // Both flags matter: the hinge is used only on an imported model, and no jaw piece is cut
    // until the model is finished.
    m->imported = m->finished = true;
    return m;
}

ModelFit hinged()
{
    ModelFit fit;
    fit.mouth = std::int64_t(ModelMouth::hinge);
    return fit;
}

class JawPiece : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no jaw is cut with missing
    // face tables.
    void SetUp() override { ASSERT_EQ(canonicalFaceMesh().size(), 1404u) << meshGeometryError(); }
};

}  // namespace

TEST_F(JawPiece, CutsTheJawFreeAndWallsTheOpening)
{
    auto m = bust();
    const auto plainTris = m->tris;
    const std::size_t plainCount = m->pos.size();
    // The first piece is made within applyFit itself; only later ones are put off.
    m->applyFit(hinged());
    ASSERT_EQ(m->plainPts, std::int64_t(plainCount));
    EXPECT_EQ(m->plainTris, plainTris);
    EXPECT_EQ(m->invariantProblem(), "");
    ASSERT_EQ(m->jaw.size(), m->pos.size());
    // hingeFrom is the index of the first wall triangle. Below it lie the model's own triangles,
    // above it the walls.
    const std::size_t tc = m->tris.size() / 3, from = std::size_t(m->hingeFrom);
    ASSERT_LT(from, tc) << "walls follow the model's own triangles";
    // The jaw is a piece of its own: every model triangle is wholly jaw or wholly upper.
    std::size_t jawTris = 0;
    for (std::size_t t = 0; t < from; ++t) {
        // Upper vertices are marked 0 and jaw vertices 1, so a sum of 0 or 3 means a triangle does
        // not straddle the cut. A sum of 1 or 2 would be skin stretched across the open mouth.
        const int marks = m->jaw[m->tris[3 * t]] + m->jaw[m->tris[3 * t + 1]] + m->jaw[m->tris[3 * t + 2]];
        EXPECT_TRUE(marks == 0 || marks == 3) << "triangle " << t;
        jawTris += marks == 3;
        const vec3& p = m->pos[m->tris[3 * t]];
        if (marks == 3) {
            EXPECT_GT(p.z, m->hingeAt.z - 0.2f) << "jaw triangles lie in front of the hinge";
        }
    }
    EXPECT_GT(jawTris, 0u);
    EXPECT_GE(m->hingeReach, 0.2f);
    // Walls: two-sided, unpictured, in triples of upper (0), middle (2) and jaw (1) vertices.
    EXPECT_EQ((tc - from) % 4, 0u);
    for (std::size_t t = from; t < tc; ++t) {
        EXPECT_EQ(m->triBoth[t], 1);
        EXPECT_EQ(m->triPic[t], -1);
    }
    const std::size_t walls = m->pos.size() - plainCount;
    EXPECT_GT(walls, 0u);
    EXPECT_GT(std::count(m->jaw.begin(), m->jaw.end(), std::uint8_t(2)), 0) << "wall middles turn half way";

    // Turning the hinge moves the jaw and leaves the upper face where it was.
    heads::VertexInput in;
    in.model = m.get();
    in.pose.s = 100;
    heads::VertexOutput still, open;
    heads::transformVertices(in, 1, still);
    in.hingeOn = true;
    // The A pair holds the full angle of 0.3 radians for the jaw, the H pair half of it for the
    // wall middles.
    in.cosA = std::cos(0.3f), in.sinA = std::sin(0.3f), in.cosH = std::cos(0.15f), in.sinH = std::sin(0.15f);
    heads::transformVertices(in, 1, open);
    std::size_t jawMoved = 0;
    for (std::size_t i = 0; i < m->pos.size(); ++i) {
        // The hinge turns about the x axis, so only y and z can show a movement.
        const bool moved = std::fabs(still.sp[i].y - open.sp[i].y) > 1e-3f ||
                           std::fabs(still.sp[i].z - open.sp[i].z) > 1e-3f;
        if (m->jaw[i] == 0) {
            EXPECT_FALSE(moved) << "upper vertex " << i;
        }
        // Wall middles are left out of the count, so the test cannot pass on moving walls alone.
        jawMoved += m->jaw[i] == 1 && moved;
    }
    EXPECT_GT(jawMoved, 0u);
}

TEST_F(JawPiece, AFitSoonAfterWaitsAndAnotherModeRestoresTheMesh)
{
    auto m = bust();
    const auto plainTris = m->tris;
    const std::size_t plainCount = m->pos.size();
    m->applyFit(hinged());
    ASSERT_GT(m->plainPts, 0);
    m->lastPoseTime = 10;
    m->applyFit(hinged());  // a piece was made before: the next one waits a quarter second
    EXPECT_EQ(m->plainPts, 0);
    EXPECT_EQ(m->pos.size(), plainCount);
    // The due time is the last pose time plus the wait: 10 + 0.25. Until then the model shows its
    // uncut mesh.
    EXPECT_DOUBLE_EQ(m->jawDue, 10.25);
    m->applyFit(hinged());  // a further fit within the wait only moves the time on
    EXPECT_DOUBLE_EQ(m->jawDue, 10.25);
    m->rebuildJaw(true, 10.25);
    EXPECT_GT(m->plainPts, 0);
    EXPECT_GT(m->pos.size(), plainCount);
    // Zero means that no piece is waiting to be made.
    EXPECT_DOUBLE_EQ(m->jawDue, 0);

    ModelFit stretch;
    stretch.mouth = std::int64_t(ModelMouth::stretch);
    m->applyFit(stretch);
    // Each array that grew with the piece must shrink with it, or triangles and vertices would no
    // longer match.
    EXPECT_EQ(m->pos.size(), plainCount);
    EXPECT_EQ(m->basePos.size(), plainCount);
    EXPECT_EQ(m->tris, plainTris);
    EXPECT_EQ(m->triPic.size(), plainTris.size() / 3);
    EXPECT_TRUE(m->jaw.empty());
    EXPECT_EQ(m->plainPts, 0);
}

TEST_F(JawPiece, NoPieceBehindTheHingeOrOnAnUnpreparedModel)
{
    // Moved back by 3, the whole bust lies behind the hinge and nothing can be jaw. The marks are
    // still made, all 0, and hingeFrom equals the triangle count, meaning no walls. An unfinished
    // model gets no marks at all.
    auto behind = bust(-3);
    const auto tris = behind->tris;
    behind->applyFit(hinged());
    EXPECT_EQ(behind->tris, tris);
    EXPECT_EQ(behind->hingeFrom, std::int64_t(tris.size() / 3));
    ASSERT_EQ(behind->jaw.size(), behind->pos.size());
    EXPECT_EQ(std::count(behind->jaw.begin(), behind->jaw.end(), std::uint8_t(0)),
              std::ptrdiff_t(behind->jaw.size()));

    auto unprepared = bust();
    unprepared->finished = false;
    unprepared->applyFit(hinged());
    EXPECT_EQ(unprepared->plainPts, 0);
    EXPECT_TRUE(unprepared->jaw.empty());
}

TEST(HeadFit, HingeWallColourFromPicturesOrSampledVertexColours)
{
    const float shade = heads::switches().hingeShade;
    HeadModel few;
    for (int i = 0; i < 400; ++i)
        few.col.push_back(i % 2 ? vec3(1, 0, 0) : vec3(0, 0, 1));
    // Half the vertices are red and half blue, so the mean is 0.5 in each of those channels,
    // darkened by the shade.
    expectNear(few.hingeWallColour(), vec3(0.5f * shade, 0, 0.5f * shade));
    HeadModel many;
    for (int i = 0; i < 5000; ++i)  // every fifth vertex is taken: all of them red
        many.col.push_back(i % 5 == 0 ? vec3(1, 0, 0) : vec3(0, 1, 0));
    // A mean over all vertices would be mostly green, (0.2, 0.8, 0), so pure red proves the
    // sampling.
    expectNear(many.hingeWallColour(), vec3(shade, 0, 0));
    HeadModel pictured = many;
    HeadModel::Picture p;
    p.levels.push_back({2, 1, {255, 255, 255, 255, 0, 0, 0, 255}});
    p.levels.push_back({1, 1, {0, 51, 102, 255}});  // the smallest level is averaged
    pictured.pictures.push_back(p);
    // Pictures win over vertex colours. The bytes 51 and 102 over 255 give 0.2 and 0.4; the larger
    // level, half white and half black, would have given 0.5 throughout.
    expectNear(pictured.hingeWallColour(), vec3(0, 0.2f * shade, 0.4f * shade));
    // With neither pictures nor colours the wall is a shaded mid grey.
    expectNear(HeadModel().hingeWallColour(), vec3(0.5f * shade, 0.5f * shade, 0.5f * shade));
}
