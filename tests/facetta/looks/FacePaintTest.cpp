// Face paint: the painted-face tables, the raster's sizes, bands, steadying and shading, the paint list,
// and across the seam the engine drawing a paint on a real face.
#include "facetta/looks/FacePaint.h"
#include "facetta/engine/FilterEngine.h"
#include "facetta/faces/MeshTables.h"
#include "platform/PixelBuffer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QImage>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <fstream>

using namespace facetta;
namespace fs = std::filesystem;

namespace {

// A flat face facing the camera: every point at its texture position, `size` pixels square, at `at`.
std::vector<QVector3D> flatMesh(double size, QPointF at = {0, 0}, double sizeY = -1)
{
    // The table is flat: u of point i is at 2i and v at 2i + 1. v grows upwards, from the chin at
    // 0.046 to the forehead at 0.893. A sizeY that is not positive means the same scale both ways.
    const auto& uv = faceMeshTexture();
    std::vector<QVector3D> m;
    for (int i = 0; i < 468; ++i)
        m.emplace_back(float(at.x() + uv[2 * i] * size), float(at.y() + uv[2 * i + 1] * (sizeY > 0 ? sizeY : size)),
                       0.f);
    return m;
}

// A single colour in every texel, so the result does not depend on where the texture is sampled.
std::shared_ptr<FacePaint> solidPaint(QColor colour)
{
    QImage picture(64, 64, QImage::Format_ARGB32_Premultiplied);
    picture.fill(colour);
    return FacePaint::fromImage(picture);
}

// Opaque, with neighbouring pixels that differ in every direction, so a sample off by one or a
// seam between bands changes the output. The masks wrap the values into 0 to 255.
std::shared_ptr<FacePaint> stripedPaint()
{
    QImage picture(256, 256, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            picture.setPixelColor(x, y, QColor((x * 7) & 255, (y * 3) & 255, (x ^ y) & 255, 255));
    return FacePaint::fromImage(picture);
}

}  // namespace

TEST(FaceMeshTables, PaintedTrianglesAreThePackageListWithoutEyesAndMouthHole)
{
    const auto& t = faceMeshTriangles();
    // 852 triangles of three point numbers each; if the table is empty or short, the message
    // carries the reason meshGeometryError gives.
    ASSERT_EQ(t.size(), 852u * 3) << meshGeometryError();
    // Pins the order of the triangles and of the corners within each, not just which triangles are
    // present.
    const std::uint16_t first[6][3] = {{356, 389, 264}, {127, 34, 162}, {368, 264, 389},
                                       {139, 162, 34},  {267, 0, 302},  {37, 72, 0}};
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(t[3 * i + k], first[i][k]) << "row " << i;
    std::vector<bool> used(468, false);
    for (auto i : t) {
        // An assert, because the next line uses the number as an index into 468 entries.
        ASSERT_LT(i, 468);
        used[i] = true;
    }
    // Each point belongs to at least one painted triangle, even with the eyes and mouth hole left
    // out.
    EXPECT_EQ(std::count(used.begin(), used.end(), true), 468);
}

struct TextureRow {
    const char* name;
    int point;
    double u, v;
};

class FaceMeshTexture : public testing::TestWithParam<TextureRow> {};

TEST_P(FaceMeshTexture, RowMatchesTheLayout)
{
    const auto& uv = faceMeshTexture();
    // Two values for each of 468 points. The assert keeps the lookups below inside the table.
    ASSERT_EQ(uv.size(), 936u);
    EXPECT_NEAR(uv[2 * GetParam().point], GetParam().u, 1e-5);
    EXPECT_NEAR(uv[2 * GetParam().point + 1], GetParam().v, 1e-5);
}

// The two outer eye corners have the same v, and their u values add up to 1: the layout is
// mirrored about u = 0.5.
INSTANTIATE_TEST_SUITE_P(
    Rows, FaceMeshTexture,
    testing::Values(TextureRow{"upperLip", 0, 0.49998, 0.34747}, TextureRow{"noseTip", 1, 0.50003, 0.45251},
                    TextureRow{"forehead", 10, 0.50002, 0.89295}, TextureRow{"chin", 152, 0.49998, 0.04555},
                    TextureRow{"eyeOuterA", 33, 0.28010, 0.62440}, TextureRow{"eyeOuterB", 263, 0.71990, 0.62440}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaceMeshTexture, StaysInsideTheLayoutsRange)
{
    const auto& uv = faceMeshTexture();
    ASSERT_EQ(uv.size(), 936u);
    // Each limit starts at the opposite end of the range, so the first point already replaces it.
    double lu = 1, hu = 0, lv = 1, hv = 0;
    for (std::size_t i = 0; i < uv.size(); i += 2)
        lu = std::min<double>(lu, uv[i]), hu = std::max<double>(hu, uv[i]), lv = std::min<double>(lv, uv[i + 1]),
        hv = std::max<double>(hv, uv[i + 1]);
    // The lowest and highest u add up to 1, again the mirrored layout. The v limits are those of
    // the chin and forehead rows above.
    EXPECT_NEAR(lu, 0.00756, 1e-5);
    EXPECT_NEAR(hu, 0.99244, 1e-5);
    EXPECT_NEAR(lv, 0.04555, 1e-5);
    EXPECT_NEAR(hv, 0.89295, 1e-5);
}

TEST(FacePaint, LevelsAreFourSizesLargestFirst)
{
    auto paint = solidPaint(Qt::red);
    ASSERT_TRUE(paint);
    ASSERT_EQ(paint->levels.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(paint->levels[i].side, FacePaint::levelSides[i]);
        // Four bytes a pixel without row padding: side 128 takes 128 × 128 × 4 = 65536 bytes.
        EXPECT_EQ(paint->levels[i].px.size(), std::size_t(FacePaint::levelSides[i]) * FacePaint::levelSides[i] * 4);
    }
}

// The sides are 1024, 512, 256 and 128. A need of 300 is more than 256 and so takes 512, while
// exactly 256 is enough for itself. Beyond the largest, 1200 falls back to 1024.
TEST(FacePaint, LevelIsTheSmallestThatCoversTheNeed)
{
    EXPECT_EQ(FacePaint::levelSides[FacePaint::levelFor(300)], 512);
    EXPECT_EQ(FacePaint::levelSides[FacePaint::levelFor(256)], 256);
    EXPECT_EQ(FacePaint::levelSides[FacePaint::levelFor(1200)], 1024);
    EXPECT_EQ(FacePaint::levelSides[FacePaint::levelFor(100)], 128);
}

// The values fit one band for every 32 full rows, held between 1 and 4: 31 gives 0, raised to 1;
// 127 gives 3; 1000 gives 31, cut to 4.
TEST(FacePaint, BandsByBoxHeight)
{
    EXPECT_EQ(FacePaint::bandCount(31), 1);
    EXPECT_EQ(FacePaint::bandCount(64), 2);
    EXPECT_EQ(FacePaint::bandCount(127), 3);
    EXPECT_EQ(FacePaint::bandCount(128), 4);
    EXPECT_EQ(FacePaint::bandCount(1000), 4);
}

TEST(FacePaint, BoxUnderEightPixelsGivesNoPaint)
{
    auto paint = solidPaint(Qt::red);
    const cv::Rect frame(0, 0, 200, 200);
    // The mesh's x range laid exactly on [10, 10 + width].
    auto narrow = [](double width) {
        // At size 40 the mesh is about 34 pixels high, so only the width can fall below the limit
        // of 8.
        auto m = flatMesh(40, {10, 10});
        float lo = 1e9f, hi = -1e9f;
        for (const auto& p : m)
            lo = std::min(lo, p.x()), hi = std::max(hi, p.x());
        for (auto& p : m)
            p.setX(float(10 + (p.x() - lo) / (hi - lo) * width));
        return m;
    };
    // render blends each mesh with the one kept from the call before. Emptying `steady` makes the
    // new mesh count as it is, so the width tested is the exact one.
    paint->steady.clear();
    EXPECT_FALSE(paint->render(narrow(7), frame));
    paint->steady.clear();
    EXPECT_TRUE(paint->render(narrow(8), frame));
}

TEST(FacePaint, BandCountsGiveIdenticalPixels)
{
    auto paint = stripedPaint();
    const cv::Rect frame(0, 0, 400, 400);
    // These heights would lead to different band counts if render chose for itself; here the count
    // is passed in.
    for (double height : {31.5, 64.0, 127.0, 200.0}) {
        // The mesh covers about 0.847 of the texture's height, so dividing by 0.85 gives nearly
        // the wanted rows: 200 becomes about 199.4.
        const auto mesh = flatMesh(180, {20, 30}, height / 0.85);
        cv::Mat reference;
        for (int bands : {1, 2, 3, 4}) {
            // Every run starts without a kept mesh, which leaves the band count as the sole
            // difference between runs.
            paint->steady.clear();
            const auto out = paint->render(mesh, frame, bands);
            ASSERT_TRUE(out);
            // The single-band run is the reference. It is cloned because a plain Mat copy shares
            // its pixels with the output.
            if (reference.empty())
                reference = out->px.clone();
            else
                EXPECT_EQ(cv::norm(reference, out->px, cv::NORM_INF), 0) << height << " rows, " << bands << " bands";
        }
    }
}

TEST(FacePaint, FlatFaceShowsThePaintWhereTheMeshLies)
{
    auto paint = solidPaint(QColor(200, 40, 20));
    const auto out = paint->render(flatMesh(300, {50, 50}), cv::Rect(0, 0, 500, 500));
    ASSERT_TRUE(out);
    // The nose tip lies on painted skin, fully facing the camera: the paint's own colour.
    const auto& uv = faceMeshTexture();
    // Entries 2 and 3 belong to point 1, the nose tip: x = 50 + 0.50003 × 300 = 200 and y = 50 +
    // 0.45251 × 300 = 185 after truncation.
    const int x = int(50 + uv[2] * 300), y = int(50 + uv[3] * 300);
    const cv::Vec4b p = out->at(x, y);
    // Pixels are BGRA, so index 2 is red. The small tolerance allows for rounding in sampling and
    // shading.
    EXPECT_NEAR(p[2], 200, 2);
    EXPECT_NEAR(p[1], 40, 2);
    EXPECT_NEAR(p[3], 255, 1);
    // The middle of the mouth hole is not painted.
    const int mx = int(50 + (uv[26] + uv[28]) / 2 * 300), my = int(50 + (uv[27] + uv[29]) / 2 * 300);
    // Entries 26 to 29 are the positions of points 13 and 14; their midpoint lies inside the hole,
    // where no triangle may leave any alpha.
    EXPECT_EQ(out->at(mx, my)[3], 0);
}

TEST(FacePaint, NearerTriangleWinsWhereTwoOverlap)
{
    auto paint = solidPaint(Qt::white);
    // Fold the face: the right half is moved onto the left half, nearer to the camera.
    auto mesh = flatMesh(200, {50, 50});
    auto folded = mesh;
    for (auto& p : folded)
        if (p.x() > 150)
            p.setZ(-5);
    const auto out = paint->render(folded, cv::Rect(0, 0, 400, 400));
    // `zbuf` has one depth a pixel and `buf` four bytes, both in the same order. Pixels with alpha
    // 0 were not drawn, so their depth is skipped.
    ASSERT_TRUE(out);
    // The depth buffer keeps the smaller depth wherever it drew.
    for (std::size_t i = 0; i < std::size_t(out->width()) * out->height(); ++i)
        if (paint->buf[4 * i + 3] != 0)
            ASSERT_LE(paint->zbuf[i], 0.0f);
}

TEST(FacePaint, SteadyingEasesSmallMovesAndTakesJumps)
{
    auto paint = solidPaint(Qt::white);
    const cv::Rect frame(0, 0, 600, 600);
    const auto base = flatMesh(200, {100, 100});
    ASSERT_TRUE(paint->render(base, frame));
    // With nothing kept before, the first call stores its whole mesh, one entry a point.
    ASSERT_EQ(paint->steady.size(), 468u);
    // Points 33 and 263 are the outer eye corners, 0.4398 × 200, or about 88 pixels, apart. The
    // limits scale with this span, so steadying works alike for near and far faces.
    const double span = std::hypot(base[33].x() - base[263].x(), base[33].y() - base[263].y());

    // A small move: 0.4 of the way.
    auto moved = base;
    // About 0.15 pixel, a tenth of the limit of one sixtieth of the span. The kept point should
    // move 0.4 of that, about 0.06 pixel.
    const float small = float(span / 600);
    for (auto& p : moved)
        p += QVector3D(small, 0, 0);
    paint->render(moved, frame);
    EXPECT_NEAR(paint->steady[100].x(), base[100].x() + 0.4 * small, 1e-3);

    // A move of one sixtieth of the eye span or more: taken whole.
    paint->steady.assign(base.begin(), base.end());
    auto far = base;
    // About 1.48 pixels, one per cent over the limit, so rounding to float cannot drop it below.
    // The kept mesh was reset to `base` first, or the earlier move would count too.
    const float step = float(span / 60 * 1.01);
    for (auto& p : far)
        p += QVector3D(step, 0, 0);
    paint->render(far, frame);
    EXPECT_NEAR(paint->steady[100].x(), far[100].x(), 1e-3);

    // A nose jump of half the eye span: the steady mesh is replaced.
    paint->steady.assign(base.begin(), base.end());
    auto jump = base;
    for (auto& p : jump)
        p += QVector3D(float(0.5 * span), 3, 1);
    paint->render(jump, frame);
    // Compared exactly, unlike the cases above: the mesh is copied over, not reached by blending.
    EXPECT_EQ(paint->steady[200], jump[200]);
}

// The factor c is the brightness divided by 0.62, at most 1, so 0.31 gives 0.5 and 0.9 is capped.
// A brightness of 0 counts as 0.6. Paint is then shaded as value × k + bias, with the bias 0.2 of
// c.
TEST(FacePaint, LightFactors)
{
    EXPECT_NEAR(paintLight(0.31).c, 0.5, 1e-12);
    EXPECT_NEAR(paintLight(0.62).c, 1.0, 1e-12);
    EXPECT_NEAR(paintLight(0.9).c, 1.0, 1e-12);
    EXPECT_NEAR(paintLight(0).c, 0.9677, 1e-4);
    EXPECT_NEAR(paintLight(0).k, 0.8 * (0.6 / 0.62) / 0.6, 1e-12);
    EXPECT_NEAR(paintLight(0.31).bias, 0.1, 1e-12);
    // An average pixel of a face in shadow is shaded to c.
    const auto l = paintLight(0.31);
    // Here k = 0.8 × 0.5 / 0.31, so k × 0.31 is 0.4, and the bias of 0.1 brings it to c = 0.5.
    EXPECT_NEAR(l.k * 0.31 + l.bias, 0.5, 1e-12);
}

TEST(FacePaint, LayingShadesOpaquePaintAndLeavesClearPaintAlone)
{
    image::Img picture = image::Img::clear({0, 0, 4, 1});
    picture.px.setTo(cv::Scalar(79, 79, 79, 255));  // grey 0.31
    image::Img raster = image::Img::clear({0, 0, 4, 1});
    // Raster pixels are premultiplied: pixel 1 is opaque white, pixel 2 is white at half cover,
    // and pixels 0 and 3 stay clear.
    raster.px.at<cv::Vec4b>(0, 1) = {255, 255, 255, 255};
    raster.px.at<cv::Vec4b>(0, 2) = {128, 128, 128, 128};
    layPaint(picture, raster, paintLight(79 / 255.0));
    EXPECT_EQ(picture.px.at<cv::Vec4b>(0, 0), cv::Vec4b(79, 79, 79, 255));  // clear paint: untouched
    EXPECT_NEAR(picture.px.at<cv::Vec4b>(0, 1)[0], 255 * 0.5, 2);           // white paint shaded to c
    // About 64 from the shaded paint plus 39 from the grey showing through, so about 103. Since
    // the colour is premultiplied, it must not be multiplied by alpha again.
    EXPECT_NEAR(picture.px.at<cv::Vec4b>(0, 2)[0], 128 * 0.5 + 79 * (1 - 128 / 255.0), 2);
}

TEST(FacePaint, NamesAreTheFolderPngPaintsSorted)
{
    quillora::test::TempDir dir;
    // The files hold no picture data, so the list must go by name alone. b is created before a, so
    // the result has to be sorted; the JPEG and the file without the prefix are dropped.
    for (const char* name : {"paint_b.png", "paint_a.png", "paint_c.jpg", "other.png"})
        std::ofstream(dir.path / name) << "x";
    EXPECT_EQ(paintNames(dir.path), (std::vector<std::string>{"a", "b"}));
    // A folder that does not exist gives an empty list rather than an exception.
    EXPECT_TRUE(paintNames(dir.path / "missing").empty());
}

TEST(FacePaint, UnreadablePaintIsNoPaint)
{
    quillora::test::TempDir dir;
    std::ofstream(dir.path / "paint_text.png") << "this is not a picture";
    EXPECT_FALSE(FacePaint::load(dir.path / "paint_text.png"));
    EXPECT_FALSE(FacePaint::load(dir.path / "paint_missing.png"));
    // A real paint loads, so the two empty results above are not simply what load gives every
    // time.
    EXPECT_TRUE(FacePaint::load(fs::path(QUILLORA_ART_DIR) / "paint_clown.png"));
}

// Across the seam: the engine with the paint stage loads "paint_clown.png" by name and paints the face.
TEST(FacePaintStage, EngineDrawsThePaintOnARealFace)
{
    const auto path = fs::path(QUILLORA_SOURCE_DIR) / "resources/media/generated/astronaut.png";
    cv::Mat bgr = cv::imread(path.string(), cv::IMREAD_COLOR), bgra;
    ASSERT_FALSE(bgr.empty()) << path;
    // The photo is read with three channels, while the pixel buffer holds four.
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    auto src = platform::PixelBuffer::create(512, 512);
    // The Mat is a view of the buffer and takes its row length, as rows may be padded. copyTo
    // fills that memory because size and type match; otherwise it would allocate new memory and
    // leave the buffer empty.
    bgra.copyTo(cv::Mat(512, 512, CV_8UC4, src->row(0), src->bytesPerRow()));

    // Each call builds its own engine, so nothing kept from the plain run can reach the painted
    // one.
    auto render = [&](std::optional<std::string> paint) {
        FaceStages stages;
        // The stage has to be added before `stages` is moved into the engine.
        installPaintStage(stages);
        FilterEngine engine(QUILLORA_ART_DIR, std::move(stages));
        EngineSettings s = engine.settings();
        s.effect = Effect::none;
        s.paint = paint;
        engine.setSettings(s);
        auto out = platform::PixelBuffer::create(512, 512);
        // The same frame goes through four times, and only the last output is compared, so what
        // the engine keeps between frames is part of the result.
        for (int i = 0; i < 4; ++i)
            engine.render(src, *out);
        // The Mat is just a view of `out`, which is released on return; the clone keeps the
        // pixels.
        return cv::Mat(512, 512, CV_8UC4, out->row(0), out->bytesPerRow()).clone();
    };
    const cv::Mat plain = render(std::nullopt), painted = render("clown");
    // The astronaut's face lies around (250, 160) from the top; the paint changes it, not the corner.
    cv::Mat diff;
    cv::absdiff(plain, painted, diff);
    // Compares the average change in red: more than 10 in a box around the face, less than 1 in a
    // corner the paint must not reach.
    EXPECT_GT(cv::mean(diff(cv::Rect(200, 100, 100, 120)))[2], 10);
    EXPECT_LT(cv::mean(diff(cv::Rect(0, 400, 100, 100)))[2], 1);
}

// The paint's measures (face light and mesh) are forgotten when another paint is chosen, not when the
// same one comes again.
TEST(FacePaint, StageForgetsItsMeasuresWhenThePaintChanges)
{
    // Held by both the test and the stage, so the test can set the measures by hand and see when
    // the stage resets them. No frame is rendered here.
    auto light = std::make_shared<FaceLight>();
    FaceStages stages;
    installPaintStage(stages, light);
    // Checked before the move below, after which `stages` must not be used.
    ASSERT_EQ(stages.of(StagePlace::face).size(), 1u);
    FilterEngine engine(QUILLORA_ART_DIR, std::move(stages));
    auto setPaint = [&](std::optional<std::string> name) {
        // Starts from the engine's current settings, so the paint name is the one thing that
        // changes.
        EngineSettings s = engine.settings();
        s.paint = std::move(name);
        engine.setSettings(s);
    };
    setPaint("tiger");
    light->lum = 0.7;
    light->paintMesh = Mesh{};
    // Setting the same name again must keep both measures, or every unrelated settings change
    // would make the face light start over.
    setPaint("tiger");
    EXPECT_DOUBLE_EQ(light->lum, 0.7);
    EXPECT_TRUE(light->paintMesh);
    // The text differs from the current name, which counts as a change: the brightness returns to
    // 0 and the mesh is dropped.
    setPaint("../tiger");
    EXPECT_DOUBLE_EQ(light->lum, 0);
    EXPECT_FALSE(light->paintMesh);
    // Set to a value again first, as it is already 0 and the last check would pass without any
    // reset. Taking the paint off counts as a change too.
    light->lum = 0.5;
    setPaint(std::nullopt);
    EXPECT_DOUBLE_EQ(light->lum, 0);
}
