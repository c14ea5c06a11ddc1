// Across the seam with the engine: the installed stages read a written model, the engine applies the
// fit and reports the counts, and a file that gives no model ends the progress with its sentence.

#include "facetta/heads/HeadStages.h"
#include "facetta/core/EngineClock.h"
#include "facetta/engine/FilterEngine.h"
#include "facetta/engine/Timings.h"
#include "facetta/faces/MeshTables.h"
#include "facetta/wearables/Assets.h"
#include "tests/facetta/heads/HeadFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

using namespace facetta;

namespace {

class HeadStagesSeam : public ::testing::Test {
protected:
    void SetUp() override
    {
        FaceStages stages;
        heads::installHeadStages(stages);
        ASSERT_TRUE(stages.loadHeadModel && stages.applyModelFit);
        // The art without an effect: the bare face mesh measured, then the model laid over it.
        ASSERT_EQ(stages.of(Effect::none).size(), 2u);
        ASSERT_TRUE(stages.named("head wear") && stages.named("head model"));
        engine = std::make_unique<FilterEngine>(QUILLORA_ART_DIR, std::move(stages));
        engine->setModelLoading({nullptr,
                                 [this](const std::string& text, double f) { progress.emplace_back(text, f); },
                                 [this](std::optional<HeadModelCounts> c) { results.push_back(c); }});
    }
    void use(const std::filesystem::path& file, ModelFit fit = {})
    {
        EngineSettings s = engine->settings();
        s.modelFile = file;
        s.modelFit = fit;
        engine->setSettings(s);
    }

    quillora::test::TempDir dir;
    std::unique_ptr<FilterEngine> engine;
    std::vector<std::pair<std::string, double>> progress;
    std::vector<std::optional<HeadModelCounts>> results;
};

}  // namespace

TEST_F(HeadStagesSeam, WrittenModelIsReadFittedAndCounted)
{
    quillora::test::ShapeOptions o;
    o.textured = true;
    o.rig = true;
    const auto file = dir.path / "head.glb";
    ASSERT_TRUE(quillora::test::shapeWriter(o).write(file));
    ModelFit fit;
    fit.scale = 1.5;
    fit.mouth = 3;
    use(file, fit);
    auto model = engine->headModel();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->appliedFit, fit);
    EXPECT_FLOAT_EQ(model->fitK, 1.5f);
    EXPECT_EQ(model->mouthMode(), ModelMouth::stretch);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(results[0]->file, model->fileTriangles);
    EXPECT_EQ(results[0]->drawn, model->fileTriangles);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().first, "Opening the file (0 MB)");
    EXPECT_EQ(progress.back().first, "Done");
    const auto rig = engine->modelRig();
    ASSERT_TRUE(rig.first);
    EXPECT_EQ(*rig.first, "jawOpen, blinks");
}

TEST_F(HeadStagesSeam, UnreadableFileGivesNoModelAndSaysSo)
{
    const auto file = dir.path / "broken.glb";
    std::ofstream(file) << "glTF but not really a model file";
    use(file);
    EXPECT_FALSE(engine->headModel());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().first, "Could not read it");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0]);
}

namespace {

// A drawn model box of opaque red at (100, 100), 60 x 40, its mouth spot in the middle; the wearer's
// mouth 20 pixels wide about (50, 50) in a camera picture that is green there and blue elsewhere.
struct MouthPaste {
    HeadModel model;
    std::vector<std::uint8_t> rgba = std::vector<std::uint8_t>(60 * 40 * 4);
    HeadModel::Drawn drawn{nullptr, 60, 40, 100, 100};
    image::Img camera = image::Img::clear({0, 0, 200, 200});
    std::vector<vec3> mesh = std::vector<vec3>(468);

    MouthPaste()
    {
        for (std::size_t i = 0; i < rgba.size(); i += 4)
            rgba[i] = 255, rgba[i + 3] = 255;
        drawn.rgba = rgba.data();
        camera.px.setTo(cv::Scalar(255, 0, 0, 255));  // BGRA blue
        cv::rectangle(camera.px, cv::Rect(35, 200 - 65, 30, 30), cv::Scalar(0, 255, 0, 255), cv::FILLED);
        mesh[61] = vec3(40, 50, 0), mesh[291] = vec3(60, 50, 0), mesh[0] = vec3(50, 53, 0),
        mesh[17] = vec3(50, 47, 0);
        model.mouthSpot = HeadModel::MouthSpot{130, 120, 20};
        model.mouthOpening = HeadModel::MouthMask{cv::Mat(40, 60, CV_8UC1, cv::Scalar(255)), 100, 100};
    }
    const std::uint8_t* at(int x, int y) const { return rgba.data() + ((139 - y) * 60 + (x - 100)) * 4; }
};

}  // namespace

