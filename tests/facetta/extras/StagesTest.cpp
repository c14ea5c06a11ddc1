// Where the visitor walks and what the props and visitor stages draw and note.
#include "ExtrasFixture.h"

#include "facetta/core/EngineClock.h"
#include "facetta/extras/Intruder.h"
#include "facetta/extras/PropArt.h"
#include "facetta/extras/RoomExtrasStage.h"
#include "facetta/wearables/Assets.h"

#include <gtest/gtest.h>

using namespace facetta;
using extras_test::FakePlayers;
using extras_test::writeClip;
using nlohmann::json;

namespace {

const cv::Rect2d R(0, 0, 1920, 1080);

std::shared_ptr<VisitorClip> clipOf(json meta)
{
    auto clip = std::make_shared<VisitorClip>();
    clip->readMeta(meta);
    return clip;
}

void expectRect(const cv::Rect2d& a, const cv::Rect2d& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-9);
    EXPECT_NEAR(a.y, b.y, 1e-9);
    EXPECT_NEAR(a.width, b.width, 1e-9);
    EXPECT_NEAR(a.height, b.height, 1e-9);
}

TEST(Intruder, AWindowVisitorStandsOnTheMiddleLine)
{
    Intruder in;
    in.clip = clipOf({{"frameW", 400}, {"frameH", 300}, {"cols", 1}, {"count", 1}, {"fps", 1}, {"window", true}});
    expectRect(in.area(R), {633.6, 540, 652.8, 489.6});
    in.fit.scale = 0.5;
    expectRect(in.area(R), {796.8, 540, 326.4, 244.8});
}

TEST(Intruder, PlainVisitorsPlayInPlaceOrCrossTheWayTheirFeetGo)
{
    Intruder in;
    in.clip = clipOf({{"frameW", 16}, {"frameH", 9}, {"cols", 1}, {"count", 10}, {"fps", 10}});
    EXPECT_NEAR(intruderStep(in, R, 0)->F.x, 0, 1e-9);
    EXPECT_NEAR(intruderStep(in, R, 9)->F.x, 0, 1e-9);
    in.fit.scale = 0.5;
    EXPECT_NEAR(intruderStep(in, R, 0)->F.x, 0, 1e-9);
    EXPECT_NEAR(intruderStep(in, R, 9)->F.x, 960, 1e-9);
    EXPECT_FALSE(intruderStep(in, R, 10));
    in.clip->feet = {std::vector<double>{10, 5, 2}, std::nullopt, std::vector<double>{4, 5, 2}};
    EXPECT_NEAR(intruderStep(in, R, 0)->F.x, 960, 1e-9);  // right to left
}

TEST(Intruder, GlideHoldsItsLastFrameThenPlaysBackOut)
{
    Intruder in;
    in.clip = clipOf({{"frameW", 16}, {"frameH", 9}, {"cols", 1}, {"count", 30}, {"fps", 30}, {"glide", 0.1}});
    const struct {
        int k, sheet, video;
    } rows[] = {{0, 0, 0}, {29, 29, 29}, {30, 29, 29}, {53, 29, 29}, {54, 29, 30}, {83, 0, 59}, {90, 0, 59}};
    for (const auto& row : rows) {
        const auto s = intruderStep(in, R, row.k);
        ASSERT_TRUE(s) << row.k;
        EXPECT_EQ(s->sheet, row.sheet) << row.k;
        EXPECT_EQ(s->video, row.video) << row.k;
        EXPECT_FALSE(s->videoPlaysSheet);
    }
}

TEST(Intruder, PathFadesInAndOutOverFourTenthsOfASecond)
{
    Intruder in;
    in.clip = clipOf({{"frameW", 10},
                      {"frameH", 20},
                      {"cols", 1},
                      {"count", 60},
                      {"fps", 30},
                      {"move", {0.1, 0.9}},
                      {"fig", {0.5, 0.4}}});
    EXPECT_NEAR(intruderStep(in, R, 0)->fade, 1.0 / 12, 1e-12);
    for (int k : {11, 30, 48})
        EXPECT_NEAR(intruderStep(in, R, k)->fade, 1, 1e-12) << k;
    EXPECT_NEAR(intruderStep(in, R, 59)->fade, 1.0 / 12, 1e-12);
    EXPECT_FALSE(intruderStep(in, R, 60));
    // Frame 0 follows the first position; later frames hold the last one.
    const auto first = intruderStep(in, R, 0)->F, late = intruderStep(in, R, 40)->F;
    EXPECT_NEAR(first.x + first.width / 2, 0.1 * 1920, 1e-9);
    EXPECT_NEAR(late.x + late.width / 2, 0.9 * 1920, 1e-9);
    EXPECT_NEAR(first.height, 0.4 * 1080, 1e-9);
    EXPECT_NEAR(first.y, 1080 - 0.9 * 1080, 1e-9);
}

// The stages with an engine context of their own, offline (clock = frame index / 30).
class Stages : public ::testing::Test {
protected:
    FrameContext& context()
    {
        ctx = std::make_unique<FrameContext>(settings, tuning, assets, resources, clock, me, faces, mask, paint,
                                             model, [] { return nullptr; });
        return *ctx;
    }
    std::shared_ptr<Prop> prop(const std::shared_ptr<PropArt>& art, double x, double phase)
    {
        return std::make_shared<Prop>(Prop{art, x, 0.1, 1, 0, 0, phase});
    }

