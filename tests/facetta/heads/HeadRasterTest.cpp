// The processor rasteriser's pixel rules on tiny buffers: inclusive edges, depth ties, back faces,
// depth-only drawing, sampling, the mouth colouring, both resolves and the mouth hole.

#include "facetta/heads/HeadModel.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace facetta;
using namespace facetta::heads;

namespace {

struct Buffers {
    int W, H;
    std::vector<std::uint8_t> colour;
    std::vector<float> depth;
    Buffers(int w, int h)
        : W(w)
        , H(h)
        , colour(std::size_t(w * h * 4), 0)
        , depth(std::size_t(w * h), INFINITY)
    {
    }
    const std::uint8_t* at(int x, int y) const
    {
        return colour.data() + (std::size_t(H - 1 - y) * std::size_t(W) + std::size_t(x)) * 4;
    }
};

RasterInput input(Buffers& b, const std::vector<ScreenPoint>& sp, const std::vector<std::uint32_t>& tris,
                  const std::vector<vec3>* lit)
{
    RasterInput in;
    in.row0 = 0;
    in.row1 = b.H;
    in.W = b.W;
    in.H = b.H;
    in.colour = b.colour.data();
    in.depth = b.depth.data();
    in.tris = tris.data();
    in.triCount = tris.size() / 3;
    in.sp = sp.data();
    in.lit = lit ? lit->data() : nullptr;
    return in;
}

}  // namespace

TEST(HeadRaster, TinyAndBackFacingTriangles)
{
    Buffers b(8, 8);
    const std::vector<vec3> lit(3, vec3(1, 1, 1));
    // area2 exactly 1e-5 is skipped.
    std::vector<ScreenPoint> sp{{0, 0, 0, 0}, {1e-5f, 0, 0, 0}, {0, 1, 0, 0}};
    std::vector<std::uint32_t> tri{0, 1, 2};
    rasterize(input(b, sp, tri, &lit));
    for (std::size_t i = 3; i < b.colour.size(); i += 4)
        EXPECT_EQ(b.colour[i], 0);
    // A clockwise triangle (area2 < 0) is a back face: drawn only when two-sided.
    sp = {{0, 0, 0, 0}, {0, 8, 0, 0}, {8, 0, 0, 0}};
    rasterize(input(b, sp, tri, &lit));
    EXPECT_EQ(b.at(1, 1)[3], 0);
    const std::uint8_t both = 1;
    auto in = input(b, sp, tri, &lit);
    in.triBoth = &both;
    rasterize(in);
    EXPECT_EQ(b.at(1, 1)[3], 255);
    EXPECT_EQ(b.at(1, 1)[0], 255);
}

TEST(HeadRaster, SharedEdgesAreDrawnByBothAndDepthTiesKeepTheFirst)
{
    Buffers b(8, 8);
    // Two triangles splitting the square along the diagonal through pixel centres x = y.
    std::vector<ScreenPoint> sp{{0.5f, 0.5f, 1, 0}, {7.5f, 0.5f, 1, 0}, {7.5f, 7.5f, 1, 0}, {0.5f, 7.5f, 1, 0}};
    std::vector<vec3> lit{vec3(1, 0, 0), vec3(1, 0, 0), vec3(1, 0, 0), vec3(0, 0, 1)};
    std::vector<std::uint32_t> first{0, 1, 2};
    rasterize(input(b, sp, first, &lit));
    EXPECT_EQ(b.at(3, 3)[0], 255);  // on the diagonal: drawn by the first
    lit = {vec3(0, 1, 0), vec3(0, 1, 0), vec3(0, 1, 0), vec3(0, 1, 0)};
    std::vector<std::uint32_t> second{0, 2, 3};
    rasterize(input(b, sp, second, &lit));
    EXPECT_EQ(b.at(3, 3)[0], 255);  // equal depth: the first keeps it
    EXPECT_EQ(b.at(3, 3)[1], 0);
    EXPECT_EQ(b.at(1, 5)[1], 255);  // the second's own side
    // Nearer wins.
    for (auto& p : sp)
        p.z = 0.5f;
    rasterize(input(b, sp, second, &lit));
    EXPECT_EQ(b.at(3, 3)[1], 255);
}

TEST(HeadRaster, DepthOnlyClearsAlphaAndKeepsColour)
{
    Buffers b(4, 4);
    std::vector<ScreenPoint> sp{{0, 0, 1, 0}, {4, 0, 1, 0}, {0, 4, 1, 0}};
    const std::vector<vec3> lit(3, vec3(0.5f, 0.5f, 0.5f));
    std::vector<std::uint32_t> tri{0, 1, 2};
    rasterize(input(b, sp, tri, &lit));
    EXPECT_EQ(b.at(0, 0)[0], 128);
    for (auto& p : sp)
        p.z = 0;
    rasterize(input(b, sp, tri, nullptr));
    EXPECT_EQ(b.at(0, 0)[3], 0);
    EXPECT_EQ(b.at(0, 0)[0], 128);
}

TEST(HeadRaster, BandsDrawOnlyTheirRows)
{
    Buffers b(4, 8);
    std::vector<ScreenPoint> sp{{-1, -1, 0, 0}, {9, -1, 0, 0}, {-1, 9, 0, 0}, {9, 9, 0, 0}};
    const std::vector<vec3> lit(4, vec3(1, 1, 1));
    std::vector<std::uint32_t> tris{0, 1, 3, 0, 3, 2};
    auto in = input(b, sp, tris, &lit);
    in.row0 = 2;
    in.row1 = 5;
    rasterize(in);
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(b.at(1, y)[3], (y >= 2 && y < 5) ? 255 : 0) << y;
}

