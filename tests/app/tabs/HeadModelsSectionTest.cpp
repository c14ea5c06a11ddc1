// The 3D heads rows over the real Pipeline, headless: "None" and the bust tiles, "Find models", an
// import through the "Import" tile with its ring, the mouth and detail buttons, "Remove"; and across
// the seams: the worn model restored at the next start, a face effect taking it off, undo putting
// a moved model back, the adjust panel's model rows storing each model's own fit.
#include "app/tabs/HeadModelsSection.h"
#include "app/tabs/FacesTab.h"
#include "app/tabs/FitBindings.h"
#include "pipeline/FilterState.h"
#include "pipeline/HeadModels.h"
#include "pipeline/Pipeline.h"
#include "tests/facetta/heads/HeadFixtures.h"
#include "tests/support/QtApp.h"
#include "tests/support/QuietPipeline.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace app::tabs {
namespace {

namespace fs = std::filesystem;
using facetta::ModelMouth;

// Drives the 3D heads rows as a user would, by clicking tiles and buttons, and checks the result
// in the Pipeline's filters and head models as well as in the grids. File picker, link opener and
// progress ring are replaced through the section's options, so no dialog or browser opens. Loading
// goes on after a click returns, so tests wait with loaded() before they look at what a loaded
// model brings. Calling start() a second time acts as a restart: the settings store and folder
// stay while the model and section are made anew.
class HeadModelsRows : public ::testing::Test {
protected:
    quillora::test::TempDir dir;
    // Made once per test and kept across start(), which is how the second Pipeline finds what the
    // first one saved.
    std::unique_ptr<platform::Defaults> store = std::make_unique<platform::Defaults>(dir.path / "settings.json");
    std::unique_ptr<pipeline::Pipeline> model;
    std::unique_ptr<HeadModelsSection> section;
    std::vector<QUrl> opened;
    // What the file picker answers; empty means that the user cancelled.
    std::optional<fs::path> chosen;

    void SetUp() override
    {
        quillora::test::widgetsApp();
        start();
    }
    void TearDown() override
    {
        // The section refers to the model and goes first; queued frame work is then drained before
        // the model itself is destroyed.
        section.reset();
        if (model)
            model->drainFrameQueue();
        model.reset();
    }
    void start()
    {
        // The old pair is taken down before the new Pipeline is built, so two of them never share
        // the store and folder. On the first call both pointers are empty and the resets do
        // nothing.
        section.reset();
        model.reset();
        model = std::make_unique<pipeline::Pipeline>(quillora::test::quietOptions(*store, dir.path));
        HeadModelsOptions o;
        // Reads the member at the moment of the click, so a test can set or clear it after the
        // section exists.
        o.chooseModelFile = [this](QWidget*) { return chosen; };
        o.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        o.importRing = [] { return new QWidget; };
        section = std::make_unique<HeadModelsSection>(*model, std::move(o));
    }
    pipeline::HeadModels& models() { return model->models(); }
    pipeline::FilterState& filters() { return model->filters(); }

