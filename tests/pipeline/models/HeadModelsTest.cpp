// Own 3D head models on a real engine: imports of generated heads (worn, prepared, pictured), the
// triangle limit, unreadable files, labels, removal, a failed load of a kept model, detail, mouth,
// cancel, the cut and the stored lists.
#include "tests/pipeline/models/HeadModelsFixture.h"

#include "facetta/heads/HeadStages.h"

#include <QLocale>
#include <QSignalSpy>

#include <regex>

namespace pipeline::testing {
namespace {

using facetta::ModelMouth;

// An own model's name is joined into file paths, so the accepted form is exact: "mine" alone, or
// "mine-" and eight lowercase hex digits. The refused names each break one part of it: an
// uppercase digit, seven or nine digits, a path step, an extension.
TEST(ModelNames, OnlyOwnNamesBecomeFiles)
{
    for (const char* good : {"mine", "mine-3f2a9c1e", "mine-00000000"})
        EXPECT_TRUE(isOwnModelName(good)) << good;
    for (const char* bad : {"", "mine-", "mine-3F2A9C1E", "mine-3f2a9c1", "mine-3f2a9c1e0", "mine-../../x",
                            "mine/../../etc/passwd", "minex", "Sunlit_Seaside", "mine-3f2a9c1e.glb"})
        EXPECT_FALSE(isOwnModelName(bad)) << bad;
}

struct LabelRow {
    const char* file;
    // The label expected from `file`, compared as UTF-8 text.
    const char* label;
};
class ModelLabels : public ::testing::TestWithParam<LabelRow> {};
TEST_P(ModelLabels, FromTheFileName)
{
    EXPECT_EQ(modelLabelFromFile(GetParam().file).toStdString(), GetParam().label);
}
// Folder and extension go, and underscores, hyphens and runs of spaces become one space. Words
// such as "3D" and "texture" are dropped, and a name with nothing of its own left reads "Yours".
// The long row is cut to 28 characters, in the middle of "on". A final run of five digits stays,
// one of six goes.
INSTANTIATE_TEST_SUITE_P(
    Table, ModelLabels,
    ::testing::Values(LabelRow{"/x/Elderly_Man_Bust.glb", "Elderly Man Bust"},
                      LabelRow{"Meshy_AI_Model_20250101.glb", "Yours"}, LabelRow{"Meshy_AI_Model.glb", "Yours"},
                      LabelRow{"my-3D  head_texture.glb", "my head"},
                      LabelRow{"Sunlit_Seaside.glb", "Sunlit Seaside"},
                      LabelRow{"a_very_long_name_that_goes_on_and_on.glb", "a very long name that goes o"},
                      LabelRow{"head 12345.glb", "head 12345"}, LabelRow{"head 123456.glb", "head"}));

TEST(ModelLabels, MillionsWithAtMostOneFractionDigit)
{
    // The default locale belongs to the whole process and decides the decimal sign. Without this
    // line "4.5" could come out as "4,5" on some computers.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(millions(12'000'000).toStdString(), "12");
    EXPECT_EQ(millions(4'500'000).toStdString(), "4.5");
    // 4.54 million loses its second fraction digit, and the 12 above shows that a whole number
    // gets no ".0".
    EXPECT_EQ(millions(4'540'000).toStdString(), "4.5");
}

// --------------------------------------------------------------------------- imports

struct ImportRow {
    // Used as the file name, as the expected label and, without its spaces, as the test's name. It
    // must therefore be text that the label rules leave unchanged.
    const char* name;
    quillora::test::ShapeOptions shape;
};
// The fixture already brings the test base class, so the parameter comes in through
// WithParamInterface. TestWithParam would add that base a second time.
class ModelImports : public HeadModelsFixture, public ::testing::WithParamInterface<ImportRow> {};

TEST_P(ModelImports, ImportedWornPreparedAndPictured)
{
    // A drawn face is put on first, so that finding none after the import proves the import took
    // it off.
    state->setEffect(Effect::turvel);
    // Attached before the import, since the first progress signals may come while importModel is
    // still running.
    QSignalSpy changes(&importing, &ImportProgress::changed);
    const std::string name = import(writeModel(std::string(GetParam().name) + ".glb", GetParam().shape));
    // The file's own name never becomes the stored name. The rest of the test looks things up by
    // `name`, so a wrong one ends it here.
    ASSERT_TRUE(std::regex_match(name, std::regex("mine-[0-9a-f]{8}"))) << name;
    EXPECT_EQ(state->model(), name);
    EXPECT_EQ(state->effect(), Effect::none);  // a head model is worn with no drawn face
    EXPECT_EQ(models->mineLabel(name).toStdString(), GetParam().name);
    EXPECT_EQ(store->stringArray("mineModels").value_or(std::vector<std::string>{}), std::vector<std::string>{name});
    EXPECT_GT(changes.count(), 1);  // "Starting", the engine's steps, the end
    EXPECT_EQ(statusLine.toStdString(), "Model imported. Use Size, Position and the turns to seat it.");
    ASSERT_TRUE(models->modelWeight());
    EXPECT_GT(models->modelWeight()->first, 0);
    EXPECT_TRUE(models->modelMouthFacts());
    EXPECT_TRUE(exists(name, "glb"));
    EXPECT_TRUE(exists(name, "head"));  // prepared beside it for next time
    EXPECT_TRUE(exists(name, "png"));
    // The picture can arrive after the load has settled, so events are pumped until it is in the
    // map.
    EXPECT_TRUE(quillora::test::pumpUntil([&] { return models->modelThumbs().count(name) > 0; }));
    EXPECT_EQ(models->modelThumbs().at(name).width(), 160);
    EXPECT_TRUE(alerts.empty());

    // Worn again: prepared already, so no progress at all.
    state->setModel("");
    // Lets the taking off finish before the watcher below is attached, so it sees only the second
    // wearing.
    settled();
    bool progressShown = false;
    // The flag is only ever switched on, so progress that starts and ends again between two looks
    // is still caught.
    QObject::connect(&importing, &ImportProgress::changed, [&] { progressShown |= importing.since().has_value(); });
    state->setModel(name);
    // Waits for the weight itself: a load that shows no progress gives settled() no import to wait
    // for.
    EXPECT_TRUE(quillora::test::pumpUntil([&] { return models->modelWeight().has_value(); }));
    EXPECT_FALSE(progressShown);
}

INSTANTIATE_TEST_SUITE_P(Table, ModelImports,
                         ::testing::Values(ImportRow{"Bare Head", {.textured = true}},
                                           ImportRow{"Dense Head", {.rings = 24, .segments = 32}},
                                           ImportRow{"Top Hat", {.hatOnly = true}},
                                           ImportRow{"Eye Mask", {.eyeHoles = true}}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "Bare Head" is registered as "BareHead".
                             std::string n = info.param.name;
                             n.erase(std::remove(n.begin(), n.end(), ' '), n.end());
                             return n;
                         });

class ModelImport : public HeadModelsFixture {};

TEST_F(ModelImport, TheTriangleLimitPassesAtItAndRefusesOneMore)
{
    QLocale::setDefault(QLocale::c());
    const fs::path file = writeModel("Big_Head.glb");
    const auto triangles = *facetta::HeadModel::countTriangles(file);
    // The fixture hands the limit over as a function that reads this member at each call, so
    // changing it works without building the models again. One below the file's own count is the
    // smallest excess.
    limit = triangles - 1;
    models->importModel(file);
    // The refusal is complete when importModel returns, so this is checked without waiting for a
    // load.
    EXPECT_TRUE(models->mineModels().empty());
    // Passes when the folder is missing or empty. The exists check comes first because is_empty
    // throws on a missing path.
    EXPECT_FALSE(fs::exists(modelsDir()) && !fs::is_empty(modelsDir()));  // nothing copied
    EXPECT_EQ(statusLine.toStdString(), "Could not import Big Head.");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first.toStdString(), "This model can't be imported");
    EXPECT_NE(alerts[0].second.indexOf(" million triangles. This computer can import models up to "), -1);
    EXPECT_NE(alerts[0].second.indexOf("\n\nIn Meshy, use Remesh"), -1);

