// The body effect drawn on a synthetic face with the built-in art: the wearer's features land on the
// body's face, each mode draws, worn items stack in their order and are noted, photo bodies stretch
// and take the colour settings, and bad faces and placements are drawn safely.
#include "facetta/bodies/BodyEffect.h"

#include "facetta/bodies/BodyPlace.h"
#include "facetta/core/EngineClock.h"
#include "facetta/image/Composite.h"
#include "facetta/image/OverInPlace.h"
#include "facetta/looks/CustomFace.h"
#include "facetta/wearables/Assets.h"
#include "tests/support/QtApp.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"

#include <QGuiApplication>
#include <QImage>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace facetta::bodies {
namespace {

using image::Img;
using quillora::test::PrintTo;

const Assets& assets()
{
    static const Assets a = [] {
        quillora::test::guiApp();
        return Assets::load(QUILLORA_ART_DIR);
    }();
    return a;
}

void disc(Img& img, QPointF c, double rx, double ry, cv::Scalar bgra)
{
    const int h = img.extent.height;
    cv::ellipse(img.px, cv::Point(int(c.x()), h - 1 - int(c.y())), cv::Size(int(rx), int(ry)), 0, 0, 360, bgra,
                cv::FILLED);
}

// A grey 640 × 480 camera picture with blue eyes and a red mouth, and its face.
class BodyDrawing : public ::testing::Test {
protected:
    explicit BodyDrawing(const Assets& art = assets())
        : ctx(settings, tuning, art, resources, clock, me, faces, mask, paint, model, [] { return nullptr; })
    {
        settings.effect = Effect::turvel;
        settings.shapeFace = ShapeFace::features;
        source = Img::clear(cv::Rect(0, 0, 640, 480));
        source.px.setTo(cv::Scalar(140, 130, 120, 255));
        face.eyeA = {280, 300};
        face.eyeB = {360, 300};
        face.browA = {280, 330};
        face.browB = {360, 330};
        face.eyeW = 36;
        face.openA = face.openB = 0.3;
        face.mouth = {320, 210};
        face.gapCenter = {320, 210};
        face.mouthW = 70;
        face.mouthH = 24;
        face.chin = {320, 150};
        face.faceW = 170;
        disc(source, face.eyeA, 11, 9, {255, 40, 20, 255});
        disc(source, face.eyeB, 11, 9, {255, 40, 20, 255});
        disc(source, face.mouth, 26, 9, {30, 20, 230, 255});
        placement = Placement{320, 260, 320, 300, 170, 80, 0, 0, 0};
        ctx.noted.noting = true;
    }

    Img draw(const Body& body, BodyFlags flags = {}, bool mirrored = false, const BodyHooks& hooks = {})
    {
        Img canvas;
        image::copy(source, canvas);
        ctx.noted.clear();
        ++ctx.frameIndex;
        ctx.cur = me;
        drawBodyEffect(ctx, source, face, placement, body, mirrored, flags, canvas, hooks);
        me = ctx.cur;
        return canvas;
    }

    std::optional<NotedBox> noted(AccessoryKind kind) const
    {
        for (const NotedBox& b : ctx.noted.entries())
            if (b.thing == Thing::wear(kind))
                return b;
        return std::nullopt;
    }