    fs::path glb(const std::string& name)
    {
        const fs::path file = dir.path / name;
        const auto bytes = quillora::test::shapeGlb({.textured = true});
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // on disk before its path is handed out.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return file;
    }
    bool loaded()
    {
        // Both conditions are needed. After a restart no import is running although the model is
        // not loaded yet, so the weight has to be awaited; while a model is prepared again, an
        // earlier weight may still be there. waitIdle() is reached only if the pump succeeded
        // within its 90 seconds.
        return quillora::test::pumpUntil(
                   [&] { return !model->importing().since() && models().modelWeight().has_value(); },
                   std::chrono::seconds(90)) &&
               models().waitIdle();
    }
    // Gives null for an unknown key. Look the tile up afresh after each change instead of keeping
    // the pointer, as the checks here do.
    const GridTile* tile(FaceGrid* grid, const QString& key)
    {
        for (const auto& t : grid->tiles())
            if (t.key == key)
                return &t;
        return nullptr;
    }
    // Keeps the grid's order, so comparing the result checks order and completeness together.
    std::vector<QString> keys(FaceGrid* grid)
    {
        std::vector<QString> out;
        for (const auto& t : grid->tiles())
            out.push_back(t.key);
        return out;
    }
    // Imports `name` through the Import tile, as a user would, and waits for its load.
    std::string importThroughTile(const std::string& name)
    {
        // Has to be set before the click, which asks the picker for it.
        chosen = glb(name);
        section->ownGrid()->button("import")->click();
        EXPECT_TRUE(loaded());
        // This is the model's stored name, not the file name passed in. Fits, tiles and thumbnails
        // are looked up by it, while the tile's title comes from the original file:
        // "Clay_Head.glb" reads "Clay Head".
        return filters().model();
    }
};

TEST_F(HeadModelsRows, NoneAndTheBustsFirstThenImport)
{
    EXPECT_EQ(keys(section->bustGrid()), (std::vector<QString>{"none", "Sunlit_Seaside", "Elderly_Man_Bust"}));
    EXPECT_EQ(tile(section->bustGrid(), "Sunlit_Seaside")->title, QString("Sunlit Seaside"));
    EXPECT_EQ(tile(section->bustGrid(), "Elderly_Man_Bust")->title, QString("Elderly Man Bust"));
    EXPECT_EQ(tile(section->bustGrid(), "Elderly_Man_Bust")->help,
              QString("Downloads this head once, then it works like your own imports"));
    // A face effect is enough to switch the "None" tile off, and clicking that tile clears the
    // effect, although no head model is involved.
    filters().setEffect(facetta::Effect::turvel);
    section->refresh();
    EXPECT_FALSE(tile(section->bustGrid(), "none")->on);
    section->bustGrid()->button("none")->click();
    EXPECT_EQ(filters().effect(), facetta::Effect::none);
    EXPECT_TRUE(tile(section->bustGrid(), "none")->on);
    EXPECT_EQ(keys(section->ownGrid()), std::vector<QString>{"import"});
    EXPECT_EQ(tile(section->ownGrid(), "import")->title, QString("Import"));

    section->findModelsButton()->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString(), QString(QUILLORA_SITE_BASE_FOR_TEST) + "3d/");
    EXPECT_EQ(section->findModelsButton()->toolTip(),
              QString("How 3D Mapping works, and where to get head and mask models"));

    chosen.reset();  // a cancelled panel changes nothing
    section->ownGrid()->button("import")->click();
    EXPECT_TRUE(models().mineModels().empty());
}