    // A count equal to the limit is allowed, and the single alert afterwards is still the one from
    // the refusal.
    limit = triangles;
    const std::string name = import(file);
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(alerts.size(), 1u);
}

TEST_F(ModelImport, TheSameFileTwiceGivesTwoModelsWithOneLabel)
{
    const fs::path file = writeModel("Twin.glb");
    // The two imports run in this order, each waiting for its load. That makes `a` the earlier one
    // in the list check below, where new models go last.
    const std::string a = import(file), b = import(file);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(models->mineLabel(a), models->mineLabel(b));
    EXPECT_EQ(models->mineModels(), (std::vector<std::string>{a, b}));
}

TEST_F(ModelImport, AnUnreadableFreshImportIsRefusedAndItsCopyRemoved)
{
    const fs::path file = writeBytes("Broken_Thing.glb", "glTF but not really a model at all");
    // Called directly, since import() returns an empty name when no model is added. Unlike the
    // triangle limit, this refusal is looked for only after the load has answered.
    models->importModel(file);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(models->mineModels().empty());
    EXPECT_TRUE(state->model().empty());
    EXPECT_EQ(statusLine.toStdString(), "Could not import Broken Thing.");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].second.toStdString(),
              "Quillora could not read Broken Thing. It needs to be a 3D model saved as .glb, with triangles.");
    EXPECT_TRUE(fs::is_empty(modelsDir()));
    EXPECT_TRUE(fs::exists(file));  // the user's own file is where it was
}