    EngineSettings settings;
    EngineTuning tuning;
    std::filesystem::path resources = QUILLORA_ART_DIR;
    EngineClock clock;
    Person me;
    std::vector<Face> faces;
    std::optional<Img> mask;
    std::shared_ptr<FacePaint> paint;
    std::shared_ptr<HeadModel> model;
    FrameContext ctx;
    Img source;
    Face face;
    Placement placement;
};

int changed(const Img& a, const Img& b)
{
    cv::Mat diff;
    cv::absdiff(a.px, b.px, diff);
    return cv::countNonZero(diff.reshape(1) > 2);
}

// Blue over red and green at a picture point (the source's eyes are blue).
bool bluish(const Img& img, QPointF p)
{
    const cv::Vec4b v = img.at(int(p.x()), int(p.y()));
    return v[0] > v[1] + 60 && v[0] > v[2] + 60;
}

bool reddish(const Img& img, QPointF p)
{
    const cv::Vec4b v = img.at(int(p.x()), int(p.y()));
    return v[2] > v[1] + 60 && v[2] > v[0] + 60;
}

struct BodyRow {
    const char* name;
    const Body& (*body)();
    Effect effect;
};

class EachBuiltInBody : public BodyDrawing, public ::testing::WithParamInterface<BodyRow> {};

TEST_P(EachBuiltInBody, TheWearersEyesAndMouthSitOnTheBodysFace)
{
    const BodyRow& row = GetParam();
    settings.effect = row.effect;
    const Body& body = row.body();
    const Img out = draw(body);
    const auto place = placeBody(body, placement);
    ASSERT_TRUE(place);
    // The eyes are pasted a little under the body's eye points (cut tightly, brows above them).
    const double lower = (10.0 * body.layout.featureK / place->kv) * place->kv;
    for (const QPointF eye : {place->toOutput(place->eyeA), place->toOutput(place->eyeB)})
        EXPECT_TRUE(bluish(out, eye - QPointF(0, lower))) << "eye at " << eye.x() << ", " << eye.y();
    // The closed mouth at the body's mouth keeps the wearer's lips.
    EXPECT_TRUE(reddish(out, place->toOutput(place->mouth)));
    // Nothing of the features lands where the wearer's own face was, outside the body.
    EXPECT_GT(changed(out, source), 5000);
}

TEST_P(EachBuiltInBody, EveryModeDrawsWithWornItems)
{
    const BodyRow& row = GetParam();
    settings.effect = row.effect;
    settings.wig = Wig::bob;
    settings.worn = {{AccessoryKind::hat, "tophat"},
                     {AccessoryKind::glasses, "round"},
                     {AccessoryKind::beard, "full"}};
    for (const BodyFlags flags : {BodyFlags{false, false}, BodyFlags{true, false}, BodyFlags{false, true}}) {
        const Img out = draw(row.body(), flags);
        EXPECT_GT(changed(out, source), 5000);
        for (AccessoryKind kind :
             {AccessoryKind::wig, AccessoryKind::hat, AccessoryKind::glasses, AccessoryKind::beard})
            EXPECT_TRUE(noted(kind)) << textValue(kind) << " googly " << flags.googly << " whole " << flags.whole;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, EachBuiltInBody,
    ::testing::Values(BodyRow{"turvel", [] -> const Body& { return assets().turvel(); }, Effect::turvel},
                      BodyRow{"orange", [] -> const Body& { return assets().orange(); }, Effect::orange},
                      BodyRow{"banana", [] -> const Body& { return assets().banana(); }, Effect::banana},
                      BodyRow{"broccoli", [] -> const Body& { return assets().broccoli(); }, Effect::broccoli}),
    quillora::test::RowName());

TEST_F(BodyDrawing, WithTheRingOffTheEyesAreCutWideAndNoBrowsAreDrawn)
{
    const Img ringed = draw(assets().turvel());
    tuning.ringOff = true;
    const Img wide = draw(assets().turvel());
    EXPECT_GT(changed(ringed, wide), 100);
    const auto place = placeBody(assets().turvel(), placement);
    // The wide cut is pasted centred on the body's eye: a third of the way to the brow is there.
    EXPECT_TRUE(bluish(wide, place->toOutput(place->eyeA) - QPointF(0, 10 * assets().turvel().layout.featureK)));
}

TEST_F(BodyDrawing, AnOpenMouthIsPastedLower)
{
    const auto place = placeBody(assets().turvel(), placement);
    const QPointF at = place->toOutput(place->mouth);
    face.mouthOpen = 0.3;
    const Img open = draw(assets().turvel());
    const double drop = 0.85 * 0.3 * 70 * assets().turvel().layout.featureK;
    EXPECT_TRUE(reddish(open, at - QPointF(0, drop)));
}

TEST_F(BodyDrawing, ABuiltInBodyTakesNoExposureWarmthOrTan)
{
    const Img plain = draw(assets().orange());
    settings.faceExposure = 1;
    settings.faceWarmth = 1;
    settings.faceTan = 1;
    const Img set = draw(assets().orange());
    EXPECT_EQ(changed(plain, set), 0);
}

TEST_F(BodyDrawing, WornItemsStackBeardWigGlassesHatAndAreNoted)
{
    settings.wig = Wig::bob;
    settings.worn = {{AccessoryKind::hat, "tophat"},
                     {AccessoryKind::glasses, "round"},
                     {AccessoryKind::beard, "full"}};
    draw(assets().turvel());
    std::vector<AccessoryKind> order;
    for (const NotedBox& b : ctx.noted.entries())
        if (b.thing.which() == Thing::Case::wear)
            order.push_back(b.thing.wearKind());
    EXPECT_EQ(order, (std::vector<AccessoryKind>{AccessoryKind::beard, AccessoryKind::wig, AccessoryKind::glasses,
                                                 AccessoryKind::hat}));
    const auto hat = noted(AccessoryKind::hat), glasses = noted(AccessoryKind::glasses);
    ASSERT_TRUE(hat && glasses);
    // The hat above the glasses, both over the body's face; the glasses noted in eye distances.
    EXPECT_GT(hat->rect.center().y(), glasses->rect.center().y());
    const auto place = placeBody(assets().turvel(), placement);
    const QPointF a = place->toFace(place->eyeA), b = place->toFace(place->eyeB);
    EXPECT_NEAR(glasses->unit, std::hypot(b.x() - a.x(), b.y() - a.y()), 1e-6);
    EXPECT_FALSE(ctx.notingKind);
}

TEST_F(BodyDrawing, NoWigAndAnUnknownItemDrawNothingOfThem)
{
    const Img bare = draw(assets().turvel());
    settings.wig = Wig::bald;
    settings.worn = {{AccessoryKind::glasses, "no-such-glasses"}};
    const Img out = draw(assets().turvel());
    EXPECT_EQ(changed(bare, out), 0);
    EXPECT_TRUE(ctx.noted.entries().empty());
    // Items are still drawn without a wig.
    settings.worn = {{AccessoryKind::glasses, "round"}};
    draw(assets().turvel());
    EXPECT_TRUE(noted(AccessoryKind::glasses));
    EXPECT_FALSE(noted(AccessoryKind::wig));
}

TEST_F(BodyDrawing, TheWigBoxIsNotNotedAtTheOrigin)
{
    settings.wig = Wig::bob;
    placement.cx = placement.cy = 0;
    draw(assets().turvel());
    EXPECT_FALSE(noted(AccessoryKind::wig));
}

TEST_F(BodyDrawing, WholeHeadStaysInsideTheBody)
{
    // On a clear canvas the body's silhouette is all there is: nothing may appear outside it.
    Img canvas = Img::clear(source.extent);
    const Body& body = assets().banana();
    settings.effect = Effect::banana;
    drawBodyEffect(ctx, source, face, placement, body, false, BodyFlags{false, true}, canvas);
    Img bodyOnly = Img::clear(source.extent);
    settings.wig = Wig::none;
    face.eyeW = std::numeric_limits<double>::quiet_NaN();  // no face: the body alone
    drawBodyEffect(ctx, source, face, placement, body, false, BodyFlags{false, true}, bodyOnly);
    int outside = 0, inside = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            const int a = bodyOnly.at(x, y)[3];
            if (a == 0 && canvas.at(x, y)[3] > 0)
                ++outside;
            if (a == 255 && canvas.at(x, y) != bodyOnly.at(x, y))
                ++inside;
        }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inside, 1000) << "the head is blended into the body";
}

