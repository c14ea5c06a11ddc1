// Arms that point: the gesture's time, the target on the main and the mirrored preview pass, the
// smoothed arm state, the rendering's limits, the torso's placement under the head, and the look of
// the drawn torso and arms held to stored pictures (faster drawing may move an edge by a fraction of
// a pixel, never the picture). To store new pictures after a change of the art itself, run the look
// test with QUILLORA_TORSO_LOOK_OUT set to a folder and copy what it writes into
// tests/facetta/torso/looks.
#include "facetta/torso/Arms.h"
#include "facetta/core/EngineClock.h"
#include "facetta/engine/FilterEngine.h"
#include "facetta/image/OverInPlace.h"
#include "facetta/image/PictureFile.h"
#include "facetta/torso/ClipVideo.h"
#include "facetta/torso/TorsoPlayer.h"
#include "facetta/torso/TorsoStage.h"
#include "facetta/wearables/Assets.h"

#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace facetta;

namespace {

// A frame context of the engine's shape, its clock driven by the test.
struct Rig {
    Rig()
    {
        clock.setMediaSource([this] { return t; });
        settings.asyncTracking = true;
        settings.presenter = true;
    }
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
    FrameContext ctx{settings, tuning, assets, resources, clock, me, faces, mask, paint, model, [] {
                         return static_cast<FaceMesh*>(nullptr);
                     }};
    double t = 0;
};

const std::filesystem::path kLooks = std::filesystem::path(QUILLORA_SOURCE_DIR) / "tests/facetta/torso/looks";

// The hoodie under a face 220 pixels wide, its arms hanging or (with the presenter) pointing.
struct HoodieRig : Rig {
    explicit HoodieRig(bool pointing)
    {
        settings.torso = std::make_shared<TorsoPack>("hoodie", QUILLORA_ART_DIR);
        settings.effect = Effect::none;
        settings.presenter = pointing;
        ctx.torsoPlayer = std::make_shared<TorsoPlayer>();
        if (pointing) {
            ctx.pointAt = QPointF(0.25, 0.3);
            ctx.pointHeld = true;
        }
        place.cx = 960;
        place.cy = 640;
        place.size = 220;
        place.eyeDist = 90;
    }
    ArmsMemory arms;
    PoseMemory poses;
    Placement place;
};

image::Img background()
{
    image::Img canvas = image::Img::clear(cv::Rect(0, 0, 1920, 1080));
    canvas.px.setTo(cv::Scalar(90, 110, 130, 255));
    return canvas;
}

// The hoodie after `frames` frames at 30 a second, the last one drawn over a plain picture.
image::Img hoodie(bool pointing, int frames)
{
    HoodieRig rig(pointing);
    image::Img canvas;
    for (int i = 0; i < frames; ++i) {
        rig.t += 1.0 / 30;
        ++rig.ctx.frameIndex;
        canvas = background();
        if (i + 1 < frames) {
            drawTorso(rig.ctx, rig.arms, rig.poses, *rig.settings.torso, canvas, rig.place);
            continue;
        }
        // The clip's reader never holds up a frame, so on a busy machine the last one may show an
        // older picture: draw it again from the same state until it shows the one asked for.
        const ArmsMemory arms = rig.arms;
        const PoseMemory poses = rig.poses;
        const TorsoPlayer player = *rig.ctx.torsoPlayer;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            const torso::ClipVideo::Stats before = torso::ClipVideo::stats();
            drawTorso(rig.ctx, rig.arms, rig.poses, *rig.settings.torso, canvas, rig.place);
            const torso::ClipVideo::Stats after = torso::ClipVideo::stats();
            if ((after.late == before.late && after.missed == before.missed) ||
                std::chrono::steady_clock::now() > deadline)
                break;
            rig.arms = arms;
            rig.poses = poses;
            *rig.ctx.torsoPlayer = player;
            canvas = background();
            std::this_thread::yield();
        }
    }
    return canvas;
}