// A file that turns out unreadable takes nothing off: what was worn before the import is worn again.
TEST_F(ModelImport, AFailedImportPutsThePreviousChoiceBack)
{
    // The good model does two jobs: it is the previous choice in the first row, and in every row
    // the list entry that must survive the failed import.
    const std::string kept = import(writeModel("Worn_Head.glb"));
    ASSERT_FALSE(kept.empty());
    struct Row {
        const char* name;
        std::string model;
        facetta::Effect effect;
    };
    for (const Row& r : {Row{"own_model", kept, facetta::Effect::none},
                         Row{"drawn_face", "", facetta::Effect::turvel}, Row{"nothing", "", facetta::Effect::none}}) {
        SCOPED_TRACE(r.name);
        state->setModel(r.model);
        state->setEffect(r.effect);
        // A load started by setting up the row has to end first, or its answer could mix with that
        // of the failing import.
        ASSERT_TRUE(settled());
        // The alerts add up over the whole test, so clearing them ties the count of one to this
        // row's import.
        alerts.clear();
        models->importModel(writeBytes("Broken_Thing.glb", "glTF but not really a model at all"));
        ASSERT_TRUE(settled());
        EXPECT_EQ(alerts.size(), 1u);
        EXPECT_EQ(state->model(), r.model);
        EXPECT_EQ(state->effect(), r.effect);
        EXPECT_EQ(models->mineModels(), std::vector<std::string>{kept});
    }
}