struct BadFaceRow {
    const char* name;
    void (*spoil)(Face&);
};

class BadFace : public BodyDrawing, public ::testing::WithParamInterface<BadFaceRow> {};

TEST_P(BadFace, DrawsTheBodyWithoutFeatures)
{
    const Img good = draw(assets().turvel(), BodyFlags{false, false});
    GetParam().spoil(face);
    for (const BodyFlags flags : {BodyFlags{false, false}, BodyFlags{true, false}, BodyFlags{false, true}}) {
        const Img out = draw(assets().turvel(), flags);
        EXPECT_GT(changed(out, source), 5000) << "the body is drawn";
        const auto place = placeBody(assets().turvel(), placement);
        EXPECT_FALSE(reddish(out, place->toOutput(place->mouth)));
    }
    EXPECT_GT(changed(good, draw(assets().turvel())), 100);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, BadFace,
    ::testing::Values(BadFaceRow{"EyesTogether", [](Face& f) { f.eyeB = f.eyeA; }},
                      BadFaceRow{"NanEyeWidth", [](Face& f) { f.eyeW = std::numeric_limits<double>::quiet_NaN(); }},
                      BadFaceRow{"ZeroMouth", [](Face& f) { f.mouthW = 0; }},
                      BadFaceRow{"InfiniteMouth",
                                 [](Face& f) { f.mouthW = std::numeric_limits<double>::infinity(); }}),
    quillora::test::RowName());

TEST_F(BodyDrawing, GooglyWithADamagedStateDrawsNoEyes)
{
    me.googly.pupils.resize(1);
    const Img out = draw(assets().turvel(), BodyFlags{true, false});
    me.googly = GooglyState{};
    const Img eyes = draw(assets().turvel(), BodyFlags{true, false});
    EXPECT_GT(changed(out, eyes), 500);
}

