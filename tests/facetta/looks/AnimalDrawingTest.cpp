// Drawing animal faces: placement, the flex clock, the choice of mouth means, eyes and brows, worn
// items, and the engine drawing the faces on a real photo.
#include "facetta/looks/AnimalFaceStage.h"

#include "facetta/core/EngineClock.h"
#include "facetta/engine/FilterEngine.h"
#include "facetta/headwear/HeadWearStage.h"
#include "facetta/wearables/Assets.h"
#include "platform/PixelBuffer.h"
#include "tests/support/QtApp.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

using namespace facetta;
namespace fs = std::filesystem;

namespace {

// Checks animal-face drawing at two levels: single functions against hand-worked numbers, and
// whole pictures against each other. In the photo tests a fixture lays a photo on a 960 × 540
// frame, each render builds its own stages and engine, and the results are mostly compared over a
// fixed rectangle around the face. Debug tuning values pin the mouth, lids and brows, so that two
// renders differ in what a test varies. The worn-item tests bypass the engine and draw repeatedly
// from one set of members, because there the order of the drawings decides whether kept items are
// used.
fs::path facesFolder()
{
    return fs::path(QUILLORA_ART_DIR) / "faces";
}

}  // namespace

// ------------------------------------------------------------------ placement

TEST(AnimalTransform, KittenSitsBelowTheEyesAtItsSpacing)
{
    // The kitten's spacing of 1.7 and its down of 0.34 are in units of the person's eye distance.
    // With 100 px that makes 170 px between the drawn eyes and a drop of 34 px.
    const AnimalSpec& k = AnimalSpec::lostKitten();
    Placement p;
    p.ex = 500;
    p.ey = 400;
    p.eyeDist = 100;
    const auto t = animalTransform(k, 900, 820, p);
    ASSERT_TRUE(t);
    // These are the eye points in the picture's own pixels; sending both through the transform
    // shows where they land in the frame.
    const auto [A, B] = *animalEyes(k, 900, 820);
    const cv::Point2d a = image::affineApply(*t, {A.x(), A.y()}), b = image::affineApply(*t, {B.x(), B.y()});
    EXPECT_NEAR((a.x + b.x) / 2, 500, 1e-9);
    // y grows upwards here, so below the eyes means a smaller y: 400 - 34 = 366.
    EXPECT_NEAR((a.y + b.y) / 2, 400 - 34, 1e-9);
    EXPECT_NEAR(b.x - a.x, 170, 1e-9);
}

TEST(AnimalTransform, TurnsWithTheFace)
{
    const AnimalSpec& k = AnimalSpec::lostKitten();
    Placement p;
    p.eyeDist = 100;
    // With y upwards a positive roll turns anticlockwise, so down, (0, -1), becomes (1, 0). The
    // position keeps its defaults, which leaves the turned offset alone as the expected midpoint.
    p.roll = M_PI / 2;
    const auto t = animalTransform(k, 900, 820, p);
    const auto [A, B] = *animalEyes(k, 900, 820);
    const cv::Point2d mid = image::affineApply(*t, {(A.x() + B.x()) / 2, (A.y() + B.y()) / 2});
    // The face's down direction turned a quarter: 34 px towards +x.
    EXPECT_NEAR(mid.x, 34, 1e-9);
    EXPECT_NEAR(mid.y, 0, 1e-9);
}

// ------------------------------------------------------------------ flex

TEST(FlexFrame, DebugValuePicksTheFrame)
{
    FlexClock c;
    // The debug value is spread over the last frame index: 1.0 × 4 = 4 and 0.5 × 4 = 2. Values
    // outside 0 … 1 are held to the first or last frame. The random source is left empty, so this
    // path has to do without one.
    EXPECT_EQ(flexFrame(c, 5, 0, 1.0, {}), 4);
    EXPECT_EQ(flexFrame(c, 5, 0, 0.5, {}), 2);
    EXPECT_EQ(flexFrame(c, 5, 0, 7.0, {}), 4);
    EXPECT_EQ(flexFrame(c, 5, 0, -1.0, {}), 0);
}

