/*
 * Checks the blur, morphology, pixellate, averaging, gradient and area-reduction functions in two
 * ways. Small pictures with a dot, a step or a few known pixels are compared with values from the
 * formulas. Larger ones filled with seeded noise or sharp patterns must match OpenCV's own result
 * exactly, so a maintainer may change how a function works but not a single output byte. Several
 * of these comparisons repeat their body for each entry of kernelPaths, with a KernelPath object
 * held during the pass, and name the path in the failure trace.
 */
#include "Pixels.h"

#include "facetta/image/Filters.h"
#include "facetta/image/Gradients.h"
#include "facetta/image/Parallel.h"
#include "tests/support/KernelPaths.h"
#include "tests/support/Rows.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>

namespace facetta::image {
namespace {

using quillora::test::PrintTo;
using test::near;
using test::Px;

// Positions count y upwards from the bottom row while the matrix stores the top row first, hence
// size − 1 − y. Px is in R, G, B, A order and the matrix in B, G, R, A, so red and blue change
// places. The point must lie inside the picture.
Img dotPicture(int size, cv::Point at, Px background, Px dot)
{
    Img img = test::solid(cv::Rect(0, 0, size, size), background);
    img.px.at<cv::Vec4b>(size - 1 - at.y, at.x) = cv::Vec4b(dot[2], dot[1], dot[0], dot[3]);
    return img;
}

TEST(GaussianBlur, SpreadsADotAsTheNormalKernel)
{
    const Img src = dotPicture(21, {10, 10}, {0, 0, 0, 255}, {255, 255, 255, 255});
    Img d;
    gaussianBlur(src, d, 1.0);
    // Centre weight of a unit 2-D Gaussian: 1/(2π) = 0.159 → 40.6; one step: e^-0.5 of that.
    EXPECT_NEAR(test::pixel(d, 10, 10)[0], 40.6, 1.5);
    // Times 255, the centre weight gives 40.6, and 40.6·0.607 = 24.6 one pixel away.
    EXPECT_NEAR(test::pixel(d, 11, 10)[0], 24.6, 1.5);
    EXPECT_EQ(test::pixel(d, 10, 10)[3], 255);
}

class BlurEdges : public ::testing::TestWithParam<double> {};

TEST_P(BlurEdges, ClampsAtTheEdgesAndHalvesAStep)
{
    const double sigma = GetParam();
    // Left half black, right half white; the edges repeat, so a uniform row stays uniform.
    Img src = test::solid(cv::Rect(0, 0, 256, 64), {0, 0, 0, 255});
    // crop gives a view onto the same pixels, so filling the temporary paints the right half of
    // src.
    crop(src, cv::Rect(128, 0, 128, 64)).px.setTo(cv::Scalar(255, 255, 255, 255));
    Img d;
    gaussianBlur(src, d, sigma);
    EXPECT_EQ(d.extent, src.extent);
    EXPECT_TRUE(near(test::pixel(d, 0, 0), {0, 0, 0, 255}, 2));
    EXPECT_TRUE(near(test::pixel(d, 255, 63), {255, 255, 255, 255}, 2));
    // Pixels 127 and 128 lie half a pixel either side of the step, so their blurred values add up
    // to about 255 whatever the sigma.
    const int mid = (test::pixel(d, 127, 32)[0] + test::pixel(d, 128, 32)[0]) / 2;
    EXPECT_NEAR(mid, 128, 6);
    // About one sigma into the white side the normal distribution gives Φ(z) of white, z the
    // distance of the pixel centre from the step in sigmas.
    const int x = 128 + static_cast<int>(std::lround(sigma));
    // For sigma 2, x is 130 and z = 2.5/2 = 1.25, so about 0.894 of white is wanted, or 228. The
    // half moves from the pixel's left edge to its centre.
    const double z = (x + 0.5 - 128) / sigma;
    EXPECT_NEAR(test::pixel(d, x, 32)[0], 255 * 0.5 * (1 + std::erf(z / std::sqrt(2.0))), 8);
}

// The name keeps only the whole part of sigma, so two values such as 2.0 and 2.5 would clash.
INSTANTIATE_TEST_SUITE_P(Sigmas, BlurEdges, ::testing::Values(2.0, 6.0, 20.0),
                         [](const auto& info) { return "Sigma" + std::to_string(int(info.param)); });

TEST(GaussianBlur, InPlaceMatchesSeparateDestination)
{
    const Img src = dotPicture(40, {20, 5}, {10, 20, 30, 255}, {250, 250, 250, 255});
    Img a;
    gaussianBlur(src, a, 2.5);
    Img b;
    copy(src, b);
    gaussianBlur(b, b, 2.5);
    // The tolerance is zero: blurring over the source must not let any already blurred pixel feed
    // into a later one.
    EXPECT_EQ(cv::norm(a.px, b.px, cv::NORM_INF), 0);
}

// Small pictures are blurred in one call, larger ones in our bands over the pool: both
// give the pixels of one whole-picture blur, edges included.
struct BlurSizeRow {
    const char* name;
    int width, height;
    double sigma;
};

class BlurWholeOrBanded : public ::testing::TestWithParam<BlurSizeRow> {};

TEST_P(BlurWholeOrBanded, GivesThePixelsOfOneWholeBlur)
{
    // The runner is installed before the blur so that the larger sizes can be split over the pool.
    installParallelRunner();
    const BlurSizeRow row = GetParam();
    Img src;
    // The extent starts away from the origin, so the check on it also catches a result moved to
    // (0, 0).
    src.create(cv::Rect(3, 5, row.width, row.height));
    cv::randu(src.px, 0, 256);
    // The reference kernel reaches three sigmas each way, rounded up: sigma 1.2 gives ceil(3.6) =
    // 4 and a width of 9. As the comparison is exact, gaussianBlur must use the same width, and
    // changing it means changing this line too.
    const int k = std::max(3, 2 * static_cast<int>(std::ceil(3.0 * row.sigma)) + 1);
    cv::Mat expected;
    cv::GaussianBlur(src.px, expected, cv::Size(k, k), row.sigma, row.sigma, cv::BORDER_REPLICATE);
    Img d;
    gaussianBlur(src, d, row.sigma);
    EXPECT_EQ(d.extent, src.extent);
    EXPECT_EQ(cv::norm(d.px, expected, cv::NORM_INF), 0);
}

// The two middle sizes hold 399423 and 400689 pixels, one pair either side of the point where
// banding begins. If that limit moves, these rows have to move with it, or both will take the same
// route.
INSTANTIATE_TEST_SUITE_P(Sizes, BlurWholeOrBanded,
                         ::testing::Values(BlurSizeRow{"PropFrameWhole", 280, 400, 1.2},
                                           BlurSizeRow{"JustUnderTheLine", 631, 633, 0.9},
                                           BlurSizeRow{"JustOverTheLine", 633, 633, 0.9},
                                           BlurSizeRow{"FullFrameBanded", 1920, 1080, 1.6}),
                         [](const auto& info) { return std::string(info.param.name); });

// A pixel exactly at the radius belongs to the disc, and (6, 5) at √5 does not, though a square of
// the same reach would include it.
TEST(Morphology, DiscMinimumReachesPixelsWithinTheRadius)
{
    const Img src = dotPicture(9, {4, 4}, {255, 255, 255, 255}, {0, 0, 0, 255});
    Img d;
    morphologyMinimum(src, d, 2.0);
    EXPECT_EQ(test::pixel(d, 6, 4)[0], 0);    // distance 2
    EXPECT_EQ(test::pixel(d, 5, 5)[0], 0);    // √2
    EXPECT_EQ(test::pixel(d, 6, 5)[0], 255);  // √5
    EXPECT_EQ(test::pixel(d, 7, 4)[0], 255);  // 3
}

TEST(Morphology, DiscMaximumAndSmallRadiusCopies)
{
    const Img src = dotPicture(9, {4, 4}, {0, 0, 0, 255}, {255, 255, 255, 255});
    Img d;
    morphologyMaximum(src, d, 1.0);
    EXPECT_EQ(test::pixel(d, 4, 5)[0], 255);
    EXPECT_EQ(test::pixel(d, 5, 5)[0], 0);
    // d still holds the previous result with 255 at (4, 5), so reading 0 there shows that a radius
    // below one pixel still rewrites the destination.
    morphologyMaximum(src, d, 0.4);
    EXPECT_EQ(test::pixel(d, 4, 5)[0], 0);
}

// The disc filters against the reference: OpenCV's minimum / maximum with the disc as a mask and
// repeated edges, on noise, for radii that hit different row widths and pictures narrower than the
// disc.
struct DiscCase {
    const char* name;
    double radius;
    int width, height;
};

class DiscMorphology : public ::testing::TestWithParam<DiscCase> {};

TEST_P(DiscMorphology, MatchesTheDiscMaskExactly)
{
    for (const bool vectors : quillora::test::kernelPaths()) {
        SCOPED_TRACE(quillora::test::kernelPathName(vectors));
        const quillora::test::KernelPath path(vectors);
        const DiscCase c = GetParam();
        Img src = Img::clear(cv::Rect(3, -2, c.width, c.height));
        // The seed comes from the case, so a failure repeats with the same noise: radius 1.5 and
        // width 41 give 191.
        cv::RNG rng(static_cast<std::uint64_t>(c.radius * 100 + c.width));
        rng.fill(src.px, cv::RNG::UNIFORM, 0, 256);
        // The mask side uses the whole part of the radius, but membership uses the full value.
        // Radius 2.3 gives a 5 by 5 mask that includes (2, 1), as 5 ≤ 5.29, while radius 2 would
        // leave it out. Radius 0.5 leaves a single pixel, so the result equals the source.
        const int r = static_cast<int>(std::floor(c.radius));
        cv::Mat mask(2 * r + 1, 2 * r + 1, CV_8U, cv::Scalar(0));
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x)
                if (x * x + y * y <= c.radius * c.radius)
                    mask.at<std::uint8_t>(y + r, x + r) = 1;
        for (const bool maximum : {true, false}) {
            cv::Mat expected;
            // The anchor (−1, −1) means the mask's centre. The disc is symmetrical, so the
            // upside-down row order makes no difference.
            cv::morphologyEx(src.px, expected, maximum ? cv::MORPH_DILATE : cv::MORPH_ERODE, mask, cv::Point(-1, -1), 1,
                             cv::BORDER_REPLICATE);
            Img d;
            maximum ? morphologyMaximum(src, d, c.radius) : morphologyMinimum(src, d, c.radius);
            EXPECT_EQ(d.extent, src.extent);
            EXPECT_EQ(cv::norm(d.px, expected, cv::NORM_INF), 0) << (maximum ? "maximum" : "minimum");
            // In place gives the same.
            Img same;
            copy(src, same);
            maximum ? morphologyMaximum(same, same, c.radius) : morphologyMinimum(same, same, c.radius);
            EXPECT_EQ(cv::norm(same.px, expected, cv::NORM_INF), 0) << (maximum ? "maximum" : "minimum") << " in place";
        }
        // One-channel masks the same way.
        cv::Mat grey, expected, got;
        // Channel 1 is copied out as the mask, so the in-place call below cannot disturb src.
        cv::extractChannel(src.px, grey, 1);
        cv::morphologyEx(grey, expected, cv::MORPH_ERODE, mask, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        maskDiscMinimum(grey, got, c.radius);
        EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0) << "mask minimum";
        // This call comes last because it overwrites grey, the input of both the reference and the
        // separate call.
        maskDiscMinimum(grey, grey, c.radius);
        EXPECT_EQ(cv::norm(grey, expected, cv::NORM_INF), 0) << "mask minimum in place";
    }
}

// Radius 8 spans 17 pixels over a picture 5 wide, and 12.7 spans 25 over one 7 high, so there the
// repeated edges on both sides fall under one disc. An underscore stands for the decimal point,
// since test names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Radii, DiscMorphology,
                         ::testing::Values(DiscCase{"Radius0_5", 0.5, 40, 30}, DiscCase{"Radius1_5", 1.5, 41, 37},
                                           DiscCase{"Radius2_3", 2.3, 64, 70}, DiscCase{"Radius4", 4.0, 129, 97},
                                           DiscCase{"Radius8", 8.0, 200, 150},
                                           DiscCase{"Radius8NarrowerThanTheDisc", 8.0, 5, 90},
                                           DiscCase{"Radius12_7LowerThanTheDisc", 12.7, 90, 7},
                                           DiscCase{"Radius12_7", 12.7, 300, 260}),
                         quillora::test::RowName());

