#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace facetta;
using namespace enginetest;

namespace {

// An engine whose filters are off (the output is the camera picture) and whose live clock the
// test steps by hand.
class EngineRender : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = makeEngine();
        change(*engine, [](EngineSettings& s) {
            s.bypass = true;
            s.asyncTracking = true;
        });
        engine->setMediaClock([this] { return now; });
    }
    std::optional<FrameTiming> renderInto(const platform::PixelBufferRef& source, platform::PixelBuffer& out)
    {
        return engine->render(source, out);
    }

    double now = 100;
    std::unique_ptr<FilterEngine> engine;
};

}  // namespace

TEST_F(EngineRender, BypassGivesTheCameraPictureAndStillCountsFrames)
{
    auto src = solid(64, 36, 10, 20, 30);
    auto out = platform::PixelBuffer::create(64, 36);
    ASSERT_TRUE(renderInto(src, *out));
    ASSERT_TRUE(renderInto(src, *out));
    EXPECT_EQ(engine->frameIndex(), 2);
    EXPECT_EQ(px(*out, 5, 5)[0], 10);
    EXPECT_EQ(px(*out, 5, 5)[1], 20);
    EXPECT_EQ(px(*out, 5, 5)[2], 30);
    EXPECT_FALSE(engine->renderPreview(*out));
}

TEST_F(EngineRender, IdleWithoutEffectsIsTheCameraPicture)
{
    change(*engine, [](EngineSettings& s) {
        s.bypass = false;
        s.effect = Effect::none;
    });
    auto src = solid(64, 36, 1, 2, 3);
    auto out = platform::PixelBuffer::create(64, 36);
    ASSERT_TRUE(renderInto(src, *out));
    EXPECT_EQ(px(*out, 63, 35)[2], 3);
}

TEST_F(EngineRender, SmallerSourceIsAspectFilledIntoTheOutput)
{
    auto src = ramp(64, 48);  // 4:3 into 16:9: cropped top and bottom
    auto out = platform::PixelBuffer::create(128, 72);
    ASSERT_TRUE(renderInto(src, *out));
    EXPECT_EQ(engine->lastSize().src, QSizeF(64, 48));
    EXPECT_EQ(engine->lastSize().dst, QSizeF(128, 72));
    EXPECT_EQ(engine->sourceRowsShown(), 36);
    // Left to right the red ramp spans the whole width; the top row is a row from the source's middle.
    EXPECT_LT(px(*out, 0, 36)[2], 10);
    EXPECT_GT(px(*out, 127, 36)[2], 245);
    EXPECT_NEAR(px(*out, 64, 0)[1], 255 * 6 / 47, 12);
}

// A clip smaller than the output with the same aspect (720p into 1080p) is scaled about pixel
// centres: an edge in the middle of the source stays in the middle of the output, both sides alike.
TEST_F(EngineRender, SameAspectSmallerSourceKeepsItsEdgesCentred)
{
    auto src = solid(64, 36, 0, 0, 0);
    for (int y = 0; y < 36; ++y)
        for (int x = 32; x < 64; ++x)
            src->row(y)[4 * x + 2] = 255;
    auto out = platform::PixelBuffer::create(96, 54);
    ASSERT_TRUE(renderInto(src, *out));
    for (int y : {0, 27, 53}) {
        EXPECT_EQ(px(*out, 0, y)[2], 0) << "row " << y;
        EXPECT_EQ(px(*out, 95, y)[2], 255) << "row " << y;
        // The two output pixels either side of the edge mirror each other.
        EXPECT_NEAR(int(px(*out, 47, y)[2]) + int(px(*out, 48, y)[2]), 255, 1) << "row " << y;
        EXPECT_LT(px(*out, 47, y)[2], 128) << "row " << y;
        EXPECT_EQ(px(*out, 30, y)[2], 0) << "row " << y;
        EXPECT_EQ(px(*out, 65, y)[2], 255) << "row " << y;
    }
}

TEST_F(EngineRender, AFailedRenderDropsTheFrameAndCountsIt)
{
    auto out = solid(64, 36, 7, 7, 7);
    EXPECT_FALSE(renderInto(nullptr, *out));
    EXPECT_EQ(engine->droppedRenders(), 1u);
    EXPECT_EQ(px(*out, 0, 0)[0], 7);  // nothing was written
}