TEST(HeadStages, WearersMouthShowsInTheModelsOpening)
{
    MouthPaste p;
    heads::pasteWearersMouth(p.rgba.data(), p.drawn, p.model, p.camera, p.mesh, 1);
    const std::uint8_t* middle = p.at(130, 120);
    EXPECT_EQ(middle[0], 0);
    EXPECT_EQ(middle[1], 255) << "the wearer's green mouth";
    EXPECT_EQ(middle[3], 255);
    const std::uint8_t* outside = p.at(102, 102);  // beyond the soft ellipse
    EXPECT_EQ(outside[0], 255);
    EXPECT_EQ(outside[1], 0);
}

TEST(HeadStages, WearersMouthStaysOutWhenItCannotBePasted)
{
    const std::vector<std::uint8_t> red = MouthPaste().rgba;
    {
        MouthPaste p;  // a mouth under 4 pixels wide
        p.mesh[291] = vec3(43, 50, 0);
        heads::pasteWearersMouth(p.rgba.data(), p.drawn, p.model, p.camera, p.mesh, 1);
        EXPECT_EQ(p.rgba, red);
    }
    {
        MouthPaste p;  // the model's mouth is closed: an empty opening
        p.model.mouthOpening->grey.setTo(0);
        heads::pasteWearersMouth(p.rgba.data(), p.drawn, p.model, p.camera, p.mesh, 1);
        EXPECT_EQ(p.rgba, red);
    }
    {
        MouthPaste p;  // not where the model is
        std::fill(p.rgba.begin(), p.rgba.end(), 0);
        const auto clear = p.rgba;
        heads::pasteWearersMouth(p.rgba.data(), p.drawn, p.model, p.camera, p.mesh, 1);
        EXPECT_EQ(p.rgba, clear);
    }
    {
        MouthPaste p;  // no mouth spot (a hat, or a head whose lips were not found)
        p.model.mouthSpot.reset();
        heads::pasteWearersMouth(p.rgba.data(), p.drawn, p.model, p.camera, p.mesh, 1);
        EXPECT_EQ(p.rgba, red);
    }
}

namespace {

// A head whose points are the canonical face itself, each tied to its own point, posed on a tracked
// face (picture pixels) of the canonical face with its lips `open` face-frame units apart.
std::shared_ptr<HeadModel> tiedCanonicalHead()
{
    const auto& c = canonicalFaceMesh();
    auto model = std::make_shared<HeadModel>();
    for (std::size_t i = 0; i < 468; ++i) {
        model->pos.emplace_back(c[3 * i], c[3 * i + 1], c[3 * i + 2]);
        model->nrm.emplace_back(0, 0, 1);
        model->col.emplace_back(0.8f, 0.7f, 0.6f);
        model->uv.push_back({});
        model->tieIdx.insert(model->tieIdx.end(), {std::uint16_t(i), 0, 0, 0});
        model->tieW.insert(model->tieW.end(), {1, 0, 0, 0});
    }
    for (auto t : meshTriangles())
        model->tris.push_back(t);
    model->triPic.assign(model->tris.size() / 3, -1);
    model->triBoth.assign(model->tris.size() / 3, 1);
    model->faceLm = model->pos;
    model->isHead = true;
    model->setBase();
    model->applyFit({});
    return model;
}

Mesh trackedFace(float open)
{
    Pose p;
    p.s = 220;
    p.t = vec3(640, 380, -30);
    const auto& c = canonicalFaceMesh();
    Mesh mesh;
    mesh.presence = 1;
    for (std::size_t i = 0; i < 468; ++i) {
        vec3 v(c[3 * i], c[3 * i + 1], c[3 * i + 2]);
        if (i == 14 || i == 17 || i == 152)
            v.y -= open;
        const vec3 q = HeadModel::placePoint(p, v);
        mesh.points.emplace_back(q.x, q.y, -q.z);
    }
    return mesh;
}

// The engine's view for compositing one model on a 1280 x 720 picture.
struct CompositeScene {
    EngineSettings settings;
    EngineTuning tuning;
    Assets assets;
    std::filesystem::path resources = QUILLORA_ART_DIR;
    EngineClock clock;
    Person me;
    std::vector<Face> faces;
    std::optional<image::Img> mask;
    std::shared_ptr<FacePaint> paint;
    std::shared_ptr<HeadModel> model = tiedCanonicalHead();
    FrameContext ctx{
        settings, tuning, assets, resources, clock, me, faces, mask, paint, model, [] { return nullptr; }};
    cv::Mat px = cv::Mat(720, 1280, CV_8UC4, cv::Scalar(90, 100, 110, 255));
    image::Img canvas = image::Img::wrap(px);
};

}  // namespace