// Bare arms, one pointing with the stick, laid on their own over a plain picture.
image::Img bareArms()
{
    const std::vector<ArmPose> poses{{{860, 560}, {800, 420}, {760, 300}, QPointF(600, 120), -1},
                                     {{1060, 560}, {1090, 440}, {1080, 330}, std::nullopt, 1}};
    image::Img canvas = background();
    if (auto arms = renderArms(poses, std::nullopt, true, Rgb{0.86f, 0.66f, 0.52f}, 60))
        image::overInPlace(*arms, canvas);
    return canvas;
}

// Over the pixels where either picture differs from the plain one.
struct Difference {
    long pixels = 0;  // compared
    double mean = 0;  // per channel
    double far = 0;   // the share of pixels off by more than 24 in some channel
};

Difference compare(const cv::Mat& a, const cv::Mat& b, const cv::Mat& plain)
{
    Difference d;
    double sum = 0;
    long far = 0;
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x) {
            const cv::Vec4b p = a.at<cv::Vec4b>(y, x), q = b.at<cv::Vec4b>(y, x), o = plain.at<cv::Vec4b>(y, x);
            if (p == o && q == o)
                continue;
            int most = 0;
            for (int c = 0; c < 4; ++c) {
                const int e = std::abs(int(p[c]) - int(q[c]));
                sum += e;
                most = std::max(most, e);
            }
            far += most > 24;
            ++d.pixels;
        }
    if (d.pixels > 0) {
        d.mean = sum / (4.0 * double(d.pixels));
        d.far = double(far) / double(d.pixels);
    }
    return d;
}

void save(const image::Img& picture, const std::filesystem::path& file)
{
    const cv::Mat& px = picture.px;
    const QImage q(px.data, px.cols, px.rows, int(px.step), QImage::Format_ARGB32_Premultiplied);
    ASSERT_TRUE(q.save(QString::fromStdString(file.string()), "PNG"));
}

TEST(Pointing, StaysUpForAMomentAfterTheRelease)
{
    Rig r;
    EXPECT_FALSE(isPointing(r.ctx));
    r.ctx.pointAt = QPointF(0.5, 0.5);
    EXPECT_TRUE(isPointing(r.ctx));  // set without a release time, not held
    r.ctx.pointReleased = 10.0;
    r.t = 11.39;
    EXPECT_TRUE(isPointing(r.ctx));
    r.t = 11.41;
    EXPECT_FALSE(isPointing(r.ctx));
    EXPECT_FALSE(pointTarget(r.ctx));
    r.ctx.pointHeld = true;
    EXPECT_TRUE(isPointing(r.ctx));
}

TEST(Pointing, TheMainPassAimsMirroredWhenThePreviewHasItsOwnBackground)
{
    Rig r;
    r.ctx.pointAt = QPointF(0.25, 0.25);
    r.ctx.lastSrc = QSizeF(1920, 1080);
    r.ctx.lastDst = QSizeF(1920, 1080);
    EXPECT_EQ(*pointTarget(r.ctx), QPointF(480, 810));
    r.ctx.previewOwnBackground = true;
    EXPECT_EQ(*pointTarget(r.ctx), QPointF(1440, 810));
    r.ctx.pointPreviewPass = true;
    EXPECT_EQ(*pointTarget(r.ctx), QPointF(480, 810));
    // A 4:3 source filling a 16:9 view: the view shows its middle band.
    r.ctx.pointPreviewPass = false;
    r.ctx.previewOwnBackground = false;
    r.ctx.lastSrc = QSizeF(1440, 1080);
    const QPointF t = *pointTarget(r.ctx);
    EXPECT_NEAR(t.x(), 0.25 * 1440, 1e-9);
    // k = 1920 / 1440: the view's 1080 rows show 810 source rows, 135 cut at top and bottom.
    EXPECT_NEAR(t.y(), 135 + 0.75 * 810, 1e-9);
}

