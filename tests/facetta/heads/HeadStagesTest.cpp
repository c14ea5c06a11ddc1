// Across the seam with the engine: the installed stages read a written model, the engine applies the
// fit and reports the counts, and a file that gives no model ends the progress with its sentence.

#include "facetta/heads/HeadStages.h"
#include "facetta/engine/FilterEngine.h"
#include "tests/facetta/heads/HeadFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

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