TEST(HeadStages, ModelTimingsKeepAsManyAsTheOtherStageTimings)
{
    CompositeScene scene;
    const Mesh face = trackedFace(0);
    for (int frame = 1; frame <= int(timingsKept) + 30; ++frame) {
        scene.ctx.frameIndex = frame;
        ASSERT_TRUE(heads::compositeHeadModel(scene.ctx, scene.canvas, scene.canvas, face)) << "frame " << frame;
    }
    EXPECT_EQ(scene.ctx.modelMs.size(), timingsKept);
    EXPECT_EQ(timingsKept, 120u);
}

namespace {

// The path of this test program, for a child run of it.
std::string thisProgram()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Runs the trace child with the given environment words before it; its standard output and error.
std::string runTraceChild(const std::string& environment)
{
    quillora::test::TempDir dir;
    const auto out = dir.path / "out.txt";
    const std::string command = "env -u QV_MODEL_PROF -u QV_JIT_LOG " + environment + " '" + thisProgram() +
                                "' --gtest_also_run_disabled_tests --gtest_filter=DISABLED_HeadTraceChild.* > '" +
                                out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(status, 0) << text.str();
    return text.str();
}

}  // namespace

// The developer traces are read once per process, so each setting runs in a child of its own.
TEST(HeadTraces, PasteAndJitterLinesUnderTheirSwitches)
{
    const std::string on = runTraceChild("QV_MODEL_PROF=1 QV_JIT_LOG=1");
    // Only the 30th frame prints, with the mouth's measures (20 wide, 6 high, level) and where it goes.
    const std::regex paste(R"(PASTE w 20 h 6 head 20 k 1\.00 roll 0\.00 from 50,50 to 130,120 frame 200x200\n)");
    const auto pastes = std::distance(std::sregex_iterator(on.begin(), on.end(), paste), std::sregex_iterator());
    EXPECT_EQ(pastes, 1) << on;
    EXPECT_EQ(on.find("PASTE "), on.rfind("PASTE ")) << on;
    // One line per posed frame once the rest face is known: nose x, y, mouth from nose, eye span, lip gap.
    const std::regex jit(R"(JIT (-?[0-9]+\.[0-9]{3} ){5}-?[0-9]+\.[0-9]{5}\n)");
    const auto jits = std::distance(std::sregex_iterator(on.begin(), on.end(), jit), std::sregex_iterator());
    EXPECT_EQ(jits, 2) << on;
    // The mouth sits below the nose on an upright face.
    std::smatch m;
    const std::regex fields(R"(JIT (\S+) (\S+) (\S+) (\S+) (\S+) (\S+))");
    ASSERT_TRUE(std::regex_search(on, m, fields)) << on;
    EXPECT_LT(std::stod(m[4].str()), 0) << m[0];
    EXPECT_GT(std::stod(m[5].str()), 0) << m[0];

    const std::string off = runTraceChild("");
    EXPECT_EQ(off.find("PASTE "), std::string::npos) << off;
    EXPECT_EQ(off.find("JIT "), std::string::npos) << off;
    EXPECT_NE(off.find("[  PASSED  ] 1 test"), std::string::npos) << off;
}

// Run only by HeadTraces above, in a process of its own.
TEST(DISABLED_HeadTraceChild, MouthPasteAndPosedFrames)
{
    for (std::int64_t frame : {29, 30, 31}) {
        MouthPaste p;
        heads::pasteWearersMouth(p.rgba.data(), p.drawn, p.model, p.camera, p.mesh, frame);
    }
    auto model = tiedCanonicalHead();
    const cv::Rect2d frame(0, 0, 1280, 720);
    for (int i = 0; i < 3; ++i) {
        std::vector<vec3> points;
        for (const auto& q : trackedFace(0.02f * float(i)).points)
            points.emplace_back(q.x(), q.y(), q.z());
        ASSERT_TRUE(model->poseAndDraw(points, frame, 1, i));
    }
    std::fflush(stdout);
}
