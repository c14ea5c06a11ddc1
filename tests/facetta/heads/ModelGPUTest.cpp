// The OpenGL renderer against the processor drawing on generated heads (Mesa's llvmpipe where there is
// no card), the frames it must decline, the hole, the ring and the neck-cut fade.

#include "facetta/heads/ModelGPU.h"
#include "facetta/faces/MeshTables.h"
#include "facetta/heads/HeadModel.h"
#include "tests/facetta/heads/HeadFixtures.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace facetta;
using namespace facetta::heads;
using namespace quillora::test;

namespace {

// One renderer for the whole file: making a context costs more than the frames.
ModelGPU* card()
{
    // Made on the first call and kept until the program ends. A failed attempt is kept as well, so
    // later calls give null without trying again. As the tests share one renderer, none may assume
    // that its ring starts at 0.
    static std::string why;
    static std::unique_ptr<ModelGPU> gpu = ModelGPU::make(&why);
    return gpu.get();
}

// A macro because ASSERT_NE returns from the function it stands in: inside a helper it would leave
// only the helper, and the test would go on to use a null renderer.
#define NEED_CARD()                                                                                                  \
    ASSERT_NE(card(), nullptr) << "no OpenGL 3.3 context: Mesa's EGL and llvmpipe come with scripts/setup"

// The turn about x is applied first, then the one about y. Only the columns a turn changes are
// written, so the rest rely on mat3 starting as the identity. With 0.35 about y alone, the z axis
// goes to (0.343, 0, 0.939).
mat3 turned(float aboutY, float aboutX)
{
    mat3 y, x;
    y.c[0] = vec3(std::cos(aboutY), 0, -std::sin(aboutY));
    y.c[2] = vec3(std::sin(aboutY), 0, std::cos(aboutY));
    x.c[1] = vec3(0, std::cos(aboutX), std::sin(aboutX));
    x.c[2] = vec3(0, -std::sin(aboutX), std::cos(aboutX));
    return y * x;
}

// A model placed on a 1280x720 picture, with what both renderers are handed.
struct Placed {
    std::shared_ptr<HeadModel> model;
    VertexOutput v;
    // The box around the head in picture pixels, with y running upwards; both renderers fill
    // exactly this box, so their outputs line up byte for byte.
    int x0 = 0, y0 = 0, w = 0, h = 0;
    // Empty unless the model is placed as a hat; then they hold the head that hides parts of it.
    std::vector<ScreenPoint> occPts;
    std::vector<std::uint32_t> occTris;
    // Decides whether cardFrame also hands over the normals and vertex colours.
    bool full = false;
};

// Transforms the points once, so a difference between the two drawings cannot come from the pose.
// If the file does not read, the result has a null model, which callers check before using
// anything else.
Placed place(const ShapeOptions& shape, bool hat, float scale = 260, float up = -1)
{
    Placed p;
    p.model = HeadModel::fromBytes(shapeGlb(shape));
    if (!p.model)
        return p;
    p.model->applyFit({});
    if (up >= 0)  // every triangle drawn as the made mouth
        std::fill(p.model->triPic.begin(), p.model->triPic.end(), -2);
    VertexInput vin;
    vin.model = p.model.get();
    vin.pose.R = turned(0.35f, 0.1f);
    vin.pose.s = scale;
    vin.pose.t = vec3(640.3f, 360.7f, 0);
    // A single picture with an nrm or mr index is enough to ask for the full vertex data.
    for (const auto& pic : p.model->pictures)
        vin.full = vin.full || pic.nrm >= 0 || pic.mr >= 0;
    p.full = vin.full;
    // Fills the points and also the bounds lo and hi, so the box below can only be worked out
    // after it.
    transformVertices(vin, 2, p.v);
    // Rounding outwards plus one pixel leaves a margin on each side. With lo.x = 500.4 and hi.x =
    // 780.2, x0 is 499 and w is 782 - 499 = 283.
    p.x0 = int(std::floor(p.v.lo.x)) - 1;
    p.y0 = int(std::floor(p.v.lo.y)) - 1;
    p.w = int(std::ceil(p.v.hi.x)) + 1 - p.x0;
    p.h = int(std::ceil(p.v.hi.y)) + 1 - p.y0;
    if (hat) {
        for (const auto& q : headProxy().points) {
            const vec3 s = HeadModel::placePoint(vin.pose, q);
            // Larger depth is farther here, so z changes sign and the head is pushed back by 0.012
            // of the model's unit: 3.12 at scale 260. A hat surface lying right on the head then
            // stays in front of it.
            p.occPts.push_back({s.x, s.y, 0.012f * scale - s.z, 0});
        }
        p.occTris = headProxy().tris;
    }
    return p;
}

// Draws at twice the size in each direction and lets drawFrame bring it down to w by h. The frame
// holds bare pointers into the vectors of this function and of `p`, so all of them have to live
// until drawFrame returns.
std::vector<std::uint8_t> onProcessor(const Placed& p, float up = -1, float low = -1)
{
    const int W = 2 * p.w, H = 2 * p.h;
    LevelList levels;
    // One entry for each picture and in the same order, because triPic refers to pictures by their
    // index. Only the first level is given.
    for (const auto& pic : p.model->pictures)
        levels.push_back(&pic.levels.front());
    std::vector<std::uint8_t> colour(std::size_t(W) * std::size_t(H) * 4), out(std::size_t(p.w) * p.h * 4);
    std::vector<float> depth(std::size_t(W) * std::size_t(H));
    FrameDraw frame;
    frame.colour = colour.data();
    frame.depth = depth.data();
    frame.out = out.data();
    frame.W = W, frame.H = H, frame.w = p.w, frame.h = p.h;
    frame.super = true;
    RasterInput& in = frame.model;
    // The box's corner is the origin, so picture coordinates become positions inside the box
    // before they are doubled.
    in.ox = float(p.x0);
    in.oy = float(p.y0);
    in.scale = 2;
    // These two light values must equal the ones in cardFrame, or the colours would differ for a
    // reason that is not the renderer's.
    in.amb = 0.62f;
    in.dif = 0.46f;
    in.up = up;
    in.low = low;
    in.tris = p.model->tris.data();
    in.triCount = p.model->tris.size() / 3;
    in.sp = p.v.sp.data();
    in.lit = p.v.lit.data();
    in.uv = p.model->uv.data();
    in.triPic = p.model->triPic.data();
    in.triBoth = p.model->triBoth.data();
    in.levels = &levels;
    if (!p.occTris.empty()) {
        frame.occPts = p.occPts.data();
        frame.occTris = p.occTris.data();
        frame.occCount = p.occTris.size() / 3;
    }
    drawFrame(frame);
    return out;
}

// The same scene as onProcessor, in the form the card takes. At least `lit` is a view and not a
// copy (a case below shortens it with first()), so `p` has to outlive the frame.
ModelGPU::Frame cardFrame(const Placed& p, float up = -1, float low = -1)
{
    ModelGPU::Frame f;
    f.sp = p.v.sp;
    f.lit = p.v.lit;
    if (p.full) {
        f.vn = p.v.vn;
        f.vcol = p.v.vcol;
    }
    f.occ = p.occPts;
    f.occTris = p.occTris;
    // The whole picture, while `box` is the part of it that is wanted back; the box has to lie
    // inside this area.
    f.area = cv::Rect2d(0, 0, 1280, 720);
    // The depth range comes from the bounds of the placed points, so it has some extent as long as
    // the head is not flat.
    f.nearest = p.v.lo.z;
    f.farthest = p.v.hi.z;
    f.amb = 0.62f;
    f.dif = 0.46f;
    f.box = cv::Rect(p.x0, p.y0, p.w, p.h);
    f.up = up;
    f.low = low;
    return f;
}

struct Agreement {
    // `covered` counts the first picture's pixels only, and the limits in the tests are set as
    // shares of it.
    int covered = 0, coverageDiffers = 0;
    double meanColour = 0;
};

// Coverage (alpha over half) compared pixel by pixel; colour compared where both cover fully.
Agreement compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    Agreement r;
    double sum = 0;
    int both = 0;
    // Stops at the shorter picture and at the last whole pixel. Callers check for equal sizes
    // first, since leftover pixels would go uncounted.
    for (std::size_t i = 0; i + 3 < std::min(a.size(), b.size()); i += 4) {
        const bool ca = a[i + 3] > 127, cb = b[i + 3] > 127;
        r.covered += ca;
        r.coverageDiffers += ca != cb;
        // Pixels covered only in part are left out of the colour, so edges weigh on the coverage
        // count alone.
        if (a[i + 3] == 255 && b[i + 3] == 255) {
            for (int k = 0; k < 3; ++k)
                sum += std::abs(int(a[i + std::size_t(k)]) - int(b[i + std::size_t(k)]));
            both += 3;
        }
    }
    // `both` counts channels, three for each pixel. Differences of 3, 0, 0 and 0, 0, 3 over two
    // pixels give 6 / 6 = 1. With no shared full pixel the result is 255, so two pictures that do
    // not overlap fail the limit instead of passing with 0.
    r.meanColour = both ? sum / both : 255;
    return r;
}