TEST(ArmState, TheSideChangesOnlyPastAQuarterOfTheHalfSpanAndDtIsLimited)
{
    Rig r;
    ArmsMemory memory;
    ArmsRequest q;
    q.placement.size = 200;
    q.first = QPointF(900, 500);
    q.second = QPointF(1100, 500);
    q.bare = true;
    q.advance = true;
    r.ctx.lastSrc = r.ctx.lastDst = QSizeF(1920, 1080);
    auto aimAt = [&](double x) { r.ctx.pointAt = QPointF(x / 1920, 0.5); };
    r.ctx.pointHeld = true;
    aimAt(1000);  // on the midpoint: the side stays
    memory.armState.side = 1;
    drawArms(r.ctx, memory, q);
    EXPECT_EQ(memory.armState.side, 1);
    aimAt(1000 - 26);  // a quarter of the half span is 25 pixels
    r.t += 0.01;
    drawArms(r.ctx, memory, q);
    EXPECT_EQ(memory.armState.side, 0);
    aimAt(1000 + 24);
    r.t += 0.01;
    drawArms(r.ctx, memory, q);
    EXPECT_EQ(memory.armState.side, 0);

    // Frames half a second apart move the lifts as if 0.2 s had passed.
    ArmsMemory a, b;
    r.ctx.pointAt.reset();
    a.armState.lift = {1, 0};
    a.armState.lastClock = r.t;
    b = a;
    const double start = r.t;
    r.t = start + 0.5;
    drawArms(r.ctx, a, q);
    r.t = start + 0.2;
    drawArms(r.ctx, b, q);
    EXPECT_NEAR(a.armState.lift[0], b.armState.lift[0], 1e-12);
    EXPECT_NEAR(a.armState.lift[0], std::exp(-0.2 / 0.22), 1e-9);
}

TEST(ArmState, BareArmsStayAwayUnderAPackThatPointsItself)
{
    Rig r;
    r.settings.torso = std::make_shared<TorsoPack>("suit", QUILLORA_ART_DIR);
    ArmsMemory memory;
    ArmsRequest q;
    q.placement.size = 200;
    q.first = QPointF(900, 500);
    q.second = QPointF(1100, 500);
    q.bare = true;
    EXPECT_FALSE(drawArms(r.ctx, memory, q));
    r.settings.torso.reset();
    EXPECT_TRUE(drawArms(r.ctx, memory, q));
    r.settings.presenterArms = false;
    EXPECT_FALSE(drawArms(r.ctx, memory, q));
}

TEST(ArmDrawing, LimitsShadingAndTheCurve)
{
    const std::vector<ArmPose> still{{{10, 10}, {10, 10}, {10, 10}, std::nullopt, -1}};
    EXPECT_FALSE(renderArms(still, std::nullopt, true, {0.8f, 0.6f, 0.5f}, 0));
    const std::vector<ArmPose> huge{{{0, 0}, {4000, 0}, {8100, 0}, std::nullopt, -1}};
    EXPECT_FALSE(renderArms(huge, std::nullopt, true, {0.8f, 0.6f, 0.5f}, 20));
    // A wide pair of arms is drawn small and comes back at full size over its bounds.
    const std::vector<ArmPose> wide{{{0, 500}, {1500, 520}, {2990, 500}, std::nullopt, -1}};
    const auto picture = renderArms(wide, Rgb{0.9f, 0.7f, 0.6f}, false, {0.2f, 0.5f, 0.4f}, 10);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->extent.x, -16);
    EXPECT_EQ(picture->width(), 2990 + 32);
    EXPECT_GT(picture->at(1500, 519)[3], 200);  // on the arm
    EXPECT_EQ(picture->at(1500, 486)[3], 0);    // well below it

    // The sleeve's own ramp is soft; a bare arm's is strong.
    const Rgb c{0.5f, 0.5f, 0.5f};
    EXPECT_NEAR(armShade(false, c, 0, c)[0], 0.5 * 0.74, 1e-6);
    EXPECT_NEAR(armShade(true, c, 0, c)[0], 0.5 * 0.55, 1e-6);
    EXPECT_NEAR(armShade(false, {0.2f, 0.2f, 0.2f}, 1, c)[0], 0.2 + 0.8 * 0.3, 1e-6);

    const auto curve = curveThrough(24, {0, 0}, {10, 20}, {30, 0});
    ASSERT_EQ(curve.size(), 25u);
    EXPECT_NEAR(curve[12].x(), 10, 1e-9);
    EXPECT_NEAR(curve[12].y(), 20, 1e-9);
    EXPECT_EQ(curve.back(), QPointF(30, 0));
}

