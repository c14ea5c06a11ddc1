#include "Pixels.h"

#include "facetta/image/Geometry.h"
#include "facetta/image/OverInPlace.h"
#include "tests/support/KernelPaths.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace facetta::image {
namespace {

using test::near;

// A horizontal ramp: red = 10·x at every row.
Img ramp(int w, int h)
{
    Img img = Img::clear(cv::Rect(0, 0, w, h));
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            img.px.at<cv::Vec4b>(r, x) = cv::Vec4b(0, 0, static_cast<uchar>(10 * x), 255);
    return img;
}

TEST(Affine, WholePixelMoveKeepsPixels)
{
    const Img src = ramp(4, 2);
    Img d;
    affineTransform(src, d, affineTranslate(2, 1));
    EXPECT_EQ(d.extent, cv::Rect(2, 1, 4, 2));
    EXPECT_EQ(test::pixel(d, 3, 1)[0], 10);
    const Img t = translated(src, -3, 5);
    EXPECT_EQ(t.extent, cv::Rect(-3, 5, 4, 2));
    EXPECT_EQ(t.px.data, src.px.data);
}

// Moves by whole pixels take row copies: the same pixels as the linear warp, whichever edge,
// direction or clip (some reaching past the picture).
TEST(Affine, WholePixelMovesMatchTheWarp)
{
    cv::RNG rng(7);
    Img src = Img::clear(cv::Rect(-3, 5, 37, 23));
    rng.fill(src.px, cv::RNG::UNIFORM, 0, 256);
    const cv::Rect clips[] = {src.extent, cv::Rect(-10, 0, 30, 40), cv::Rect(4, 9, 8, 6)};
    const cv::Point moves[] = {{0, 0}, {3, -2}, {-5, 7}, {40, 0}, {0, -30}, {-1, 1}};
    for (const Edge edge : {Edge::Clamp, Edge::Clear})
        for (const cv::Rect& clip : clips)
            for (const cv::Point& move : moves) {
                Img got, want;
                affineTransform(src, got, affineTranslate(move.x, move.y), &clip, edge);
                // The warp itself, moved by a hair more than nothing so it takes the general way.
                affineTransform(src, want, affineTranslate(move.x + 1e-9, move.y), &clip, edge);
                ASSERT_EQ(got.extent, want.extent);
                if (got.empty())
                    continue;
                EXPECT_EQ(cv::norm(got.px, want.px, cv::NORM_INF), 0)
                    << "move " << move << " clip " << clip << " clamped " << (edge == Edge::Clamp);
            }
}

TEST(Affine, HalfPixelMoveAverages)
{
    const Img src = ramp(4, 1);
    Img d;
    affineTransform(src, d, affineTranslate(0.5, 0));
    // Pixel 1 of the result samples the source half-way between pixels 0 and 1.
    EXPECT_NEAR(test::pixel(d, 1, 0)[0], 5, 1);
}

TEST(Affine, QuarterTurnMovesTheRowUpright)
{
    const Img src = test::picture(2, {{10, 0, 0, 255}, {20, 0, 0, 255}});
    Img d;
    affineTransform(src, d, affineRotate(std::numbers::pi / 2));
    EXPECT_EQ(d.extent, cv::Rect(-1, 0, 1, 2));
    EXPECT_TRUE(near(test::pixel(d, -1, 0), {10, 0, 0, 255}));
    EXPECT_TRUE(near(test::pixel(d, -1, 1), {20, 0, 0, 255}));
}

TEST(Affine, ScaleAndClip)
{
    const Img src = ramp(4, 4);
    Img d;
    const cv::Rect clip(0, 0, 5, 5);
    affineTransform(src, d, affineScale(2, 2), &clip);
    EXPECT_EQ(d.extent, clip);
    // Pixel 2's centre (2.5) maps back to 1.25: between source pixels 0 and 1, 3/4 of the way.
    EXPECT_NEAR(test::pixel(d, 2, 2)[0], 7.5, 1);
    // The bottom row's centre maps a quarter pixel below the source: a quarter clear.
    EXPECT_NEAR(test::pixel(d, 2, 0)[3], 0.75 * 255, 1);
}

TEST(Affine, ComposesInOrder)
{
    const Affine t = affineThen(affineScale(2, 1), affineTranslate(3, 0));
    const cv::Point2d p = affineApply(t, {1, 1});
    EXPECT_DOUBLE_EQ(p.x, 5);
    EXPECT_DOUBLE_EQ(p.y, 1);
    const cv::Point2d back = affineApply(affineInverse(t), p);
    EXPECT_NEAR(back.x, 1, 1e-12);
}

// The canvas with `src` resampled through `t` into a picture of its own (its extent into `placed`)
// laid over it.
Img resampledThenLaid(const Img& src, const Affine& t, const Img& canvas, cv::Rect* placed = nullptr)
{
    Img out, own;
    copy(canvas, out);
    affineTransform(src, own, t, &canvas.extent);
    if (!own.empty())
        overInPlace(own, out);
    if (placed)
        *placed = own.extent;
    return out;
}

// Laid straight over a canvas, a resampled picture gives what resampling it into a picture of its own
// and laying that gives: turned and scaled up, shrunk, moved by a fraction, partly off the canvas,
// and wholly off it.
TEST(Affine, LaidOverInPlaceAsResampledThenLaid)
{
    for (const bool vectors : quillora::test::kernelPaths()) {
        SCOPED_TRACE(quillora::test::kernelPathName(vectors));
        const quillora::test::KernelPath path(vectors);
        // A soft round shape on a clear ground, premultiplied, reaching the picture's edges.
        Img src = Img::clear(cv::Rect(5, -3, 120, 90));
        for (int r = 0; r < src.px.rows; ++r)
            for (int c = 0; c < src.px.cols; ++c) {
                const double d = std::hypot((c - 60) / 50.0, (r - 45) / 38.0);
                const int a = int(std::clamp((1.3 - d) * 600, 0.0, 255.0));
                src.px.at<cv::Vec4b>(r, c) = cv::Vec4b(uchar(a * ((c * 7) % 256) / 255), uchar(a * r / 90),
                                                       uchar(a * ((c + r) % 256) / 255), uchar(a));
            }
        Img canvas = Img::clear(cv::Rect(-20, -10, 400, 300));
        cv::randu(canvas.px, cv::Scalar::all(0), cv::Scalar::all(256));
        canvas.px.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 255; });
        const std::vector<Affine> cases{
            affineChain({affineRotate(0.17), affineScale(2.9, 2.9), affineTranslate(150.3, 20.7)}),
            affineChain({affineScale(0.6, 0.7), affineTranslate(10, 10)}),
            affineTranslate(0.4, -0.25),
            affineChain({affineRotate(-0.4), affineScale(3, 3), affineTranslate(250, -60)}),
            affineTranslate(1000, 0),
        };
        for (const Affine& t : cases) {
            const Img expected = resampledThenLaid(src, t, canvas);
            Img laid;
            copy(canvas, laid);
            affineOverInPlace(src, t, laid);
            cv::Mat diff;
            cv::absdiff(laid.px, expected.px, diff);
            double worst = 0;
            cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
            EXPECT_LE(worst, 8);  // a sample moved across a 1/32-pixel step of the bilinear weights
            EXPECT_LT(cv::mean(diff)[0] + cv::mean(diff)[1] + cv::mean(diff)[2], 0.05);
        }
    }
}