struct AgreeCase {
    const char* name;
    ShapeOptions shape;
    bool hat = false;
    float up = -1, low = -1;  // teeth; up >= 0 draws every triangle as the mouth
};

ShapeOptions lit()
{
    ShapeOptions o;
    o.rings = 32, o.segments = 40;
    o.faceWidth = true;
    return o;
}

ShapeOptions textured()
{
    ShapeOptions o = lit();
    o.textured = true;
    return o;
}

ShapeOptions twoSided()
{
    ShapeOptions o = textured();
    o.misWound = true;
    return o;
}

ShapeOptions helmet()
{
    ShapeOptions o = textured();
    o.rx = 0.56f, o.ry = 0.64f, o.rz = 0.69f;
    o.hatOnly = true;
    return o;
}

class CardAgrees : public ::testing::TestWithParam<AgreeCase> {};

}  // namespace

TEST_P(CardAgrees, WithTheProcessorDrawing)
{
    NEED_CARD();
    const AgreeCase& c = GetParam();
    // `up` is passed here as well as to both renderers, because place() is what marks the
    // triangles as mouth.
    Placed p = place(c.shape, c.hat, 260, c.up);
    ASSERT_TRUE(p.model);
    const auto cpu = onProcessor(p, c.up, c.low);
    std::vector<std::uint8_t> gpu;
    ASSERT_TRUE(card()->draw(*p.model, cardFrame(p, c.up, c.low), gpu));
    ASSERT_EQ(gpu.size(), cpu.size());
    const Agreement a = compare(cpu, gpu);
    // At least a fifth of the box must be covered, or two empty pictures would agree perfectly and
    // pass.
    EXPECT_GT(a.covered, p.w * p.h / 5);
    // Two in a hundred of the covered pixels plus 20: with 50000 covered, the limit is 1020.
    EXPECT_LT(a.coverageDiffers, a.covered / 50 + 20) << "edges may differ, not whole areas";
    EXPECT_LT(a.meanColour, 4.0) << "mean colour difference in levels of 255";
}

