// The head rides on the torso's neck: while the suit plays its signature move or raises a pointing
// pose, the wearer's head and its art are drawn where the move has taken the neck, in the output and
// in the mirrored preview's own picture, on a generated frame of the test photo.
#include "facetta/engine/EngineSeam.h"
#include "facetta/faces/FaceTracker.h"
#include "facetta/people/Person.h"
#include "facetta/standard/StandardEngine.h"
#include "facetta/torso/TorsoPack.h"
#include "platform/PixelBuffer.h"
#include "tests/support/PersonPicture.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <tuple>

using namespace facetta;
using quillora::test::personPicture;

namespace {

cv::Mat pictureOf(platform::PixelBuffer& out)
{
    return cv::Mat(out.height(), out.width(), CV_8UC4, out.data(), out.bytesPerRow()).clone();
}

// Mean absolute difference of `a` over `r` and `b` over `r` moved by (dx, dy) pixels.
double difference(const cv::Mat& a, const cv::Mat& b, const cv::Rect& r, int dx, int dy)
{
    cv::Mat diff;
    cv::absdiff(a(r), b(r + cv::Point(dx, dy)), diff);
    const cv::Scalar m = cv::mean(diff);
    return (m[0] + m[1] + m[2]) / 3;
}

// The shift within ±`reach` pixels that brings `b` over `r` nearest to `a` over `r`.
cv::Point bestShift(const cv::Mat& a, const cv::Mat& b, const cv::Rect& r, int reach)
{
    cv::Point best;
    double least = 1e9;
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx)
            if (const double d = difference(a, b, r, dx, dy); d < least) {
                least = d;
                best = {dx, dy};
            }
    return best;
}

// The test photo and the standard engine with the turvel over the suit; skipped without the photo
// or the face models.
class TorsoHead : public testing::Test {
protected:
    void SetUp() override
    {
        source = personPicture();
        if (!source)
            GTEST_SKIP() << "the test photo is missing (made by scripts/setup)";
        engine = makeStandardEngine(QUILLORA_ART_DIR);
        if (!engine->tracker().available())
            GTEST_SKIP() << "face models unavailable";
        settings.effect = Effect::turvel;
        settings.torso = std::make_shared<TorsoPack>("suit", QUILLORA_ART_DIR);
    }
    platform::PixelBufferRef source;
    std::unique_ptr<FilterEngine> engine;
    EngineSettings settings;
};

TEST_F(TorsoHead, TheHeadAndItsArtRideOnTheSignatureMove)
{
    ASSERT_TRUE(settings.torso->signature);
    settings.torso->signature->holdFor = 0.5;
    engine->setSettings(settings);
    auto out = platform::PixelBuffer::create(1280, 720);
    // Offline the clock counts 30 frames a second: the person mask and the face settle first.
    for (int i = 0; i < 12; ++i)
        engine->render(source, *out);
    const FrameContext& ctx = EngineSeam::context(*engine);
    const Person& me = EngineSeam::wearer(*engine);
    ASSERT_TRUE(me.placement);
    EXPECT_TRUE(ctx.poseHead.isIdentity());
    const cv::Mat rest = pictureOf(*out);
    const Placement p = *me.placement;

    // The move holds its frame from half a second in, here for half a second.
    engine->flex();
    for (int i = 0; i < 24; ++i)
        engine->render(source, *out);
    const cv::Mat held = pictureOf(*out);
    const QTransform head = ctx.poseHead;
    ASSERT_FALSE(head.isIdentity()) << "the signature move left the head where it was";
    // Pictures have their origin at the bottom-left, buffers their first row at the top.
    const int dx = int(std::lround(head.dx())), dy = int(std::lround(-head.dy()));
    ASSERT_GE(std::abs(dx) + std::abs(dy), 6) << "too small a move to see";
    EXPECT_NEAR(head.m11(), 1, 1e-6);
    EXPECT_NEAR(head.m12(), 0, 1e-6);

    // The face and its art: over the moved spot the held picture shows what the rest picture shows
    // at the face, and far less so where the face was.
    const int h = 720;
    const cv::Rect face(int(p.cx - 0.45 * p.size), int(h - p.cy - 0.55 * p.size), int(0.9 * p.size),
                        int(0.9 * p.size));
    ASSERT_TRUE((face & cv::Rect(40, 40, 1200, 640)) == face) << "the face is too near the edge";
    const double moved = difference(rest, held, face, dx, dy);
    const double still = difference(rest, held, face, 0, 0);
    EXPECT_LT(moved * 2, still) << "moved " << moved << ", in place " << still;

    // Once the move has played out the head is back where the face is.
    for (int i = 0; i < 32; ++i)
        engine->render(source, *out);
    EXPECT_TRUE(ctx.poseHead.isIdentity());
    EXPECT_LT(difference(rest, pictureOf(*out), face, 0, 0), 6);
}