TEST(FlexFrame, FirstFlexAfterFourSecondsThenAPause)
{
    // The clock keeps its state between calls, so the loop has to feed it times in rising order.
    FlexClock c;
    // A constant 0.5 in place of a random source makes the pause after the flex a fixed length.
    const auto uniform = [] { return 0.5; };
    // A stepped clock from 100 s on, 30 frames a second.
    int firstShown = -1, maxFrame = 0;
    double endedAt = -1;
    // Eight seconds reach past the end of the first flex at about 105.8 s but stop well before the
    // next one at about 116.8 s, so just one flex is measured.
    for (int i = 0; i <= 30 * 8; ++i) {
        const double t = 100 + i / 30.0;
        const int k = flexFrame(c, 5, t, std::nullopt, uniform);
        if (k > 0 && firstShown < 0)
            firstShown = i;
        maxFrame = std::max(maxFrame, k);
        // A negative start means that no flex is running. Waiting for a shown frame first keeps
        // the idle time before the flex from being taken for its end.
        if (firstShown >= 0 && endedAt < 0 && c.start < 0)
            endedAt = t;
    }
    // The tolerance of 0.1 s is three steps of the clock. It leaves room for the start of the
    // flex, when the frame can still be 0.
    EXPECT_NEAR(firstShown / 30.0, 4.0, 0.1);
    EXPECT_EQ(maxFrame, 4);
    EXPECT_NEAR(endedAt, 104 + 1.8, 0.05);
    // The next one waits 8 + 6 × 0.5 s.
    EXPECT_NEAR(c.next, endedAt + 11, 1e-9);
}

TEST(FlexFrame, UniformUsesFiftyThreeBits)
{
    // The fixed seed gives the same thousand draws on each run.
    std::mt19937_64 r(7);
    for (int i = 0; i < 1000; ++i) {
        const double u = uniform53(r);
        ASSERT_GE(u, 0.0);
        // A double holds 53 significant bits, so a 53-bit fraction is exact and stays below 1. A
        // fraction made from all 64 bits could round up to 1.
        ASSERT_LT(u, 1.0);
    }
}

// ------------------------------------------------------------------ mouth

struct MeansCase {
    const char* name;
    // Edits the description and the face before the choice is made. The description is the face's
    // own, passed separately so that a case can change it alone.
    std::function<void(AnimalSpec&, AnimalFace&)> set;
    // False stands for the kitten effect, under which a complete sheet is still passed over for
    // the jaw.
    bool animalEffect;
    MouthMeans expected;
};

class MouthMeansChoice : public ::testing::TestWithParam<MeansCase> {};

TEST_P(MouthMeansChoice, PrefersTheRichestMeans)
{
    AnimalFace face;
    face.spec = AnimalSpec::lostKitten();
    face.image = image::Img::clear({0, 0, 10, 10});
    face.W = face.H = 10;
    GetParam().set(face.spec, face);
    // The view holds pointers into the face, so the face has to outlive it.
    const AnimalView view{&face.spec, &face.image, 10, 10, &face};
    EXPECT_EQ(mouthMeans(view, GetParam().animalEffect), GetParam().expected);
}

namespace {
void sheet(AnimalSpec& s, AnimalFace& f)
{
    // Five frames in three columns need two rows. A cell is 0.2 × 10 = 2 px wide and 0.1 × 10 = 1
    // px high on the 10 × 10 face, hence the 6 × 2 sheet below.
    s.mouthFrames = Numbers{5, 3, 0.4, 0.7, 0.2, 0.1};
    s.mouthBox = Numbers{0.5, 0.8, 0.1, 0.1};
    f.mouthSheet = image::Img::clear({0, 0, 6, 2});
}
void openPic(AnimalSpec& s, AnimalFace& f)
{
    // The box and the open picture are both needed for a fade; the box by itself leaves the jaw,
    // as a case below shows.
    s.mouthBox = Numbers{0.5, 0.8, 0.1, 0.1};
    f.states["open"] = image::Img::clear({0, 0, 10, 10});
}
}  // namespace