INSTANTIATE_TEST_SUITE_P(GeneratedHeads, CardAgrees,
                         ::testing::Values(AgreeCase{"Lit", lit()}, AgreeCase{"Textured", textured()},
                                           AgreeCase{"TwoSided", twoSided()},
                                           AgreeCase{"HelmetOverOccluder", helmet(), true},
                                           AgreeCase{"MouthWithTeeth", lit(), false, 0.3f, 0.25f},
                                           AgreeCase{"MouthWithoutTeeth", lit(), false, -1, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModelGPU, DeclinesFramesItCannotDraw)
{
    NEED_CARD();
    struct Case {
        const char* name;
        // Breaks one thing, either in the model or in the frame, and leaves the rest drawable, so
        // each refusal has a single cause.
        void (*spoil)(Placed&, ModelGPU::Frame&);
    };
    // A box starting at 1270 has only 10 of the 1280 pixels left, far less than the head's width
    // at this scale. An index of 2^30 lies beyond the model's points and would make the card read
    // outside them.
    const Case cases[] = {
        {"two triangle indices", [](Placed& p, ModelGPU::Frame&) { p.model->tris.resize(2); }},
        {"lit one short", [](Placed&, ModelGPU::Frame& f) { f.lit = f.lit.first(f.lit.size() - 1); }},
        {"area under a pixel wide", [](Placed&, ModelGPU::Frame& f) { f.area.width = 0.9; }},
        {"area not a number", [](Placed&, ModelGPU::Frame& f) { f.area.x = NAN; }},
        {"all depths equal", [](Placed&, ModelGPU::Frame& f) { f.farthest = f.nearest; }},
        {"box outside the area", [](Placed&, ModelGPU::Frame& f) { f.box.x = 1270; }},
        {"triangle past the points", [](Placed& p, ModelGPU::Frame&) { p.model->tris[4] = 1u << 30; }},
    };
    for (const Case& c : cases) {
        // Placed anew for each case, so the damage of one does not carry over into the next.
        Placed p = place(lit(), false);
        ASSERT_TRUE(p.model);
        ModelGPU::Frame f = cardFrame(p);
        c.spoil(p, f);
        // Sixteen known bytes. They must come back with the same length and content, which shows
        // that a declined draw does not touch the caller's picture.
        std::vector<std::uint8_t> out(16, 7);
        EXPECT_FALSE(card()->draw(*p.model, f, out)) << c.name;
        EXPECT_EQ(out, std::vector<std::uint8_t>(16, 7)) << c.name;
    }
}

TEST(ModelGPU, FramesWalkTheRingAndKeptPicturesNeverChange)
{
    NEED_CARD();
    Placed a = place(textured(), false), b = place(lit(), false, 180);
    ASSERT_TRUE(a.model && b.model);
    std::vector<std::uint8_t> first;
    // Read and not assumed, because earlier tests have already moved the shared renderer's ring.
    const int start = card()->nextRing();
    ASSERT_TRUE(card()->draw(*a.model, cardFrame(a), first));
    const auto kept = first;
    // More frames than the ring holds, of another model: the first picture is the caller's own copy.
    std::vector<int> ring;
    for (int i = 0; i < 5; ++i) {
        std::vector<std::uint8_t> other;
        ring.push_back(card()->nextRing());
        ASSERT_TRUE(card()->draw(*b.model, cardFrame(b), other));
    }
    // Each successful draw moves one place on, modulo 4. With start = 2 the first draw uses 2, and
    // the five that follow see 3, 0, 1, 2, 3, so the first picture's place has been drawn over by
    // the fourth of them.
    EXPECT_EQ(ring, (std::vector<int>{(start + 1) % 4, (start + 2) % 4, (start + 3) % 4, start, (start + 1) % 4}));
    EXPECT_EQ(first, kept);
}

TEST(ModelGPU, TheMouthHoleFadesByItsOvalMeasure)
{
    NEED_CARD();
    Placed p = place(lit(), false, 300);
    ASSERT_TRUE(p.model);
    ModelGPU::Frame f = cardFrame(p);
    std::vector<std::uint8_t> whole;
    ASSERT_TRUE(card()->draw(*p.model, f, whole));
    // An oval 40 wide and 30 high at the box's centre, turned along x.
    const float cx = float(p.x0 + p.w / 2) + 0.5f, cy = float(p.y0 + p.h / 2) + 0.5f;
    // 40 is measured from the centre: along x the oval's measure is e = (dx / 40)^2, so the rim, e
    // = 1, lies 40 pixels away.
    f.hole = ModelGPU::Hole{{cx, cy}, {40, 0}, 30};
    std::vector<std::uint8_t> holed;
    ASSERT_TRUE(card()->draw(*p.model, f, holed));
    auto alphaAt = [&](const std::vector<std::uint8_t>& px, float x, float y) {
        // The picture's rows run from the top down while y runs up, hence the reversal: with h =
        // 100, a point 0.5 above the box's lower edge is in row 99.
        const int col = int(std::floor(x - float(p.x0))), row = p.h - 1 - int(std::floor(y - float(p.y0)));
        return int(px[(std::size_t(row) * std::size_t(p.w) + std::size_t(col)) * 4 + 3]);
    };
    // The head must be solid here without the hole, otherwise the zeros below would prove nothing.
    ASSERT_EQ(alphaAt(whole, cx, cy), 255);
    EXPECT_EQ(alphaAt(holed, cx, cy), 0) << "inside e <= 0.72";
    EXPECT_EQ(alphaAt(holed, cx + 40 * 0.8f, cy), 0) << "e = 0.64";
    // Near e = 0.86 (half kept), by the measure at the pixel's own centre.
    const float x = std::floor(cx + 40 * std::sqrt(0.86f)) + 0.5f, e = ((x - cx) / 40) * ((x - cx) / 40);
    // A smooth step from 0 at e = 0.72 to 1 at e = 1. The pixel's centre lies 37 from cx, so e =
    // (37 / 40)^2 = 0.856, t = 0.484, and t * t * (3 - 2t) = 0.477, an alpha of about 121.5.
    const float t = std::clamp((e - 0.72f) / 0.28f, 0.0f, 1.0f);
    EXPECT_NEAR(alphaAt(holed, x, cy), 255 * t * t * (3 - 2 * t), 3) << "e = " << e;
    // At 45 pixels e is 1.27, past the rim, so the alpha must be what it was without the hole.
    EXPECT_EQ(alphaAt(holed, cx + 45, cy), alphaAt(whole, cx + 45, cy)) << "outside the oval";
}

TEST(ModelGPU, TheChoiceFollowsTheSetting)
{
    ModelRendererChoice choice;
    // Checked ahead of NEED_CARD, since asking for the processor has to work on a machine without
    // any OpenGL.
    EXPECT_EQ(choice.renderer(ModelDrawing::processor), nullptr);
    EXPECT_EQ(choice.reason(), "the setting asks for the processor");
    NEED_CARD();
    ModelGPU* forced = choice.renderer(ModelDrawing::card);
    ASSERT_NE(forced, nullptr) << choice.reason();
    // A successful choice clears the reason left by the one before it.
    EXPECT_TRUE(choice.reason().empty());
    // Automatic leaves a software rasteriser to the processor path, which is faster than it here.
    ModelGPU* automatic = choice.renderer(ModelDrawing::automatic);
    // `forced` is used after another call that may have answered null, so the choice has to keep
    // its renderer alive across calls.
    if (forced->isSoftware()) {
        EXPECT_EQ(automatic, nullptr);
        EXPECT_NE(choice.reason().find("software"), std::string::npos) << choice.reason();
    } else {
        // The same pointer: a second request reuses the renderer and does not make another
        // context.
        EXPECT_EQ(automatic, forced);
    }
}

// The line saying where heads are drawn goes to the application's log as it happens, once per choice.
std::vector<std::pair<std::string, std::string>> loggedLines;

TEST(ModelGPU, WhereHeadsAreDrawnIsWrittenToTheLog)
{
    loggedLines.clear();
    // Qt takes a plain function pointer, so the lambda cannot capture anything and writes to the
    // global list instead. The category may be null, which a std::string must not be built from.
    const QtMessageHandler before = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& at, const QString& text) {
        loggedLines.emplace_back(at.category ? at.category : "", text.toStdString());
    });
    ModelRendererChoice choice;
    choice.renderer(ModelDrawing::processor);
    choice.renderer(ModelDrawing::processor);
    // Put back before the first ASSERT, because a failure there returns and would leave this
    // handler in place for later tests.
    qInstallMessageHandler(before);
    // Two identical requests give one line; the second repeats a choice already written.
    ASSERT_EQ(loggedLines.size(), 1u);
    EXPECT_EQ(loggedLines[0].first, "quillora.faces");
    EXPECT_EQ(loggedLines[0].second, "3D heads are drawn on the processor: the setting asks for the processor");
}