// Told where the source's drawn pixels lie, the layer skips what its clear parts would cover and
// resamples the rest itself: the canvas comes out exactly as resampled then laid, for a shape with clear
// rows, holes and ragged sides, turned, shrunk, enlarged, moved by fractions and partly off the canvas.
TEST(Affine, LaidWithTheSourcesReachAsResampledThenLaidExactly)
{
    for (const bool vectors : quillora::test::kernelPaths()) {
        SCOPED_TRACE(quillora::test::kernelPathName(vectors));
        const quillora::test::KernelPath path(vectors);
        Img src = Img::clear(cv::Rect(-7, 4, 151, 97));
        cv::RNG rng(7);
        for (int r = 0; r < src.px.rows; ++r)
            for (int c = 0; c < src.px.cols; ++c) {
                const double d = std::hypot((c - 75) / 60.0, (r - 50) / 40.0);
                const bool hole = std::hypot(c - 60.0, r - 40.0) < 9 || (r > 70 && r < 75);
                if (d > 1 || hole || (c + r) % 37 == 0)
                    continue;
                const int a = rng.uniform(1, 256);
                src.px.at<cv::Vec4b>(r, c) = cv::Vec4b(uchar(rng.uniform(0, a + 1)), uchar(rng.uniform(0, a + 1)),
                                                       uchar(rng.uniform(0, a + 1)), uchar(a));
            }
        const std::vector<cv::Range> reach = sourceReach(src);
        ASSERT_EQ(reach.size(), std::size_t(src.px.rows));
        EXPECT_TRUE(reach.front().empty());
        Img canvas = Img::clear(cv::Rect(-40, -30, 420, 330));
        cv::randu(canvas.px, cv::Scalar::all(0), cv::Scalar::all(256));
        canvas.px.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 255; });
        std::vector<Affine> cases{
            affineChain({affineRotate(0.06), affineScale(0.63, 0.63), affineTranslate(100.37, 80.91)}),
            affineChain({affineRotate(-0.5), affineScale(2.3, 2.1), affineTranslate(170.2, 40.6)}),
            affineChain({affineScale(-0.7, 0.7), affineTranslate(90.5, 60.25)}),
            affineTranslate(0.4, -0.25),
            affineChain({affineRotate(2.9), affineScale(1.7, 1.7), affineTranslate(-10, 250.3)}),
            affineTranslate(2000, 0),
        };
        for (int i = 0; i < 20; ++i)
            cases.push_back(affineChain({affineRotate(rng.uniform(-3.2, 3.2)),
                                         affineScale(rng.uniform(0.5, 3.0), rng.uniform(0.5, 3.0)),
                                         affineTranslate(rng.uniform(-50.0, 400.0), rng.uniform(-50.0, 300.0))}));
        for (const Affine& t : cases) {
            cv::Rect placed;
            const Img expected = resampledThenLaid(src, t, canvas, &placed);
            Img laid;
            copy(canvas, laid);
            const AffineOver layer(src, t, laid.extent, &reach);
            EXPECT_EQ(layer.extent(), placed);
            affineOverInPlace(layer, laid);
            cv::Mat diff;
            cv::absdiff(laid.px, expected.px, diff);
            EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0);
        }
    }
}