TEST_F(EngineRender, EffectsWithoutWearKeepTheWornItemsSetting)
{
    change(*engine, [](EngineSettings& s) {
        s.bypass = false;
        s.effect = Effect::lostKitten;
        s.wig = Wig::afro;
        s.worn[AccessoryKind::hat] = "tophat";
    });
    auto src = solid(64, 36, 0, 0, 0);
    auto out = platform::PixelBuffer::create(64, 36);
    renderInto(src, *out);
    EXPECT_EQ(engine->settings().wig, Wig::afro);
    ASSERT_EQ(engine->settings().worn.size(), 1u);
    EXPECT_EQ(engine->settings().worn.at(AccessoryKind::hat), "tophat");
}

TEST_F(EngineRender, FadeHoldsTheOldPictureThenDissolvesInAQuarterSecond)
{
    auto oldOut = solid(32, 18, 0, 0, 200);
    auto src = solid(32, 18, 0, 0, 0);
    auto out = platform::PixelBuffer::create(32, 18);
    engine->beginFade(oldOut, nullptr);
    EXPECT_TRUE(engine->isFading());
    EXPECT_TRUE(engine->fadeWaiting());
    now += 2;  // waiting: the old picture stays frozen however long
    ASSERT_TRUE(renderInto(src, *out));
    EXPECT_EQ(px(*out, 3, 3)[2], 200);
    EXPECT_DOUBLE_EQ(engine->fadeElapsed(), 2);

    engine->startFadeClock();
    EXPECT_FALSE(engine->fadeWaiting());
    now += 0.125;
    ASSERT_TRUE(renderInto(src, *out));
    EXPECT_NEAR(px(*out, 3, 3)[2], 100, 2);
    EXPECT_TRUE(engine->isFading());

    now += 0.125;
    ASSERT_TRUE(renderInto(src, *out));
    EXPECT_EQ(px(*out, 3, 3)[2], 0);
    EXPECT_FALSE(engine->isFading());
}

TEST_F(EngineRender, FadeIntoTheOutputBufferItselfStillDissolves)
{
    auto buffer = solid(32, 18, 0, 0, 200);
    auto src = solid(32, 18, 0, 0, 0);
    engine->beginFade(buffer, nullptr);
    engine->startFadeClock();
    now += 0.125;
    ASSERT_TRUE(renderInto(src, *buffer));
    EXPECT_NEAR(px(*buffer, 3, 3)[2], 100, 2);
}

TEST_F(EngineRender, FollowWithoutAFaceKeepsTheStripCentred)
{
    engine->setFollowFace(true);
    engine->setVerticalFollows(true);
    auto src = solid(64, 36, 90, 90, 90);
    auto out = platform::PixelBuffer::create(64, 36);
    for (int i = 0; i < 5; ++i) {
        now += 1.0 / 30;
        ASSERT_TRUE(renderInto(src, *out));
    }
    EXPECT_DOUBLE_EQ(engine->verticalCenter(), 0.5);
    EXPECT_FALSE(engine->follow().center);
}

TEST_F(EngineRender, TallStripNeedsALastPictureAndFollowsAnExplicitCentre)
{
    auto src = ramp(160, 90);
    auto out = platform::PixelBuffer::create(160, 90);
    auto tall = platform::PixelBuffer::create(45, 80);
    ASSERT_TRUE(renderInto(src, *out));
    EXPECT_FALSE(engine->renderVertical(*tall, false));  // follow face off: no last picture

    engine->setFollowFace(true);
    engine->setVerticalFollows(false);
    engine->setVerticalCenter(0.3);
    ASSERT_TRUE(renderInto(src, *out));
    EXPECT_DOUBLE_EQ(engine->verticalCenter(), 0.3);
    ASSERT_TRUE(engine->renderVertical(*tall, false));
    // The strip is 50.6 px of the 160 px picture around x = 48: red ≈ 255·48/159 in the middle.
    EXPECT_NEAR(px(*tall, 22, 40)[2], 255.0 * 48 / 159, 6);

    auto mirrored = platform::PixelBuffer::create(45, 80);
    ASSERT_TRUE(engine->renderVertical(*mirrored, true));
    // Mirrored around 0.7 of the flipped picture: the same people, left and right swapped.
    for (int x : {2, 22, 42})
        EXPECT_NEAR(px(*mirrored, 44 - x, 40)[2], px(*tall, x, 40)[2], 8) << x;

    engine->setFollowFace(false);
    EXPECT_FALSE(engine->follow().center);
}
