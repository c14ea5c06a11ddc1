// Custom faces: the astronaut photo (face found, amounts, remake equals load), made-up pictures (no
// face, two faces, transparent, hostile files), the hair analysis on two-colour pictures, and the photo
// eyes and mouth's edge cases.
#include "facetta/looks/CustomFace.h"
#include "facetta/looks/PhotoFeatures.h"
#include "facetta/looks/StillPicture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <opencv2/imgproc.hpp>

#include <jpeglib.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>

using namespace facetta;
namespace fs = std::filesystem;

namespace {

// The root comes from a compile-time macro, so the photo is found whatever folder the tests are
// started from.
const fs::path astronaut = fs::path(QUILLORA_SOURCE_DIR) / "resources/media/generated/astronaut.png";

// Makes the one QGuiApplication the process may hold, on first use, and leaves it alive to the
// end. Tests that touch pictures call this first, in whatever order they run.
void app()
{
    // Qt keeps references to argc and argv for as long as the application object lives, so these
    // are static, not locals that end with the call.
    static int argc = 1;
    static char name[] = "custom-face-test";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance())
        new QGuiApplication(argc, argv);
}

// Landmarks of a level face centred at (cx, cy) (normalised), `w` wide.
FaceObservation faceAt(double cx, double cy, double w)
{
    // Landmark y grows upwards: the brows sit at cy + 0.2 w, above the eyes at cy + 0.1 w, and the
    // lips lie below the centre at cy - 0.25 w.
    FaceObservation o;
    FaceLandmarks& l = o.landmarks;
    l.boundingBox = QRectF(cx - w / 2, cy - w / 2, w, w);
    // Spreads n points evenly round an ellipse, starting at its right end; the first point is not
    // repeated at the end.
    auto ring = [](double x, double y, double rx, double ry, int n) {
        std::vector<QPointF> pts;
        for (int i = 0; i < n; ++i)
            pts.emplace_back(x + rx * std::cos(2 * M_PI * i / n), y + ry * std::sin(2 * M_PI * i / n));
        return pts;
    };
    l.leftEye = ring(cx - 0.2 * w, cy + 0.1 * w, 0.08 * w, 0.025 * w, 8);
    l.rightEye = ring(cx + 0.2 * w, cy + 0.1 * w, 0.08 * w, 0.025 * w, 8);
    l.leftEyebrow = ring(cx - 0.2 * w, cy + 0.2 * w, 0.1 * w, 0.01 * w, 5);
    l.rightEyebrow = ring(cx + 0.2 * w, cy + 0.2 * w, 0.1 * w, 0.01 * w, 5);
    l.outerLips = ring(cx, cy - 0.25 * w, 0.15 * w, 0.04 * w, 10);
    l.innerLips = ring(cx, cy - 0.25 * w, 0.12 * w, 0.005 * w, 8);
    l.nose = ring(cx, cy - 0.05 * w, 0.04 * w, 0.04 * w, 5);
    // Nine points along the lower half of an ellipse, from the left side (angle π) through the
    // chin to the right side (2π). At i = 4 the sine is -1, which puts the chin at cy - 0.4 w.
    for (int i = 0; i <= 8; ++i) {
        const double a = M_PI + M_PI * i / 8;
        l.faceContour.emplace_back(cx + 0.45 * w * std::cos(a), cy + 0.1 * w + 0.5 * w * std::sin(a));
    }
    return o;
}

// An analysis with set answers, so a test decides which faces are found. `masks`, if given, counts
// the calls for a person mask; it is held as a bare pointer, so the counter must outlive the
// returned value.
StillAnalysis fixed(std::vector<FaceObservation> faces, int* masks = nullptr)
{
    StillAnalysis a;
    a.faces = [faces](const cv::Mat&) { return faces; };
    a.personMask = [masks](const cv::Mat& bgra) -> std::optional<cv::Mat> {
        if (masks)
            ++*masks;
        // Full white at the size of the picture asked about: everything counts as the person, and
        // nothing is cut away.
        return cv::Mat(bgra.rows, bgra.cols, CV_8UC1, cv::Scalar(255));
    };
    return a;
}

