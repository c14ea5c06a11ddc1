// The user's fit on a model, the mouth mode in force, the made eyelids, and the switches' readings.

#include "facetta/faces/MeshTables.h"
#include "facetta/heads/HeadModel.h"
#include "facetta/heads/HeadStages.h"
#include "facetta/heads/HeadSwitches.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace facetta;

namespace {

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
    m->setBase();
    m->pivot = vec3();  // turn about the origin
    return m;
}

void expectNear(const vec3& a, const vec3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-5);
    EXPECT_NEAR(a.y, b.y, 1e-5);
    EXPECT_NEAR(a.z, b.z, 1e-5);
}

}  // namespace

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
    expectNear(m->pos[0], vec3(0, 1, 0));  // +x to +y
    expectNear(m->nrm[0], vec3(0, 1, 0));
}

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
    EXPECT_NEAR(m->fitHalf.x, 0.05f, 1e-6);
    fit.scale = -3;
    fit.mouth = -1;
    m->applyFit(fit);
    EXPECT_FLOAT_EQ(m->fitK, 0.05f);
    EXPECT_EQ(m->mouthAsked, ModelMouth::automatic);

    HeadModel empty;
    empty.applyFit(fit);
    EXPECT_FLOAT_EQ(empty.fitHalf.x, 0);
    EXPECT_FLOAT_EQ(empty.fitMove.x, 0.5f);
}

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
    m->wearers.emplace_back().jawTurn = 0.3f;
    m->applyFit(fit);
    EXPECT_FLOAT_EQ(m->wearers[0].jawTurn, 0.3f);  // the same mouth keeps it
    fit.mouth = 3;
    m->applyFit(fit);
    EXPECT_FLOAT_EQ(m->wearers[0].jawTurn, 0.0f);
}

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
    for (float d : hat.lidDy)
        EXPECT_EQ(d, 0.0f);
}

TEST(HeadFit, HatAnswerAndLight)
{
    HeadModel m;
    EXPECT_TRUE(heads::headModelIsHat(m));
    m.isHead = true;
    EXPECT_FALSE(heads::headModelIsHat(m));
    EXPECT_FLOAT_EQ(heads::lightFromFaceLum(0.31), 0.5f);
    EXPECT_FLOAT_EQ(heads::lightFromFaceLum(0.7), 1.0f);
    EXPECT_FLOAT_EQ(heads::lightFromFaceLum(0), float(0.6 / 0.62));
}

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
    fit.bright = 0.005;  // not above 0.01
    heads::colourByFit(same, 1, 1, fit);
    EXPECT_EQ(same[0], 128);
}

TEST(HeadSwitches, ReadingsAndWorkers)
{
    ::setenv("QV_BEND", "0.1,x,0.2", 1);
    ::setenv("QV_JAW_HOLD", "x", 1);
    ::setenv("QV_MODEL_MAPS", "", 1);
    ::setenv("QV_MODEL_BIG", "+150000", 1);
    auto s = heads::readSwitches();
    EXPECT_FLOAT_EQ(s.bendSpan, 0.1f);
    EXPECT_FLOAT_EQ(s.bendLeast, 0.2f);
    EXPECT_FALSE(s.jawHoldDegrees);
    EXPECT_TRUE(s.modelMaps);
    EXPECT_EQ(s.modelBig, 150000);
    ::setenv("QV_MODEL_MAPS", "0", 1);
    ::setenv("QV_MODEL_BIG", "1e5", 1);
    ::setenv("QV_JAW_HOLD", "30", 1);
    s = heads::readSwitches();
    EXPECT_FALSE(s.modelMaps);
    EXPECT_EQ(s.modelBig, 250000);
    EXPECT_FLOAT_EQ(*s.jawHoldDegrees, 30.0f);
    for (const char* n : {"QV_BEND", "QV_JAW_HOLD", "QV_MODEL_MAPS", "QV_MODEL_BIG"})
        ::unsetenv(n);
    EXPECT_EQ(heads::workerCountFor(3), 2);
    EXPECT_EQ(heads::workerCountFor(6), 4);
    EXPECT_EQ(heads::workerCountFor(12), 6);
    EXPECT_EQ(heads::bandCount(63, 6), 1);
    EXPECT_EQ(heads::bandCount(640, 6), 6);
}