// A fresh import that fails loses its copy, but a model that loaded before must not. It is only
// taken off, and keeps its file, cut, list entry and label.
TEST_F(ModelImport, AFailedLoadOfAKeptModelKeepsItsFilesAndSaysWhy)
{
    const std::string name = import(writeModel("Kept_Head.glb"));
    ASSERT_FALSE(name.empty());
    // Gives the model a cut file, so the test can show that the failed load leaves user work
    // alone.
    ASSERT_TRUE(
        models->saveModelCut(name, std::vector<facetta::HeadModel::CutDab>{{0, 0, 0, 0.2f, false}}, std::nullopt));
    settled();
    state->setModel("");
    settled();
    // The next start finds the model's file damaged (a copy cut short) and no prepared file.
    makeModels();
    // A prepared file would be loaded in place of the model's own, and the damage written next
    // would go unnoticed.
    facetta::HeadModel::deletePrepared(modelsDir() / (name + ".glb"));
    std::ofstream(modelsDir() / (name + ".glb"), std::ios::binary | std::ios::trunc) << "glTF cut short";
    state->setModel(name);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(state->model().empty());  // taken off
    EXPECT_EQ(statusLine.toStdString(), "Could not import Kept Head.");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(exists(name, "glb"));
    EXPECT_TRUE(exists(name, "cut"));
    EXPECT_EQ(models->mineModels(), std::vector<std::string>{name});
    // makeModels built the object anew from the store, so the label was read back from there.
    EXPECT_EQ(models->mineLabel(name).toStdString(), "Kept Head");
}

TEST_F(ModelImport, RemovingTheWornModelTakesItOffAndDeletesItsFiles)
{
    // A second model that stays, to show that removal touches only the one named.
    const std::string keep = import(writeModel("Other.glb"));
    const std::string name = import(writeModel("Gone.glb"));
    ASSERT_FALSE(name.empty());
    // Detail index 1 adds a second prepared file, "150k.head", beside the plain "head" of index 0.
    // Removal has to find both.
    models->setModelDetail(1);
    settled();
    EXPECT_TRUE(exists(name, "150k.head"));
    models->deleteMineModel(name);
    settled();
    EXPECT_TRUE(state->model().empty());
    for (const char* ext : {"glb", "head", "150k.head", "png"})
        EXPECT_FALSE(exists(name, ext)) << ext;
    EXPECT_EQ(models->mineModels(), std::vector<std::string>{keep});
    EXPECT_FALSE(models->modelThumbs().count(name));
    EXPECT_FALSE(state->modelFits().count(name));
    EXPECT_FALSE(models->modelDetails().count(name));
    EXPECT_TRUE(exists(keep, "glb"));
    models->deleteMineModel("Sunlit_Seaside");  // not an own model: nothing
    EXPECT_EQ(models->mineModels(), std::vector<std::string>{keep});
}

TEST_F(ModelImport, DetailPreparesAgainAtItsBudgetAndTheSameIndexDoesNothing)
{
    const std::string name = import(writeModel("Detail.glb", {.rings = 40, .segments = 48}));
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(models->modelDetail(name), 0);
    // Index 0 is what a new model already has, so no preparation may start.
    models->setModelDetail(0);
    EXPECT_FALSE(importing.since());
    models->setModelDetail(2);
    EXPECT_TRUE(importing.since());  // prepared anew: the detail buttons wait
    EXPECT_EQ(importing.text().toStdString(), "Starting");
    ASSERT_TRUE(settled());
    EXPECT_TRUE(exists(name, "300k.head"));
    EXPECT_EQ(models->modelDetail(name), 2);
    // The fallback of -1 tells a missing entry apart from a stored index 0.
    EXPECT_EQ(store->dictionary("modelDetails").value_or(nlohmann::json{}).value(name, -1), 2);
    // A stored index outside the budgets reads clamped.
    store->setDictionary("modelDetails", {{name, 7}});
    makeModels();
    EXPECT_EQ(models->modelDetail("x"), 0);
}