TEST_F(HeadModelsRows, AnImportIsWornWithItsTileAndItsMouthAndDetail)
{
    const std::string name = importThroughTile("Clay_Head.glb");
    ASSERT_EQ(models().mineModels(), std::vector<std::string>{name});
    ASSERT_EQ(keys(section->ownGrid()), (std::vector<QString>{QString::fromStdString(name), "import"}));
    EXPECT_EQ(tile(section->ownGrid(), QString::fromStdString(name))->title, QString("Clay Head"));
    EXPECT_TRUE(tile(section->ownGrid(), QString::fromStdString(name))->on);
    EXPECT_FALSE(tile(section->bustGrid(), "none")->on);

    // Mouth: the file has no rig, so "Built-in" can't be chosen; the current one is prominent.
    ASSERT_TRUE(models().modelMouthFacts());
    EXPECT_EQ(section->rigNote()->text(), modelRigNote(models().modelMouthFacts()));
    EXPECT_TRUE(section->rigNote()->text().startsWith("No mouth rig in this file."));
    // The starting mouth is read instead of being named here. It must not be the hole already, or
    // the last of these checks would contradict the one before it.
    const ModelMouth current = models().modelMouth();
    EXPECT_TRUE(HeadModelsSection::prominent(section->mouthButton(current)));
    EXPECT_FALSE(section->mouthButton(ModelMouth::builtIn)->isEnabled());
    section->mouthButton(ModelMouth::hole)->click();
    EXPECT_EQ(models().modelMouth(), ModelMouth::hole);
    EXPECT_TRUE(HeadModelsSection::prominent(section->mouthButton(ModelMouth::hole)));
    EXPECT_FALSE(HeadModelsSection::prominent(section->mouthButton(current)));

    // Detail: "Fast" is current; "Sharp" prepares again and the others wait for it.
    EXPECT_TRUE(HeadModelsSection::prominent(section->detailButton(0)));
    // Pressing the detail level already in use must not start another preparation.
    section->detailButton(0)->click();
    EXPECT_FALSE(model->importing().since());
    section->detailButton(2)->click();
    // Checked without handling events in between: the click itself has to mark the import as
    // started and lock the other levels.
    EXPECT_TRUE(model->importing().since());
    EXPECT_FALSE(section->detailButton(1)->isEnabled());
    EXPECT_TRUE(section->detailButton(2)->isEnabled());
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return !model->importing().since(); }, std::chrono::seconds(90)));
    EXPECT_TRUE(section->detailButton(1)->isEnabled());
    EXPECT_TRUE(HeadModelsSection::prominent(section->detailButton(2)));
    // The thumbnail may arrive later than the end of the import, so it has its own wait.
    EXPECT_TRUE(quillora::test::pumpUntil([&] { return models().modelThumbs().count(name) > 0; }));
}