TEST(ArmDrawing, TheDrawnPartIsTheWholePictureLessItsClearBorder)
{
    // Hanging arms wide apart and a pointing pair: the picture the engine lays over the frame covers
    // only what is not clear, and shows what the picture of the whole bounds shows there.
    const std::vector<std::vector<ArmPose>> cases{
        {{{700, 600}, {660, 420}, {650, 260}, std::nullopt, -1},
         {{1160, 600}, {1200, 420}, {1210, 260}, std::nullopt, 1}},
        {{{860, 560}, {800, 420}, {760, 300}, QPointF(600, 120), -1},
         {{1060, 560}, {1090, 440}, {1080, 330}, std::nullopt, 1}},
    };
    for (const auto& poses : cases) {
        // The pictures share the drawing's kept buffer: the whole is copied out first.
        const auto drawn = renderArms(poses, Rgb{0.84f, 0.63f, 0.48f}, false, {0.24f, 0.59f, 0.43f}, 136);
        ASSERT_TRUE(drawn);
        image::Img copied;
        image::copy(*drawn, copied);
        const image::Img* whole = &copied;
        const auto part = renderArms(poses, Rgb{0.84f, 0.63f, 0.48f}, false, {0.24f, 0.59f, 0.43f}, 136, false);
        ASSERT_TRUE(part);
        const cv::Rect kept = part->extent;
        ASSERT_EQ(kept & whole->extent, kept);
        EXPECT_LT(double(kept.area()), 0.8 * whole->extent.area());
        // Outside the part the whole picture is clear.
        int outside = 0;
        for (int y = whole->extent.y; y < whole->extent.br().y; y += 2)
            for (int x = whole->extent.x; x < whole->extent.br().x; x += 2)
                if (!kept.contains({x, y}))
                    outside = std::max(outside, int(whole->at(x, y)[3]));
        EXPECT_LE(outside, 1);
        // Inside, the same picture within half a pixel's move of soft edges.
        double sum = 0;
        for (int y = kept.y; y < kept.br().y; ++y)
            for (int x = kept.x; x < kept.br().x; ++x)
                for (int c = 0; c < 4; ++c)
                    sum += std::abs(int(whole->at(x, y)[c]) - int(part->at(x, y)[c]));
        EXPECT_LT(sum / (4.0 * kept.area()), 1.5);
    }
}

TEST(ArmDrawing, LaidOnAPictureThatCutsThemAsTheWholeArmsWould)
{
    // Arms drawn straight over a picture that shows only part of them are drawn only as far as they
    // reach into it, yet show there what the whole arms show, their shadow included.
    const std::vector<ArmPose> poses{{{860, 560}, {800, 420}, {760, 300}, QPointF(600, 120), -1},
                                     {{1060, 560}, {1090, 440}, {1080, 330}, std::nullopt, 1}};
    const Rgb skin{0.84f, 0.63f, 0.48f}, sleeve{0.24f, 0.59f, 0.43f};
    const std::vector<cv::Rect> windows{
        {0, 400, 1920, 680},   // the shoulders only
        {0, 0, 1920, 330},     // the hands and the stick
        {700, 250, 200, 200},  // a patch across one arm
        {1040, 0, 880, 1080},  // the second arm's outer side
    };
    for (const cv::Rect& window : windows) {
        SCOPED_TRACE(window.x * 10000 + window.y);
        image::Img whole = image::Img::clear(window);
        whole.px.setTo(cv::Scalar(90, 110, 130, 255));
        image::Img cut;
        image::copy(whole, cut);
        const auto arms = renderArms(poses, skin, false, sleeve, 136);
        ASSERT_TRUE(arms);
        image::overInPlace(*arms, whole);
        ASSERT_TRUE(renderArmsOver(poses, skin, false, sleeve, 136, cut));
        cv::Mat diff;
        cv::absdiff(whole.px, cut.px, diff);
        double worst = 0;
        cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
        EXPECT_LE(worst, 2);
    }
}