// The default format has no alpha channel, which decides whether CustomFace asks for a person
// mask; pass another format to change that.
QImage plain(int w, int h, QColor colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage img(w, h, format);
    // A new QImage has undefined pixels until it is filled.
    img.fill(colour);
    return img;
}

}  // namespace

// Runs the default analysis, as no StillAnalysis is passed, so this test depends on real face
// finding. The expected positions and amounts are therefore ranges, not exact values.
TEST(CustomFace, AstronautPhotoGivesTheFaceAndItsMeasures)
{
    app();
    const CustomFace face = CustomFace::load(astronaut, 0.2, 0.4);
    // The two asserts stop the test here when no face is found; the lines below dereference
    // `face.face`.
    ASSERT_TRUE(face.faceFound);
    ASSERT_TRUE(face.face);
    EXPECT_DOUBLE_EQ(face.neck, 0.2);
    EXPECT_DOUBLE_EQ(face.hair, 0.4);
    EXPECT_EQ(face.body.w, 512);
    EXPECT_DOUBLE_EQ(face.body.layout.featureK, 1.1);
    ASSERT_TRUE(face.body.layout.stretchLine);
    // The face lies in the upper middle of the photo.
    EXPECT_NEAR(face.body.layout.eyeA.x(), 0.4, 0.1);
    // Layout heights count from the top as a share of the picture, so 0.25 is in the upper part.
    // The face's own points count pixels from the bottom, hence the `512 -` in the preview check
    // below.
    EXPECT_NEAR(face.body.layout.eyeA.y(), 0.25, 0.1);
    ASSERT_TRUE(face.body.eyes);
    EXPECT_GE(face.body.eyes->open, 0.22);
    EXPECT_LE(face.body.eyes->open, 0.45);
    EXPECT_TRUE(face.body.mouthSeam);
    EXPECT_TRUE(face.body.mouthCorners);
    EXPECT_TRUE(face.body.skin);
    EXPECT_FALSE(face.preview.isNull());
    // The cut-out keeps the face and drops the room beside it.
    EXPECT_GT(qAlpha(face.preview.pixel(QPointF(face.face->center.x(), 512 - face.face->center.y()).toPoint())), 250);
    // A corner pixel belongs to the room, so its alpha must be exactly 0, not merely low.
    EXPECT_EQ(qAlpha(face.preview.pixel(5, 5)), 0);

    // remake receives just the two amounts, so everything else must come from the value itself.
    // The same amounts have to give the same pixels and layout as the load did.
    const CustomFace same = face.remake(0.2, 0.4);
    EXPECT_EQ(same.preview, face.preview);
    EXPECT_EQ(same.body.layout, face.body.layout);
    // Both amounts go to 1 together, so this shows that they reach the picture, not which of them
    // made the difference.
    const CustomFace longer = face.remake(1.0, 1.0);
    EXPECT_NE(longer.preview, face.preview);
}

TEST(CustomFace, PictureWithoutAFaceIsTheWholePicture)
{
    app();
    const QImage picture = plain(200, 100, QColor(30, 140, 60));
    const CustomFace face = CustomFace::fromPicture(picture, 0.5, 0.5, fixed({}));
    EXPECT_FALSE(face.faceFound);
    EXPECT_EQ(face.body.layout, CustomFace::layoutFor(std::nullopt, 200, 100));
    // A fixed number beside the comparison with layoutFor, which on its own would still pass if
    // the face-less layout changed in both places.
    EXPECT_DOUBLE_EQ(face.body.layout.faceW, 4.0 / 7.0);
    EXPECT_FALSE(face.body.layout.stretchLine);
    // Measures that need a face stay empty instead of being filled with defaults, so code using
    // them must test them first.
    EXPECT_FALSE(face.body.eyes);
    EXPECT_FALSE(face.body.skin);
    EXPECT_FALSE(face.body.mouthHalf);
    EXPECT_FALSE(face.body.mouthSeam);
    EXPECT_EQ(face.preview.size(), QSize(200, 100));
    // The white mask from fixed() covers the whole picture, so even the corner stays opaque.
    EXPECT_EQ(qAlpha(face.preview.pixel(0, 0)), 255);
    // Remaking a face-less value gives the face-less body again.
    EXPECT_EQ(face.remake(1, 1).preview, face.preview);
}

