// The tiled frame drawing against one plain pass over the whole buffer: the benchmark's 80,000-triangle
// textured head, the worn bust, and a helmet over its occluder, supersampled and single-sampled, must
// give the same pictures, on the AVX2 path and the plain one. So must the rasteriser the face search
// and the still pictures call.

#include "facetta/faces/Inference.h"
#include "facetta/heads/HeadModel.h"
#include "tests/facetta/heads/HeadFixtures.h"
#include "tests/facetta/heads/ReferenceRaster.h"
#include "tests/support/KernelPaths.h"
#include "tools/headgen/HeadShapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace facetta;
using namespace facetta::heads;
using namespace quillora::test;

namespace {

struct FrameCase {
    const char* name;
    ShapeOptions shape;
    bool hat = false;  // drawn over the head occluder
    bool super = true;
    float scale = 380;
    bool bust = false;  // the benchmark's bust (from the canonical face) instead of the shape
};

// The bust the benchmarks wear: a 94,720-triangle head and shoulders with a painted picture.
std::vector<std::uint8_t> benchBust(std::string& error)
{
    const auto face = headgen::FaceGeometry::load((modelFolder() / "face_geometry.json").string());
    error = face.error;
    if (!error.empty())
        return {};
    auto look = headgen::sunlitSeaside();
    look.segments = 296, look.rings = 160;
    return headgen::writer(headgen::bust(face, look)).bytes();
}

ShapeOptions benchHead()
{
    ShapeOptions o;
    o.rings = o.segments = 200;  // 80,000 triangles
    o.rx = 0.52f, o.ry = 0.6f, o.rz = 0.62f;
    o.textured = o.faceWidth = true;
    return o;
}

ShapeOptions helmet()
{
    ShapeOptions o;
    o.rings = 48, o.segments = 64;
    o.rx = 0.56f, o.ry = 0.64f, o.rz = 0.69f;
    o.textured = o.faceWidth = o.hatOnly = true;
    return o;
}

ShapeOptions twoWayHead()
{
    ShapeOptions o;
    o.rings = 40, o.segments = 48;
    o.textured = o.faceWidth = o.misWound = true;
    return o;
}

mat3 turned(float aboutY, float aboutX)
{
    mat3 y, x;
    y.c[0] = vec3(std::cos(aboutY), 0, -std::sin(aboutY));
    y.c[2] = vec3(std::sin(aboutY), 0, std::cos(aboutY));
    x.c[1] = vec3(0, std::cos(aboutX), std::sin(aboutX));
    x.c[2] = vec3(0, -std::sin(aboutX), std::cos(aboutX));
    return y * x;
}

struct Drawn {
    std::vector<std::uint8_t> out;
    int w = 0, h = 0;
};

class HeadFrame : public ::testing::TestWithParam<FrameCase> {};

}  // namespace