// The own-model rows with their note: shown only once the worn file was read, the note saying what its
// mouth rig is, the detail and cut rows explaining themselves.
TEST(OwnModelNotes, TheRigNoteFollowsTheFileAndTheRowsShowOnlyWithFacts)
{
    // This test has no fixture, and the section built further down is a widget, which needs the
    // application to exist first.
    quillora::test::widgetsApp();
    struct Row {
        const char* name;
        // Three cases: no value means that the file was not read yet, an empty string means that
        // it was read and has no rig, and any other string names the rig.
        std::optional<std::pair<std::string, bool>> facts;
        bool controlsShown;
        QString note;
    };
    const Row rows[] = {
        {"no_facts", std::nullopt, false, QString()},
        {"empty_rig", std::pair<std::string, bool>{"", true}, true,
         "No mouth rig in this file. Hinge swings a jaw, Stretch follows your lips, Hole shows your own mouth."},
        {"rig", std::pair<std::string, bool>{"ARKit blendshapes", false}, true, "Found in the file: ARKit blendshapes."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FacesTabState state;
        // The state is filled by hand with a worn model in every row, so the facts alone decide
        // whether the controls appear.
        state.model = "mine-3f2a9c1e";
        state.modelMouthFacts = r.facts;
        const auto shown = facesTabRows(state);
        EXPECT_EQ(std::find(shown.begin(), shown.end(), FacesRow::ownModelControls) != shown.end(), r.controlsShown);
        EXPECT_EQ(modelRigNote(r.facts), r.note);
    }

    quillora::test::TempDir dir;
    platform::Defaults store(dir.path / "settings.json");
    pipeline::Pipeline model(quillora::test::quietOptions(store, dir.path));
    HeadModelsSection section(model, {});
    EXPECT_EQ(section.detailRow()->toolTip(),
              "Sharp shows finer hair and edges but takes more of the computer's time on every frame");
    EXPECT_EQ(section.cutRow()->toolTip(),
              "Turn the model, paint what to keep and what to cut away, and place its face (eyes and mouth)");
    // Drained while the section still exists; being declared after the model, the section is then
    // destroyed before it.
    model.drainFrameQueue();
}

TEST_F(HeadModelsRows, RemoveTakesTheWornModelOffAndItsTileGoes)
{
    const std::string name = importThroughTile("Gone_Head.glb");
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(section->ownGrid()->chooseMenuItem(QString::fromStdString(name), "Remove"));
    EXPECT_TRUE(filters().model().empty());
    EXPECT_EQ(keys(section->ownGrid()), std::vector<QString>{"import"});
    // Removing has to delete the imported copy from the data folder too, not just the tile.
    EXPECT_FALSE(fs::exists(dir.path / "data" / "Models" / (name + ".glb")));
}

TEST_F(HeadModelsRows, TheWornModelComesBackAtTheNextStartWithoutProgress)
{
    const std::string name = importThroughTile("Again.glb");
    facetta::ModelFit fit;
    fit.scale = 1.3;
    filters().setModelFit(name, fit);
    // From here on, everything checked has to come from the saved settings and the data folder.
    start();
    EXPECT_EQ(filters().model(), name);
    EXPECT_FALSE(model->importing().since());  // prepared last time
    ASSERT_TRUE(loaded());
    // An exact comparison, so the scale must survive being saved and read without any rounding.
    EXPECT_EQ(filters().modelFits().at(name).scale, 1.3);
    EXPECT_EQ(models().mineModels(), std::vector<std::string>{name});
    EXPECT_EQ(models().mineLabel(name), QString("Again"));
    EXPECT_TRUE(tile(section->ownGrid(), QString::fromStdString(name))->on);
}

TEST_F(HeadModelsRows, AFaceEffectTakesTheModelOffAndUndoPutsAMovedModelBack)
{
    const std::string name = importThroughTile("Seam.glb");
    // Marks the state that undo returns to, so it has to come before the fit is changed.
    filters().markUndo();
    // at() throws without an entry, so this relies on the import having stored a fit for the new
    // model.
    facetta::ModelFit fit = filters().modelFits().at(name);
    const double before = fit.dx;
    fit.dx = 0.4;
    filters().setModelFit(name, fit);
    filters().undo();
    EXPECT_EQ(filters().modelFits().at(name).dx, before);
    filters().setEffect(facetta::Effect::banana);
    EXPECT_TRUE(filters().model().empty());
    // The filter is cleared at once, but the loaded model may go later, so its weight is waited
    // for.
    EXPECT_TRUE(quillora::test::pumpUntil([&] { return !models().modelWeight(); }));
    EXPECT_FALSE(tile(section->ownGrid(), QString::fromStdString(name))->on);
}

TEST_F(HeadModelsRows, TheAdjustPanelMovesTheWornModelAndEachModelKeepsItsFitAcrossARestart)
{
    const std::string first = importThroughTile("First.glb");
    // The binding is given no model name and writes to whichever model is worn. The 0.7 therefore
    // goes to the first model, and the turn of 25 set after the second import goes to the second
    // one alone.
    modelFitBinding(filters(), &facetta::ModelFit::dz).set(0.7);
    const std::string second = importThroughTile("Second.glb");
    ASSERT_NE(first, second);
    auto turn = modelFitBinding(filters(), &facetta::ModelFit::turn);
    turn.set(25);
    EXPECT_EQ(turn.get(), 25);
    EXPECT_EQ(filters().modelFits().at(first).dz, 0.7);
    EXPECT_EQ(filters().modelFits().at(second).turn, 25);
    EXPECT_NE(filters().modelFits().at(first).turn, 25);

    start();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(filters().model(), second);
    EXPECT_EQ(modelFitBinding(filters(), &facetta::ModelFit::turn).get(), 25);
    // The restart came up with the second model, so the first is put back on to show that its own
    // 0.7 was saved as well.
    filters().setModel(first);
    ASSERT_TRUE(loaded());
    // The loaded model's suggested seat does not replace what the user moved.
    EXPECT_EQ(modelFitBinding(filters(), &facetta::ModelFit::dz).get(), 0.7);
    EXPECT_EQ(filters().modelFits().at(second).turn, 25);
}

}  // namespace
}  // namespace app::tabs