TEST(Morphology, RectangleUsesWidthAndHeight)
{
    const Img src = dotPicture(9, {4, 4}, {0, 0, 0, 255}, {255, 255, 255, 255});
    Img d;
    // Width comes before height: 5 by 1 reaches two pixels sideways and none up or down. The
    // minimum below turns it round, with 1 by 3 reaching one pixel up and down only.
    morphologyRectangleMaximum(src, d, 5, 1);
    EXPECT_EQ(test::pixel(d, 6, 4)[0], 255);
    EXPECT_EQ(test::pixel(d, 4, 5)[0], 0);
    const Img inv = dotPicture(9, {4, 4}, {255, 255, 255, 255}, {0, 0, 0, 255});
    morphologyRectangleMinimum(inv, d, 1, 3);
    EXPECT_EQ(test::pixel(d, 4, 5)[0], 0);
    EXPECT_EQ(test::pixel(d, 5, 4)[0], 255);
}

TEST(Pixellate, EveryCellTakesItsCentrePixel)
{
    const Img src = test::picture(4, {{10, 0, 0, 255}, {20, 0, 0, 255}, {30, 0, 0, 255}, {40, 0, 0, 255}});
    Img d;
    // The grid starts at (0, 0) with cells two wide. A centre at x = 1 falls on the boundary and
    // belongs to pixel 1, so the first cell takes 20 and not 10.
    pixellate(src, d, {0, 0}, 2.0);
    // Cells [0, 2) and [2, 4): centres at x = 1 and 3.
    EXPECT_EQ(test::pixel(d, 0, 0)[0], 20);
    EXPECT_EQ(test::pixel(d, 1, 0)[0], 20);
    EXPECT_EQ(test::pixel(d, 2, 0)[0], 40);
    EXPECT_EQ(test::pixel(d, 3, 0)[0], 40);
}