TEST_P(HeadFrame, TiledDrawingGivesThePicturesOfOnePlainPass)
{
    for (const bool vectors : quillora::test::kernelPaths()) {
        SCOPED_TRACE(quillora::test::kernelPathName(vectors));
        const quillora::test::KernelPath path(vectors);
        const FrameCase& c = GetParam();
        std::string error;
        const auto glb = c.bust ? benchBust(error) : shapeGlb(c.shape);
        if (!error.empty())
            GTEST_SKIP() << error << " (run scripts/setup)";
        auto model = HeadModel::fromBytes(glb);
        ASSERT_TRUE(model);
        model->applyFit({});
        VertexInput vin;
        vin.model = model.get();
        vin.pose.R = turned(0.3f, 0.12f);
        vin.pose.s = c.scale;
        vin.pose.t = vec3(960.3f, 420.7f, 0);
        VertexOutput v;
        transformVertices(vin, 4, v);
        const int x0 = int(std::floor(v.lo.x)) - 1, y0 = int(std::floor(v.lo.y)) - 1;
        const int w = int(std::ceil(v.hi.x)) + 1 - x0, h = int(std::ceil(v.hi.y)) + 1 - y0;
        const int W = c.super ? 2 * w : w, H = c.super ? 2 * h : h;
        LevelList levels;
        for (const auto& p : model->pictures)
            levels.push_back(&p.levels.front());

        std::vector<ScreenPoint> occPts;
        std::vector<std::uint32_t> occTris;
        if (c.hat) {
            for (const auto& p : headProxy().points) {
                const vec3 q = HeadModel::placePoint(vin.pose, p);
                occPts.push_back({q.x, q.y, 0.012f * c.scale - q.z, 0});
            }
            occTris = headProxy().tris;
        }

        RasterInput in;
        in.ox = float(x0);
        in.oy = float(y0);
        in.scale = c.super ? 2.0f : 1.0f;
        in.amb = 0.62f;
        in.dif = 0.46f;
        in.tris = model->tris.data();
        in.triCount = model->tris.size() / 3;
        in.sp = v.sp.data();
        in.lit = v.lit.data();
        in.uv = model->uv.data();
        in.triPic = model->triPic.data();
        in.triBoth = model->triBoth.data();
        in.levels = &levels;

        // Tiled, on buffers left dirty by an earlier frame: the tiles must clear every pixel themselves.
        std::vector<std::uint8_t> colour(std::size_t(W) * std::size_t(H) * 4, 0x5a);
        std::vector<float> depth(std::size_t(W) * std::size_t(H), -1.0f);
        std::vector<std::uint8_t> tiled(std::size_t(w) * std::size_t(h) * 4, 0x33);
        FrameDraw frame;
        frame.colour = colour.data();
        frame.depth = depth.data();
        frame.out = tiled.data();
        frame.W = W, frame.H = H, frame.w = w, frame.h = h;
        frame.super = c.super;
        frame.model = in;
        if (c.hat) {
            frame.occPts = occPts.data();
            frame.occTris = occTris.data();
            frame.occCount = occTris.size() / 3;
        }
        drawFrame(frame);

        // The plain pass: every row at once, occluder first.
        std::vector<std::uint8_t> refColour(std::size_t(W) * std::size_t(H) * 4, 0);
        std::vector<float> refDepth(std::size_t(W) * std::size_t(H), INFINITY);
        std::vector<std::uint8_t> plain(tiled.size(), 0);
        in.row0 = 0, in.row1 = H, in.W = W, in.H = H;
        in.colour = refColour.data();
        in.depth = refDepth.data();
        // The occluder drawn into the buffers and rows of `base`, depth only, back faces always culled.
        auto occluderOf = [&](const RasterInput& base) {
            RasterInput occ = base;
            occ.tris = occTris.data();
            occ.triCount = occTris.size() / 3;
            occ.sp = occPts.data();
            occ.lit = nullptr;
            occ.alwaysCullBack = true;
            return occ;
        };
        if (c.hat)
            referenceRasterize(occluderOf(in));
        referenceRasterize(in);
        if (c.super)
            referenceResolveSuper(refColour.data(), w, h, plain.data());
        else
            resolveSingle(refColour.data(), w, h, 0, h, plain.data());

        // The pictures may differ only where a rounding tips a byte: at most 8 pixels, by at most 1.
        int differing = 0, covered = 0, worst = 0;
        for (std::size_t i = 0; i < plain.size(); i += 4) {
            covered += plain[i + 3] != 0;
            int d = 0;
            for (int k = 0; k < 4; ++k)
                d = std::max(d, std::abs(int(plain[i + std::size_t(k)]) - int(tiled[i + std::size_t(k)])));
            differing += d != 0;
            worst = std::max(worst, d);
        }
        EXPECT_GT(covered, w * h / 4) << "the model should fill much of its box";
        EXPECT_LE(worst, 1);
        EXPECT_LE(differing, 8) << "of " << covered << " covered pixels";

        // The rasteriser called directly, in bands as the still picture draws, against the same plain pass:
        // the same buffers within the same allowance (samples here).
        std::vector<std::uint8_t> bandColour(refColour.size(), 0);
        std::vector<float> bandDepth(refDepth.size(), INFINITY);
        in.colour = bandColour.data();
        in.depth = bandDepth.data();
        const int bands = 3;
        for (int b = 0; b < bands; ++b) {
            RasterInput band = in;
            band.row0 = b * H / bands, band.row1 = (b + 1) * H / bands;
            if (c.hat)
                rasterize(occluderOf(band));
            rasterize(band);
        }
        int samplesDiffering = 0, sampleWorst = 0;
        for (std::size_t i = 0; i < refColour.size(); i += 4) {
            int d = 0;
            for (int k = 0; k < 4; ++k)
                d = std::max(d, std::abs(int(refColour[i + std::size_t(k)]) - int(bandColour[i + std::size_t(k)])));
            samplesDiffering += d != 0;
            sampleWorst = std::max(sampleWorst, d);
        }
        EXPECT_LE(sampleWorst, 1);
        EXPECT_LE(samplesDiffering, 8);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, HeadFrame,
                         ::testing::Values(FrameCase{"BenchHeadSupersampled", benchHead()},
                                           FrameCase{"BenchHeadSingleSampled", benchHead(), false, false, 700},
                                           FrameCase{"HelmetOverOccluder", helmet(), true},
                                           FrameCase{"TwoWayWoundHead", twoWayHead(), false, false, 150},
                                           FrameCase{"WornBustSupersampled", {}, false, true, 380, true},
                                           FrameCase{"WornBustSingleSampled", {}, false, false, 700, true}),
                         [](const auto& info) { return std::string(info.param.name); });