TEST(ModelGPU, PoseAndDrawUsesTheCardAndFallsBackWhenItDeclines)
{
    NEED_CARD();
    auto model = HeadModel::fromBytes(shapeGlb(textured()));
    ASSERT_TRUE(model);
    model->applyFit({});
    // A canonical-ish face: the ellipsoid's own points are not a face mesh, so build one around a pose.
    const auto& canon = canonicalFaceMesh();
    ASSERT_GE(canon.size(), 468u * 3);
    Pose pose;
    pose.R = turned(0.2f, 0.05f);
    pose.s = 220;
    pose.t = vec3(640, 360, 0);
    std::vector<vec3> mesh(468);
    for (std::size_t i = 0; i < 468; ++i) {
        const vec3 q = HeadModel::placePoint(pose, vec3(canon[3 * i], canon[3 * i + 1], canon[3 * i + 2]));
        // The face mesh's z runs the opposite way to placePoint's, so it is turned round to look
        // like a tracked face.
        mesh[i] = vec3(q.x, q.y, -q.z);
    }
    const cv::Rect2d clip(0, 0, 1280, 720);
    // The times passed in this test go up by a thirtieth of a second from call to call, as frames
    // of a live picture would.
    auto onCard = model->poseAndDraw(mesh, clip, 1.0f, 0.0, card());
    ASSERT_TRUE(onCard);
    // Copied before the next call: rgba is a bare pointer into memory this test does not own, and
    // the comparison must not depend on how long it stays unchanged.
    const std::vector<std::uint8_t> cardPicture(onCard->rgba, onCard->rgba + std::size_t(onCard->w) * onCard->h * 4);
    auto onCpu = model->poseAndDraw(mesh, clip, 1.0f, 1.0 / 30);
    ASSERT_TRUE(onCpu);
    // Equal sizes are needed for compare() to match pixel with pixel.
    ASSERT_EQ(onCpu->w, onCard->w);
    ASSERT_EQ(onCpu->h, onCard->h);
    const std::vector<std::uint8_t> cpuPicture(onCpu->rgba, onCpu->rgba + std::size_t(onCpu->w) * onCpu->h * 4);
    const Agreement a = compare(cpuPicture, cardPicture);
    EXPECT_GT(a.covered, onCpu->w * onCpu->h / 10);
    EXPECT_LT(a.coverageDiffers, a.covered / 50 + 20);
    EXPECT_LT(a.meanColour, 4.0);
    // A clip wider than any render target: the card declines, the processor answers in the same call.
    auto wide = model->poseAndDraw(mesh, cv::Rect2d(0, 0, 100000, 720), 1.0f, 2.0 / 30, card());
    ASSERT_TRUE(wide);
    // The clip is far wider than before but the picture is not, so its width follows the head and
    // not the clip.
    EXPECT_EQ(wide->w, onCpu->w);
    // And the card draws again at the usual size afterwards.
    EXPECT_TRUE(model->poseAndDraw(mesh, clip, 1.0f, 3.0 / 30, card()));
}