TEST(AreaAverage, MeansThePremultipliedPixelsOfTheRect)
{
    const Img src = test::picture(2, {{255, 0, 0, 255}, {0, 0, 0, 0}, {0, 255, 0, 255}, {0, 0, 51, 255}});
    // The clear pixel counts in the divisor: red is 255/4, or 0.25 of full, blue is 51/4, or 0.05,
    // and alpha is 3/4.
    const cv::Vec4f all = areaAverage(src, cv::Rect(0, 0, 2, 2));
    EXPECT_NEAR(all[0], 0.25f, 1e-3);
    EXPECT_NEAR(all[1], 0.25f, 1e-3);
    EXPECT_NEAR(all[2], 0.05f, 1e-3);
    EXPECT_NEAR(all[3], 0.75f, 1e-3);
    const cv::Vec4f bottom = areaAverage(src, cv::Rect(0, 0, 5, 1));  // clipped to the bottom row
    // Only the two pixels inside the picture are counted, giving 0.5; dividing by the asked width
    // of five would give 0.2.
    EXPECT_NEAR(bottom[1], 0.5f, 1e-3);
    // A rect wholly outside leaves no pixels to count, and the answer must be a zero alpha.
    EXPECT_EQ(areaAverage(src, cv::Rect(10, 10, 2, 2))[3], 0.f);
}