TEST_F(TorsoHead, TheHeadFollowsAPointingPoseInTheOutputAndThePreview)
{
    settings.presenter = true;
    settings.presenterArms = true;
    engine->setSettings(settings);
    // A replaced background that the preview shows mirrored: the preview gets a picture of its own.
    image::Img backdrop = image::Img::clear(cv::Rect(0, 0, 1280, 720));
    backdrop.px.setTo(cv::Scalar(40, 160, 60, 255));
    engine->setBackground(backdrop);
    engine->setMirrorBackgroundForPreview(true);
    auto out = platform::PixelBuffer::create(1280, 720);
    auto pv = platform::PixelBuffer::create(1280, 720);
    for (int i = 0; i < 12; ++i)
        engine->render(source, *out);
    const FrameContext& ctx = EngineSeam::context(*engine);
    const Person& me = EngineSeam::wearer(*engine);
    ASSERT_TRUE(me.placement);
    const Placement p = *me.placement;
    const cv::Mat rest = pictureOf(*out);

    // Pointing up and to the side raises a pose within a third of a second; it stays up while held.
    engine->setPointAt(QPointF(0.95, 0.15));
    for (int i = 0; i < 15; ++i)
        engine->render(source, *out);
    // The preview's own picture raises its own pose (facing the press as the user sees it), and the
    // head rides on that pose's neck.
    const QTransform head = ctx.poseHead, headPV = ctx.poseHeadPV;
    ASSERT_FALSE(head.isIdentity()) << "the pose left the head where it was";
    ASSERT_FALSE(headPV.isIdentity()) << "the preview's pose left the head where it was";
    ASSERT_TRUE(engine->renderPreview(*pv)) << "the preview has no picture of its own";
    const cv::Mat posed = pictureOf(*out), preview = pictureOf(*pv);
    const QPointF c(p.cx, p.cy);
    auto moveOf = [&](const QTransform& t) {
        const QPointF to = t.map(c);
        return cv::Point(int(std::lround(to.x() - c.x())), int(std::lround(c.y() - to.y())));
    };
    const int h = 720;
    const cv::Rect face(int(p.cx - 0.35 * p.size), int(h - p.cy - 0.45 * p.size), int(0.7 * p.size),
                        int(0.7 * p.size));
    ASSERT_TRUE((face & cv::Rect(60, 60, 1160, 600)) == face) << "the face is too near the edge";
    // The head turns a little with the pose's neck: the shift that matches the face best is the move
    // of its centre.
    for (const auto& [name, picture, moved] :
         {std::tuple{"output", &posed, head}, std::tuple{"preview", &preview, headPV}}) {
        const cv::Point move = moveOf(moved);
        const int dx = move.x, dy = move.y;
        ASSERT_GE(std::abs(dx) + std::abs(dy), 6) << name << ": too small a move to see";
        const cv::Point best = bestShift(rest, *picture, face, 20);
        EXPECT_LE(std::abs(best.x - dx) + std::abs(best.y - dy), 4)
            << name << ": best match at " << best.x << ", " << best.y << " for a move of " << dx << ", " << dy;
    }
}

}  // namespace