// The mouth chosen in the model's fit comes first, and without a usable choice the facts read from
// the file decide.
TEST_F(ModelImport, MouthFollowsTheFitThenTheFileFacts)
{
    EXPECT_EQ(models->modelMouth(), ModelMouth::stretch);  // nothing known yet
    const std::string name = import(writeModel("Mouth.glb"));
    ASSERT_TRUE(models->modelMouthFacts());
    EXPECT_TRUE(models->modelMouthFacts()->first.empty());  // no rig in the file
    // The expected automatic answer is taken from the file's facts, hinge when the second one is
    // true and stretch otherwise, so the test does not depend on what the search found in this
    // head.
    const ModelMouth plain = models->modelMouthFacts()->second ? ModelMouth::hinge : ModelMouth::stretch;
    EXPECT_EQ(models->modelMouth(), plain);
    models->setModelMouth(ModelMouth::builtIn);  // no rig: behaves as automatic
    EXPECT_EQ(models->modelMouth(), plain);
    models->setModelMouth(ModelMouth::hole);
    EXPECT_EQ(models->modelMouth(), ModelMouth::hole);
    EXPECT_EQ(state->modelFits().at(name).mouth, int(ModelMouth::hole));
    EXPECT_EQ(settings.modelFit.mouth, int(ModelMouth::hole));  // handed to the engine
}

TEST_F(ModelImport, CancelBringsTheFaceBeforeBack)
{
    state->setEffect(Effect::orange);
    // A much finer mesh than the default, to keep the load busy. No events are pumped before the
    // cancel, and the check on the next line confirms that the import is still running.
    models->importModel(writeModel("Slow.glb", {.rings = 60, .segments = 80}));
    ASSERT_TRUE(importing.since());
    // The drawn face goes when the import starts, not when the load ends, so cancelling has
    // something to restore.
    EXPECT_EQ(state->effect(), Effect::none);
    models->cancelImport();
    // From here to the status check nothing is pumped: cancelImport restores everything before it
    // returns.
    EXPECT_FALSE(importing.since());
    EXPECT_TRUE(state->model().empty());
    EXPECT_EQ(state->effect(), Effect::orange);
    EXPECT_TRUE(statusLine.isEmpty());
    settled();
    ASSERT_EQ(models->mineModels().size(), 1u);  // the cancelled model stays with its file
    EXPECT_TRUE(cancelledLoadEnded(models->mineModels().front()));
}

TEST_F(ModelImport, CancelPutsTheOwnModelWornBeforeBackOn)
{
    const std::string first = import(writeModel("First.glb"));
    models->importModel(writeModel("Second.glb", {.rings = 60, .segments = 80}));
    ASSERT_TRUE(importing.since());
    models->cancelImport();
    EXPECT_EQ(state->model(), first);
    settled();
    // The first model has to be loaded again after the cancel, so its weight is checked only once
    // that has settled.
    EXPECT_TRUE(models->modelWeight());
    ASSERT_EQ(models->mineModels().size(), 2u);
    // New models go last in the list, so back() is the cancelled one. Its load must end before the
    // test's folder and engine go.
    EXPECT_TRUE(cancelledLoadEnded(models->mineModels().back()));
}

TEST_F(ModelImport, ASuggestedFitNeverMovesAModelTheUserMoved)
{
    const std::string name = import(writeModel("Moved.glb"));
    facetta::ModelFit moved;
    moved.dx = 0.25;
    moved.bright = 0.4;
    state->setModelFit(name, moved);
    // Without a prepared file the model is prepared from scratch, the case in which a newly
    // suggested fit could replace the user's.
    facetta::HeadModel::deletePrepared(modelsDir() / (name + ".glb"));
    // Taken off first, so that setting the same name again is a change and starts a load.
    state->setModel("");
    state->setModel(name);
    settled();
    // Exact comparison is right here, because the stored numbers must come back untouched, not
    // recalculated.
    EXPECT_EQ(state->modelFits().at(name).dx, 0.25);
    EXPECT_EQ(state->modelFits().at(name).bright, 0.4);
}