TEST(HeadRaster, SamplingWrapsColumnsAndClampsRows)
{
    HeadModel::PicLevel l;
    l.w = 4;
    l.h = 4;
    l.px.assign(64, 0);
    auto set = [&](int x, int y, std::uint8_t v) { l.px[std::size_t((y * 4 + x) * 4)] = v; };
    set(3, 0, 255);
    set(0, 0, 0);
    set(1, 1, 200);
    // (-0.25, 1.25) samples at frac (0.75, 0.25): x = 2.5, y = 0.5: between columns 2, 3 and rows 0, 1.
    const vec3 s = samplePicture(l, -0.25f, 1.25f);
    EXPECT_NEAR(s.x, 0.25f * 255 / 255.0f, 1e-5);
    // The right edge blends with column 0.
    EXPECT_NEAR(samplePicture(l, 0.99f, 0.125f).x, 1.0f - (0.99f * 4 - 0.5f - 3), 1e-4);
    // The bottom row does not blend with row 0.
    set(0, 3, 100);
    EXPECT_NEAR(samplePicture(l, 0.125f, 0.999f).x, 100 / 255.0f, 1e-5);
}

TEST(HeadRaster, MouthColouring)
{
    const vec3 off = mouthColour(0, 0.5f, -1, -1);
    EXPECT_FLOAT_EQ(off.x, 1.0f);
    EXPECT_FLOAT_EQ(off.z, 1.0f);
    const vec3 plain = mouthColour(0.0f, 0.42f, 0, 0);  // the dark middle, no teeth
    EXPECT_LT(plain.x, 0.1f);
    const vec3 teeth = mouthColour(0.12f, 0.05f, 0.46f, 0.37f);  // near the upper lip
    EXPECT_GT(teeth.x, 0.5f);
    const vec3 tongue = mouthColour(0.0f, 1.0f, 0, 0);
    EXPECT_GT(tongue.x, tongue.y);
}

TEST(HeadRaster, ResolvesFillCracksAndAverageSamples)
{
    // Single-sampled: an isolated covered pixel is halved with alpha 127; a one-pixel crack between
    // covered pixels takes their mean.
    const int w = 5, h = 3;
    std::vector<std::uint8_t> ss(std::size_t(w * h * 4), 0), out(std::size_t(w * h * 4), 0);
    auto px = [&](int x, int y) { return ss.data() + (y * w + x) * 4; };
    px(2, 1)[0] = 200, px(2, 1)[3] = 255;
    resolveSingle(ss.data(), w, h, 0, h, out.data());
    EXPECT_EQ(out[(1 * w + 2) * 4], 100);
    EXPECT_EQ(out[(1 * w + 2) * 4 + 3], 127);
    std::fill(ss.begin(), ss.end(), 0);
    px(1, 1)[0] = 100, px(1, 1)[3] = 255;
    px(3, 1)[0] = 201, px(3, 1)[3] = 255;
    resolveSingle(ss.data(), w, h, 0, h, out.data());
    EXPECT_EQ(out[(1 * w + 2) * 4], 150);
    EXPECT_EQ(out[(1 * w + 2) * 4 + 3], 255);
    EXPECT_EQ(out[(0 * w + 0) * 4 + 3], 0);

    // Supersampled: two of four samples covered give alpha (510 + 2) / 4 = 128.
    std::vector<std::uint8_t> big(2 * 2 * 4, 0), one(4, 0);
    big[3] = 255, big[0] = 255;
    big[7] = 255, big[4] = 255;
    resolveSuper(big.data(), 1, 1, one.data());
    EXPECT_EQ(one[3], 128);
    EXPECT_EQ(one[0], 128);
}

TEST(HeadRaster, MouthHoleClearsTheMiddleAndLeavesTheOutside)
{
    const int w = 20, h = 20;
    std::vector<std::uint8_t> out(std::size_t(w * h * 4), 200);
    cutMouthHole(out.data(), w, h, 0, w, 0, h, {10, 10}, {1, 0}, 6, 4);
    auto at = [&](int x, int y) { return out[std::size_t(((h - 1 - y) * w + x) * 4 + 3)]; };
    EXPECT_EQ(at(9, 9), 0);    // e <= 0.72
    EXPECT_EQ(at(0, 0), 200);  // e >= 1
    EXPECT_EQ(at(17, 9), 200);
    const int edge = at(15, 9);  // inside the soft rim
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, 200);
}

TEST(HeadRaster, StillPictureOfAFlatModel)
{
    HeadModel m;
    m.pos = {vec3(0, 0, 0), vec3(0, 0, 1), vec3(0, 0, 2)};  // every vertex at one x and y
    m.nrm.assign(3, vec3(0, 0, 1));
    m.col.assign(3, vec3(1, 1, 1));
    m.uv.assign(3, vec2{});
    m.tris = {0, 1, 2};
    m.triPic = {-2};
    m.triBoth = {0};
    EXPECT_EQ(m.drawStill(16).size(), 16u * 16u * 4u);
    HeadModel empty;
    EXPECT_TRUE(empty.drawStill(16).empty());
}

TEST(HeadRaster, HeadProxyShape)
{
    const auto& p = headProxy();
    EXPECT_EQ(p.points.size(), 220u);
    EXPECT_EQ(p.tris.size(), 1200u);
    EXPECT_NEAR(p.points[0].y, 0.3f - 0.582f, 1e-5);
}
