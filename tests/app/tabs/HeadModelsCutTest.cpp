// "Paint and Face…" of the 3D heads rows across its seams: the button on a worn imported head opens the
// cut editor on its file; erasing the neck and pressing Done saves the cut beside the model (read back,
// it erases the same triangles) and the worn model is read again; Cancel saves nothing. The editor draws with OpenGL,
// so the test runs on a private Xvfb it starts itself.
#include "app/cutedit/CutEditorSheet.h"
#include "app/tabs/HeadModelsSection.h"
#include "facetta/faces/Inference.h"
#include "facetta/heads/CutScene.h"
#include "pipeline/FilterState.h"
#include "pipeline/HeadModels.h"
#include "pipeline/Pipeline.h"
#include "tests/support/PrivateXApplication.h"
#include "tests/support/QuietPipeline.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace app::tabs {
namespace {

namespace fs = std::filesystem;
using facetta::heads::CutScene;
using quillora::test::pumpUntil;

// A private X server and the application, made once for the binary.
quillora::test::PrivateXApplication* environment = quillora::test::PrivateXApplication::install();

class PaintAndFace : public ::testing::Test {
protected:
    quillora::test::TempDir dir;
    std::unique_ptr<platform::Defaults> store;
    std::unique_ptr<pipeline::Pipeline> model;
    std::unique_ptr<HeadModelsSection> section;
    std::optional<fs::path> chosen;

    void SetUp() override
    {
        if (!environment->app)
            GTEST_SKIP() << "needs Xvfb (scripts/packages)";
        store = std::make_unique<platform::Defaults>(dir.path / "settings.json");
        model = std::make_unique<pipeline::Pipeline>(quillora::test::quietOptions(*store, dir.path));
        HeadModelsOptions o;
        o.chooseModelFile = [this](QWidget*) { return chosen; };
        section = std::make_unique<HeadModelsSection>(*model, std::move(o));
    }
    void TearDown() override
    {
        section.reset();
        if (model)
            model->drainFrameQueue();
        model.reset();
    }
    pipeline::HeadModels& models() { return model->models(); }
    bool loaded()
    {
        return pumpUntil([&] { return !model->importing().since() && models().modelWeight().has_value(); },
                         std::chrono::seconds(120)) &&
               models().waitIdle();
    }
    // The generated bearded head (made from the canonical face, so its face is found) imported through
    // the Import tile and worn.
    std::string wearBeardedHead()
    {
        chosen = dir.path / "Necked_Head.glb";
        fs::copy_file(fs::path(QUILLORA_HEADS_DIR) / "fixtures" / "bearded.glb", *chosen);
        section->ownGrid()->button("import")->click();
        EXPECT_TRUE(loaded());
        return model->filters().model();
    }
    // Presses "Paint and Face…" and waits for the editor's scene.
    cutedit::CutEditorSheet* openEditor()
    {
        EXPECT_TRUE(section->cutButton()->isEnabled());
        section->cutButton()->click();
        cutedit::CutEditorSheet* sheet = section->cutEditor();
        if (!sheet)
            return nullptr;
        EXPECT_TRUE(pumpUntil([&] { return !sheet->state().loading(); }, std::chrono::seconds(60)));
        return sheet;
    }
    // Erases every kept triangle in the lowest fifth of what the face search kept: the neck.
    static void eraseNeck(CutScene& scene)
    {
        float lo = INFINITY, hi = -INFINITY;
        for (std::size_t t = 0; t < scene.uncut.mids.size(); ++t)
            if (scene.keep[t])
                lo = std::min(lo, scene.uncut.mids[t].y), hi = std::max(hi, scene.uncut.mids[t].y);
        const float below = lo + (hi - lo) * 0.2f;
        scene.beginStroke();
        for (std::size_t t = 0; t < scene.uncut.mids.size(); ++t)
            if (scene.keep[t] && scene.uncut.mids[t].y < below)
                scene.addDab(false, scene.uncut.mids[t], (hi - lo) * 0.03f);
        scene.rebuildGeometry();
    }
};

TEST_F(PaintAndFace, ErasingTheNeckAndDoneSavesTheCutAndReadsTheWornHeadAgain)
{
    const std::string name = wearBeardedHead();
    ASSERT_FALSE(name.empty());
    const fs::path file = *models().modelFileURL(name);
    EXPECT_EQ(section->cutButton()->text(), QString("Paint and Face…"));

    cutedit::CutEditorSheet* sheet = openEditor();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(section->cutEditing(), name);
    EXPECT_EQ(sheet->windowTitle(), QString("Cut – Necked Head"));
    CutScene* scene = sheet->state().scene();
    ASSERT_TRUE(scene) << sheet->state().problem().toStdString();
    eraseNeck(*scene);
    ASSERT_TRUE(scene->changed);

    const std::size_t keptInEditor = std::size_t(std::count(scene->keep.begin(), scene->keep.end(), true));
    EXPECT_LT(keptInEditor, scene->keep.size());
    ASSERT_TRUE(models().modelWeight());
    const long long drawnBefore = models().modelWeight()->second;
    int weighed = 0;
    QObject watching;
    QObject::connect(&models(), &pipeline::HeadModels::modelWeightChanged, &watching, [&] { ++weighed; });
    sheet->doneButton()->click();
    EXPECT_FALSE(section->cutEditing());
    EXPECT_TRUE(pumpUntil([&] { return !section->cutEditor(); }));  // closed and gone
    EXPECT_TRUE(fs::exists(fs::path(file).replace_extension("cut")));
    // The saved cut erases the neck when the model is opened again, and the worn model was read again.
    auto again = CutScene::make(facetta::HeadModel::openForCutting(file, facetta::modelFolder()));
    ASSERT_TRUE(again);
    EXPECT_EQ(std::size_t(std::count(again->keep.begin(), again->keep.end(), true)), keptInEditor);
    ASSERT_TRUE(pumpUntil([&] { return weighed > 0; }, std::chrono::seconds(120)));
    ASSERT_TRUE(loaded());
    EXPECT_EQ(model->filters().model(), name);
    // The worn head lost the erased triangles: it draws as many as the editor kept.
    ASSERT_TRUE(models().modelWeight());
    EXPECT_LT(models().modelWeight()->second, drawnBefore);
    EXPECT_EQ(models().modelWeight()->second, (long long)keptInEditor);
}

TEST_F(PaintAndFace, CancelClosesTheEditorAndSavesNothing)
{
    const std::string name = wearBeardedHead();
    ASSERT_FALSE(name.empty());
    const fs::path file = *models().modelFileURL(name);
    cutedit::CutEditorSheet* sheet = openEditor();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->state().scene());
    eraseNeck(*sheet->state().scene());
    sheet->cancelButton()->click();
    EXPECT_FALSE(section->cutEditing());
    EXPECT_TRUE(pumpUntil([&] { return !section->cutEditor(); }));
    EXPECT_FALSE(fs::exists(fs::path(file).replace_extension("cut")));
    EXPECT_FALSE(model->importing().since());  // nothing to read again
}

TEST_F(PaintAndFace, TheButtonWaitsWhileTheModelPrepares)
{
    const std::string name = wearBeardedHead();
    ASSERT_FALSE(name.empty());
    section->detailButton(1)->click();  // prepares again at the new budget
    ASSERT_TRUE(model->importing().since());
    EXPECT_FALSE(section->cutButton()->isEnabled());
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(section->cutButton()->isEnabled());
}

}  // namespace
}  // namespace app::tabs