TEST(Gradients, RadialRampsFromInnerToOuterRadius)
{
    Img d;
    radialGradient(d, cv::Rect(-10, -10, 20, 20), {0, 0}, 0.0, 10.0, {1, 1, 1, 1}, {0, 0, 0, 0});
    // Pixel (5, 0) has its centre at (5.5, 0.5): distance 5.523, 44.8 % of white left.
    EXPECT_TRUE(near(test::pixel(d, 5, 0), {114, 114, 114, 114}));
    EXPECT_TRUE(near(test::pixel(d, -10, -10), {0, 0, 0, 0}, 0));
    Img hard;
    // Equal radii leave no width for a ramp, so the result is a hard step at 3. Pixel (1, 1) has
    // its centre at distance 2.12 and is inside; (3, 0) is at 3.54 and outside.
    radialGradient(hard, cv::Rect(-4, -4, 8, 8), {0, 0}, 3.0, 3.0, {1, 1, 1, 1}, {0, 0, 0, 1});
    EXPECT_EQ(test::pixel(hard, 1, 1)[0], 255);
    EXPECT_EQ(test::pixel(hard, 3, 0)[0], 0);
}

TEST(Gradients, LinearAndSmoothLinear)
{
    Img d;
    // Colours are taken at pixel centres, so x = 2 gives 2.5/10 = 0.25. Pixel 11 gives 1.15, past
    // the end point, and is held at the end colour.
    linearGradient(d, cv::Rect(0, 0, 12, 1), {0, 0}, {10, 0}, {0, 0, 0, 1}, {1, 1, 1, 1});
    EXPECT_TRUE(near(test::pixel(d, 2, 0), {64, 64, 64, 255}));  // t = 0.25
    EXPECT_TRUE(near(test::pixel(d, 11, 0), {255, 255, 255, 255}, 0));
    linearGradient(d, cv::Rect(0, 0, 12, 1), {0, 0}, {10, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}, true);
    EXPECT_TRUE(near(test::pixel(d, 2, 0), {40, 40, 40, 255}));  // smoothstep(0.25) = 0.156
}