TEST(TorsoPlacement, TheBodyTurnsWithAThirdOfTheHeadAndAFullFigureNot)
{
    Rig r;
    TorsoPack pack("hoodie", QUILLORA_ART_DIR);
    Placement p;
    p.cx = 960;
    p.cy = 600;
    p.size = 200;
    p.eyeDist = 80;
    p.roll = 0.5;
    const QTransform T = placeTorso(r.ctx, pack, p);
    // The head spot lands on the face centre; the frame's x axis turns by 0.15.
    const QPointF h = T.map(QPointF(pack.headX, pack.frameH - pack.headY));
    EXPECT_NEAR(h.x(), 960, 1e-6);
    EXPECT_NEAR(h.y(), 600, 1e-6);
    const QPointF axis = T.map(QPointF(1, 0)) - T.map(QPointF(0, 0));
    EXPECT_NEAR(std::atan2(axis.y(), axis.x()), 0.15, 1e-9);
    EXPECT_NEAR(std::hypot(axis.x(), axis.y()), 200 * 0.95 / pack.headW, 1e-9);
    pack.fullLength = true;
    const QTransform F = placeTorso(r.ctx, pack, p);
    const QPointF flat = F.map(QPointF(1, 0)) - F.map(QPointF(0, 0));
    EXPECT_NEAR(flat.y(), 0, 1e-9);
    // The user's fit moves it by fractions of the face size.
    r.settings.torsoFit.dx = 0.5;
    const QPointF moved = placeTorso(r.ctx, pack, p).map(QPointF(pack.headX, pack.frameH - pack.headY));
    EXPECT_NEAR(moved.x(), 1060, 1e-6);
}

TEST(TorsoLook, TheHoodieAndBareArmsMatchTheStoredPictures)
{
    struct Case {
        const char* name;
        image::Img picture;
    };
    // Hanging arms after a second; the pointing pose raised and the arm lifted after two.
    const std::vector<Case> cases{
        {"hoodie_hanging", hoodie(false, 30)},
        {"hoodie_pointing", hoodie(true, 60)},
        {"bare_arms", bareArms()},
    };
    if (const char* out = std::getenv("QUILLORA_TORSO_LOOK_OUT")) {
        for (const Case& c : cases)
            save(c.picture, std::filesystem::path(out) / (std::string(c.name) + ".png"));
        GTEST_SKIP() << "pictures written to " << out;
    }
    const image::Img plain = background();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        const auto stored = image::readPicture(kLooks / (std::string(c.name) + ".png"), &problem);
        ASSERT_TRUE(stored) << problem;
        ASSERT_EQ(stored->px.size(), c.picture.px.size());
        const Difference d = compare(c.picture.px, stored->px, plain.px);
        EXPECT_GT(d.pixels, 40000);
        EXPECT_LT(d.mean, 0.4) << "mean difference per channel";
        EXPECT_LT(d.far, 0.003) << "share of pixels far off";
    }
}

}  // namespace

// Turning the presenter, or only its arms, off puts both arm states back to rest; other changes keep them.
TEST(ArmsStage, PresenterOrArmsOffPutsTheArmsToRest)
{
    auto memory = std::make_shared<ArmsMemory>();
    FaceStages stages;
    installArms(stages, memory);
    ASSERT_EQ(stages.of(StagePlace::underHead).size(), 1u);
    FilterEngine engine(QUILLORA_ART_DIR, std::move(stages));
    const auto change = [&](auto edit) {
        EngineSettings s = engine.settings();
        edit(s);
        engine.setSettings(s);
    };
    const auto lift = [&] {
        memory->armState.lift = {0.5, 0.2};
        memory->previewArmState.lift = {0.4, 0};
    };
    const auto atRest = [&] {
        return memory->armState.lift == std::array<double, 2>{0, 0} &&
               memory->previewArmState.lift == std::array<double, 2>{0, 0};
    };
    change([](EngineSettings& s) { s.presenter = true; });
    lift();
    change([](EngineSettings& s) { s.bodyless = true; });
    EXPECT_FALSE(atRest());
    change([](EngineSettings& s) { s.presenter = false; });
    EXPECT_TRUE(atRest());
    change([](EngineSettings& s) { s.presenter = true; });
    lift();
    change([](EngineSettings& s) { s.presenterArms = false; });
    EXPECT_TRUE(atRest());
    lift();
    change([](EngineSettings& s) { s.presenterArms = true; });
    EXPECT_FALSE(atRest());
}
