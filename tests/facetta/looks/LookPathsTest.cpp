// The looks' quick paths against the plain ones they replace, on the astronaut photo: the makeup laid
// only where it was painted against the whole square softened, scaled and blended.
#include "LookFaces.h"

#include "facetta/image/Composite.h"
#include "facetta/image/Geometry.h"
#include "facetta/looks/Makeup.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>

using namespace facetta;
using namespace looks_test;

namespace {

// The astronaut photo at twice its size, opaque, as a picture; empty when setup has not made it.
cv::Mat astronaut()
{
    const auto path = std::filesystem::path(QUILLORA_SOURCE_DIR) / "resources/media/generated/astronaut.png";
    cv::Mat bgr = cv::imread(path.string(), cv::IMREAD_COLOR), big, bgra;
    if (bgr.empty())
        return {};
    cv::resize(bgr, big, cv::Size(1024, 1024), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(big, bgra, cv::COLOR_BGR2BGRA);
    return bgra;
}

// How far two pictures differ: the largest channel difference and the share of pixels that differ.
struct Difference {
    double largest = 0, share = 0;
};

Difference difference(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat d, grey;
    cv::absdiff(a, b, d);
    Difference out;
    out.largest = cv::norm(d, cv::NORM_INF);
    cv::transform(d, grey, cv::Matx14f(1, 1, 1, 1));
    out.share = cv::countNonZero(grey) / double(a.total());
    return out;
}

// The makeup layer laid the plain way: the whole bitmap softened, the whole square scaled and blended.
void layWholeSquare(image::Img& work, QImage bitmap, const MakeupPlan& plan, bool multiply)
{
    const int side = MakeupPainter::side;
    cv::Mat px(side, side, CV_8UC4, bitmap.bits(), size_t(bitmap.bytesPerLine()));
    cv::GaussianBlur(px, px, cv::Size(), 1.4, 1.4, cv::BORDER_REPLICATE);
    const cv::Rect square = image::integralExtent({plan.O.x(), plan.O.y(), plan.S, plan.S}) & work.extent;
    const double g = plan.g;
    const double ox = (square.x + 0.5 - plan.O.x()) * g - 0.5;
    const double oy = side - (square.y + square.height - 0.5 - plan.O.y()) * g - 0.5;
    cv::Mat scaled;
    cv::warpAffine(px, scaled, cv::Matx23d(g, 0, ox, 0, g, oy), square.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
    image::Img layer;
    layer.create(square);
    const int n = multiply ? 255 : 128;
    for (int r = 0; r < square.height; ++r) {
        const std::uint8_t* s = scaled.ptr<std::uint8_t>(r);
        std::uint8_t* d = layer.px.ptr<std::uint8_t>(r);
        for (int x = 0; x < square.width; ++x, s += 4, d += 4) {
            const int keep = 255 - s[3];
            d[0] = std::uint8_t(s[2] + (n * keep + 127) / 255);
            d[1] = std::uint8_t(s[1] + (n * keep + 127) / 255);
            d[2] = std::uint8_t(s[0] + (n * keep + 127) / 255);
            d[3] = 255;
        }
    }
    image::Img view = image::crop(work, square);
    if (multiply)
        image::multiplyBlend(layer, view, view);
    else
        image::softLightBlend(layer, view, view);
}

struct MakeupCase {
    const char* name;
    Look look;
    double strength;
    bool masculine;
};

class MakeupLaidWherePainted : public testing::TestWithParam<MakeupCase> {};

}  // namespace

TEST_P(MakeupLaidWherePainted, MatchesTheWholeSquareOnThePhoto)
{
    const cv::Mat photo = astronaut();
    if (photo.empty())
        GTEST_SKIP() << "the astronaut photo is made by scripts/setup";
    const MakeupCase& c = GetParam();
    const std::vector<QPointF> face = points(canonicalMesh({510, 650}, 230));
    const LookRecipe w = effectiveWeights(c.look, c.strength, c.masculine);

    cv::Mat quick = photo.clone(), plain = photo.clone();
    image::Img quickPicture = image::Img::wrap(quick), plainPicture = image::Img::wrap(plain);
    MakeupPainter painter;
    const MakeupPlan plan = painter.draw(face, w);
    ASSERT_GT(plan.S, 16);
    if (plan.multiplyLayer)
        layWholeSquare(plainPicture, painter.multiplyBitmap(), plan, true);
    if (plan.softLightLayer)
        layWholeSquare(plainPicture, painter.softLightBitmap(), plan, false);
    ASSERT_TRUE(painter.paint(quickPicture, face, w));

    EXPECT_GT(difference(plain, photo).share, 0.01);  // the makeup shows
    const Difference d = difference(quick, plain);
    EXPECT_LE(d.largest, 1) << c.name;
    RecordProperty("largest", std::to_string(d.largest));
    RecordProperty("share", std::to_string(d.share));
    EXPECT_LT(d.share, 0.001) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Looks, MakeupLaidWherePainted,
                         testing::Values(MakeupCase{"natural", Look::natural, 1, false},
                                         MakeupCase{"glam", Look::glam, 1, false},
                                         MakeupCase{"bold", Look::bold, 1.5, false},
                                         MakeupCase{"boldMasculine", Look::bold, 1, true}),
                         [](const testing::TestParamInfo<MakeupCase>& i) { return std::string(i.param.name); });