TEST(EdgeFade, FadesTowardTheNeckCutRim)
{
    HeadModel m;
    m.isHead = true;
    m.faceLm = std::vector<vec3>(468, vec3(0, 0, 0));
    // A flat jaw at y = 0: chin and jaw corners level, so the cut surface is y = -0.06 within the jaw.
    m.faceLm[152] = vec3(0, 0, 0.5f);
    m.faceLm[58] = vec3(-0.4f, 0, 0.2f);
    m.faceLm[288] = vec3(0.4f, 0, 0.2f);
    m.faceLm[234] = vec3(-0.6f, 0.3f, -0.2f);
    m.faceLm[454] = vec3(0.6f, 0.3f, -0.2f);
    const heads::CutSurface cut(m.faceLm);
    const float rimY = cut(vec3(0, 0, 0.5f));
    const float K = 0.08f;
    // A rim point on the surface, one K/2 above it and one far above.
    m.pos = {vec3(0, rimY, 0.5f), vec3(0, rimY + K / 2, 0.5f), vec3(0, rimY + 1, 0.5f)};
    m.tris = {0, 1, 2};
    auto fade = edgeFade(m, K);
    ASSERT_EQ(fade.size(), 3u);
    EXPECT_NEAR(fade[0], 0.0f, 1e-6);
    EXPECT_NEAR(fade[1], 0.5f, 1e-4);
    EXPECT_EQ(fade[2], 1.0f);

    struct Off {
        const char* name;
        void (*spoil)(HeadModel&, float&);
    };
    const Off off[] = {
        {"not a head", [](HeadModel& h, float&) { h.isHead = false; }},
        {"too few face points", [](HeadModel& h, float&) { h.faceLm.resize(100); }},
        {"fade turned off", [](HeadModel&, float& k) { k = 0; }},
        {"no point on the cut", [](HeadModel& h, float&) { h.pos[0].y += 0.5f; }},
        {"points beyond reach", [](HeadModel& h, float&) { h.pos[0] = vec3(NAN, 1e30f, 0); }},
    };
    for (const Off& o : off) {
        // Each case spoils its own copy of the model and of the width, so exactly one condition is
        // broken. The answer must be an empty list, not a list of ones.
        HeadModel copy = m;
        float k = K;
        o.spoil(copy, k);
        EXPECT_TRUE(edgeFade(copy, k).empty()) << o.name;
    }
}