// The googly look lays its body straight over the picture and its eyes and mouth over that; drawn
// apart on a clear picture and laid over, the same look differs by at most 2 levels (the rounding of
// laying in the other order, where an eye or the mouth covers a partly clear edge of the body), for
// each built-in body, turned, mirrored and with a winking lid.
TEST_F(BodyDrawing, GooglyLaidStraightMatchesTheLookDrawnApartAndLaid)
{
    struct Row {
        const Body& (*body)();
        Effect effect;
        double roll;
        bool mirrored;
    };
    const Row rows[] = {{[] -> const Body& { return assets().turvel(); }, Effect::googly, 0, false},
                        {[] -> const Body& { return assets().turvel(); }, Effect::googly, 0.35, true},
                        {[] -> const Body& { return assets().orange(); }, Effect::orange, -0.2, false},
                        {[] -> const Body& { return assets().banana(); }, Effect::banana, 0.1, true},
                        {[] -> const Body& { return assets().broccoli(); }, Effect::broccoli, 0, false}};
    me.winkSide = -1;
    me.winkShut = 0.6;
    for (const Row& row : rows) {
        settings.effect = row.effect;
        settings.shapeFace = ShapeFace::googly;
        placement.roll = row.roll;
        const Person before = me;
        const Img straight = draw(row.body(), BodyFlags{true, false}, row.mirrored);
        me = before;
        // The same look on a clear picture (the mouth still cut from the camera picture), laid over.
        Img layer = Img::clear(source.extent);
        ctx.noted.clear();
        ctx.cur = me;
        drawBodyEffect(ctx, source, face, placement, row.body(), row.mirrored, BodyFlags{true, false}, layer);
        me = ctx.cur;
        Img apart;
        image::copy(source, apart);
        image::overInPlace(layer, apart);
        cv::Mat diff;
        cv::absdiff(straight.px, apart.px, diff);
        double worst = 0;
        cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
        EXPECT_LE(worst, 2) << textValue(row.effect);
        EXPECT_GT(changed(straight, source), 1000) << textValue(row.effect);
    }
}

TEST_F(BodyDrawing, PlacementsLeavingThePictureAreClipped)
{
    placement.cx = -100;  // half off the left edge
    const Img half = draw(assets().turvel());
    EXPECT_GT(changed(half, source), 100);
    placement.cx = -5000;
    EXPECT_EQ(changed(draw(assets().turvel()), source), 0);
    placement.cx = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(changed(draw(assets().turvel()), source), 0);
}

TEST_F(BodyDrawing, MirroredBodyLooksLikeTheMirrorImage)
{
    const Body& body = assets().banana();
    settings.effect = Effect::banana;
    placement.cx = 320;
    face.eyeW = std::numeric_limits<double>::quiet_NaN();  // the body alone
    const Img straight = draw(body);
    const Img mirrored = draw(body, {}, true);
    // Flipped about the placement centre, the mirrored body matches the straight one closely.
    int same = 0, total = 0;
    for (int y = 100; y < 440; y += 3)
        for (int x = 170; x < 470; x += 3) {
            const cv::Vec4b a = straight.at(x, y), b = mirrored.at(639 - x, y);
            ++total;
            if (std::abs(a[0] - b[0]) < 40 && std::abs(a[1] - b[1]) < 40 && std::abs(a[2] - b[2]) < 40)
                ++same;
        }
    EXPECT_GT(same, total * 9 / 10);
}

// ---------------------------------------------------------------- photo bodies

// A body as the custom faces make it: a flat skin-coloured oval with a stretch line under the mouth.
Body photoBody(bool withChin)
{
    Body b;
    b.w = 300;
    b.h = 400;
    b.image = Img::clear(cv::Rect(0, 0, 300, 400));
    cv::ellipse(b.image.px, cv::Point(150, 200), cv::Size(140, 190), 0, 0, 360, cv::Scalar(90, 130, 200, 255),
                cv::FILLED);
    b.layout.center = {0.5, 0.45};
    b.layout.eyeA = {0.38, 0.38};
    b.layout.eyeB = {0.62, 0.38};
    b.layout.mouth = {0.5, 0.62};
    b.layout.faceW = 0.7;
    b.layout.featureK = 1;
    b.layout.stretchLine = 0.7;
    b.seat = WigSeat{150, 380, 260, 270};
    b.skin = Rgb{0.78f, 0.5f, 0.35f};
    b.mouthW = 60;
    if (withChin)
        b.chinY = 40;
    return b;
}

TEST_F(BodyDrawing, PhotoBodyTakesTheFacesExposure)
{
    settings.effect = Effect::custom;
    const Body body = photoBody(false);
    face.eyeW = std::numeric_limits<double>::quiet_NaN();
    const Img plain = draw(body);
    settings.faceExposure = 1;
    const Img bright = draw(body);
    const QPointF c(placement.cx, placement.cy);
    const cv::Vec4b a = plain.at(int(c.x()), int(c.y())), b = bright.at(int(c.x()), int(c.y()));
    EXPECT_GT(b[2], a[2] + 20);
    // Around the body the camera picture is left as it was.
    EXPECT_EQ(bright.at(5, 5), source.at(5, 5));
}