struct AreaCase {
    const char* name;
    cv::Size from, to;
};

class GreyArea : public ::testing::TestWithParam<AreaCase> {};

// Pixel for pixel cv::resize's INTER_AREA, on a smooth picture with sharp edges (where the rounding of
// the weighted sums shows) and on noise.
TEST_P(GreyArea, MatchesOpenCVsAreaResize)
{
    for (const bool vectors : quillora::test::kernelPaths()) {
        SCOPED_TRACE(quillora::test::kernelPathName(vectors));
        const quillora::test::KernelPath path(vectors);
        const AreaCase& c = GetParam();
        cv::Mat noise(c.from, CV_8UC1), edges(c.from, CV_8UC1);
        cv::RNG rng(static_cast<std::uint64_t>(c.from.area() + c.to.width));
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        // Blocks of 7 by 5 alternate by 200 with a ramp of 0 to 49 on top. The highest value is
        // 249, so nothing wraps in the byte.
        for (int y = 0; y < c.from.height; ++y)
            for (int x = 0; x < c.from.width; ++x)
                edges.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(((x / 7 + y / 5) % 2) * 200 + (x + 3 * y) % 50);
        for (const cv::Mat* src : {&noise, &edges}) {
            cv::Mat expected, got;
            cv::resize(*src, expected, c.to, 0, 0, cv::INTER_AREA);
            reduceGreyArea(*src, got, c.to);
            // The sizes are asserted first, because cv::norm throws when its two matrices differ
            // in size.
            ASSERT_EQ(got.size(), c.to);
            EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0) << (src == &noise ? "noise" : "edges");
        }
    }
}