// The rows walk down the choices: a usable sheet, then an open picture stretched or faded, then
// the jaw. Each spoiled row breaks one condition and names the means that is left.
INSTANTIATE_TEST_SUITE_P(Table, MouthMeansChoice,
                         ::testing::Values(MeansCase{"Sheet", sheet, true, MouthMeans::sheet},
                                           MeansCase{"SheetOnKittenEffectIsJaw", sheet, false, MouthMeans::jaw},
                                           MeansCase{"SheetWithThreeNumberBoxIsJaw",
                                                     [](AnimalSpec& s, AnimalFace& f) {
                                                         sheet(s, f);
                                                         // A box of three numbers is incomplete and rules the
                                                         // sheet out. There is no open picture either, so the
                                                         // jaw remains.
                                                         s.mouthBox = Numbers{0.5, 0.8, 0.1};
                                                     },
                                                     true, MouthMeans::jaw},
                                           MeansCase{"SheetOfInfiniteFramesFallsBack",
                                                     [](AnimalSpec& s, AnimalFace& f) {
                                                         sheet(s, f);
                                                         // With an open picture present, the refused sheet
                                                         // falls back to the fade and not all the way to the
                                                         // jaw.
                                                         openPic(s, f);
                                                         (*s.mouthFrames)[0] = INFINITY;
                                                     },
                                                     true, MouthMeans::fade},
                                           MeansCase{"SheetOfAbsurdColumnsFallsBack",
                                                     [](AnimalSpec& s, AnimalFace& f) {
                                                         // 1e300 is finite, so a test for infinity alone
                                                         // would let it through, yet it is far beyond an int
                                                         // and converting it would be undefined behaviour.
                                                         sheet(s, f);
                                                         (*s.mouthFrames)[1] = 1e300;
                                                     },
                                                     true, MouthMeans::jaw},
                                           MeansCase{"OneFrameIsNoSheet",
                                                     [](AnimalSpec& s, AnimalFace& f) {
                                                         sheet(s, f);
                                                         (*s.mouthFrames)[0] = 1;
                                                     },
                                                     true, MouthMeans::jaw},
                                           MeansCase{"BoxWithoutOpenIsJaw",
                                                     [](AnimalSpec& s, AnimalFace&) {
                                                         s.mouthBox = Numbers{0.5, 0.8, 0.1, 0.1};
                                                     },
                                                     true, MouthMeans::jaw},
                                           MeansCase{"OpenWithWarpStretches",
                                                     [](AnimalSpec& s, AnimalFace& f) {
                                                         openPic(s, f);
                                                         // The last two numbers lie 0.1 apart, which leaves a
                                                         // band that can be stretched.
                                                         s.mouthWarp = Numbers{0.6, 0.7, 0.8};
                                                     },
                                                     true, MouthMeans::stretch},
                                           MeansCase{"WarpWithMeetingLinesFades",
                                                     [](AnimalSpec& s, AnimalFace& f) {
                                                         openPic(s, f);
                                                         // Here the last two numbers are equal. The band
                                                         // between them has no height, so the open picture is
                                                         // faded in instead.
                                                         s.mouthWarp = Numbers{0.6, 0.7, 0.7};
                                                     },
                                                     true, MouthMeans::fade},
                                           MeansCase{"OpenWithoutWarpFades", openPic, true, MouthMeans::fade},
                                           MeansCase{"Kitten", [](AnimalSpec&, AnimalFace&) {}, false,
                                                     MouthMeans::jaw}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MouthSheetFrame, EaseGivesTheFrame)
{
    EXPECT_EQ(mouthSheetFrame(1, 5), 4);  // 5 frames in 3 columns: row 1, column 1
    EXPECT_EQ(4 / 3, 1);
    EXPECT_EQ(4 % 3, 1);
    // 0.1 of the way over four steps is 0.4, which still gives the first frame.
    EXPECT_EQ(mouthSheetFrame(0.1, 5), 0);
    EXPECT_EQ(mouthSheetFrame(-1, 5), 0);
    EXPECT_EQ(mouthSheetFrame(3, 5), 4);
    // NaN compares false with everything, so a plain clamp would pass it on; it has to give frame
    // 0 explicitly.
    EXPECT_EQ(mouthSheetFrame(NAN, 5), 0);
}

TEST(OpenMouthPicture, HangsBelowItsOrigin)
{
    quillora::test::guiApp();
    const image::Img m = openMouthPicture(60, 40);
    ASSERT_FALSE(m.empty());
    // The picture is larger than the mouth asked for: 60 + 8 px wide and 40 + 12 px high.
    EXPECT_EQ(m.width(), 68);
    EXPECT_EQ(m.height(), 52);
    // The dark inside lies below the origin, nothing much above it.
    EXPECT_GT(m.rgbaAt(0, -20).a, 0.9f);
    // Read together with the alpha above, halfway down the 40 px mouth: opaque and low in red, so
    // dark paint and not an empty pixel.
    EXPECT_LT(m.rgbaAt(0, -20).r, 0.5f);
    EXPECT_LT(m.rgbaAt(0, 3).a, 0.2f);
    // A size of zero or NaN gives an empty picture, which callers can test for.
    EXPECT_TRUE(openMouthPicture(0, 10).empty());
    EXPECT_TRUE(openMouthPicture(NAN, 10).empty());
}

// ------------------------------------------------------------------ eyes and brows

TEST(WideEase, OpensAtOnceAndClosesSlowly)
{
    EXPECT_DOUBLE_EQ(nextWideEase(0, 1, 0, std::nullopt), 1);
    // From fully wide, one call with nothing holding the eyes open falls only to 0.94, while the
    // call above rose from 0 to 1 at once.
    EXPECT_DOUBLE_EQ(nextWideEase(1, 0, 0, std::nullopt), 0.94);
    // 0.81 is the middle of the range used when none is given, so it gives half.
    EXPECT_NEAR(nextWideEase(0, 0, 0.81, std::nullopt), 0.5, 1e-12);
    // [0.5] is the range 0.5 … 0.51.
    EXPECT_NEAR(nextWideEase(0, 0, 0.505, Numbers{0.5}), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(nextWideEase(0, 0, 0.6, Numbers{0.5}), 1);
    // An empty list is accepted too and does not stop the ease from reaching 1.
    EXPECT_DOUBLE_EQ(nextWideEase(0, 0, 0.9, Numbers{}), 1);
}

TEST(Gaze, ShiftIsHeldToThreeTenths)
{
    const QPointF s = gazeShift({0.2, 0.0}, 10, 8, false);
    // The wish of 0.2 is cut to 0.3 of the first radius: 0.3 × 10 = 3. Mirroring flips the sign of
    // x.
    EXPECT_DOUBLE_EQ(s.x(), 3);
    EXPECT_DOUBLE_EQ(s.y(), 0);
    EXPECT_DOUBLE_EQ(gazeShift({0.2, 0.0}, 10, 8, true).x(), -3);
    // Below the limit the shift is proportional: -0.05 × 4.5 = -0.225 of the second radius, or
    // -1.8 px.
    EXPECT_NEAR(gazeShift({0, -0.05}, 10, 8, false).y(), -0.225 * 8, 1e-12);
}

TEST(Lid, EdgeCrossesTheEye)
{
    EXPECT_DOUBLE_EQ(lidEdge(100, 10, 0.5), 100);
    // The edge travels 1.25 radii each way. For an eye from 90 to 110 it rests at 112.5, clear of
    // the top, and ends at 87.5, past the bottom, so no sliver stays uncovered.
    EXPECT_DOUBLE_EQ(lidEdge(100, 10, 0), 112.5);
    EXPECT_DOUBLE_EQ(lidEdge(100, 10, 1), 87.5);
}

TEST(Wear, OnlyTheTwoTurvelsTakeIt)
{
    FaceStages stages;
    installAnimalFaceStage(stages);
    const auto animal = stages.of(Effect::animal);
    ASSERT_EQ(animal.size(), 1u);
    // One stage serves both effects, which is why the questions below pass the effect along with
    // the settings.
    EXPECT_EQ(stages.of(Effect::lostKitten), animal);
    EngineSettings s;
    s.animalFace = std::make_shared<AnimalFace>();
    for (const char* n : {"evilturvel", "beastturvel"}) {
        // The face carries nothing but a name, so the answer has to come from the name and the
        // effect.
        s.animalFace->name = n;
        EXPECT_TRUE(animal.front()->takesWear(Effect::animal, s)) << n;
        EXPECT_FALSE(animal.front()->takesWear(Effect::lostKitten, s)) << n;
    }
    // The name must match exactly; a capital letter is enough to be refused.
    for (const char* n : {"fox", "coffeebean", "Evilturvel", ""}) {
        s.animalFace->name = n;
        EXPECT_FALSE(animal.front()->takesWear(Effect::animal, s)) << n;
    }
    // Without a face the stage must answer no and not follow the null pointer.
    s.animalFace.reset();
    EXPECT_FALSE(animal.front()->takesWear(Effect::animal, s));
    // Of the faces, only the beast turvel is drawn anew for a mirrored preview.
    s.animalFace = std::make_shared<AnimalFace>();
    s.animalFace->name = "owl";
    EXPECT_FALSE(animal.front()->mirrorsForPreview(Effect::animal, s));
    s.animalFace->name = "beastturvel";
    EXPECT_TRUE(animal.front()->mirrorsForPreview(Effect::animal, s));
    EXPECT_FALSE(animal.front()->mirrorsForPreview(Effect::lostKitten, s));
}

// ------------------------------------------------------------------ the engine on a photo

namespace {

platform::PixelBufferRef astronautFrame()
{
    const auto path = fs::path(QUILLORA_SOURCE_DIR) / "resources/media/generated/astronaut.png";
    cv::Mat bgr = cv::imread(path.string(), cv::IMREAD_COLOR), bgra;
    if (bgr.empty())
        return nullptr;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    auto buf = platform::PixelBuffer::create(960, 540);
    // The matrix writes straight into the buffer's memory. It takes the buffer's own row length,
    // since rows may be padded beyond 960 × 4 bytes.
    cv::Mat frame(540, 960, CV_8UC4, buf->row(0), buf->bytesPerRow());
    frame.setTo(cv::Scalar(90, 100, 110, 255));
    // Centres the 512 px square: (960 - 512) / 2 = 224 and (540 - 512) / 2 = 14. A photo smaller
    // than 512 px either way would make OpenCV throw.
    bgra(cv::Rect(0, 0, 512, 512)).copyTo(frame(cv::Rect(224, 14, 512, 512)));
    return buf;
}

struct Rendered {
    cv::Mat picture;
    std::vector<ThingBox> things;
};

class AnimalOnPhoto : public ::testing::Test {
protected:
    void SetUp() override
    {
        quillora::test::guiApp();
        frame = astronautFrame();
        // Skipping in SetUp also keeps the test body from running with a null frame.
        if (!frame)
            GTEST_SKIP() << "the astronaut photo is made by scripts/setup";
    }

    Rendered render(const EngineSettings& s, std::function<void(EngineTuning&)> tune = {})
    {
        // Stages and engine are new for each picture, so no state from an earlier render leaks
        // into a comparison. The stages are installed first because the engine takes them over.
        FaceStages stages;
        installHeadWear(stages);
        installAnimalFaceStage(stages);
        FilterEngine engine(QUILLORA_ART_DIR, std::move(stages));
        if (tune) {
            // Tuning is read, changed and set back as a whole, so values the test does not touch
            // keep their defaults.
            EngineTuning t = engine.tuning();
            tune(t);
            engine.setTuning(t);
        }
        engine.setSettings(s);
        auto out = platform::PixelBuffer::create(960, 540);
        for (int i = 0; i < 3; ++i)
            engine.render(frame, *out);
        // The matrix only points into the output buffer, which goes away on return, hence the
        // clone.
        return {cv::Mat(540, 960, CV_8UC4, out->row(0), out->bytesPerRow()).clone(), engine.things()};
    }

    // How much of the face region differs between two pictures (fraction of pixels).
    static double changed(const cv::Mat& a, const cv::Mat& b)
    {
        // The rectangle holds 200 × 220 = 44000 pixels, so a fraction of 0.3 is 13200 of them and
        // 0.01 is 440.
        const cv::Rect face(380, 60, 200, 220);
        cv::Mat d;
        cv::absdiff(a(face), b(face), d);
        cv::Mat grey;
        cv::cvtColor(d, grey, cv::COLOR_BGRA2GRAY);
        // Differences of up to 30 grey levels are not counted.
        return cv::countNonZero(grey > 30) / double(face.area());
    }

    static EngineSettings withEffect(Effect e)
    {
        EngineSettings s;
        s.effect = e;
        return s;
    }

    platform::PixelBufferRef frame;
};

}  // namespace

TEST_F(AnimalOnPhoto, EveryBuiltInFaceCoversTheFace)
{
    const cv::Mat plain = render(withEffect(Effect::none)).picture;
    EXPECT_GT(changed(plain, render(withEffect(Effect::lostKitten)).picture), 0.3);
    // Walking the folder listing brings a newly added face under this test without a change here.
    for (const std::string& name : AnimalFace::list(facesFolder())) {
        EngineSettings s = withEffect(Effect::animal);
        s.animalFace = AnimalFace::init(name, facesFolder());
        EXPECT_GT(changed(plain, render(s).picture), 0.3) << name;
    }
}

TEST_F(AnimalOnPhoto, NothingWithoutAFace)
{
    const cv::Mat plain = render(withEffect(Effect::none)).picture;
    EXPECT_LT(changed(plain, render(withEffect(Effect::animal)).picture), 0.01);
}

TEST_F(AnimalOnPhoto, WholeModeSetsTheHeadIntoTheStillFace)
{
    const cv::Mat plain = render(withEffect(Effect::none)).picture;
    const cv::Mat features = render(withEffect(Effect::lostKitten)).picture;
    EngineSettings whole = withEffect(Effect::lostKitten);
    whole.shapeFace = ShapeFace::whole;
    const cv::Mat head = render(whole, [](EngineTuning& t) { t.debugMouthOpen = 0; }).picture;
    // The kitten is still there, and the person's head shows in it.
    EXPECT_GT(changed(plain, head), 0.3);
    // The default shape and the whole shape must differ from each other too, or the setting would
    // have no effect.
    EXPECT_GT(changed(features, head), 0.05);
    // Nothing of the face picture is animated in this shape.
    const cv::Mat moving = render(whole, [](EngineTuning& t) {
                               t.debugMouthOpen = 1;
                               t.debugLid = 1;
                               t.debugBrowLift = 1;
                           }).picture;
    // Zero here means that no pixel of the face region moved by more than the 30 grey levels that
    // are counted.
    EXPECT_EQ(changed(head, moving), 0);
    // The head stays inside the kitten's silhouette: where the kitten left the frame alone, so does
    // the head.
    cv::Mat untouched, d;
    cv::absdiff(plain, features, d);
    cv::cvtColor(d, untouched, cv::COLOR_BGRA2GRAY);
    // The comparison turns the differences into a mask: 255 where the kitten changed nothing, 0
    // elsewhere.
    untouched = untouched == 0;
    cv::absdiff(plain, head, d);
    cv::cvtColor(d, d, cv::COLOR_BGRA2GRAY);
    // This looks at the whole frame, not just the face region. Fewer than 20 stray pixels are
    // tolerated.
    EXPECT_LT(cv::countNonZero((d > 2) & untouched), 20);
}

TEST_F(AnimalOnPhoto, MouthAndLidsMoveThePicture)
{
    EngineSettings s = withEffect(Effect::lostKitten);
    const cv::Mat shut = render(s, [](EngineTuning& t) { t.debugMouthOpen = 0; }).picture;
    const cv::Mat open = render(s, [](EngineTuning& t) { t.debugMouthOpen = 1; }).picture;
    const cv::Mat blink = render(s, [](EngineTuning& t) {
                              // The mouth is held shut here as well, so the lids alone make the
                              // difference from the shut picture.
                              t.debugMouthOpen = 0;
                              t.debugLid = 1;
                          }).picture;
    EXPECT_GT(changed(shut, open), 0.01);
    EXPECT_GT(changed(shut, blink), 0.01);
}

TEST_F(AnimalOnPhoto, WearableFaceWearsAndNotesItsItems)
{
    EngineSettings s = withEffect(Effect::animal);
    s.animalFace = AnimalFace::init("evilturvel", facesFolder());
    s.wig = Wig::swept;
    s.worn = {{AccessoryKind::hat, "tophat"}, {AccessoryKind::glasses, "round"}, {AccessoryKind::beard, "full"}};
    const Rendered r = render(s, [](EngineTuning& t) { t.debugMouthOpen = 0.6; });
    int wear = 0;
    for (const ThingBox& b : r.things)
        wear += b.thing.which() == Thing::Case::wear;
    // The wig counts as a worn item beside the three in the list: 1 + 3 = 4.
    EXPECT_EQ(wear, 4);

    // The fox and the kitten wear nothing: the engine draws them without the items.
    for (bool kitten : {false, true}) {
        // The copy keeps the wig and the items, so their absence from the result is due to the
        // face.
        EngineSettings other = s;
        if (kitten) {
            other.effect = Effect::lostKitten;
            other.animalFace.reset();
        } else {
            other.animalFace = AnimalFace::init("fox", facesFolder());
        }
        const Rendered o = render(other);
        for (const ThingBox& b : o.things)
            EXPECT_NE(b.thing.which(), Thing::Case::wear) << (kitten ? "kitten" : "fox");
    }
}

// ------------------------------------------------------------------ items kept for a still face

namespace {

// The evil turvel's worn items drawn straight onto a grey canvas, as the engine's stage does.
class WornItems : public ::testing::Test {
protected:
    void SetUp() override
    {
        quillora::test::guiApp();
        settings.effect = Effect::animal;
        settings.animalFace = AnimalFace::init("evilturvel", facesFolder());
        settings.wig = Wig::swept;
        settings.worn = {{AccessoryKind::hat, "tophat"},
                         {AccessoryKind::glasses, "round"},
                         {AccessoryKind::beard, "full"}};
        assets = Assets::load(QUILLORA_ART_DIR);
        place.ex = place.cx = 480;
        place.ey = place.cy = 300;
        place.eyeDist = 80;
        place.size = 200;
        place.roll = 0.05;
    }

    cv::Mat draw(const Placement& p, double mouthOpen)
    {
        // The context is made anew for each drawing, so items kept from one drawing to the next
        // cannot live in it.
        FrameContext ctx(settings, tuning, assets, resources, clock, me, faces, mask, paint, model,
                         [] { return nullptr; });
        Face face;
        face.mouthOpen = mouthOpen;
        cv::Mat px(540, 960, CV_8UC4, cv::Scalar(90, 100, 110, 255));
        // The canvas wraps the matrix, so what is drawn appears in the pixels returned.
        image::Img canvas = image::Img::wrap(px);
        drawAnimalWear(ctx, canvas, face, p);
        return px;
    }

    EngineSettings settings;
    EngineTuning tuning;
    Assets assets;
    std::filesystem::path resources = QUILLORA_ART_DIR;
    EngineClock clock;
    Person me;
    std::vector<Face> faces;
    std::optional<image::Img> mask;
    std::shared_ptr<FacePaint> paint;
    std::shared_ptr<HeadModel> model;
    Placement place;
};

}  // namespace

TEST_F(WornItems, AStillFaceGetsTheSameItemsAsAFreshDrawing)
{
    // Less than half a pixel of difference is already another place, so this drawing displaces the
    // kept items.
    Placement other = place;
    other.ex += 0.4;
    for (double mouth : {0.0, 0.7}) {
        draw(other, mouth);  // the kept items are those of another place
        const cv::Mat fresh = draw(place, mouth);
        const cv::Mat kept = draw(place, mouth);  // nothing changed: drawn from the kept items
        // The infinity norm is the largest difference in any channel, so 0 means identical
        // pictures.
        EXPECT_EQ(cv::norm(fresh, kept, cv::NORM_INF), 0) << "mouth " << mouth;
        // Guards against two equal but bare canvases: the items must have left a mark on the grey.
        EXPECT_GT(cv::norm(fresh, cv::Mat(fresh.size(), fresh.type(), cv::Scalar(90, 100, 110, 255)), cv::NORM_INF),
                  0);
    }
}

TEST_F(WornItems, AnyChangeDrawsThemAgain)
{
    const cv::Mat still = draw(place, 0.7);
    Placement moved = place;
    moved.ex += 0.4;
    Placement turned = place;
    turned.roll += 0.01;
    // Each changed drawing equals a fresh one made after some other drawing was kept.
    const auto fresh = [&](const Placement& p, double mouth) {
        // Keeps a drawing with the mouth at 0 first. No case below uses that value, so the next
        // drawing cannot reuse it.
        draw(place, 0.0);
        return draw(p, mouth);
    };
    for (auto [p, mouth] : {std::pair{moved, 0.7}, std::pair{turned, 0.7}, std::pair{place, 0.9}}) {
        // Puts the unchanged drawing back as the kept one, since the previous round ended with
        // another.
        draw(place, 0.7);
        const cv::Mat changed = draw(p, mouth);
        // First the change must show, then the result must equal a fresh drawing; stale items
        // would fail the first check and half-updated ones the second.
        EXPECT_GT(cv::norm(changed, still, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(changed, fresh(p, mouth), cv::NORM_INF), 0);
    }
}