TEST(CustomFace, WidestOfTwoFacesIsUsedAndEqualWidthsKeepTheFirst)
{
    app();
    const QImage picture = plain(400, 400, QColor(220, 180, 150));
    // On 400 pixels the small face has its eye centres at x = 76 and 124, the big one at 248 and
    // 312. Comparing with 200 therefore tells the faces apart, whichever eye is eyeA.
    const auto small = faceAt(0.25, 0.5, 0.3), big = faceAt(0.7, 0.5, 0.4);
    // The wider face is listed second, so simply taking the first one would fail.
    const CustomFace wide = CustomFace::fromPicture(picture, 0, 0, fixed({small, big}));
    ASSERT_TRUE(wide.face);
    EXPECT_GT(wide.face->eyeA.x(), 200);
    // As wide as `small` and listed after it: a later face must be strictly wider to replace an
    // earlier one.
    const auto twin = faceAt(0.7, 0.5, 0.3);
    const CustomFace first = CustomFace::fromPicture(picture, 0, 0, fixed({small, twin}));
    ASSERT_TRUE(first.face);
    EXPECT_LT(first.face->eyeA.x(), 200);
}

TEST(CustomFace, OnlyPicturesWithoutAlphaHaveTheirSubjectLifted)
{
    app();
    int masks = 0;
    // Red is fully opaque here, yet no mask is asked for: having an alpha channel is enough, even
    // when no pixel is transparent.
    CustomFace::fromPicture(plain(50, 50, Qt::red, QImage::Format_ARGB32), 0, 0, fixed({}, &masks));
    EXPECT_EQ(masks, 0);
    // The same picture without the channel raises the count by one, so the mask is asked for once
    // per picture.
    CustomFace::fromPicture(plain(50, 50, Qt::red), 0, 0, fixed({}, &masks));
    EXPECT_EQ(masks, 1);
}

TEST(CustomFace, LipsFoundWithoutAFaceStillGiveTheCorners)
{
    app();
    auto obs = faceAt(0.5, 0.5, 0.4);
    obs.landmarks.leftEye.resize(2);  // an incomplete eye: no face
    const CustomFace face = CustomFace::fromPicture(plain(300, 300, Qt::gray), 0, 0, fixed({obs}));
    EXPECT_FALSE(face.faceFound);
    // The corners are read from the lips alone, so faceFound being false does not mean that every
    // mouth measure is empty.
    ASSERT_TRUE(face.body.mouthCorners);
    EXPECT_LT(face.body.mouthCorners->first.x(), face.body.mouthCorners->second.x());
}

// A CMYK JPEG as print software writes it (Adobe marker, inks stored inverted), filled with one
// colour: `inverted` holds the four stored bytes. Qt cannot write these itself.
void writeCmykJpeg(const fs::path& file, int w, int h, const std::array<JSAMPLE, 4>& inverted)
{
    // The function returns void because ASSERT_TRUE leaves with a plain return. The FILE stays
    // ours: libjpeg writes to it but does not close it.
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_TRUE(out);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error handler must be in place before jpeg_create_compress, which may already report
    // through it. The standard handler ends the process on a fatal error.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    // Size, component count and colour space come before jpeg_set_defaults, which picks its
    // settings from in_color_space.
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    // Keeps the four inks as they are, without conversion, and turns on the Adobe marker.
    jpeg_set_colorspace(&c, JCS_CMYK);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    // One row of four bytes a pixel serves for every line, as the picture has a single colour.
    std::vector<JSAMPLE> row(std::size_t(4 * w));
    for (int x = 0; x < w; ++x)
        std::copy(inverted.begin(), inverted.end(), row.begin() + 4 * x);
    // jpeg_write_scanlines moves next_scanline forward, which ends the loop. jpeg_finish_compress
    // raises an error if fewer lines than image_height were written.
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    // Finishing flushes the last bytes to `out`, so it has to come before fclose.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(out);
}