// The grey of a BGRA picture reduced in one pass: pixel for pixel cv::cvtColor's grey, then the area
// resize, on colour noise and on coloured edges (every channel weighs in, alpha not at all).
TEST_P(GreyArea, BgraMatchesOpenCVsGreyThenAreaResize)
{
    for (const bool vectors : quillora::test::kernelPaths()) {
        SCOPED_TRACE(quillora::test::kernelPathName(vectors));
        const quillora::test::KernelPath path(vectors);
        const AreaCase& c = GetParam();
        cv::Mat noise(c.from, CV_8UC4), edges(c.from, CV_8UC4);
        cv::RNG rng(static_cast<std::uint64_t>(c.from.area() + 3 * c.to.width));
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        for (int y = 0; y < c.from.height; ++y)
            for (int x = 0; x < c.from.width; ++x) {
                // Blue and red move in opposite directions between blocks, 0 to 250 and 255 to 55,
                // and green runs through all bytes. Alpha changes with x, so any weight given to
                // it would show in the grey.
                const int on = (x / 7 + y / 5) % 2;
                edges.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<std::uint8_t>(on * 250),
                                                      static_cast<std::uint8_t>((x + 3 * y) % 256),
                                                      static_cast<std::uint8_t>(255 - on * 200),
                                                      static_cast<std::uint8_t>(x % 256));
            }
        for (const cv::Mat* src : {&noise, &edges}) {
            cv::Mat grey, expected, got;
            // The reference rounds each grey pixel to a byte before averaging. A one-pass version
            // has to round at the same place, or results can differ by one.
            cv::cvtColor(*src, grey, cv::COLOR_BGRA2GRAY);
            cv::resize(grey, expected, c.to, 0, 0, cv::INTER_AREA);
            reduceBgraToGreyArea(*src, got, c.to);
            ASSERT_EQ(got.size(), c.to);
            ASSERT_EQ(got.type(), CV_8UC1);
            EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0) << (src == &noise ? "noise" : "edges");
        }
    }
}

// Colour pictures of one to four channels: pixel for pixel cv::resize's INTER_AREA, whole factors
// (the tracker's 640-wide copy of a 1080p frame) and others (its detector's square), on noise and on
// edges, from a picture and from a view into a larger one.
class ColourArea : public ::testing::TestWithParam<AreaCase> {};

TEST_P(ColourArea, MatchesOpenCVsAreaResize)
{
    for (const bool vectors : quillora::test::kernelPaths()) {
        SCOPED_TRACE(quillora::test::kernelPathName(vectors));
        const quillora::test::KernelPath path(vectors);
        const AreaCase& c = GetParam();
        for (int channels = 1; channels <= 4; ++channels) {
            // The frame is larger than the view in both directions, so the view's rows are not
            // contiguous. Noise surrounds it, and reading past its edge would change the sums.
            const cv::Size margin(c.from.width + 3, c.from.height + 2);
            cv::Mat noise(c.from, CV_8UC(channels)), edges(c.from, CV_8UC(channels)), frame(margin, CV_8UC(channels));
            cv::RNG rng(static_cast<std::uint64_t>(c.from.area() + 5 * c.to.width + channels));
            rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
            rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
            // The channel number shifts both the blocks and the ramp, so mixing up channels
            // changes the result.
            for (int y = 0; y < c.from.height; ++y)
                for (int x = 0; x < c.from.width; ++x)
                    for (int k = 0; k < channels; ++k)
                        edges.ptr<std::uint8_t>(y)[x * channels + k] = static_cast<std::uint8_t>(
                            ((x / 7 + y / 5 + k) % 2) * 200 + (x + 3 * y + 11 * k) % 50);
            cv::Mat view = frame(cv::Rect(cv::Point(2, 1), c.from));
            for (const cv::Mat* src : {&noise, &edges, &view}) {
                cv::Mat expected, got;
                cv::resize(*src, expected, c.to, 0, 0, cv::INTER_AREA);
                reduceColourArea(*src, got, c.to);
                ASSERT_EQ(got.size(), c.to);
                ASSERT_EQ(got.type(), src->type());
                EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0) << channels << " channels, "
                                                                    << (src == &noise   ? "noise"
                                                                        : src == &edges ? "edges"
                                                                                        : "view");
            }
        }
    }
}

