// Across the seam with the engine: the installed stages read a written model, the engine applies the
// fit and reports the counts, and a file that gives no model ends the progress with its sentence.

#include "facetta/heads/HeadStages.h"
#include "facetta/engine/FilterEngine.h"
#include "tests/facetta/heads/HeadFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <fstream>

using namespace facetta;

namespace {

class HeadStagesSeam : public ::testing::Test {
protected:
    void SetUp() override
    {
        FaceStages stages;
        heads::installHeadStages(stages);
        ASSERT_TRUE(stages.loadHeadModel && stages.applyModelFit && stages.compositeHeadModel && stages.drawHeadWear);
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
    heads::pasteWearersMouth(p.rgba.data(), p.drawn, p.model, p.camera, p.mesh);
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
        heads::pasteWearersMouth(p.rgba.data(), p.drawn, p.model, p.camera, p.mesh);
        EXPECT_EQ(p.rgba, red);
    }
    {
        MouthPaste p;  // the model's mouth is closed: an empty opening
        p.model.mouthOpening->grey.setTo(0);
        heads::pasteWearersMouth(p.rgba.data(), p.drawn, p.model, p.camera, p.mesh);
        EXPECT_EQ(p.rgba, red);
    }
    {
        MouthPaste p;  // not where the model is
        std::fill(p.rgba.begin(), p.rgba.end(), 0);
        const auto clear = p.rgba;
        heads::pasteWearersMouth(p.rgba.data(), p.drawn, p.model, p.camera, p.mesh);
        EXPECT_EQ(p.rgba, clear);
    }
    {
        MouthPaste p;  // no mouth spot (a hat, or a head whose lips were not found)
        p.model.mouthSpot.reset();
        heads::pasteWearersMouth(p.rgba.data(), p.drawn, p.model, p.camera, p.mesh);
        EXPECT_EQ(p.rgba, red);
    }
}
