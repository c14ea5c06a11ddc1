#include "facetta/faces/Inference.h"
#include "facetta/image/Filters.h"
#include "facetta/room/BackgroundReplacement.h"
#include "facetta/room/Segmentation.h"
#include "facetta/room/UpscaleByTwo.h"
#include "tests/support/KernelPaths.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <numeric>

namespace facetta {
namespace {

using image::Img;

Img flat(const cv::Rect& e, cv::Scalar bgra)
{
    Img img = Img::clear(e);
    img.px.setTo(bgra);
    return img;
}

const cv::Scalar kRed(0, 0, 255, 255), kBlue(255, 0, 0, 255), kGreen(0, 255, 0, 255);

// A mask (grey picture, any size) white on the left `share` of the picture.
Img leftMask(cv::Size size, double share)
{
    Img m = flat(cv::Rect(0, 0, size.width, size.height), cv::Scalar(0, 0, 0, 255));
    m.px.colRange(0, static_cast<int>(size.width * share)).setTo(cv::Scalar::all(255));
    return m;
}

RoomSettings plain()
{
    RoomSettings s;
    s.maskTighten = 0;
    s.edgeBlend = 0;
    return s;
}

struct CompositeCase {
    const char* name;
    bool background, blur, apart;
    cv::Vec4b left, right;  // B, G, R, A at the far left and far right
};

class Composite : public ::testing::TestWithParam<CompositeCase> {};

TEST_P(Composite, PersonOverTheRoom)
{
    const CompositeCase& c = GetParam();
    const cv::Rect E(0, 0, 160, 90);
    const Img person = flat(E, kRed);
    const Img bg = flat(cv::Rect(0, 0, 32, 18), kBlue);  // smaller: aspect-filled up
    RoomSettings s = plain();
    if (c.background)
        s.background = &bg;
    s.blurBackground = c.blur;
    s.subjectApart = c.apart;
    BackgroundStage stage;
    const Img out = stage.replaceBackground(person, leftMask({40, 40}, 0.5), std::nullopt, true, s);
    EXPECT_EQ(out.extent, E);
    EXPECT_EQ(out.at(2, 45), c.left);
    EXPECT_EQ(out.at(157, 45), c.right);
    if (c.apart) {
        ASSERT_TRUE(stage.subjectFill);
        EXPECT_EQ(stage.subjectFill->at(157, 45), cv::Vec4b(255, 0, 0, 255));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Composite,
    ::testing::Values(CompositeCase{"noRoomChange", false, false, false, {0, 0, 255, 255}, {0, 0, 255, 255}},
                      CompositeCase{"picture", true, false, false, {0, 0, 255, 255}, {255, 0, 0, 255}},
                      CompositeCase{"pictureIsNotBlurred", true, true, false, {0, 0, 255, 255}, {255, 0, 0, 255}},
                      CompositeCase{"apartOverClear", true, false, true, {0, 0, 255, 255}, {0, 0, 0, 0}}),
    quillora::test::RowName());

TEST(BackgroundStage, BlurredRoomKeepsThePersonSharp)
{
    // Person red on the left third; the room half green, half blue; blurred, the border of green
    // and blue mixes while the person stays red.
    const cv::Rect E(0, 0, 320, 180);
    Img image = flat(E, kGreen);
    image.px.colRange(0, 100).setTo(kRed);
    image.px.colRange(200, 320).setTo(kBlue);
    RoomSettings s = plain();
    s.blurBackground = true;
    BackgroundStage stage;
    const Img out = stage.replaceBackground(image, leftMask({320, 180}, 100.0 / 320), std::nullopt, true, s);
    EXPECT_EQ(out.at(50, 90), cv::Vec4b(0, 0, 255, 255));
    const cv::Vec4b mix = out.at(200, 90);
    EXPECT_GT(mix[0], 60);
    EXPECT_GT(mix[1], 60);
}

TEST(BackgroundStage, TighteningPullsTheEdgeIn)
{
    // 540 rows: s = 0.5, tighten 1 → erosion radius 4, then the steepened soft edge.
    const cv::Rect E(0, 0, 96, 540);
    const Img person = flat(E, kRed);
    const Img bg = flat(E, kBlue);
    RoomSettings s = plain();
    s.background = &bg;
    s.maskTighten = 1.0;
    BackgroundStage stage;
    const Img out = stage.replaceBackground(person, leftMask({96, 540}, 0.5), std::nullopt, true, s);
    EXPECT_EQ(out.at(40, 270)[2], 255);  // well inside the person
    EXPECT_EQ(out.at(46, 270)[0], 255);  // 2 pixels inside the old edge: now room
}

TEST(BackgroundStage, EdgeBlendTakesRoomColourIntoTheRim)
{
    // 1080 rows: edge width R = 13 pixels, strength 0.7, against a blue room.
    const cv::Rect E(0, 0, 192, 1080);
    const Img person = flat(E, kRed);
    const Img bg = flat(E, kBlue);
    RoomSettings s = plain();
    s.background = &bg;
    s.edgeBlend = 0.5;
    BackgroundStage stage;
    const Img out = stage.replaceBackground(person, leftMask({192, 1080}, 0.5), std::nullopt, true, s);
    EXPECT_EQ(out.at(5, 540), cv::Vec4b(0, 0, 255, 255));  // deep inside: the person as is
    const cv::Vec4b rim = out.at(93, 540);
    EXPECT_GT(rim[0], 100);  // the rim has taken on blue
    EXPECT_GT(rim[2], 30);
}

// A talking head over a bright room, with a mask as the network gives it: a little wide and soft, its
// tail reaching several pixels into the room. Replaced by a dark picture, the room beyond a few
// pixels of the person shows no light fringe, and the person's inside (beyond the edge blend's band)
// is left as it was.
struct FringeRow {
    const char* name;
    int width, height;
};

class NoFringe : public ::testing::TestWithParam<FringeRow> {};

TEST_P(NoFringe, BrightRoomLeavesNoHaloAgainstADarkPicture)
{
    const int W = GetParam().width, H = GetParam().height;
    const double s = H / 1080.0;
    const cv::Rect E(0, 0, W, H);
    const cv::Scalar room(230, 228, 226, 255), skin(120, 150, 200, 255), dark(30, 22, 18, 255);
    // The person: a head over shoulders, in picture rows (top first).
    auto drawPerson = [](cv::Mat& m, double scale, const cv::Scalar& colour) {
        auto P = [&](double x, double y) { return cv::Point(int(x * scale), int(y * scale)); };
        cv::ellipse(m, P(960, 430), cv::Size(int(190 * scale), int(250 * scale)), 0, 0, 360, colour, -1, cv::LINE_AA);
        cv::ellipse(m, P(960, 1080), cv::Size(int(520 * scale), int(330 * scale)), 0, 180, 360, colour, -1,
                    cv::LINE_AA);
        cv::rectangle(m, P(860, 600), P(1060, 800), colour, -1);
    };
    Img image = flat(E, room);
    drawPerson(image.px, W / 1920.0, skin);
    // The network's mask at its balanced size: the shape a pixel wider, then softened.
    const cv::Size small(512, int(std::lround(512.0 * H / W)));
    cv::Mat grey(small, CV_8UC1, cv::Scalar(0));
    drawPerson(grey, 512.0 / 1920, cv::Scalar(255));
    cv::dilate(grey, grey, cv::Mat());
    cv::GaussianBlur(grey, grey, cv::Size(0, 0), 2.5);
    Img mask = Img::clear(cv::Rect(0, 0, small.width, small.height));
    cv::cvtColor(grey, mask.px, cv::COLOR_GRAY2BGRA);
    const Img picture = flat(E, dark);

    RoomSettings settings;  // the usual tightening and edge blend
    settings.background = &picture;
    BackgroundStage stage;
    const Img out = stage.replaceBackground(image, mask, std::nullopt, true, settings);

    // Distances from the person's true edge, outside and inside.
    cv::Mat person(H, W, CV_8UC1, cv::Scalar(0)), outside, inside, notPerson;
    drawPerson(person, W / 1920.0, cv::Scalar(255));
    cv::threshold(person, person, 127, 255, cv::THRESH_BINARY);
    cv::bitwise_not(person, notPerson);
    cv::distanceTransform(notPerson, outside, cv::DIST_L2, 3);
    cv::distanceTransform(person, inside, cv::DIST_L2, 3);
    const auto luma = [](const cv::Vec4b& p) { return 0.11 * p[0] + 0.59 * p[1] + 0.3 * p[2]; };
    const double darkLuma = luma(cv::Vec4b(30, 22, 18, 255)), skinLuma = luma(cv::Vec4b(120, 150, 200, 255));
    double fringe = 0, worstInside = 0;
    cv::Point fringeAt, insideAt;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double l = luma(out.px.at<cv::Vec4b>(y, x));
            if (outside.at<float>(y, x) >= 4 * s && l - darkLuma > fringe) {
                fringe = l - darkLuma;
                fringeAt = {x, y};
            }
            if (inside.at<float>(y, x) >= 40 * s && std::abs(l - skinLuma) > worstInside) {
                worstInside = std::abs(l - skinLuma);
                insideAt = {x, y};
            }
        }
    EXPECT_LT(fringe, 12) << "a light fringe at " << fringeAt.x << ", " << fringeAt.y;
    EXPECT_LT(worstInside, 3) << "the person's inside changed at " << insideAt.x << ", " << insideAt.y;
}

INSTANTIATE_TEST_SUITE_P(Table, NoFringe,
                         ::testing::Values(FringeRow{"fullHd", 1920, 1080}, FringeRow{"hd", 1280, 720}),
                         quillora::test::RowName());

TEST(HeadMask, SoftEllipseTallerThanWide)
{
    const Img white = flat(cv::Rect(0, 0, 50, 50), cv::Scalar::all(255));
    Placement p;
    p.cx = 50;
    p.cy = 50;
    p.size = 40;
    const Img m = BackgroundStage::headMask(white, cv::Rect(0, 0, 100, 100), p, 1.0);
    EXPECT_EQ(m.at(49, 49)[1], 255);
    EXPECT_EQ(m.at(49 + 26, 49)[1], 0);  // r = 24.8 wide
    // 29.5 above the centre: the ellipse is 34.4 high; (29.5 / 1.387 − 19.84) / 4.96 of the rim → 181.
    EXPECT_NEAR(m.at(49, 79)[1], 181, 3);
    EXPECT_EQ(m.at(49, 49 + 36)[1], 0);
}

TEST(BodyCut, SingleHeadOrBystanderKeptWhole)
{
    const cv::Mat mask(200, 400, CV_8UC1, cv::Scalar(255));
    Placement p;
    p.cx = 100;
    p.cy = 120;
    p.size = 40;
    RoomSettings s = plain();
    s.bodyless = true;
    s.people.headArt = true;
    BackgroundStage stage;
    cv::Mat out;
    stage.bodyCutMask(mask, p, s, out);
    EXPECT_EQ(out.at<std::uint8_t>(200 - 120, 100), 255);  // the head
    EXPECT_EQ(out.at<std::uint8_t>(190, 100), 0);          // the body under it
    EXPECT_EQ(out.at<std::uint8_t>(190, 300), 0);
    // A tracked bystander far away keeps the whole body, bottom to top.
    s.people.faces.push_back({QPointF(300, 120), 40});
    stage.bodyCutMask(mask, p, s, out);
    EXPECT_EQ(out.at<std::uint8_t>(190, 300), 255);
    EXPECT_EQ(out.at<std::uint8_t>(10, 300), 255);
    EXPECT_EQ(out.at<std::uint8_t>(190, 100), 0);  // still no body under the main head
    EXPECT_EQ(out.at<std::uint8_t>(200 - 120, 100), 255);
    // A face next to the wearer is the wearer: not kept.
    s.people.faces = {{QPointF(110, 120), 40}};
    stage.bodyCutMask(mask, p, s, out);
    EXPECT_EQ(out.at<std::uint8_t>(190, 300), 0);
}

// Under a torso or a floating head the wearer's own tracked face, however far behind the placement it
// lags (the placement runs ahead of a moving person), and whether or not a pose carries the head away,
// keeps nothing of the wearer but the head: no body beside or under it, no hair or room around it.
TEST(BodyCut, TheWearersOwnLaggingFaceKeepsNoBody)
{
    const cv::Mat mask(200, 400, CV_8UC1, cv::Scalar(255));
    Placement p;
    p.cx = 150;
    p.cy = 120;
    p.size = 40;
    struct Case {
        const char* name;
        bool torso, rides;
    };
    for (const Case& c : {Case{"torso", true, false}, Case{"torso, the head riding a pose", true, true},
                          Case{"floating head", false, false}}) {
        SCOPED_TRACE(c.name);
        RoomSettings s = plain();
        s.torso = c.torso;
        s.bodyless = !c.torso;
        s.headRides = c.rides;
        s.people.headArt = true;
        s.people.me = p;
        // Seen 1.5 face sizes behind where the placement has gone.
        s.people.faces = {{QPointF(210, 120), 40}};
        s.people.meSeen = QPointF(210, 120);
        BackgroundStage stage;
        cv::Mat out;
        stage.bodyCutMask(mask, p, s, out);
        cv::Mat ellipse;
        BackgroundStage::headMaskGrey(mask, p, 1.0, ellipse);
        int outside = 0;
        for (int y = 0; y < out.rows; ++y)
            for (int x = 0; x < out.cols; ++x)
                outside += out.at<std::uint8_t>(y, x) > 0 && ellipse.at<std::uint8_t>(y, x) == 0;
        EXPECT_EQ(outside, 0);
        // The head stays, unless the pose has taken it (it is laid back where the pose carries it).
        EXPECT_EQ(out.at<std::uint8_t>(200 - 120, 150), c.rides ? 0 : 255);
        // A bystander is still kept whole.
        s.people.faces.push_back({QPointF(340, 120), 40});
        stage.bodyCutMask(mask, p, s, out);
        EXPECT_EQ(out.at<std::uint8_t>(190, 340), 255);
    }
}

TEST(SlideZoom, EasesAndSnaps)
{
    BackgroundStage stage;
    const cv::Rect2d R(0, 0, 1920, 1080);
    const double want[] = {1.06, 1.102, 1.1314};
    for (double w : want) {
        stage.slideTransform(R, 1.2, {0.5, 0.5});
        EXPECT_NEAR(stage.slideZoomShown, w, 1e-9);
    }
    for (int i = 0; i < 30; ++i)
        stage.slideTransform(R, 1.2, {0.5, 0.5});
    EXPECT_EQ(stage.slideZoomShown, 1.2);
    // The zoomed picture still covers R: the centre maps to the centre.
    const image::Affine T = stage.slideTransform(R, 1.2, {0.5, 0.5});
    const cv::Point2d c = image::affineApply(T, {960, 540});
    EXPECT_NEAR(c.x, 960, 1e-6);
    EXPECT_NEAR(c.y, 540, 1e-6);
    BackgroundStage flat1;
    EXPECT_EQ(flat1.slideTransform(R, 1.0, {0.2, 0.2}), image::affineIdentity());
    EXPECT_EQ(flat1.slideCentreShown, QPointF(0.5, 0.5));
}

TEST(AspectFill, CoversCentredAndCutsTheLongerSide)
{
    const image::Affine T = aspectFillTransform({0, 0, 100, 50}, {0, 0, 200, 200});
    const cv::Point2d a = image::affineApply(T, {0, 0}), b = image::affineApply(T, {100, 50});
    EXPECT_NEAR(a.x, -100, 1e-9);
    EXPECT_NEAR(a.y, 0, 1e-9);
    EXPECT_NEAR(b.x, 300, 1e-9);
    EXPECT_NEAR(b.y, 200, 1e-9);
}

TEST(RoomLearning, LearnsWhatThePersonDoesNotCover)
{
    const cv::Rect E(0, 0, 400, 200);
    const Img frame = flat(E, kGreen);
    cv::Mat m0(200, 400, CV_8UC1, cv::Scalar(0));
    m0.colRange(0, 200).setTo(255);
    BackgroundStage stage;
    stage.learnRoom(frame, m0);
    ASSERT_TRUE(stage.roomAcc());
    EXPECT_EQ(stage.roomAcc()->extent, cv::Rect(0, 0, 200, 100));
    EXPECT_EQ(stage.roomAcc()->at(190, 50), cv::Vec4b(0, 255, 0, 255));  // seen: the frame's green
    EXPECT_EQ(stage.roomAcc()->at(50, 50), cv::Vec4b(0, 0, 0, 255));     // under the person: not yet
    EXPECT_EQ(stage.seenAcc()->at<std::uint8_t>(50, 190), 255);
    EXPECT_EQ(stage.seenAcc()->at<std::uint8_t>(50, 50), 0);
    for (int i = 0; i < 4; ++i)
        stage.learnRoom(frame, m0);
    EXPECT_EQ(stage.recentFreeCount(), 3);
    stage.resetRoom();
    EXPECT_FALSE(stage.roomAcc());
}

TEST(RoomLearning, HoleFillingTakesTheSurroundingRoom)
{
    // Tall enough that the block sums run in parallel bands.
    const cv::Rect E(0, 0, 640, 1280);
    Img image = flat(E, kGreen);
    image.px.colRange(0, 320).setTo(kRed);  // the person's side is red
    cv::Mat mask(1280, 640, CV_8UC1, cv::Scalar(0));
    mask.colRange(0, 320).setTo(255);
    Img out;
    BackgroundStage::fillHoles(image, mask, out);
    const cv::Vec4b hole = out.at(300, 640);
    EXPECT_LT(hole[2], 20);   // no red from the person
    EXPECT_GT(hole[1], 200);  // the room's green
}

}  // namespace
}  // namespace facetta