    quillora::test::TempDir dir;
    EngineSettings settings;
    EngineTuning tuning;
    Assets assets;
    std::filesystem::path resources;
    EngineClock clock;
    Person me;
    std::vector<Face> faces;
    std::optional<image::Img> mask;
    std::shared_ptr<FacePaint> paint;
    std::shared_ptr<HeadModel> model;
    std::unique_ptr<FrameContext> ctx;
};

TEST_F(Stages, PropsAtOnePhaseShowOneFrameAndEachIsNotedWhereItStands)
{
    // 60 frames at 30 a second, 100 × 200 pixels each, drawn one to one on a 1080 picture.
    writeClip(dir.path, "prop_p", {{"frameW", 100}, {"frameH", 200}, {"cols", 10}, {"count", 60}, {"fps", 30}});
    auto art = PropArt::load("p", dir.path);
    settings.props = {prop(art, -0.25, 0), prop(art, 0.25, 0.5)};
    auto& c = context();
    c.frameIndex = 0;
    const auto out = drawProps(c, cv::Rect(0, 0, 1920, 1080));
    ASSERT_TRUE(out);
    EXPECT_EQ(c.propsWaiting, 0);
    ASSERT_EQ(c.noted.entries().size(), 2u);
    const auto& left = c.noted.entries()[0];
    EXPECT_EQ(left.thing, Thing::prop(0));
    // Anchor at the middle of the bottom edge: (960 - 480, 108), the frame above it.
    EXPECT_NEAR(left.rect.x(), 480 - 50, 1e-9);
    EXPECT_NEAR(left.rect.y(), 108, 1e-9);
    EXPECT_NEAR(left.rect.height(), 200, 1e-9);
    // Frame 0 (grey 0) on the left, frame 15 (grey 120) on the right: half a second ahead.
    auto greyAt = [&](double x) {
        const cv::Vec4b p = out->at(int(x), 208);
        return p[3] ? int(std::lround(p[1] * 255.0 / p[3])) : -1;
    };
    EXPECT_NEAR(greyAt(480), 0, 12);
    EXPECT_NEAR(greyAt(1440), 120, 12);
}

TEST_F(Stages, PropsWhoseVideoSlotsAreStillBeingMadeAreCountedAsWaiting)
{
    writeClip(dir.path, "prop_v", {{"frameW", 8}, {"frameH", 8}, {"cols", 1}, {"count", 120}, {"fps", 30}}, false);
    std::ofstream(dir.path / "prop_v.mp4") << "stand-in";
    FakePlayers players;
    auto art = PropArt::load("v", dir.path, players.maker());
    settings.props = {prop(art, 0, 0), prop(art, 0.2, 1.5)};
    auto& c = context();
    {
        std::unique_lock hold(players.gate);
        EXPECT_FALSE(drawProps(c, cv::Rect(0, 0, 1920, 1080)));
        EXPECT_EQ(c.propsWaiting, 2);
    }
    art->waitForSlots();
    EXPECT_TRUE(drawProps(c, cv::Rect(0, 0, 1920, 1080)));
    EXPECT_EQ(c.propsWaiting, 0);
    settings.props.clear();
    EXPECT_FALSE(drawProps(c, cv::Rect(0, 0, 1920, 1080)));
    EXPECT_EQ(c.propsWaiting, 0);
}

TEST_F(Stages, TheVisitorStartsAtItsFirstFrameAndAGhostDrawsFainter)
{
    writeClip(dir.path, "visitor_w",
              {{"frameW", 40},
               {"frameH", 80},
               {"cols", 10},
               {"count", 60},
               {"fps", 30},
               {"move", {0.5}},
               {"fig", {0.2, 0.5}}});
    auto in = std::make_shared<Intruder>();
    in->clip = VisitorClip::load("w", dir.path, "visitor_", true);
    settings.intruder = in;
    RoomExtrasState state;
    auto& c = context();
    c.frameIndex = 300;  // clock 10 s: the schedule starts here
    auto first = drawIntruder(c, state, cv::Rect(0, 0, 1920, 1080));
    ASSERT_TRUE(first);
    ASSERT_EQ(c.noted.entries().size(), 1u);
    EXPECT_EQ(c.noted.entries()[0].thing, Thing::visitor());
    const cv::Point mid(960, 540 + 20);
    const int opaque = first->at(mid.x, mid.y)[3];
    EXPECT_NEAR(opaque, 255.0 / 12, 3);  // fading in

    // The same clip again without a restart keeps walking; a ghost is 0.45 as strong.
    auto ghost = std::make_shared<Intruder>(*in);
    ghost->opacity = 0.45;
    ghost->restart = false;
    settings.intruder = ghost;
    c.frameIndex = 315;  // half a second on: k = 15, fully in
    auto later = drawIntruder(c, state, cv::Rect(0, 0, 1920, 1080));
    ASSERT_TRUE(later);
    EXPECT_NEAR(later->at(mid.x, mid.y)[3], 0.45 * 255, 4);
    // A restart begins again at frame 0.
    auto again = std::make_shared<Intruder>(*in);
    again->restart = true;
    settings.intruder = again;
    auto restarted = drawIntruder(c, state, cv::Rect(0, 0, 1920, 1080));
    ASSERT_TRUE(restarted);
    EXPECT_NEAR(restarted->at(mid.x, mid.y)[3], 255.0 / 12, 3);
}

}  // namespace
