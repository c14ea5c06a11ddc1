// The built-in pictures as the build renders them: they load, and the measurements find on them
// what the drawing code relies on.
#include "facetta/wearables/Assets.h"
#include "facetta/wearables/Accessory.h"
#include "facetta/wearables/Pictures.h"

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace facetta {
namespace {

const fs::path kArt = QUILLORA_ART_DIR;

class BuiltInArt : public ::testing::Test {
protected:
    static void SetUpTestSuite() { assets_ = new Assets(Assets::load(kArt)); }
    static void TearDownTestSuite()
    {
        delete assets_;
        assets_ = nullptr;
    }
    static const Assets& assets() { return *assets_; }

private:
    static inline Assets* assets_ = nullptr;
};

TEST_F(BuiltInArt, LoadsEverything)
{
    const Assets& a = assets();
    EXPECT_EQ(a.url, kArt);
    int wigs = 0;
    for (Wig wig : allCases<Wig>())
        if (const WigPicture* w = a.wig(wig)) {
            ++wigs;
            EXPECT_FALSE(w->image.empty());
            EXPECT_TRUE(w->opening.has_value()) << textValue(wig);
        }
    EXPECT_EQ(wigs, 9);
    EXPECT_FALSE(a.wig(Wig::none));
    EXPECT_FALSE(a.wig(Wig::bald));
    EXPECT_EQ(a.accessoryIds().size(), 22u);
    for (const std::string& id : a.accessoryIds())
        EXPECT_TRUE(a.accessory(id) && !a.accessory(id)->empty()) << id;
    EXPECT_GT(a.kittenW(), 500);
    EXPECT_EQ(a.kittenFace().width(), a.kittenW());
    EXPECT_EQ(a.turvelShape().w, a.turvel().w);
    EXPECT_EQ(a.turvelShape().seat.top, a.turvel().seat.top);
    EXPECT_TRUE(a.turvelShape().image.empty());
    for (const Body* b : {&a.turvel(), &a.orange(), &a.banana(), &a.broccoli()}) {
        EXPECT_GE(b->w, 600);  // large enough to be drawn on 1080p faces without blur
        EXPECT_TRUE(b->arms.has_value());
        EXPECT_FALSE(b->skin || b->eyes || b->chinY || b->mouthW);
        // The baked shadow reaches below the picture.
        EXPECT_LT(b->image.extent.y, 0);
    }
}

// One body measured as the loader does, without the rest of the set (quick per test).
struct BodyCase {
    const char* file;
    const BodyLayout& (*layout)();
    double armsAt;
};
class BuiltInBody : public ::testing::TestWithParam<BodyCase> {
protected:
    QImage picture() const { return Assets::picture(GetParam().file, kArt); }
    Body body() const
    {
        const QImage pic = picture();
        Body b;
        b.layout = GetParam().layout();
        b.w = pic.width();
        b.h = pic.height();
        if (b.layout.wigAtForehead) {
            const QImage turvel = Assets::picture("turvel.png", kArt);
            const WigSeat t = WigSeat::measure(turvel, turvelLayout(), 0, true);
            b.seat = WigSeat::measure(pic, b.layout, (t.top - 0.62 * turvel.height()) / (4.0 / 7.0 * turvel.width()),
                                      false);
        } else {
            b.seat = WigSeat::measure(pic, b.layout, 0, true);
        }
        b.arms = ArmSpots::find(pic, GetParam().armsAt);
        return b;
    }
};

// Layout fractions (y from the top) to picture pixels (y up).
QPointF pixel(const Body& b, QPointF f)
{
    return {f.x() * b.w, (1 - f.y()) * b.h};
}

int alphaAt(const cv::Mat& alpha, double x, double yUp)
{
    return alpha.at<std::uint8_t>(alpha.rows - 1 - static_cast<int>(yUp), static_cast<int>(x));
}

TEST_P(BuiltInBody, FaceLiesOnTheBody)
{
    const Body b = body();
    const cv::Mat alpha = alphaPlane(picture());
    const double f = b.layout.faceW * b.w;
    // Eyes, mouth and the face around them are on the opaque body.
    for (QPointF p : {b.layout.eyeA, b.layout.eyeB, b.layout.mouth}) {
        const QPointF q = pixel(b, p);
        for (double dx : {-0.2 * f, 0.0, 0.2 * f})
            EXPECT_GT(alphaAt(alpha, q.x() + dx, q.y()), 250) << p.x() << "," << p.y();
    }
    // A chin: the body goes on below the mouth, with room for the pasted mouth to open.
    const QPointF mouth = pixel(b, b.layout.mouth);
    EXPECT_GT(alphaAt(alpha, mouth.x(), mouth.y() - 0.25 * f), 250);
    // The cheeks read as one skin colour, whichever patch is picked.
    const auto tone = measureSkinTone(imgFromPicture(picture()), false, pixel(b, b.layout.eyeA),
                                      pixel(b, b.layout.eyeB));
    const auto bright = measureSkinTone(imgFromPicture(picture()), true, pixel(b, b.layout.eyeA),
                                        pixel(b, b.layout.eyeB));
    ASSERT_TRUE(tone && bright);
    EXPECT_EQ(*tone, *bright);
}

TEST_P(BuiltInBody, SeatFitsTheHead)
{
    const Body b = body();
    const double f = b.layout.faceW * b.w;
    const double g = (1 - b.layout.eyeA.y()) * b.h;
    // The top was found on the art, not forced by the limits (the banana's is set from the
    // turvel's instead).
    if (!b.layout.wigAtForehead) {
        EXPECT_GT(b.seat.top, g + 0.3 * f + 1);
        EXPECT_LT(b.seat.top, g + 1.6 * f - 1);
    }
    EXPECT_LT(b.seat.top, b.h);
    // The eye line crosses the body, wider than the face but within the limits.
    EXPECT_GT(b.seat.eyeWidth, 0.8 * f);
    EXPECT_LT(b.seat.eyeWidth, 2.4 * f);
    EXPECT_NEAR(b.seat.x, (b.layout.eyeA.x() + b.layout.eyeB.x()) / 2 * b.w, 0.35 * f);
    // Shoulders sit either side of the mouth.
    ASSERT_TRUE(b.arms);
    const QPointF mouth = pixel(b, b.layout.mouth);
    EXPECT_LT(b.arms->left.x(), mouth.x() - 0.3 * f);
    EXPECT_GT(b.arms->right.x(), mouth.x() + 0.3 * f);
    EXPECT_NEAR(b.arms->left.y(), mouth.y() - 0.06 * b.h, 2);
}

INSTANTIATE_TEST_SUITE_P(Bodies, BuiltInBody,
                         ::testing::Values(BodyCase{"turvel.png", &turvelLayout, 0.64},
                                           BodyCase{"orange.png", &orangeLayout, 0.68},
                                           BodyCase{"banana.png", &bananaLayout, 0.535},
                                           BodyCase{"broccoli.png", &broccoliLayout, 0.68}),
                         [](const auto& info) { return fs::path(info.param.file).stem().string(); });

TEST_F(BuiltInArt, TurvelHeadIsMeasuredNotClamped)
{
    const Body& t = assets().turvel();
    const double f = 4.0 / 7.0 * t.w;
    // Head width half-way up the head: measured, so its centre follows the art.
    EXPECT_GT(t.seat.width, 0.8 * f);
    EXPECT_LT(t.seat.width, 2.4 * f);
    EXPECT_NEAR(t.seat.x, t.w / 2, 3);
    // The banana's wig sits as high above its eyes, in face widths, as on the turvel.
    const Body& b = assets().banana();
    const double turvelRise = (t.seat.top - 0.62 * t.h) / f;
    const double bananaRise = (b.seat.top - (1 - 0.37) * b.h) / (0.5 * b.w);
    EXPECT_NEAR(bananaRise, std::max(turvelRise, 0.3), 1e-9);
}

TEST(BuiltInKitten, EyesAndMouthAreOnTheFace)
{
    const QImage kitten = Assets::picture("kitten_face.png", kArt);
    const cv::Mat alpha = alphaPlane(kitten);
    const double W = kitten.width(), H = kitten.height();
    // The built-in kitten description: eyes (0.365, 0.63), (0.694, 0.625), mouth (0.545, 0.875).
    for (QPointF p : {QPointF(0.365, 0.63), QPointF(0.694, 0.625), QPointF(0.545, 0.875)})
        EXPECT_EQ(alpha.at<std::uint8_t>(static_cast<int>(p.y() * H), static_cast<int>(p.x() * W)), 255);
    // The eyes are drawn there: dark pupils at the centres.
    for (QPointF p : {QPointF(0.365, 0.63), QPointF(0.694, 0.625)}) {
        const QRgb c = kitten.pixel(static_cast<int>(p.x() * W) + 3, static_cast<int>(p.y() * H) + 5);
        EXPECT_LT(qGray(c), 80);
    }
}

class BuiltInWig : public ::testing::TestWithParam<Wig> {};
TEST_P(BuiltInWig, HasACrownAndAFaceOpening)
{
    const Wig wig = GetParam();
    const QImage pic = Assets::picture("wig_" + std::string(textValue(wig)) + ".png", kArt);
    const WigShape shape = WigShape::measure(pic);
    ASSERT_TRUE(shape.open) << textValue(wig);
    // The opening spans most of the picture, centred, under a crown of a plausible depth.
    EXPECT_GT(*shape.open, 0.4);
    EXPECT_LT(*shape.open, 0.85);
    EXPECT_NEAR(shape.openX, 0.5, 0.03);
    EXPECT_GT(shape.fringe, 0.25);
    EXPECT_LT(shape.fringe, 0.75);
    // The old fit's cap measures the same opening at the centre column.
    ASSERT_TRUE(Assets::wigOpening(pic));
    EXPECT_NEAR(*Assets::wigOpening(pic), *shape.open, 0.03);
}
INSTANTIATE_TEST_SUITE_P(Styles, BuiltInWig,
                         ::testing::Values(Wig::swept, Wig::spiky, Wig::bob, Wig::wavy, Wig::pixie, Wig::afro,
                                           Wig::mullet, Wig::quiffa, Wig::bowl),
                         [](const auto& info) { return std::string(textValue(info.param)); });

class BuiltInAccessory : public ::testing::TestWithParam<std::string> {};
TEST_P(BuiltInAccessory, IsTrimmedAndSeated)
{
    const std::string& id = GetParam();
    const image::Img pic = trimToOpaque(Assets::picture("acc_" + id + ".png", kArt));
    ASSERT_FALSE(pic.empty());
    EXPECT_EQ(pic.extent.x, 0);
    EXPECT_EQ(pic.extent.y, 0);
    // Trimmed: something visible on every edge.
    const cv::Mat a = [&] {
        std::vector<cv::Mat> ch;
        cv::split(pic.px, ch);
        return ch[3];
    }();
    EXPECT_GT(cv::countNonZero(a.row(0) > 24), 0);
    EXPECT_GT(cv::countNonZero(a.row(a.rows - 1) > 24), 0);
    EXPECT_GT(cv::countNonZero(a.col(0) > 24), 0);
    EXPECT_GT(cv::countNonZero(a.col(a.cols - 1) > 24), 0);

    const AccessoryEntry& e = *AccessoryLibrary::find(id);
    const int w = a.cols, h = a.rows;
    if (id.rfind("glasses_", 0) == 0) {
        // Lenses around both eyes (half an eye distance either side of the middle) and a clear
        // nose gap between them, on the eye line.
        const int row = std::clamp(static_cast<int>(e.seat.y * h), 0, h - 1);
        const double eyeOffset = 0.5 / e.seat.width * w;
        EXPECT_GT(a.at<std::uint8_t>(row, static_cast<int>(w / 2.0 - eyeOffset)), 0) << id;
        EXPECT_GT(a.at<std::uint8_t>(row, static_cast<int>(w / 2.0 + eyeOffset)), 0) << id;
        EXPECT_LT(a.at<std::uint8_t>(row, w / 2), 25) << id;
        EXPECT_GT(w, 1.8 * h) << id;
    } else if (id.rfind("beard_", 0) == 0 && e.seat.split > 0) {
        // The mouth line runs through the mouth gap; the jaw line through the beard.
        const int mouth = static_cast<int>(e.seat.y * h);
        EXPECT_LT(a.at<std::uint8_t>(mouth, w / 2), 25) << id;
        EXPECT_EQ(a.at<std::uint8_t>(static_cast<int>(e.seat.split * h) + 0.04 * h, w / 2), 255) << id;
        bool moustache = false;  // opaque just above the mouth line
        for (int row = mouth - static_cast<int>(0.15 * h); row < mouth; ++row)
            moustache = moustache || a.at<std::uint8_t>(row, w / 2) == 255;
        EXPECT_TRUE(moustache) << id;
    } else if (id.rfind("beard_", 0) == 0) {
        // A moustache alone: wide and low, drawn wholly above the mouth line.
        EXPECT_GT(e.seat.y, 1);
        EXPECT_GT(w, 3 * h) << id;
    } else {
        // A hat rests on its lower edge around the middle.
        EXPECT_GT(cv::countNonZero(a.row(static_cast<int>(0.95 * h)).colRange(w / 4, 3 * w / 4) > 128), w / 8) << id;
    }
}
INSTANTIATE_TEST_SUITE_P(Catalogue, BuiltInAccessory, ::testing::ValuesIn(AccessoryLibrary::ids()),
                         [](const auto& info) { return info.param; });

// A folder of links to the real pictures, without the named ones (and with broken ones).
class ArtFolder {
public:
    ArtFolder(const std::vector<std::string>& without, const std::vector<std::string>& broken = {})
    {
        dir_ = fs::temp_directory_path() /
               ("quillora-art-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::create_directories(dir_);
        for (const auto& entry : fs::directory_iterator(kArt)) {
            const std::string name = entry.path().filename().string();
            if (std::find(without.begin(), without.end(), name) != without.end())
                continue;
            if (std::find(broken.begin(), broken.end(), name) != broken.end()) {
                std::ofstream(dir_ / name) << "not a picture";
                continue;
            }
            fs::create_symlink(entry.path(), dir_ / name);
        }
    }
    ~ArtFolder() { fs::remove_all(dir_); }
    const fs::path& path() const { return dir_; }

private:
    fs::path dir_;
    static inline int counter_ = 0;
};

class MissingPicture : public ::testing::TestWithParam<std::string> {};
TEST_P(MissingPicture, FailsNamingItAndTheFolder)
{
    const ArtFolder folder({GetParam()});
    try {
        Assets::load(folder.path());
        FAIL() << "loaded without " << GetParam();
    } catch (const AssetError& e) {
        EXPECT_EQ(std::string(e.what()), "missing asset " + GetParam() + " in " + folder.path().string());
        EXPECT_STREQ(AssetError::domain, "Facetta");
        EXPECT_EQ(AssetError::code, 1);
    }
}
INSTANTIATE_TEST_SUITE_P(Required, MissingPicture,
                         ::testing::Values("turvel.png", "broccoli.png", "kitten_face.png", "wig_swept.png",
                                           "wig_bowl.png"),
                         [](const auto& info) { return fs::path(info.param).stem().string(); });

TEST(AssetsLoad, UnreadableWigFails)
{
    const ArtFolder folder({}, {"wig_afro.png"});
    EXPECT_THROW(Assets::load(folder.path()), AssetError);
}

TEST(AssetsLoad, MissingAccessoriesAreSkipped)
{
    const ArtFolder folder({"acc_hat_cap.png"}, {"acc_beard_pencil.png"});
    const Assets a = Assets::load(folder.path());
    EXPECT_EQ(a.accessoryIds().size(), 20u);
    EXPECT_FALSE(a.accessory("hat_cap"));
    EXPECT_FALSE(a.accessory("beard_pencil"));
    EXPECT_TRUE(a.accessory("hat_tophat"));
}

// Loading reads the files but decodes none: a session holds only the pictures it draws.
TEST(AssetsLoad, DecodesEachPictureOnlyWhenAskedForIt)
{
    const Assets a = Assets::load(kArt);
    EXPECT_EQ(a.decodedCount(), 0);
    EXPECT_GT(a.kittenW(), 500);  // from the header
    EXPECT_EQ(a.decodedCount(), 0);

    const Body& orange = a.orange();
    EXPECT_FALSE(orange.image.empty());
    EXPECT_EQ(a.decodedCount(), 1);
    EXPECT_EQ(&a.orange(), &orange);  // kept, not decoded again
    EXPECT_EQ(a.decodedCount(), 1);

    // What a change of choices draws is decoded on a worker; a copy shares what it decodes.
    const Assets copy = a;
    copy.prepare(Effect::lostKitten, Wig::afro, {"hat_tophat", "no_such_item"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (a.decodedCount() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The orange, the kitten, the afro with the turvel's measurements it is fitted by, the top hat.
    EXPECT_EQ(a.decodedCount(), 5);
    EXPECT_FALSE(a.kittenFace().empty());
    EXPECT_TRUE(a.wig(Wig::afro));
    EXPECT_EQ(a.decodedCount(), 5);

    // Before the first frame, on this thread: googly eyes are drawn on the turvel.
    copy.prepare(Effect::googly, Wig::none, {}, true);
    EXPECT_EQ(a.decodedCount(), 6);
}

// A file whose header is sound but whose pixels are not: nothing of it is drawn, nothing fails.
TEST(AssetsLoad, APictureThatDoesNotDecodeIsNeverDrawn)
{
    const ArtFolder folder({"acc_hat_tophat.png"});
    {
        std::ifstream in(kArt / "acc_hat_tophat.png", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        bytes.resize(100);  // the header and the start of the pixels
        std::ofstream(folder.path() / "acc_hat_tophat.png", std::ios::binary) << bytes;
    }
    const Assets a = Assets::load(folder.path());
    EXPECT_FALSE(a.accessory("hat_tophat"));
    EXPECT_TRUE(a.accessory("hat_cap"));
}

}  // namespace
}  // namespace facetta

namespace facetta {
namespace {

TEST(AssetsLoad, NamesTheFirstMissingPictureInLoadOrder)
{
    // Bodies come before the kitten, the kitten before the wigs.
    const ArtFolder folder({"wig_swept.png", "kitten_face.png", "acc_hat_cap.png"});
    try {
        Assets::load(folder.path());
        FAIL() << "loaded with pictures missing";
    } catch (const AssetError& e) {
        EXPECT_EQ(std::string(e.what()), "missing asset kitten_face.png in " + folder.path().string());
    }
}

}  // namespace
}  // namespace facetta