TEST(Warp, MapsEveryPixelThroughTheFunction)
{
    const Img src = ramp(6, 2);
    Img d;
    warp(src, d, src.extent, [](cv::Point2f p) { return cv::Point2f(p.x + 2, p.y); });
    EXPECT_EQ(test::pixel(d, 0, 0)[0], 20);
    EXPECT_EQ(test::pixel(d, 5, 1)[3], 0);  // beyond the source: clear
    warp(
        src, d, src.extent, [](cv::Point2f p) { return cv::Point2f(p.x + 2, p.y); }, Edge::Clamp);
    EXPECT_EQ(test::pixel(d, 5, 1)[0], 50);
}

TEST(Bump, MagnifiesInsideTheRadiusOnly)
{
    const Img src = ramp(16, 16);
    Img d;
    // Centre (7.5, 7.5), radius 8, scale 0.5: pixel 11's centre lies at distance 4 (d = 0.5),
    // smoothstep 0.5, so it samples at distance 4·0.75 = 3: pixel 10.
    bumpDistortion(src, d, {7.5, 7.5}, 8.0, 0.5);
    EXPECT_EQ(test::pixel(d, 11, 7)[0], 100);
    EXPECT_EQ(test::pixel(d, 15, 7)[0], 150);  // outside the radius
    EXPECT_EQ(test::pixel(d, 7, 7)[0], 70);    // the centre stays
    bumpDistortion(src, d, {7.5, 7.5}, 8.0, 0.0);
    EXPECT_EQ(cv::norm(d.px, src.px, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace facetta::image