// One file to try: `write` creates it at the given path, or leaves the path empty, and `readable`
// says which outcome is expected. `name` becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct HostileRow {
    const char* name;
    std::function<void(const fs::path&)> write;
    bool readable;
};

class HostilePicture : public testing::TestWithParam<HostileRow> {};

TEST_P(HostilePicture, ReadsOrSaysItCannot)
{
    app();
    quillora::test::TempDir dir;
    // The name has no extension, so the format cannot be told from it. For the same reason the
    // rows below name the format when they save.
    const fs::path file = dir.path / "picture";
    GetParam().write(file);
    if (GetParam().readable) {
        EXPECT_NO_THROW(CustomFace::load(file, 0, 0, fixed({})));
    } else {
        // Written out instead of EXPECT_THROW because the message is checked too. An exception of
        // another type is not caught here, and GoogleTest reports it as a failure.
        try {
            CustomFace::load(file, 0, 0, fixed({}));
            ADD_FAILURE() << "loaded";
        } catch (const CustomFaceError& e) {
            EXPECT_STREQ(e.what(), "Couldn't read that picture.");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostilePicture,
    testing::Values(
        HostileRow{"textNamedPng", [](const fs::path& f) { std::ofstream(f) << "plain text, not a picture"; }, false},
        HostileRow{"missing", [](const fs::path&) {}, false},
        HostileRow{"hugeHeader",
                   [](const fs::path& f) {
                       // A PNG header declaring 100000 × 100000 pixels, and nothing after it.
                       const unsigned char bytes[] = {0x89, 'P',  'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0,    0, 0,
                                                      13,   'I',  'H', 'D', 'R',  0,    1,    0x86, 0xa0, 0, 1,
                                                      0x86, 0xa0, 8,   6,   0,    0,    0,    0,    0,    0, 0};
                       // The length is given explicitly, as the data contains zero bytes and would
                       // end early if written as a C string.
                       std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
                   },
                   false},
        HostileRow{"truncatedJpeg",
                   [](const fs::path& f) {
                       // A complete JPEG is saved next to the target first, then cut; the extra
                       // file goes into the same temporary folder.
                       const fs::path whole = f.string() + ".jpg";
                       plain(300, 200, Qt::blue).save(QString::fromStdString(whole.string()), "JPEG");
                       std::ifstream in(whole, std::ios::binary);
                       std::string bytes((std::istreambuf_iterator<char>(in)), {});
                       // Just the first third is kept. The row expects an error, not a picture
                       // with its lower part missing.
                       std::ofstream(f, std::ios::binary) << bytes.substr(0, bytes.size() / 3);
                   },
                   false},
        HostileRow{"onePixel",
                   [](const fs::path& f) { plain(1, 1, Qt::red).save(QString::fromStdString(f.string()), "PNG"); },
                   true},
        HostileRow{"cmykJpeg",
                   [](const fs::path& f) {
                       // This row checks only that the file can be read; CmykJpegReadsInItsColours
                       // checks the colours.
                       writeCmykJpeg(f, 48, 32, {255, 0, 0, 255});
                   },
                   true},
        HostileRow{"sixteenBit",
                   [](const fs::path& f) {
                       // A format with 16 bits a channel, which the PNG keeps, so the reader meets
                       // samples wider than the usual 8 bits.
                       plain(40, 30, Qt::green, QImage::Format_RGBA64)
                           .save(QString::fromStdString(f.string()), "PNG");
                   },
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StillPicture, CmykJpegReadsInItsColours)
{
    app();
    quillora::test::TempDir dir;
    const fs::path file = dir.path / "print.jpg";
    // No cyan, full magenta and yellow, no black: red. Stored inverted.
    writeCmykJpeg(file, 400, 200, {255, 0, 0, 255});
    // The 100 limits the longer side: 400 × 200 becomes 100 × 50, with the proportions kept.
    const auto picture = readStill(file, 100);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), QSize(100, 50));
    const QColor c = picture->pixelColor(50, 25);
    // The margins leave room for JPEG loss. Bytes taken as they are stored would mean full cyan
    // and full black, a nearly black pixel, and would fail here.
    EXPECT_GT(c.red(), 230);
    EXPECT_LT(c.green(), 25);
    EXPECT_LT(c.blue(), 25);
}

// ------------------------------------------------------------------ hair analysis

namespace {

// A picture in two colours: `hair` above the face's brows (and down its sides), `skin` on the face.
cv::Mat twoColours(cv::Vec4b hair, cv::Vec4b skin, const Face& f, int W, int H)
{
    cv::Mat px(H, W, CV_8UC4, hair);
    // Face counts y from the bottom and matrix rows count from the top, so the centre is flipped.
    const cv::Point c(int(f.center.x()), H - int(f.center.y()));
    cv::ellipse(px, c, cv::Size(int(f.faceW * 0.45), int(f.faceW * 0.6)), 0, 0, 360, skin, cv::FILLED);
    return px;
}

// A face 120 pixels wide, a little below the middle of a 300 × 300 picture, which leaves room for
// hair above it.
Face testFace()
{
    auto obs = faceAt(0.5, 0.45, 0.4);
    // The dereference relies on faceAt filling every landmark group; an incomplete eye, as in
    // LipsFoundWithoutAFaceStillGiveTheCorners, would give no face.
    return *Face::fromLandmarks(obs.landmarks, QSizeF(300, 300));
}

}  // namespace

TEST(CustomFaceHair, ClearlyDifferentHairIsGrownFromTheForehead)
{
    const Face f = testFace();
    // Colours are in BGRA order. Hair and skin lie 120 to 150 steps apart in each channel, far
    // more than the 10 steps of the next test.
    const cv::Mat px = twoColours({30, 50, 80, 255}, {150, 180, 230, 255}, f, 300, 300);
    const auto gate = CustomFace::hairGate(px, f, f.eyeMid(), -0.6 * f.faceW, -0.5 * f.faceW);
    ASSERT_TRUE(gate);
    // Hair above the head is taken; the skin-coloured middle of the face is not skin-free.
    EXPECT_EQ(gate->first.at<std::uint8_t>(5, 150), 255);
    // `at` takes the row first, then the column, so the flipped y comes before x.
    EXPECT_EQ(gate->second.at<std::uint8_t>(300 - int(f.center.y()), int(f.center.x())), 0);
}

TEST(CustomFaceHair, HairOfNearlySkinColourGivesNoGate)
{
    const Face f = testFace();
    // With 10 steps in each channel the two colours are too close to separate, and an empty result
    // is wanted rather than a poor mask.
    const cv::Mat px = twoColours({140, 170, 220, 255}, {150, 180, 230, 255}, f, 300, 300);
    EXPECT_FALSE(CustomFace::hairGate(px, f, f.eyeMid(), -0.6 * f.faceW, -0.5 * f.faceW));
}

TEST(CustomFaceHair, TransparentBackgroundGivesNoSamples)
{
    const Face f = testFace();
    // The pixels are black but fully transparent. If alpha were ignored, the result would be a
    // black median instead of none.
    const cv::Mat px(300, 300, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    EXPECT_FALSE(CustomFace::medianColour(px, f, f.eyeMid(), -0.3, 0.3, 0.6, 0.85));
}

TEST(CustomFaceHair, HeadMaskKeepsWhatIsAboveTheJaw)
{
    const Face f = testFace();
    const image::Img mask = CustomFace::headMask(f, {}, nullptr, 0, 0, 300, 300);
    ASSERT_EQ(mask.extent, cv::Rect(0, 0, 300, 300));
    // Img::at takes x, then y counted from the bottom, so 295 is near the top edge. The chin of
    // this face is at y = 87, well above the pixel tested at 2.
    EXPECT_EQ(mask.at(150, 295)[3], 255);  // over the head
    EXPECT_EQ(mask.at(150, 2)[3], 0);      // below the chin
}

// ------------------------------------------------------------------ photo eyes and mouth

TEST(PhotoMouth, ZeroOrNotFiniteSizeReturnsThePicture)
{
    image::Img picture = image::Img::clear({0, 0, 40, 40});
    picture.px.setTo(cv::Scalar(10, 20, 30, 255));
    Face f;
    // Wide open, so an unchanged picture can only be due to the size.
    f.mouthOpen = 1;
    // NaN is listed on its own because every ordered comparison with it is false: a test such as
    // `size <= 0` alone would let it through.
    for (double size : {0.0, -3.0, std::nan(""), double(INFINITY)}) {
        const image::Img out = drawPhotoMouth(picture, f, 20, 20, size);
        EXPECT_EQ(out.extent, picture.extent);
        // NORM_INF is the largest difference in any channel, so 0 means identical pixels.
        EXPECT_EQ(cv::norm(out.px, picture.px, cv::NORM_INF), 0);
    }
}

TEST(PhotoMouth, ClosedMouthLeavesThePictureAndAnOpenOneOpensBelowTheLine)
{
    image::Img picture = image::Img::clear({0, 0, 200, 200});
    picture.px.setTo(cv::Scalar(120, 160, 220, 255));
    Face f;
    f.mouthOpen = 0;
    EXPECT_EQ(cv::norm(drawPhotoMouth(picture, f, 100, 100, 80).px, picture.px, cv::NORM_INF), 0);
    f.mouthOpen = 0.8;
    const image::Img open = drawPhotoMouth(picture, f, 100, 100, 80);
    // The open mouth may extend the picture downwards, where y is negative, but its lower edge
    // must not rise above 0. The points below stay in the coordinates of the original picture.
    EXPECT_LE(open.extent.y, 0);
    // Dark inside under the line, the skin above it untouched.
    const cv::Vec4b inside = open.at(100, 90), above = open.at(100, 130);
    // Index 2 is red, 220 in the fill. The points tested lie 10 below and 30 above the mouth line
    // at y = 100.
    EXPECT_LT(inside[2], 120);
    EXPECT_EQ(above, cv::Vec4b(120, 160, 220, 255));
}

// The third argument is the opening at rest that the two eyes are compared with: 0.3 of 0.3 gives
// 0, and 0 of 0.3 gives 1.
TEST(PhotoEyes, BlinkFollowsTheEyeOpening)
{
    EXPECT_NEAR(photoBlink(0.3, 0.3, 0.3), 0, 1e-9);  // open at rest
    EXPECT_NEAR(photoBlink(0.0, 0.0, 0.3), 1, 1e-9);  // shut
}

TEST(PhotoEyes, StillEyesWithoutLiftLeaveThePictureAndAFullSmileClosesTheLids)
{
    // Filled with a gradient so that any shifted pixel shows; moving pixels within a flat colour
    // would go unnoticed. The factors keep the values at 238 and 237 at most, so they do not wrap.
    image::Img picture = image::Img::clear({0, 0, 120, 80});
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            picture.px.at<cv::Vec4b>(y, x) = cv::Vec4b(std::uint8_t(x * 2), std::uint8_t(y * 3), 90, 255);
    const PhotoEyes eyes{{40, 40}, {80, 40}, {40, 52}, {80, 52}, 20, 0.3, 0};
    Face f;
    // Both openings equal the resting value set below, so there is no blink and the picture must
    // come back unchanged to the last pixel.
    f.openA = f.openB = 0.3;
    EyeMotion m;
    m.eyeOpenRest = 0.3;
    const image::Img still = drawPhotoEyes(picture, eyes, f, m);
    EXPECT_EQ(cv::norm(still.px, picture.px, cv::NORM_INF), 0);
    // The smile is the one input changed, so the difference found next comes from it.
    m.smile = 1;
    const image::Img smiling = drawPhotoEyes(picture, eyes, f, m);
    EXPECT_GT(cv::norm(smiling.px, picture.px, cv::NORM_INF), 0);
}