TEST_F(BodyDrawing, PhotoMouthIsDrawnByTheCustomFaceOnlyWithAChin)
{
    settings.effect = Effect::custom;
    int calls = 0;
    BodyHooks hooks;
    hooks.photo.drawPhotoMouth = [&](FrameContext&, Img& pic, const Face&, QPointF at, double width) {
        ++calls;
        EXPECT_DOUBLE_EQ(width, 60);
        disc(pic, at, 10, 5, {0, 255, 0, 255});
    };
    draw(photoBody(true), BodyFlags{false, false, false, true}, false, hooks);
    EXPECT_EQ(calls, 1);
    // Without a chin the mouth falls back to the jaw stretch and the pasted mouth.
    const Img pasted = draw(photoBody(false), BodyFlags{false, false, false, true}, false, hooks);
    EXPECT_EQ(calls, 1);
    const auto place = placeBody(photoBody(false), placement);
    EXPECT_TRUE(reddish(pasted, place->toOutput(place->mouth) - QPointF(0, 6)));
}

// Without the built-in art: a photo face needs none, and the first pictures drawn in the process are
// its own.
class PhotoFaceDrawing : public BodyDrawing {
protected:
    PhotoFaceDrawing()
        : BodyDrawing(noArt)
    {
    }
    static inline const Assets noArt{};
};

// The photo face made from a picture of a person, at its own size and twice it: the jaw opens with the
// wearer's mouth and the chin stretches, each a part of the picture stretched down over itself.
TEST_F(PhotoFaceDrawing, APersonsPhotoFaceDrawsWithTheMouthShutAndOpenAtOneAndTwoTimesItsSize)
{
    const std::filesystem::path photo = std::filesystem::path(QUILLORA_SOURCE_DIR) /
                                        "resources/media/generated/astronaut.png";
    if (!std::filesystem::exists(photo))
        GTEST_SKIP() << "no test photo at " << photo << " (scripts/setup makes it)";
    const quillora::test::TempDir dir;
    const std::filesystem::path twice = dir.path / "astronaut-2x.png";
    const QImage picture(QString::fromStdString(photo.string()));
    ASSERT_TRUE(picture.scaled(picture.size() * 2).save(QString::fromStdString(twice.string())));

    settings.effect = Effect::custom;
    for (const auto& file : {twice, photo}) {
        const CustomFace made = CustomFace::load(file, 0.3, 0.5);
        ASSERT_TRUE(made.faceFound) << file;
        ASSERT_TRUE(made.body.layout.stretchLine);
        for (const double open : {0.9, 0.4, 0.0})
            for (const bool photoMouth : {false, true}) {
                face.mouthOpen = open;
                BodyFlags flags;
                flags.photoMouth = photoMouth;
                const Img drawn = draw(made.body, flags);
                EXPECT_EQ(drawn.extent, source.extent);
                EXPECT_GT(changed(drawn, source), 5000) << file << " open " << open;
            }
    }
}

TEST_F(BodyDrawing, TheCustomBodyComesThroughTheInstalledHook)
{
    const Body body = photoBody(true);
    BodyHooks hooks;
    hooks.photo.customBody = [&](const FrameContext&) { return &body; };
    FaceStages stages;
    installBodyEffect(stages, hooks);
    const auto custom = stages.of(Effect::custom);
    ASSERT_EQ(custom.size(), 1u);
    settings.effect = Effect::custom;
    // The stage draws the custom body only with a custom face chosen.
    settings.customFace = std::make_shared<CustomFace>();
    Img canvas;
    image::copy(source, canvas);
    EXPECT_TRUE(custom.front()->process(ctx, StageInput{Effect::custom, face, placement, source}, canvas));
    EXPECT_GT(changed(canvas, source), 5000);
    // An effect with no body draws nothing.
    image::copy(source, canvas);
    EXPECT_FALSE(custom.front()->process(ctx, StageInput{Effect::none, face, placement, source}, canvas));
    EXPECT_EQ(changed(canvas, source), 0);
    // Nor does the custom effect without a custom face.
    settings.customFace.reset();
    EXPECT_FALSE(custom.front()->process(ctx, StageInput{Effect::custom, face, placement, source}, canvas));
    EXPECT_EQ(changed(canvas, source), 0);
}

}  // namespace
}  // namespace facetta::bodies