// Into a view of a larger picture (the detector's letterboxed square): only the view is written.
TEST(ColourAreaView, WritesOnlyTheView)
{
    for (const bool vectors : quillora::test::kernelPaths()) {
        SCOPED_TRACE(quillora::test::kernelPathName(vectors));
        const quillora::test::KernelPath path(vectors);
        cv::Mat src(360, 640, CV_8UC4), square(256, 256, CV_8UC4, cv::Scalar(1, 2, 3, 4)), expected;
        cv::RNG(7).fill(src, cv::RNG::UNIFORM, 0, 256);
        cv::resize(src, expected, cv::Size(256, 144), 0, 0, cv::INTER_AREA);
        // top shares the buffer of square and already has the wanted size and type. The function
        // must write into it as it is; with a new allocation the data pointers would differ and
        // the square would stay unfilled.
        cv::Mat top = square(cv::Rect(0, 0, 256, 144));
        reduceColourArea(src, top, top.size());
        EXPECT_EQ(top.data, square.data);
        EXPECT_EQ(cv::norm(top, expected, cv::NORM_INF), 0);
        // The 256 − 144 = 112 rows below the view must keep the fill colour.
        const cv::Mat untouched(112, 256, CV_8UC4, cv::Scalar(1, 2, 3, 4));
        EXPECT_EQ(cv::norm(square(cv::Rect(0, 144, 256, 112)), untouched, cv::NORM_INF), 0);
    }
}

// Sizes are width by height. The reductions cover whole factors (4, 3, and 3 by 2 for
// UnevenWholeFactors), the factor 2.5 that repeats every five source pixels, and uneven ones such
// as 1921/500 = 3.842. Enlarged goes the other way, from 100 by 60 up to 512 by 288, and must
// match OpenCV there too.
const AreaCase kAreaCases[] = {AreaCase{"FullHdToGuide", {1920, 1080}, {512, 288}},
                               AreaCase{"HdToGuide", {1280, 720}, {512, 288}},
                               AreaCase{"FourByThreeToGuide", {640, 480}, {512, 384}},
                               AreaCase{"UhdToGuide", {3840, 2160}, {512, 288}},
                               AreaCase{"OddSizes", {1921, 1079}, {500, 301}},
                               AreaCase{"FifthsWithColumnsLeftOver", {1250, 750}, {500, 300}},
                               AreaCase{"TallerThanWide", {300, 1000}, {77, 130}},
                               AreaCase{"WholeFactor", {1920, 1080}, {480, 270}},
                               AreaCase{"TrackerCopy", {1920, 1080}, {640, 360}},
                               AreaCase{"DetectorSquare", {640, 360}, {256, 144}},
                               AreaCase{"UnevenWholeFactors", {1800, 700}, {600, 350}},
                               AreaCase{"Enlarged", {100, 60}, {512, 288}}};

// GreyArea has two tests and ColourArea one, so a row added to the shared table runs in all three.
INSTANTIATE_TEST_SUITE_P(Sizes, GreyArea, ::testing::ValuesIn(kAreaCases), quillora::test::RowName());
INSTANTIATE_TEST_SUITE_P(Sizes, ColourArea, ::testing::ValuesIn(kAreaCases), quillora::test::RowName());

}  // namespace
}  // namespace facetta::image