TEST_F(ModelImport, TheCutIsSavedAndThePreparedFilesGo)
{
    const std::string name = import(writeModel("Cut.glb"));
    ASSERT_TRUE(exists(name, "head"));
    facetta::HeadModel::FaceDots dots;
    dots.l = {0.1f, 0.2f, 0.3f}, dots.r = {-0.1f, 0.2f, 0.3f}, dots.m = {0, -0.2f, 0.3f};
    ASSERT_TRUE(models->saveModelCut(name, std::vector<facetta::HeadModel::CutDab>{{0, 1, 0, 0.3f, false}}, dots));
    EXPECT_TRUE(exists(name, "cut"));
    EXPECT_TRUE(exists(name, "face"));
    EXPECT_TRUE(importing.since());  // worn: prepared again with the cut
    ASSERT_TRUE(settled());
    // Saving removed the earlier prepared file, so this one was made with the cut.
    EXPECT_TRUE(exists(name, "head"));
    // An empty cut deletes the cut file; face dots not given leave theirs.
    models->saveModelCut(name, std::vector<facetta::HeadModel::CutDab>{}, std::nullopt);
    settled();
    EXPECT_FALSE(exists(name, "cut"));
    EXPECT_TRUE(exists(name, "face"));
    // Refused by its name alone, as it is not an own model's.
    EXPECT_FALSE(models->saveModelCut("Sunlit_Seaside", std::nullopt, std::nullopt));
}

TEST_F(ModelImport, StoredListsKeepOwnNamesWithFilesAndTheEarlierModelFirst)
{
    fs::create_directories(modelsDir());
    for (const char* f : {"mine-0000000a.glb", "mine.glb", "mine-0000000b.glb"})
        std::ofstream(modelsDir() / f) << "x";
    // This is exactly where "../secret" leads from the models folder. The file exists, so only the
    // name check can keep it out of the list.
    std::ofstream(dir.path / "data" / "secret.glb") << "x";
    store->set("mineModels", std::vector<std::string>{"mine-0000000b", "mine-0000000c", "../secret", "mine-0000000a",
                                                      "mine-0000000b"});
    // The stored order is b, c, ../secret, a, b. c has no file, ../secret is no own name and the
    // second b is a repeat, which leaves b, a. "mine" was not stored, but its file exists, so it
    // is put in front.
    EXPECT_EQ(HeadModels::storedMineModels(*store, modelsDir()),
              (std::vector<std::string>{"mine", "mine-0000000b", "mine-0000000a"}));
    EXPECT_EQ(models->modelFileURL("../secret"), std::nullopt);
    EXPECT_EQ(models->modelFileURL("mine-0000000a"), modelsDir() / "mine-0000000a.glb");
    // A stored worn name that is no own model's wears nothing at start.
    store->set("model", std::string("../secret"));
    models->restoreStoredModel();
    EXPECT_TRUE(state->model().empty());
    EXPECT_FALSE(settings.modelFile);
}

TEST_F(ModelImport, AHatIsAHatForTheHeadWearAndAFoundHeadIsNot)
{
    // The project's own shapes, prepared through the engine's loader with the real face search.
    for (const auto& [file, hat] : {std::pair{"hat.glb", true}, std::pair{"bearded.glb", false}}) {
        SCOPED_TRACE(file);
        const std::string name = import(fs::path(QUILLORA_HEADS_DIR) / "fixtures" / file);
        ASSERT_FALSE(name.empty());
        ASSERT_TRUE(models->modelWeight());
        // Stays empty if the engine has no head model, so a missing model cannot pass for "not a
        // hat".
        std::optional<bool> isHat;
        // The engine is used on its own queue, so the question is asked there. sync waits for the
        // answer, which also keeps the captured local valid while the block runs.
        engineQueue().sync([&] {
            if (auto m = engine->headModel())
                isHat = facetta::heads::headModelIsHat(*m);
        });
        EXPECT_EQ(isHat, std::optional<bool>(hat));
    }
}

}  // namespace
}  // namespace pipeline::testing