namespace facetta {
namespace {

TEST(RoomLearning, FreeMarginMatchesARectangleMaximum)
{
    // The learned free area is white except within k half-size pixels of the person: compare with a
    // plain rectangle maximum on a scattered mask.
    cv::Mat m0(200, 400, CV_8UC1, cv::Scalar(0));
    cv::randu(m0(cv::Rect(150, 40, 60, 80)), 0, 256);
    m0(cv::Rect(0, 0, 3, 3)).setTo(255);  // at the corner: the clamped edge
    BackgroundStage stage;
    image::Img frame = image::Img::clear(cv::Rect(0, 0, 400, 200));
    frame.px.setTo(cv::Scalar::all(255));  // bright: no dark pixels to exclude
    stage.learnRoom(frame, m0);
    cv::Mat mh, want;
    cv::resize(m0, mh, cv::Size(200, 100), 0, 0, cv::INTER_LINEAR);
    // k = max(4, 0.03 · 200) = 6: a 13 × 13 margin.
    cv::dilate(mh, want, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(13, 13)), cv::Point(-1, -1), 1,
               cv::BORDER_REPLICATE);
    cv::bitwise_not(want, want);
    const cv::Mat& seen = *stage.seenAcc();
    EXPECT_EQ(cv::norm(seen, want, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace facetta

namespace facetta {
namespace {

struct WorkSizeRow {
    const char* name;
    cv::Size picture, work;
    bool blurredOwnRoom = false;
};

class MaskWorkSize : public ::testing::TestWithParam<WorkSizeRow> {};

TEST_P(MaskWorkSize, LargePicturesWorkAtTheAnalysisSize)
{
    EXPECT_EQ(BackgroundStage::maskWorkSize(GetParam().picture, GetParam().blurredOwnRoom), GetParam().work);
}

INSTANTIATE_TEST_SUITE_P(Table, MaskWorkSize,
                         ::testing::Values(WorkSizeRow{"fullHd", {1920, 1080}, {1920, 1080}},
                                           WorkSizeRow{"hd", {1280, 720}, {1280, 720}},
                                           WorkSizeRow{"uhd", {3840, 2160}, {1920, 1080}},
                                           WorkSizeRow{"uhdUpright", {2160, 3840}, {1080, 1920}},
                                           WorkSizeRow{"qhd", {2560, 1440}, {1280, 720}},
                                           WorkSizeRow{"cinema4k", {4096, 2160}, {1365, 720}},
                                           WorkSizeRow{"fullHdBlurred", {1920, 1080}, {960, 540}, true},
                                           WorkSizeRow{"hdBlurred", {1280, 720}, {640, 360}, true},
                                           WorkSizeRow{"uhdBlurred", {3840, 2160}, {1920, 1080}, true},
                                           WorkSizeRow{"smallBlurred", {960, 540}, {960, 540}, true}),
                         quillora::test::RowName());

// Only the picture's own room blurred, with nothing in front of it but props, works smaller.
TEST(MaskWorkSize, OnlyTheBlurredOwnRoomWorksSmaller)
{
    const Img backdrop = flat(cv::Rect(0, 0, 64, 36), cv::Scalar(40, 30, 25, 255));
    RoomSettings s;
    EXPECT_FALSE(BackgroundStage::blursOwnRoom(s));
    s.blurBackground = true;
    EXPECT_TRUE(BackgroundStage::blursOwnRoom(s));
    RoomSettings picture = s, floating = s, torso = s;
    picture.background = &backdrop;
    floating.bodyless = true;
    torso.torso = true;
    EXPECT_FALSE(BackgroundStage::blursOwnRoom(picture));
    EXPECT_FALSE(BackgroundStage::blursOwnRoom(floating));
    EXPECT_FALSE(BackgroundStage::blursOwnRoom(torso));
}

// A large picture's result is the work-size picture's result scaled up: the same mask work, only the
// final blend at full size. The picture is smooth (a reduced picture scaled up), so what differs is
// only the interpolation of the layers.
struct LargeRow {
    const char* name;
    cv::Size size;
    bool blur, picture, apart;
};

class LargePicture : public ::testing::TestWithParam<LargeRow> {};

// The largest channel difference of each pixel of two pictures, smallest first.
std::vector<std::uint8_t> sortedDifferences(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat diff, worst;
    cv::absdiff(a, b, diff);
    cv::reduce(diff.reshape(1, diff.rows * diff.cols), worst, 1, cv::REDUCE_MAX);
    std::vector<std::uint8_t> sorted(worst.begin<std::uint8_t>(), worst.end<std::uint8_t>());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

double meanOf(const std::vector<std::uint8_t>& v)
{
    return std::accumulate(v.begin(), v.end(), 0.0) / double(std::max<std::size_t>(1, v.size()));
}

// A smooth scene at `size`: a warm gradient room and a person (head over shoulders) in cool tones.
Img smoothScene(cv::Size size)
{
    Img img = Img::clear(cv::Rect(0, 0, size.width, size.height));
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            img.px.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<std::uint8_t>(60 + 120 * x / size.width),
                                                   static_cast<std::uint8_t>(200 - 100 * y / size.height), 220, 255);
    const double k = size.height / 1080.0;
    cv::ellipse(img.px, cv::Point(int(960 * k), int(420 * k)), cv::Size(int(170 * k), int(230 * k)), 0, 0, 360,
                cv::Scalar(150, 120, 60, 255), -1, cv::LINE_AA);
    cv::ellipse(img.px, cv::Point(int(960 * k), int(1080 * k)), cv::Size(int(500 * k), int(330 * k)), 0, 180, 360,
                cv::Scalar(120, 60, 40, 255), -1, cv::LINE_AA);
    cv::GaussianBlur(img.px, img.px, cv::Size(0, 0), 1.5 * k);
    return img;
}

// The network's mask of that scene at its balanced size, soft.
Img sceneMask(cv::Size size)
{
    const cv::Size small(512, int(std::lround(512.0 * size.height / size.width)));
    cv::Mat grey(small, CV_8UC1, cv::Scalar(0));
    const double k = small.height / 1080.0;
    cv::ellipse(grey, cv::Point(int(960 * k), int(420 * k)), cv::Size(int(175 * k), int(235 * k)), 0, 0, 360,
                cv::Scalar(255), -1);
    cv::ellipse(grey, cv::Point(int(960 * k), int(1080 * k)), cv::Size(int(505 * k), int(335 * k)), 0, 180, 360,
                cv::Scalar(255), -1);
    cv::GaussianBlur(grey, grey, cv::Size(0, 0), 2);
    Img mask = Img::clear(cv::Rect(0, 0, small.width, small.height));
    cv::cvtColor(grey, mask.px, cv::COLOR_GRAY2BGRA);
    return mask;
}

TEST_P(LargePicture, IsTheWorkSizeResultScaledUp)
{
    const LargeRow& r = GetParam();
    const Img backdrop = flat(cv::Rect(0, 0, 640, 360), cv::Scalar(40, 30, 25, 255));
    RoomSettings s;  // the usual tightening and edge blend
    s.blurBackground = r.blur;
    if (r.picture)
        s.background = &backdrop;
    s.subjectApart = r.apart;
    const cv::Size work = BackgroundStage::maskWorkSize(r.size, BackgroundStage::blursOwnRoom(s));
    ASSERT_NE(work, r.size);
    const Img small = smoothScene(work);
    Img large = Img::clear(cv::Rect(0, 0, r.size.width, r.size.height));
    cv::resize(small.px, large.px, r.size, 0, 0, cv::INTER_LINEAR);
    const Img mask = sceneMask(r.size);

    BackgroundStage atWork, atFull;
    const Img want = atWork.replaceBackground(small, mask, std::nullopt, true, s, work);
    const Img got = atFull.replaceBackground(large, mask, std::nullopt, true, s);
    ASSERT_EQ(got.extent, large.extent);
    cv::Mat scaled;
    cv::resize(want.px, scaled, r.size, 0, 0, cv::INTER_LINEAR);
    // Within a 2-pixel margin: a picture's own drawing at the frame's border is per full-size pixel.
    const cv::Rect inner(2, 2, r.size.width - 4, r.size.height - 4);
    const std::vector<std::uint8_t> sorted = sortedDifferences(got.px(inner), scaled(inner));
    EXPECT_LT(meanOf(sorted), 1.0);
    EXPECT_LE(sorted[sorted.size() * 999 / 1000], 6) << "more than one pixel in a thousand differs by over 6";
    EXPECT_LE(sorted.back(), 24);
    if (r.apart) {
        ASSERT_TRUE(atFull.subjectFill);
        EXPECT_EQ(atFull.subjectFill->extent, large.extent);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LargePicture,
                         ::testing::Values(LargeRow{"uhdBlur", {3840, 2160}, true, false, false},
                                           LargeRow{"uhdPicture", {3840, 2160}, false, true, false},
                                           LargeRow{"uhdBlurApart", {3840, 2160}, true, false, true},
                                           LargeRow{"cinema4kBlur", {4096, 2160}, true, false, false},
                                           LargeRow{"fullHdBlur", {1920, 1080}, true, false, false},
                                           LargeRow{"fullHdBlurApart", {1920, 1080}, true, false, true},
                                           LargeRow{"hdBlur", {1280, 720}, true, false, false}),
                         quillora::test::RowName());

// The test photo as a camera picture of `size` (the photo's height a little under the picture's, on
// grey), with the selfie network's balanced mask of it; none when setup has not made them.
std::optional<std::pair<Img, Img>> photoAndMask(cv::Size size)
{
    const std::filesystem::path photo = std::filesystem::path(QUILLORA_SOURCE_DIR) /
                                        "resources/media/generated/astronaut.png";
    if (!std::filesystem::exists(photo) || !std::filesystem::exists(modelFolder() / "selfie.onnx"))
        return std::nullopt;
    cv::Mat bgra, scaled;
    cv::cvtColor(cv::imread(photo.string()), bgra, cv::COLOR_BGR2BGRA);
    const int h = size.height * 8 / 9;
    cv::resize(bgra, scaled, cv::Size(bgra.cols * h / bgra.rows, h), 0, 0, cv::INTER_AREA);
    Img picture = flat(cv::Rect(0, 0, size.width, size.height), cv::Scalar(120, 120, 120, 255));
    scaled.copyTo(picture.px(cv::Rect((size.width - scaled.cols) / 2, size.height - h, scaled.cols, h)));
    Segmentation seg(std::make_unique<SelfieRunner>(modelFolder()));
    auto made = seg.personMask(picture.px);
    if (!made)
        return std::nullopt;
    return std::make_pair(picture, made->mask);
}

struct HalfWorkRow {
    const char* name;
    cv::Size size;
    bool apart;
};

class BlurredOwnRoom : public ::testing::TestWithParam<HalfWorkRow> {};

// A person before their own room blurred: the mask work at half size gives the picture the work at
// full size gives, within a few levels where the edge and the blur's interpolation differ.
TEST_P(BlurredOwnRoom, HalfSizeMaskWorkKeepsTheFullSizePicture)
{
    const HalfWorkRow& r = GetParam();
    const auto scene = photoAndMask(r.size);
    if (!scene)
        GTEST_SKIP() << "the test photo or the selfie model is not set up";
    const auto& [picture, mask] = *scene;
    RoomSettings s;  // the usual tightening and edge blend
    s.blurBackground = true;
    s.subjectApart = r.apart;
    ASSERT_EQ(BackgroundStage::maskWorkSize(r.size, BackgroundStage::blursOwnRoom(s)),
              cv::Size(r.size.width / 2, r.size.height / 2));
    BackgroundStage half, full;
    const Img got = half.replaceBackground(picture, mask, std::nullopt, true, s);
    const Img want = full.replaceBackground(picture, mask, std::nullopt, true, s, r.size);
    ASSERT_EQ(got.extent, want.extent);
    const std::vector<std::uint8_t> sorted = sortedDifferences(got.px, want.px);
    // Measured on the photo: mean 0.26-0.38 levels, 99 % within 2-5, 99.9 % within 7-12, the worst
    // 14-29.
    EXPECT_LT(meanOf(sorted), 0.5);
    EXPECT_LE(sorted[sorted.size() * 99 / 100], 6) << "more than one pixel in a hundred differs by over 6";
    EXPECT_LE(sorted[sorted.size() * 999 / 1000], 16) << "more than one pixel in a thousand differs by over 16";
    EXPECT_LE(sorted.back(), 32);
    if (r.apart) {
        ASSERT_TRUE(half.subjectFill && full.subjectFill);
        cv::Mat diff;
        cv::absdiff(half.subjectFill->px, full.subjectFill->px, diff);
        double most = 0;
        cv::minMaxLoc(diff.reshape(1), nullptr, &most);
        // Six from the work size, and up to two more from the half-size blur's quarter-size making.
        EXPECT_LE(most, 8) << "the blurred room itself";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BlurredOwnRoom,
                         ::testing::Values(HalfWorkRow{"fullHd", {1920, 1080}, false},
                                           HalfWorkRow{"fullHdApart", {1920, 1080}, true},
                                           HalfWorkRow{"hd", {1280, 720}, false}),
                         quillora::test::RowName());

// A busy room: noise over gradients, in blocks of 1 to 16 pixels, so a blur's every scale has
// something to average.
Img busyRoom(cv::Size size)
{
    Img img = smoothScene(size);
    cv::RNG rng(11);
    for (int cell : {16, 5, 1}) {
        cv::Mat noise((size.height + cell - 1) / cell, (size.width + cell - 1) / cell, CV_8UC4), big;
        rng.fill(noise, cv::RNG::UNIFORM, 0, 80);
        cv::resize(noise, big, cv::Size(noise.cols * cell, noise.rows * cell), 0, 0, cv::INTER_NEAREST);
        cv::add(img.px, big(cv::Rect(0, 0, size.width, size.height)), img.px);
    }
    img.px.reshape(1, int(img.px.total())).col(3).setTo(255);
    return img;
}

struct OldRoomRow {
    const char* name;
    cv::Size size;
};

class BlurredRoomAtAQuarter : public ::testing::TestWithParam<OldRoomRow> {};

// The blurred room of a reduced picture is made at a quarter of the mask work size and doubled back
// twice: the picture the blur scaled up in one step from its own reduced picture (sampled down to
// half the work size, blurred, doubled to the work size and to the frame), within a level or two.
TEST_P(BlurredRoomAtAQuarter, KeepsTheRoomOfTheOneStepScale)
{
    const cv::Size size = GetParam().size;
    const Img picture = busyRoom(size);
    RoomSettings s;
    s.blurBackground = true;
    s.subjectApart = true;  // the room alone comes out as subjectFill
    const cv::Size work = BackgroundStage::maskWorkSize(size, true);
    ASSERT_EQ(work, cv::Size(size.width / 2, size.height / 2));
    BackgroundStage stage;
    stage.replaceBackground(picture, sceneMask(size), std::nullopt, true, s);
    ASSERT_TRUE(stage.subjectFill);

    Img sampled = Img::clear(cv::Rect(0, 0, work.width / 2, work.height / 2)), blurred;
    cv::resize(picture.px, sampled.px, sampled.px.size(), 0, 0, cv::INTER_LINEAR);
    image::gaussianBlur(sampled, blurred, 0.012 * sampled.extent.width);
    cv::Mat atWork, old;
    doubleSize(blurred.px, atWork);
    doubleSize(atWork, old);
    const std::vector<std::uint8_t> sorted = sortedDifferences(stage.subjectFill->px, old);
    // Measured: mean 0.40-0.41 levels, none over 2.
    EXPECT_LT(meanOf(sorted), 0.5);
    EXPECT_LE(sorted.back(), 2);
}

INSTANTIATE_TEST_SUITE_P(Table, BlurredRoomAtAQuarter,
                         ::testing::Values(OldRoomRow{"fullHd", {1920, 1080}}, OldRoomRow{"hd", {1280, 720}},
                                           OldRoomRow{"uhd", {3840, 2160}}),
                         quillora::test::RowName());

class BlurredRoomWhereRead : public ::testing::TestWithParam<OldRoomRow> {};

// The composite of a picture twice the mask work size doubles the blurred room from half the work size
// only behind the blocks it reads. A clear layer laid over the room makes the room whole first (at the
// work size, then the frame's): the same picture, to the level. (Without the edge blend, whose soft
// room a whole room makes from itself instead of from the blur's quarter picture.)
TEST_P(BlurredRoomWhereRead, IsTheRoomMadeWhole)
{
    const cv::Size size = GetParam().size;
    const Img picture = busyRoom(size);
    const Img mask = sceneMask(size);
    RoomSettings s;
    s.blurBackground = true;
    s.edgeBlend = 0;
    ASSERT_EQ(BackgroundStage::maskWorkSize(size, true), cv::Size(size.width / 2, size.height / 2));
    BackgroundStage lazy, whole;
    const Img got = lazy.replaceBackground(picture, mask, std::nullopt, true, s);
    s.extras.push_back([](const cv::Rect& E) { return std::optional<Img>(Img::clear(E)); });
    const Img want = whole.replaceBackground(picture, mask, std::nullopt, true, s);
    ASSERT_EQ(got.extent, want.extent);
    EXPECT_EQ(cv::norm(got.px, want.px, cv::NORM_INF), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, BlurredRoomWhereRead,
                         ::testing::Values(OldRoomRow{"fullHd", {1920, 1080}}, OldRoomRow{"hd", {1280, 720}},
                                           OldRoomRow{"odd", {1000, 562}}),
                         quillora::test::RowName());

struct SpanRow {
    const char* name;
    int x0, x1;
    bool inPlace;  // the room already in the output, blended over
};

class RoomSpan : public ::testing::TestWithParam<SpanRow> {};

// The edge blend in 16-bit sums: within one level of the float sums it replaced on every pixel
// (mean under a quarter level), and plain room and plain person blocks exactly their source.
TEST_P(RoomSpan, IsWithinALevelOfTheFloatSums)
{
    for (const bool vectors : quillora::test::kernelPaths()) {
        SCOPED_TRACE(quillora::test::kernelPathName(vectors));
        const quillora::test::KernelPath path(vectors);
        const SpanRow& row = GetParam();
        const int W = 200;
        cv::RNG rng(5);
        cv::Mat im(1, W, CV_8UC4), so(1, W, CV_8UC4), ba(1, W, CV_8UC4), bd(1, W, CV_8U), mk(1, W, CV_8U);
        rng.fill(im, cv::RNG::UNIFORM, 0, 256);
        rng.fill(so, cv::RNG::UNIFORM, 0, 256);
        rng.fill(ba, cv::RNG::UNIFORM, 0, 256);
        rng.fill(bd, cv::RNG::UNIFORM, 0, 256);
        rng.fill(mk, cv::RNG::UNIFORM, 0, 256);
        // Blocks of every kind: plain room, plain person, full mask over a band, and the ends of the range.
        mk.colRange(16, 32).setTo(0);
        mk.colRange(32, 48).setTo(255);
        bd.colRange(32, 48).setTo(0);
        mk.colRange(48, 64).setTo(255);
        bd.colRange(64, 80).setTo(255);
        mk.colRange(80, 96).setTo(0);
        bd.colRange(80, 96).setTo(0);
        for (int x = 96; x < 112; ++x)
            mk.at<std::uint8_t>(x) = std::uint8_t(x % 2 ? 255 : 0);
        cv::Mat out(1, W, CV_8UC4, cv::Scalar::all(7));
        if (row.inPlace)
            ba.copyTo(out);
        const std::uint8_t* soft = so.ptr<std::uint8_t>() + 4 * row.x0;
        compositeRoomSpan(im.ptr<std::uint8_t>(), soft, row.inPlace ? out.ptr<std::uint8_t>() : ba.ptr<std::uint8_t>(),
                          bd.ptr<std::uint8_t>(), mk.ptr<std::uint8_t>(), out.ptr<std::uint8_t>(), row.x0, row.x1);
        double sum = 0;
        int worst = 0;
        for (int x = row.x0; x < row.x1; ++x) {
            const double u = bd.at<std::uint8_t>(x) / 255.0, w = mk.at<std::uint8_t>(x) / 255.0;
            for (int c = 0; c < 4; ++c) {
                const double a = im.at<cv::Vec4b>(x)[c], sr = so.at<cv::Vec4b>(x)[c], b = ba.at<cv::Vec4b>(x)[c];
                const double p = a + (sr - a) * u;
                const double want = b + (p - b) * w;
                const int got = out.at<cv::Vec4b>(x)[c];
                const int d = std::abs(got - int(std::lround(want)));
                worst = std::max(worst, d);
                sum += d;
            }
        }
        EXPECT_LE(worst, 1);
        EXPECT_LT(sum / (4.0 * (row.x1 - row.x0)), 0.25);
        // Outside the span nothing moves.
        for (int x = 0; x < W; ++x)
            if (x < row.x0 || x >= row.x1)
                EXPECT_EQ(out.at<cv::Vec4b>(x), row.inPlace ? ba.at<cv::Vec4b>(x) : cv::Vec4b::all(7)) << x;
        // Whole plain blocks inside the span take their source exactly.
        if (row.x1 >= 48)
            for (int x = std::max(16, row.x0); x < 48; ++x)
                EXPECT_EQ(out.at<cv::Vec4b>(x), x < 32 ? ba.at<cv::Vec4b>(x) : im.at<cv::Vec4b>(x)) << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RoomSpan,
                         ::testing::Values(SpanRow{"whole", 0, 200, false}, SpanRow{"inPlace", 0, 200, true},
                                           SpanRow{"blocksFromSixteen", 16, 112, true},
                                           SpanRow{"shortTail", 0, 7, false},
                                           SpanRow{"tailAfterBlocks", 0, 141, true}),
                         quillora::test::RowName());

// The tightening in one pass over the columns that hold the person gives the mask the three steps
// over the whole mask give: people in the middle, at the edges, none, all, on sizes of every kind,
// with and without each step.
TEST(BackgroundStage, TighteningInOnePassIsTheThreeStepsExactly)
{
    const auto whole = [](const cv::Mat& mask, float radius, const std::uint8_t(&lut)[256], double sigma) {
        cv::Mat low, out;
        if (radius >= 0.5f)
            image::maskDiscMinimum(mask, low, radius);
        else
            mask.copyTo(low);
        cv::LUT(low, cv::Mat(1, 256, CV_8U, const_cast<std::uint8_t*>(lut)), low);
        if (sigma < 0.3)
            return low;
        const int k = std::max(3, 2 * static_cast<int>(std::ceil(3.0 * sigma)) + 1);
        cv::GaussianBlur(low, out, cv::Size(k, k), sigma, sigma, cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
        return out;
    };
    std::uint8_t tighten[256], lifted[256];
    for (int v = 0; v < 256; ++v) {
        tighten[v] = static_cast<std::uint8_t>(std::clamp((v / 255.0 - 0.12) / 0.88, 0.0, 1.0) * 255 + 0.5);
        lifted[v] = static_cast<std::uint8_t>(std::min(255, v + 9));  // keeps no 0: every column works
    }
    cv::RNG rng(5);
    struct Shape {
        const char* name;
        cv::Size size;
        cv::Point centre;
        cv::Size axes;
    };
    const Shape shapes[] = {{"middle", {960, 540}, {480, 300}, {150, 260}},
                            {"leftEdge", {960, 540}, {20, 270}, {90, 200}},
                            {"bottomRight", {961, 539}, {950, 535}, {120, 80}},
                            {"none", {640, 360}, {-500, -500}, {10, 10}},
                            {"all", {100, 70}, {50, 35}, {400, 400}},
                            {"tiny", {13, 9}, {6, 4}, {3, 2}}};
    for (const Shape& shape : shapes) {
        cv::Mat mask(shape.size, CV_8UC1, cv::Scalar(0));
        cv::ellipse(mask, shape.centre, shape.axes, 0, 0, 360, cv::Scalar(255), -1);
        cv::GaussianBlur(mask, mask, cv::Size(0, 0), 3);
        cv::Mat speckle(shape.size, CV_8UC1);
        rng.fill(speckle, cv::RNG::UNIFORM, 0, 30);
        cv::Mat person = mask > 0;
        cv::add(mask, speckle, mask, person);  // noise only where the person is
        for (const float radius : {0.f, 1.4f, 2.8f, 6.f})
            for (const double sigma : {0.0, 0.4, 0.8, 2.0})
                for (const auto* lut : {&tighten, &lifted}) {
                    cv::Mat got;
                    BackgroundStage::tightenGrey(mask, radius, *lut, sigma, got);
                    const cv::Mat want = whole(mask, radius, *lut, sigma);
                    ASSERT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << shape.name << " radius " << radius << " sigma "
                                                                    << sigma << (lut == &lifted ? " lifted" : "");
                }
    }
}

// Made straight into the caller's picture (the frame's output), the picture is the one the stage
// makes in its own, and the stage never writes into that picture again.
TEST(BackgroundStage, MakesThePictureIntoTheCallersOwn)
{
    const cv::Size size(1920, 1080);
    const Img picture = busyRoom(size), mask = sceneMask(size);
    for (const bool blur : {true, false}) {
        SCOPED_TRACE(blur ? "blurred room" : "picture background");
        const Img backdrop = flat(cv::Rect(0, 0, 640, 360), cv::Scalar(40, 30, 25, 255));
        RoomSettings s;
        s.blurBackground = blur;
        if (!blur)
            s.background = &backdrop;
        BackgroundStage own, direct;
        const Img want = own.replaceBackground(picture, mask, std::nullopt, true, s);
        Img output = flat(picture.extent, cv::Scalar(1, 2, 3, 4));
        RoomSettings into = s;
        into.into = &output;
        const Img got = direct.replaceBackground(picture, mask, std::nullopt, true, into);
        EXPECT_EQ(got.px.data, output.px.data);
        EXPECT_EQ(cv::norm(output.px, want.px, cv::NORM_INF), 0);
        const cv::Mat kept = output.px.clone();
        const Img next = direct.replaceBackground(picture, mask, std::nullopt, true, s);
        EXPECT_NE(next.px.data, output.px.data);
        EXPECT_EQ(cv::norm(output.px, kept, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(next.px, want.px, cv::NORM_INF), 0);
    }
}

// The edge blend's band at 4K is the 1080p band scaled: twice as wide.
TEST(LargePicture, EdgeIsTwiceAsWide)
{
    auto edgeWidth = [](cv::Size size) {
        const cv::Rect E(0, 0, size.width, size.height);
        const Img person = flat(E, kRed);
        const Img bg = flat(E, kBlue);
        RoomSettings s;
        s.background = &bg;
        BackgroundStage stage;
        const Img out = stage.replaceBackground(person, leftMask({512, 288}, 0.5), std::nullopt, true, s);
        // Columns of the middle row that are neither the plain person nor the plain room.
        int width = 0;
        for (int x = 0; x < size.width; ++x) {
            const cv::Vec4b p = out.at(x, size.height / 2);
            width += p[0] > 2 && p[2] > 2;
        }
        return width;
    };
    const int fullHd = edgeWidth({1920, 1080}), uhd = edgeWidth({3840, 2160});
    EXPECT_GT(fullHd, 10);
    EXPECT_NEAR(uhd, 2 * fullHd, 3);
}

// A floating head on a 4K picture: the head and the cut below it sit where they sit at 1080p.
TEST(LargePicture, FloatingHeadCutAtFullSizePlaces)
{
    auto cut = [](cv::Size size) {
        const double k = size.height / 1080.0;
        const cv::Rect E(0, 0, size.width, size.height);
        const Img person = flat(E, kRed);
        const Img bg = flat(E, kBlue);
        RoomSettings s = plain();
        s.background = &bg;
        s.bodyless = true;
        s.people.headArt = true;
        Placement head;
        head.cx = 960 * k;
        head.cy = 700 * k;
        head.size = 200 * k;
        BackgroundStage stage;
        const Img white = flat(cv::Rect(0, 0, 512, 288), cv::Scalar::all(255));
        const Img out = stage.replaceBackground(person, white, head, true, s);
        return std::array<cv::Vec4b, 3>{out.at(int(960 * k), int(700 * k)), out.at(int(960 * k), int(200 * k)),
                                        out.at(int(1500 * k), int(700 * k))};
    };
    const auto fullHd = cut({1920, 1080}), uhd = cut({3840, 2160});
    EXPECT_EQ(fullHd[0], cv::Vec4b(0, 0, 255, 255));  // the head
    EXPECT_EQ(fullHd[1], cv::Vec4b(255, 0, 0, 255));  // the body below it is cut away
    EXPECT_EQ(fullHd[2], cv::Vec4b(255, 0, 0, 255));  // beside it, the room
    EXPECT_EQ(uhd, fullHd);
}

}  // namespace
}  // namespace facetta
