// Scene operations against a scripted filter state: capture, save, rename, update, delete,
// thumbnails, applying, and the built-in animal scene's packs.
#include "pipeline/PipelineScenes.h"
#include "pipeline/ScenesFile.h"
#include "tests/pipeline/scenes/FakeSceneHost.h"
#include "tests/support/QtApp.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <QImageWriter>

#include <gtest/gtest.h>

#include <fstream>

namespace pipeline {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillora::test::RowName;
using quillora::test::TempDir;
using testing::FakeSceneHost;

// Runs scene operations on a FakeSceneHost, whose filter state keeps its values in a Defaults
// store, with scene files in a temporary folder. A test sets filters through the host, calls an
// operation, then looks at the list in memory, the scenes file and the host's status and call log.
// Loading at the start puts the two built-in scenes at indices 0 and 1, so the user's first saved
// scene is scenes()[2]. The host's animals, torsos, props and backgrounds start out empty, so a
// saved piece counts as missing until a test lists it.
class Scenes : public ::testing::Test {
protected:
    // The folder is made before loading because several tests write files straight into it with
    // std::ofstream, which creates no directories.
    void SetUp() override
    {
        quillora::test::guiApp();
        fs::create_directories(scenesDir);
        scenes.loadScenes();
    }
    // Leaves out the built-in scenes, so the expected lists name only what a test saved, in list
    // order.
    std::vector<std::string> ownNames() const
    {
        std::vector<std::string> out;
        for (const auto& s : scenes.scenes())
            if (!isBuiltInScene(s.id))
                out.push_back(s.name);
        return out;
    }
    // The order of these members matters: each is built from those above it and destroyed before
    // them. The host's destructor still calls the store to drop its watcher, so the store has to
    // outlive the host, and the host has to outlive the scenes that refer to it.
    TempDir dir;
    fs::path scenesDir = dir.path / "Scenes";
    platform::Defaults store{fs::path()};
    FakeSceneHost host{store};
    PipelineScenes scenes{host, scenesDir};
};

// ---------------------------------------------------------------------------- capture

struct CaptureRow {
    const char* name;
    // Brings the filter state and the stored dictionaries to the row's starting point; runs before
    // the capture.
    std::function<void(FakeSceneHost&, platform::Defaults&)> set;
    // Gets the captured scene alone, so a row can judge only what a saved scene would carry.
    std::function<void(const SavedScene&)> check;
};
using quillora::test::PrintTo;

class SceneCapture : public Scenes, public ::testing::WithParamInterface<CaptureRow> {};

// Only the name and the id are passed in. Everything else in the result has to come from the
// host's filters and the store, which is why the row's setup runs first.
TEST_P(SceneCapture, CopiesOnlyWhatBelongsToTheChoices)
{
    GetParam().set(host, store);
    GetParam().check(scenes.captureScene("N", "ID"));
}

// One entry for the face in each per-face dictionary. Between them they cover the three value
// shapes a scene keeps apart: numbers (nums), number lists (arrs) and booleans (bools). The double
// braces matter: nlohmann::json turns a list of string-and-value pairs into an object, so {{face,
// {1, 2}}} becomes {"f1": [1, 2]} for the face "f1".
json perFaceDictionaries(const std::string& face)
{
    return json{{"necks", {{face, 1.1}}},
                {"hairs", {{face, 0.9}}},
                {"faceTilts", {{face, 4}}},
                {"faceNudges", {{face, {1, 2}}}},
                {"faceTones", {{face, {0.1, 0.2, 0.3}}}},
                {"photoEyes", {{face, false}}},
                {"photoMouth", {{face, true}}}};
}

// Each top-level key becomes one dictionary in the store, so a row can fill several from a single
// literal.
void storeAll(platform::Defaults& store, const json& dicts)
{
    for (const auto& [k, v] : dicts.items())
        store.setDictionary(k, v);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SceneCapture,
    ::testing::Values(
        CaptureRow{"plain_fields",
                   [](FakeSceneHost& h, platform::Defaults&) {
                       h.state->choose(ChoiceKind::effect, "googly");
                       h.state->setWig(facetta::Wig::afro);
                       h.state->setWorn({{facetta::AccessoryKind::hat, "party"}});
                       h.state->choose(ChoiceKind::background, "studio.blue");
                       h.state->set(Param::headSize, 1.2);
                       h.state->set(Param::look, std::string("glam"));
                       h.state->setFit({PieceKind::you}, Fit{1.5, 0.1, -0.1, 12});
                   },
                   [](const SavedScene& s) {
                       EXPECT_EQ(s.id, "ID");
                       EXPECT_EQ(s.effect, "googly");
                       EXPECT_EQ(s.wig, "afro");
                       EXPECT_EQ(s.worn, (std::map<std::string, std::string>{{"hat", "party"}}));
                       EXPECT_EQ(s.background, "studio.blue");
                       EXPECT_EQ(s.param(Param::look), ParamValue(std::string("glam")));
                       EXPECT_EQ(s.param(Param::headSize), ParamValue(1.2));
                       // The row never sets this parameter, and at() would throw if it had no
                       // entry: a capture records parameters left at their default too.
                       EXPECT_EQ(s.params.at(Param::lookMasculine), ParamValue(false));
                       EXPECT_EQ(s.subject, (std::vector<double>{1.5, 0.1, -0.1, 12}));
                       // An optional that holds an empty list, not an empty optional: with no
                       // props placed, the scene still records that there were none.
                       EXPECT_EQ(s.props, std::optional<std::vector<PlacedProp>>(std::vector<PlacedProp>{}));
                       // The face is recorded for the effects "custom" and "animal"; "googly" has
                       // none.
                       EXPECT_FALSE(s.face);
                   }},
        CaptureRow{"shape_and_wear_fits_of_the_effect",
                   [](FakeSceneHost& h, platform::Defaults& d) {
                       h.state->choose(ChoiceKind::effect, "googly");
                       h.state->setWig(facetta::Wig::bob);
                       h.state->setWorn({{facetta::AccessoryKind::glasses, "round"}});
                       // Shape entries are keyed by effect, accessory fits by "kind_style|effect".
                       // With googly, a bob wig and round glasses chosen, the entries for "banana"
                       // and "turvel" belong to other choices and must stay behind.
                       storeAll(d, {{"shapeSizes", {{"googly", 1.4}, {"banana", 0.8}}},
                                    {"shapeNudges", {{"googly", {0.1, 0.2, 3}}}},
                                    {"accessoryFits",
                                     {{"wig_bob|googly", {1, 0, 0, 0, 9}},
                                      {"glasses_round|googly", {1, 2, 3, 4}},
                                      {"glasses_round|turvel", {5, 5, 5, 5}}}}});
                   },
                   [](const SavedScene& s) {
                       // Comparing the whole map also proves that banana's 0.8 was left out and
                       // that no other number dictionary slipped in.
                       EXPECT_EQ(s.nums, (decltype(s.nums){{"shapeSizes", {{"googly", 1.4}}}}));
                       EXPECT_EQ(s.arrs.at("shapeNudges"),
                                 (std::map<std::string, std::vector<double>>{{"googly", {0.1, 0.2, 3}}}));
                       // Whatever the stored list's length.
                       EXPECT_EQ(s.arrs.at("accessoryFits"),
                                 (std::map<std::string, std::vector<double>>{{"glasses_round|googly", {1, 2, 3, 4}},
                                                                             {"wig_bob|googly", {1, 0, 0, 0, 9}}}));
                   }},
        CaptureRow{"custom_without_a_face",
                   [](FakeSceneHost& h, platform::Defaults& d) {
                       // The store holds entries for "f1", but no face is selected, so none of
                       // them belongs to the scene. The hat's fit under the plain key
                       // "hat_party|custom" is not taken either.
                       h.state->choose(ChoiceKind::effect, "custom");
                       h.state->setWorn({{facetta::AccessoryKind::hat, "party"}});
                       storeAll(d, perFaceDictionaries("f1"));
                       d.setDictionary("accessoryFits", {{"hat_party|custom", {1, 0, 0, 0}}});
                   },
                   [](const SavedScene& s) {
                       EXPECT_FALSE(s.face);
                       EXPECT_FALSE(s.arrs.contains("accessoryFits"));
                       EXPECT_TRUE(s.bools.empty());
                       EXPECT_FALSE(s.nums.contains("necks"));
                   }},
        CaptureRow{"custom_with_a_face",
                   [](FakeSceneHost& h, platform::Defaults& d) {
                       h.state->choose(ChoiceKind::effect, "custom");
                       // With false the face is only selected, not worn; the effect was already
                       // set to custom on its own.
                       h.state->selectFace("f1", false);
                       storeAll(d, perFaceDictionaries("f1"));
                   },
                   [](const SavedScene& s) {
                       EXPECT_EQ(s.face, std::optional<std::string>("f1"));
                       EXPECT_EQ(s.nums.at("necks").at("f1"), 1.1);
                       EXPECT_EQ(s.nums.at("faceTilts").at("f1"), 4);
                       EXPECT_EQ(s.arrs.at("faceTones").at("f1"), (std::vector<double>{0.1, 0.2, 0.3}));
                       EXPECT_FALSE(s.bools.at("photoEyes").at("f1"));
                       EXPECT_TRUE(s.bools.at("photoMouth").at("f1"));
                   }},
        CaptureRow{"other_effect_ignores_the_chosen_face",
                   [](FakeSceneHost& h, platform::Defaults& d) {
                       // "f1" stays selected and its entries are in the store, yet they count only
                       // while the effect is custom. A capture that looked at the selection alone
                       // would carry them along with the banana.
                       h.state->choose(ChoiceKind::effect, "banana");
                       h.state->selectFace("f1", false);
                       storeAll(d, perFaceDictionaries("f1"));
                   },
                   [](const SavedScene& s) {
                       EXPECT_FALSE(s.face);
                       EXPECT_TRUE(s.bools.empty());
                       EXPECT_FALSE(s.nums.contains("hairs"));
                   }},
        CaptureRow{"animal_face",
                   [](FakeSceneHost& h, platform::Defaults&) {
                       h.state->choose(ChoiceKind::effect, "animal");
                       // The animal's id goes into the same field as a face picture's id, so a
                       // scene's face can be read only together with its effect.
                       h.animal = "fox";
                   },
                   [](const SavedScene& s) { EXPECT_EQ(s.face, std::optional<std::string>("fox")); }},
        CaptureRow{
            "torso_and_visitor_none_leave_no_fits",
            [](FakeSceneHost&, platform::Defaults& d) {
                // Nothing is chosen here, and "none" is also the id of that state. A plain lookup
                // by the chosen id would find these entries, so the capture has to skip "none"
                // explicitly.
                storeAll(d, {{"torsoFits", {{"none", {1, 0, 0, 0}}}}, {"visitorFits", {{"none", {1, 0, 0, 0}}}}});
            },
            [](const SavedScene& s) {
                EXPECT_FALSE(s.arrs.contains("torsoFits"));
                EXPECT_FALSE(s.arrs.contains("visitorFits"));
            }},
        CaptureRow{
            "torso_and_visitor_fits",
            [](FakeSceneHost& h, platform::Defaults& d) {
                h.state->choose(ChoiceKind::torso, "robot");
                h.state->choose(ChoiceKind::visitor, "elf");
                storeAll(d, {{"torsoFits", {{"robot", {1, 0, 0, 0}}}}, {"visitorFits", {{"elf", {2, 0, 0, 0}}}}});
            },
            [](const SavedScene& s) {
                EXPECT_EQ(s.arrs.at("torsoFits").at("robot"), (std::vector<double>{1, 0, 0, 0}));
                EXPECT_EQ(s.arrs.at("visitorFits").at("elf"), (std::vector<double>{2, 0, 0, 0}));
            }},
        CaptureRow{"dictionary_with_a_wrong_typed_value_contributes_nothing",
                   [](FakeSceneHost& h, platform::Defaults& d) {
                       h.state->choose(ChoiceKind::effect, "custom");
                       h.state->selectFace("f1", false);
                       // The entry for "f1" is valid and would be captured by itself. The text
                       // under "f2" makes the capture pass over the whole dictionary, so even 0.9
                       // is left out. Applying is more lenient and drops only the bad entry; see
                       // MergeReplacesTheScenesItemsAndKeepsEveryOther.
                       d.setDictionary("hairs", {{"f1", 0.9}, {"f2", "tall"}});
                   },
                   [](const SavedScene& s) { EXPECT_FALSE(s.nums.contains("hairs")); }}),
    RowName{});

// ---------------------------------------------------------------------------- save, rename, update, delete

TEST_F(Scenes, BlankNamesCountTheUsersScenesAndMayRepeat)
{
    scenes.saveScene("A");
    scenes.saveScene("B");
    // Only spaces and a tab, so the name is blank once trimmed. The default name counts the user's
    // scenes, not the built-in ones: two are there, so this one becomes "Scene 3".
    scenes.saveScene(" \t ");
    EXPECT_EQ(ownNames(), (std::vector<std::string>{"A", "B", "Scene 3"}));
    EXPECT_EQ(host.status.toStdString(), "Saved scene \u201CScene 3\u201D.");
    // A newly saved scene becomes the active one, both in memory and in the store.
    EXPECT_EQ(scenes.activeScene(), std::optional<std::string>(scenes.scenes().back().id));
    EXPECT_EQ(store.string("activeScene"), scenes.activeScene());

    // Two scenes remain after this, "B" and "Scene 3", so the next blank name is again 2 + 1 = 3.
    // Names may repeat because scenes are told apart by id.
    scenes.deleteScene(scenes.scenes()[2].id);  // "A"
    scenes.saveScene("");
    EXPECT_EQ(ownNames(), (std::vector<std::string>{"B", "Scene 3", "Scene 3"}));
}

TEST_F(Scenes, NewIdsAreUpperCaseUuidsAndTheFileHoldsThem)
{
    scenes.saveScene("  Party  ");
    const SavedScene& s = scenes.scenes().back();
    EXPECT_EQ(s.name, "Party");
    EXPECT_TRUE(isFileSafeSceneId(s.id));
    // Upper-casing the id changes nothing, so it had no lower-case letters.
    EXPECT_EQ(QString::fromStdString(s.id).toUpper().toStdString(), s.id);
    auto read = readScenesFile(scenes.scenesFile());
    // The list in memory now has three scenes but the file only one: built-in scenes are not
    // written to it.
    ASSERT_EQ(read.scenes.size(), 1u);
    EXPECT_EQ(read.scenes[0], s);
}

TEST_F(Scenes, RenameKeepsIdPlaceAndThumbnailAndRefusesBlankOrBuiltIn)
{
    // The pixels are never filled, since only the presence of a thumbnail is checked here.
    host.preview = QImage(64, 36, QImage::Format_RGB32);
    scenes.saveScene("One");
    scenes.saveScene("Two");
    const std::string id = scenes.scenes()[2].id;
    // Saving left a sentence in the status. Clearing it lets the later check show that a rename
    // reports nothing.
    host.status.clear();
    scenes.renameScene(id, "  Uno\t");
    EXPECT_EQ(ownNames(), (std::vector<std::string>{"Uno", "Two"}));
    EXPECT_EQ(scenes.scenes()[2].id, id);
    EXPECT_TRUE(scenes.sceneThumbs().contains(id));
    EXPECT_TRUE(host.status.isEmpty());
    EXPECT_EQ(readScenesFile(scenes.scenesFile()).scenes[0].name, "Uno");

    // A blank name, a built-in scene and an unknown id are all refused without touching the list.
    scenes.renameScene(id, " \t");
    scenes.renameScene("builtin.none", "Mine");
    scenes.renameScene("no-such-id", "X");
    EXPECT_EQ(scenes.scenes()[0].name, "None");
    EXPECT_EQ(ownNames(), (std::vector<std::string>{"Uno", "Two"}));
}

TEST_F(Scenes, UpdateCapturesAgainInPlaceAndSaysSo)
{
    scenes.saveScene("One");
    scenes.saveScene("Two");
    const std::string id = scenes.scenes()[2].id;
    // Changes the filters between saving and updating, so the new effect in the scene can only
    // come from a second capture.
    host.state->choose(ChoiceKind::effect, "broccoli");
    scenes.updateScene(id);
    EXPECT_EQ(scenes.scenes()[2].effect, "broccoli");
    EXPECT_EQ(scenes.scenes()[2].name, "One");
    // "Two" was active, being the last one saved; updating "One" makes that the active scene
    // instead.
    EXPECT_EQ(scenes.activeScene(), std::optional<std::string>(id));
    EXPECT_EQ(host.status.toStdString(), "Updated scene \u201COne\u201D.");
    EXPECT_EQ(readScenesFile(scenes.scenesFile()).scenes[0].effect, "broccoli");

    // Cleared first, so an empty status afterwards shows the built-in scene was refused in
    // silence.
    host.status.clear();
    scenes.updateScene("builtin.evilturvel");
    EXPECT_TRUE(host.status.isEmpty());
}

TEST_F(Scenes, DeleteRemovesSceneAndThumbnailAndClearsOnlyItsOwnActiveMark)
{
    host.preview = QImage(64, 36, QImage::Format_RGB32);
    scenes.saveScene("One");
    scenes.saveScene("Two");
    // The ids are copied out before deleting, as a deletion shifts the indices. "Two" was saved
    // last and is the active scene.
    const std::string one = scenes.scenes()[2].id, two = scenes.scenes()[3].id;
    ASSERT_TRUE(fs::exists(scenesDir / (one + ".jpg")));

    scenes.deleteScene(one);  // not the active one
    EXPECT_EQ(scenes.activeScene(), std::optional<std::string>(two));
    EXPECT_FALSE(fs::exists(scenesDir / (one + ".jpg")));
    EXPECT_FALSE(scenes.sceneThumbs().contains(one));

    scenes.deleteScene(two);
    EXPECT_FALSE(scenes.activeScene());
    // The stored key is gone altogether, not left behind with a blank value.
    EXPECT_FALSE(store.contains("activeScene"));
    EXPECT_TRUE(readScenesFile(scenes.scenesFile()).scenes.empty());

    // Built-in scenes can't be deleted, so the two of them remain.
    scenes.deleteScene("builtin.none");
    EXPECT_EQ(scenes.scenes().size(), 2u);
}

TEST_F(Scenes, DeleteOfAnUnknownIdTouchesNoFile)
{
    // The id has the proper form and a matching file exists, but no scene carries it. Deleting
    // must first find the scene in the list; a well-formed id is not enough to remove a file.
    const std::string stranger = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
    std::ofstream(scenesDir / (stranger + ".jpg")) << "x";
    scenes.deleteScene(stranger);
    EXPECT_TRUE(fs::exists(scenesDir / (stranger + ".jpg")));
}

// ---------------------------------------------------------------------------- thumbnails

TEST_F(Scenes, ThumbnailIs480WideJpegFromThePreview)
{
    QImage preview(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    preview.fill(QColor(200, 40, 40));
    host.preview = preview;
    scenes.saveScene("Red");
    const std::string id = scenes.scenes().back().id;
    const QImage thumb = scenes.sceneThumbs().at(id);
    // 1920 × 1080 scaled to a width of 480 is a quarter each way, so the height is 270.
    EXPECT_EQ(thumb.size(), QSize(480, 270));
    QImage onDisk(QString::fromStdString((scenesDir / (id + ".jpg")).string()), "jpg");
    ASSERT_FALSE(onDisk.isNull());
    EXPECT_EQ(onDisk.size(), QSize(480, 270));
    // JPEG is lossy, so a colour read back from disk may be slightly off; 8 levels of slack allow
    // for that.
    EXPECT_NEAR(qRed(onDisk.pixel(240, 135)), 200, 8);

    // Read back at the next start.
    PipelineScenes again(host, scenesDir);
    // Loading returns before the thumbnails are read. They arrive while the event loop runs, so
    // the test pumps events until none is pending.
    again.loadScenes();
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return !again.thumbnailsPending(); }));
    EXPECT_EQ(again.sceneThumbs().at(id).size(), QSize(480, 270));
}

TEST_F(Scenes, NoPreviewNoThumbnailAndAnUpdateKeepsTheOldOne)
{
    host.preview = QImage(32, 18, QImage::Format_RGB32);
    scenes.saveScene("One");
    const std::string id = scenes.scenes().back().id;
    // A null image stands for no preview. The update then has nothing to make a tile from and must
    // leave both the old tile and its file in place.
    host.preview = QImage();
    scenes.updateScene(id);
    EXPECT_TRUE(scenes.sceneThumbs().contains(id));
    EXPECT_TRUE(fs::exists(scenesDir / (id + ".jpg")));
    // A new scene has no earlier tile to keep, so it goes without one.
    scenes.saveScene("Two");
    EXPECT_FALSE(scenes.sceneThumbs().contains(scenes.scenes().back().id));
}

// Scenes carry no 3D head: saved or updated while one is worn, the scene's tile is made at once from
// the frame rendered without it, never from the preview that shows it.
TEST_F(Scenes, AWornHeadNeverMakesTheThumbnailApplyingDoes)
{
    auto filled = [](QColor c) {
        QImage picture(320, 180, QImage::Format_RGB32);
        picture.fill(c);
        return picture;
    };
    // at() throws when the scene has no tile, so a test must wait for the tile before asking for
    // its colour.
    auto redOf = [&](const std::string& id) { return qRed(scenes.sceneThumbs().at(id).pixel(10, 10)); };
    host.preview = filled(QColor(40, 40, 200));
    scenes.saveScene("Blue");
    const std::string id = scenes.scenes().back().id;
    ASSERT_TRUE(scenes.sceneThumbs().contains(id));

    // The preview shows the head (green); the render without it is red.
    host.wearHead(true);
    host.preview = filled(QColor(0, 200, 0));
    host.withoutHead = filled(QColor(200, 40, 40));
    scenes.saveScene("Headed");
    const std::string headed = scenes.scenes().back().id;
    // The host answers from a zero-delay timer, so the tile can't appear until the event loop
    // runs. Red near 200 and green near 40 then show that it came from withoutHead, not from the
    // green preview.
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return scenes.sceneThumbs().contains(headed); }));
    EXPECT_NEAR(redOf(headed), 200, 8);
    EXPECT_NEAR(qGreen(scenes.sceneThumbs().at(headed).pixel(10, 10)), 40, 8);
    QImage onDisk(QString::fromStdString((scenesDir / (headed + ".jpg")).string()), "jpg");
    ASSERT_FALSE(onDisk.isNull());
    // The source is 320 × 180 here, so a small picture is enlarged to the same 480 × 270 as a
    // large one is reduced to.
    EXPECT_EQ(onDisk.size(), QSize(480, 270));
    EXPECT_NEAR(qRed(onDisk.pixel(240, 135)), 200, 8);

    // Updated with the head on: the new picture replaces the old; of two quick updates the last wins.
    scenes.updateScene(id);
    // The fake host copies withoutHead when it is asked, not when it answers. The first update
    // therefore carries the red picture and the second this light grey one, though both answers
    // are still to come.
    host.withoutHead = filled(QColor(230, 230, 230));
    scenes.updateScene(id);
    // One answer for saving "Headed" and two for the updates make 3. Waiting for the tile to exist
    // would not do, as this scene had one from the start. The count goes up after the answer has
    // been handled, so the tile is final by then.
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return host.picturesWithoutHead == 3; }));
    EXPECT_NEAR(redOf(id), 230, 8);
    EXPECT_NEAR(qGreen(scenes.sceneThumbs().at(id).pixel(10, 10)), 230, 8);

    // No picture without the head: the scene keeps its old tile; a scene without one gets it when
    // applied once a picture can be made.
    host.withoutHead = QImage();
    scenes.updateScene(id);
    scenes.saveScene("Bare");
    const std::string bare = scenes.scenes().back().id;
    // Two more answers, one for the update and one for saving "Bare", bring the count to 5. Both
    // are null images, which must neither replace a tile nor create one.
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return host.picturesWithoutHead == 5; }));
    EXPECT_NEAR(redOf(id), 230, 8);
    EXPECT_FALSE(scenes.sceneThumbs().contains(bare));
    // With the head off the preview can be used again, so applying the scene can fill in the tile
    // it lacks.
    host.wearHead(false);
    host.preview = filled(QColor(200, 40, 40));
    scenes.applyScene(bare);
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return scenes.sceneThumbs().contains(bare); }));
    EXPECT_NEAR(redOf(bare), 200, 8);
    EXPECT_TRUE(fs::exists(scenesDir / (bare + ".jpg")));
}

TEST_F(Scenes, BadThumbnailsLeaveTheTileBlack)
{
    // Both ids have the UUID form, so their thumbnail files really are looked up and the failure
    // comes from the contents.
    const std::string corrupt = "AAAAAAAA-0000-4000-8000-000000000001";
    const std::string huge = "AAAAAAAA-0000-4000-8000-000000000002";
    SavedScene a, b;
    a.id = corrupt;
    a.name = "corrupt";
    b.id = huge;
    b.name = "huge";
    ASSERT_TRUE(writeScenesFile(scenes.scenesFile(), {a, b}));
    std::ofstream(scenesDir / (corrupt + ".jpg"), std::ios::binary) << "\xFF\xD8\xFF garbage";
    {
        // A JPEG header that declares 60000 × 60000 pixels and nothing after it.
        const unsigned char sof[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0xEA, 0x60, 0xEA, 0x60, 0x03,
                                     0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
        // Written with an explicit length because the data contains zero bytes, at which the
        // stream operator would stop.
        std::ofstream(scenesDir / (huge + ".jpg"), std::ios::binary)
            .write(reinterpret_cast<const char*>(sof), sizeof sof);
    }
    scenes.loadScenes();
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return !scenes.thumbnailsPending(); }));
    // Both scenes load beside the two built-in ones: a bad picture costs a scene its tile, not its
    // place in the list.
    EXPECT_EQ(scenes.scenes().size(), 4u);
    EXPECT_TRUE(scenes.sceneThumbs().empty());
}

TEST_F(Scenes, ThumbnailOfASceneDeletedWhileLoadingIsDropped)
{
    host.preview = QImage(32, 18, QImage::Format_RGB32);
    scenes.saveScene("One");
    const std::string id = scenes.scenes().back().id;
    // Starts reading the thumbnail again. No events are pumped before the deletion below, so the
    // picture arrives for a scene that no longer exists and must not be put back into the map.
    scenes.loadScenes();
    scenes.deleteScene(id);
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return !scenes.thumbnailsPending(); }));
    EXPECT_TRUE(scenes.sceneThumbs().empty());
}

TEST_F(Scenes, ASceneWithAnIdNotOfTheUuidFormLoadsButNamesNoFile)
{
    SavedScene odd;
    // Joined to the scenes folder, this id would name escape.jpg one level up, which is the path
    // checked below.
    odd.id = "../escape";
    odd.name = "odd";
    ASSERT_TRUE(writeScenesFile(scenes.scenesFile(), {odd}));
    scenes.loadScenes();
    ASSERT_EQ(scenes.scenes().size(), 3u);
    // With a preview at hand an update would normally write a thumbnail, so the absence of a file
    // is due to the id.
    host.preview = QImage(32, 18, QImage::Format_RGB32);
    scenes.updateScene("../escape");
    EXPECT_FALSE(fs::exists(dir.path / "escape.jpg"));
    // Only file access depends on the id's form; the scene can still be found in the list and
    // removed.
    scenes.deleteScene("../escape");
    EXPECT_EQ(scenes.scenes().size(), 2u);
}

// ---------------------------------------------------------------------------- applying

SavedScene savedWith(std::function<void(SavedScene&)> edit)
{
    SavedScene s;
    s.id = "AAAAAAAA-0000-4000-8000-00000000000A";
    s.name = "Party";
    // Differs from the default of false, so applying the scene makes a visible change.
    s.params[Param::lookMasculine] = true;
    // Runs last, so a test can override or erase any of the values set above.
    edit(s);
    return s;
}

class Applying : public Scenes {
protected:
    // Brings the scene in by way of the file, as a normal start would, and clears the log just
    // before applying so that it holds only what applying did. ASSERT_TRUE returns from this
    // helper alone: after a failed write the calling test still goes on.
    void use(SavedScene s)
    {
        ASSERT_TRUE(writeScenesFile(scenes.scenesFile(), {s}));
        scenes.loadScenes();
        host.calls.clear();
        scenes.applyScene(s.id);
    }
};

TEST_F(Applying, FadeFirstThenTheSettersInOrder)
{
    // Lists the pieces the scene needs as installed. The prop "gone" is left out on purpose.
    host.faces = {"f1"};
    host.torsos = {"robot"};
    host.visitors = {"elf"};
    host.propList = {"kettle"};
    use(savedWith([](SavedScene& s) {
        s.effect = "custom";
        s.face = "f1";
        s.wig = "bob";
        // Only the hat reaches the log as worn; the scarf entry is dropped without disturbing the
        // rest. The same happens below to the prop "gone", which leaves "props 1".
        s.worn = {{"hat", "party"}, {"scarf", "red"}};
        s.torso = "robot";
        s.visitor = "elf";
        s.params[Param::look] = std::string("glam");
        s.props = std::vector<PlacedProp>{{"kettle", {1, 0, 0, 0}, {}, {}}, {"gone", {1, 0, 0, 0}, {}, {}}};
        s.subject = std::vector<double>{1.2, 0.1, 0.2, 5};
        s.background = "studio.pink";
    }));
    // The parameters come as one change: a notice for each that changed, then every one holds its value.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"fade", "selectFace f1 wear", "effect custom", "wig bob",
                                                    "worn hat=party", "torso robot", "look=glam",
                                                    "lookMasculine=true", "visitor elf", "props 1", "subject",
                                                    "background studio.pink"}));
    // The full set of parameters a scene carries: look and lookMasculine as saved, the other five
    // at the values they hold when the scene says nothing about them.
    const std::map<std::string, ParamValue> params{
        {"look", std::string("glam")}, {"lookMasculine", true},  {"lookStrength", 1.0}, {"bodyless", false},
        {"headMaskSize", 1.0},         {"visitorGhost", false}, {"visitorEvery", 15.0}};
    std::size_t inScene = 0;
    for (const auto& row : parameters())
        if (row.has(inScenes)) {
            ++inScene;
            // Catches a parameter that belongs to scenes but has no expected value here. The count
            // after the loop catches the opposite, an expected value whose parameter no longer
            // belongs to scenes.
            ASSERT_TRUE(params.contains(std::string(row.key))) << row.key;
            EXPECT_EQ(host.state->value(row.id), params.at(std::string(row.key))) << row.key;
        }
    EXPECT_EQ(inScene, params.size());
    EXPECT_EQ(host.state->selectedFace(), std::optional<std::string>("f1"));
    EXPECT_EQ(host.state->props().size(), 1u);
    // All four numbers changed, yet the log shows "subject" once, because the host drops a notice
    // that repeats the one just before it.
    EXPECT_EQ(host.subject(), (std::array<double, 4>{1.2, 0.1, 0.2, 5}));
    // The background is chosen only when it changes: applied again, the scene leaves it be.
    host.calls.clear();
    scenes.applyScene("AAAAAAAA-0000-4000-8000-00000000000A");
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "background studio.pink"), 0);
    EXPECT_EQ(host.calls.front(), "fade");
    EXPECT_EQ(host.status.toStdString(), "Scene \u201CParty\u201D.");
    EXPECT_EQ(scenes.activeScene(), std::optional<std::string>("AAAAAAAA-0000-4000-8000-00000000000A"));
    EXPECT_EQ(store.string("activeScene"), scenes.activeScene());
}

// One edit to the saved scene and the complete status sentence it should lead to. The host lists
// nothing as installed, so any face, torso, visitor or uploaded background in the edit counts as
// missing.
struct MissingRow {
    const char* name;
    std::function<void(SavedScene&)> edit;
    const char* status;
};
class MissingPieces : public Applying, public ::testing::WithParamInterface<MissingRow> {};

TEST_P(MissingPieces, AreSwitchedOffAndNamedInOrder)
{
    use(savedWith(GetParam().edit));
    EXPECT_EQ(host.status.toStdString(), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingPieces,
    ::testing::Values(
        MissingRow{"nothing_missing", [](SavedScene&) {}, "Scene \u201CParty\u201D."},
        MissingRow{"face_picture",
                   [](SavedScene& s) {
                       s.effect = "custom";
                       s.face = "deleted";
                   },
                   "Scene \u201CParty\u201D, without its face picture (deleted since it was saved)."},
        MissingRow{"custom_without_face", [](SavedScene& s) { s.effect = "custom"; },
                   "Scene \u201CParty\u201D, without its face picture (deleted since it was saved)."},
        MissingRow{"animal_face",
                   [](SavedScene& s) {
                       s.effect = "animal";
                       s.face = "fox";
                   },
                   "Scene \u201CParty\u201D, without its animal face (deleted since it was saved)."},
        MissingRow{"torso_and_background",
                   [](SavedScene& s) {
                       s.torso = "robot";
                       s.background = "beach.jpg";
                   },
                   "Scene \u201CParty\u201D, without its torso, its background (deleted since it was saved)."},
        MissingRow{"all_four_in_order",
                   [](SavedScene& s) {
                       // Set in a different order from the sentence, which goes face picture,
                       // torso, visitor, background whatever order the scene was filled in.
                       s.effect = "custom";
                       s.face = "x";
                       s.background = "beach.jpg";
                       s.visitor = "elf";
                       s.torso = "robot";
                   },
                   "Scene \u201CParty\u201D, without its face picture, its torso, its visitor, its background "
                   "(deleted since it was saved)."},
        MissingRow{"studio_pink_never_missing", [](SavedScene& s) { s.background = "studio.pink"; },
                   "Scene \u201CParty\u201D."},
        MissingRow{"blur_never_missing", [](SavedScene& s) { s.background = "blur"; }, "Scene \u201CParty\u201D."},
        MissingRow{"unknown_texts_are_silent",
                   [](SavedScene& s) {
                       // Unknown names for the effect, wig and look are ignored without a mention.
                       // The sentence names only pieces that could have been there, so it stays
                       // the plain one.
                       s.effect = "sparkles";
                       s.wig = "beehive";
                       s.params[Param::look] = std::string("noir");
                       s.params.erase(Param::lookMasculine);
                   },
                   "Scene \u201CParty\u201D."}),
    RowName{});

TEST_F(Applying, MissingPiecesBecomeNone)
{
    use(savedWith([](SavedScene& s) {
        // The custom effect needs its face picture, so with the face gone the effect itself ends
        // up as none.
        s.effect = "custom";
        s.face = "gone";
        s.torso = "robot";
        s.visitor = "elf";
        s.wig = "beehive";
        // Takes out the true that savedWith put in; a parameter the scene lacks must read false
        // after applying.
        s.params.erase(Param::lookMasculine);
    }));
    EXPECT_EQ(host.state->effect(), facetta::Effect::none);
    EXPECT_EQ(host.state->chosen(ChoiceKind::torso), "none");
    EXPECT_EQ(host.state->chosen(ChoiceKind::visitor), "none");
    EXPECT_EQ(host.state->wig(), facetta::Wig::none);
    EXPECT_EQ(host.state->value(Param::lookMasculine), ParamValue(false));
}

TEST_F(Applying, SceneWithoutPropsClearsThemAndShortSubjectLeavesTheFit)
{
    host.state->setProps({{"kettle", {1, 0, 0, 0}, {}, {}}});
    // The kettle is installed, so it disappears because the scene has no props, not because the
    // prop is missing.
    host.propList = {"kettle"};
    // A subject needs four numbers: size, x, y and tilt. With three the whole list is ignored, so
    // the size stays 1 and does not become 2.
    use(savedWith([](SavedScene& s) { s.subject = std::vector<double>{2, 0, 0}; }));
    EXPECT_TRUE(host.state->props().empty());
    EXPECT_EQ(host.subject(), (std::array<double, 4>{1, 0, 0, 0}));
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "subject"), 0);
}

TEST_F(Applying, MergeReplacesTheScenesItemsAndKeepsEveryOther)
{
    // The scene brings only googly's size, 1.4. It replaces the 1.0 here, while banana's 0.8 has
    // to survive.
    store.setDictionary("shapeSizes", {{"googly", 1.0}, {"banana", 0.8}});
    // One wrong-typed entry no longer wipes the other items' fits.
    store.setDictionary("accessoryFits", {{"hat_a|turvel", {1, 0, 0, 0}}, {"hat_b|turvel", "junk"}});
    use(savedWith([](SavedScene& s) {
        s.nums["shapeSizes"]["googly"] = 1.4;
        s.arrs["accessoryFits"]["hat_c|googly"] = {2, 0, 0, 0};
        s.bools["photoEyes"]["f1"] = false;
    }));
    EXPECT_EQ(*store.dictionary("shapeSizes"), (json{{"googly", 1.4}, {"banana", 0.8}}));
    // "hat_a" is kept, "hat_c" comes from the scene, and only the unreadable "hat_b" drops out.
    EXPECT_EQ(*store.dictionary("accessoryFits"),
              (json{{"hat_a|turvel", {1, 0, 0, 0}}, {"hat_c|googly", {2, 0, 0, 0}}}));
    // The store had no such dictionary before, so merging creates it.
    EXPECT_EQ(*store.dictionary("photoEyes"), (json{{"f1", false}}));
}

TEST_F(Applying, UnknownIdChangesNothing)
{
    host.status = "before";
    scenes.applyScene("nope");
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(host.status, "before");
}

TEST_F(Applying, NoneTurnsEverythingOffWithoutFadeOrMerge)
{
    host.state->choose(ChoiceKind::effect, "googly");
    host.state->choose(ChoiceKind::torso, "robot");
    host.calls.clear();
    scenes.applyScene("builtin.none");
    // Applied a second time with everything already off, to show that the work isn't skipped. The
    // host drops a notice repeated at once, so counting two "effect none" entries also means other
    // notices came between them.
    scenes.applyScene("builtin.none");
    // Every filter goes off each time, without the fade.
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "effect none"), 2);
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "fade"), 0);
    EXPECT_EQ(host.state->effect(), facetta::Effect::none);
    EXPECT_EQ(host.state->chosen(ChoiceKind::torso), "none");
    EXPECT_EQ(scenes.activeScene(), std::optional<std::string>("builtin.none"));
    EXPECT_EQ(host.status.toStdString(), "All filters off. Your saved faces and backgrounds are still here.");
}

TEST_F(Applying, ResetAppliesTheActiveSavedSceneAgainButNotNone)
{
    use(savedWith([](SavedScene& s) { s.effect = "banana"; }));
    host.calls.clear();
    // True means a saved scene was applied again, with its fade.
    EXPECT_TRUE(scenes.reapplyActiveScene());
    EXPECT_EQ(host.calls.front(), "fade");
    // Now no saved scene is active, so there is nothing to go back to: the next call answers false
    // and leaves the host alone.
    scenes.allFiltersOff();
    host.calls.clear();
    EXPECT_FALSE(scenes.reapplyActiveScene());
    EXPECT_TRUE(host.calls.empty());
}

// Without its backdrop the floating head stays off: it would float over a room guessed from the
// picture. With the backdrop there it floats, also while the face is still missing.
TEST_F(Applying, AnimalSceneWithoutACatalogueAppliesAtOnceAndSaysWhatIsNotDownloaded)
{
    host.calls.clear();
    // The fixture creates its scenes without packs, so nothing can be fetched and the scene
    // applies at once with whatever is there.
    scenes.applyScene("builtin.evilturvel");
    EXPECT_EQ(host.calls.front(), "fade");
    EXPECT_EQ(host.state->value(Param::bodyless), ParamValue(false));
    EXPECT_EQ(host.state->effect(), facetta::Effect::none);
    // A built-in scene's missing pieces are "not downloaded yet", where a saved scene's are
    // "deleted since it was saved".
    EXPECT_EQ(host.status.toStdString(),
              "Scene \u201CEvil Turvel\u201D, without its animal face, its background (not downloaded yet).");

    // Only the backdrop is added. That is enough for bodyless, but the effect stays none because
    // the animal is still not listed.
    host.backgrounds = {"turvel_cave.mp4"};
    scenes.applyScene("builtin.evilturvel");
    EXPECT_EQ(host.state->value(Param::bodyless), ParamValue(true));
    EXPECT_EQ(host.state->effect(), facetta::Effect::none);
    EXPECT_EQ(host.status.toStdString(),
              "Scene \u201CEvil Turvel\u201D, without its animal face (not downloaded yet).");
}

// ---------------------------------------------------------------------------- the animal scene's packs

class ScriptedPacks : public ScenePacks {
public:
    explicit ScriptedPacks(fs::path root)
        : root_(std::move(root))
    {
    }
    std::vector<Pack> list;
    // Downloads that have started and not ended, by pack id, each with its completion. The key
    // alone makes a pack count as in progress, so a test can put one in directly to act as a
    // download under way.
    std::map<std::string, std::function<void(bool)>> running;
    // Ids in the order their downloads started, kept after they end; this shows both the sequence
    // and that nothing was fetched twice.
    std::vector<std::string> installs;
    std::vector<Pack> catalog() const override { return list; }
    bool inProgress(const std::string& id) const override { return running.contains(id); }
    // "face" and "face_states" share one folder, and any kind other than those and "background"
    // goes to "props". The folder is created on request, so callers can write into it straight
    // away.
    fs::path folderFor(const std::string& kind) override
    {
        fs::path f = kind == "background"
                         ? root_ / "Backgrounds"
                         : root_ / "Packs" / (kind == "face" || kind == "face_states" ? "faces" : "props");
        fs::create_directories(f);
        return f;
    }
    // Only notes the request and keeps the completion; nothing arrives until the test calls
    // finish. That lets a test look at the state between two downloads.
    void install(const std::string& id, std::function<void(bool)> done) override
    {
        // A second request for a running pack is ignored, and its completion is dropped with it.
        if (running.contains(id))
            return;
        installs.push_back(id);
        running[id] = std::move(done);
    }
    QString failure() const override
    {
        // The same sentence whichever pack failed, so a test can tell that the status shows this
        // text unchanged.
        return "Couldn't download Cave. Check your internet connection and try again.";
    }
    // The download ends: its files appear (on success) and the completion runs.
    void finish(const std::string& id, bool ok)
    {
        // The completion is taken out and its entry erased before it runs, since it may start the
        // next download. By then this pack must no longer count as in progress.
        auto done = std::move(running.at(id));
        running.erase(id);
        // The files are written before the completion runs, because it goes on to check what is
        // there. Each has exactly the listed size, and only the file name of its catalogue path is
        // kept, since folderFor already gives the folder.
        if (ok)
            for (const auto& p : list)
                if (p.id == id)
                    for (const auto& f : p.files)
                        std::ofstream(folderFor(p.kind) / fs::path(f.path).filename())
                            << std::string(std::size_t(f.size), 'x');
        done(ok);
    }

private:
    fs::path root_;
};

// The built-in animal scene with a catalogue of the two packs it needs. Passing the packs to
// PipelineScenes is what makes applying fetch first; the other fixture leaves them out. The log is
// cleared after loading so that a test sees only its own calls.
class AnimalScenePacks : public ::testing::Test {
protected:
    void SetUp() override
    {
        quillora::test::guiApp();
        fs::create_directories(dir.path / "Scenes");
        packs.list = {{"face_evilturvel", "face_states", "Evil Turvel face", {{"faces/evilturvel.json", 1500}}, {}},
                      {"bg_turvel_cave", "background", "Turvel cave", {{"bg/turvel_cave.mp4", 2'345'678}}, {}}};
        scenes.loadScenes();
        host.calls.clear();
    }
    TempDir dir;
    platform::Defaults store{fs::path()};
    FakeSceneHost host{store};
    ScriptedPacks packs{dir.path};
    PipelineScenes scenes{host, dir.path / "Scenes", &packs};
};

TEST_F(AnimalScenePacks, TwoDownloadsOneAfterTheOtherThenTheSceneApplies)
{
    scenes.applyScene("builtin.evilturvel");
    // Only the face is requested. The background waits for it to finish, and the empty log shows
    // that nothing has been applied yet.
    EXPECT_EQ(packs.installs, (std::vector<std::string>{"face_evilturvel"}));
    EXPECT_EQ(host.status.toStdString(), "Getting Evil Turvel face (2 KB)\u2026");
    EXPECT_TRUE(host.calls.empty());

    packs.finish("face_evilturvel", true);
    EXPECT_EQ(packs.installs, (std::vector<std::string>{"face_evilturvel", "bg_turvel_cave"}));
    EXPECT_EQ(host.status.toStdString(), "Getting Turvel cave (2.3 MB)\u2026");
    // Both lists are reloaded after the first download, but there is no fade: the scene waits
    // until the second pack is there too.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"reloadAnimals", "reloadBackgrounds"}));

    // Reloading in the fake host is only logged, so the test itself has to list the new files
    // before the last download ends.
    host.animals = {"evilturvel"};
    host.backgrounds = {"turvel_cave.mp4"};
    packs.finish("bg_turvel_cave", true);
    EXPECT_EQ(host.state->effect(), facetta::Effect::animal);
    EXPECT_EQ(host.animal, std::optional<std::string>("evilturvel"));
    EXPECT_EQ(host.state->chosen(ChoiceKind::background), "turvel_cave.mp4");
    EXPECT_EQ(host.status.toStdString(), "Scene \u201CEvil Turvel\u201D.");
}

TEST_F(AnimalScenePacks, FaceStatesOfTheWrongSizeAreFetchedAgain)
{
    // 5 bytes where the catalogue says 1500, so the face counts as absent. The background is
    // accepted by its name alone, whatever its size, which leaves one pack to fetch.
    std::ofstream(packs.folderFor("face_states") / "evilturvel.json") << "short";
    std::ofstream(packs.folderFor("background") / "turvel_cave.mp4") << "any size counts";
    EXPECT_TRUE(scenes.fetchBuiltInSceneAssets("builtin.evilturvel"));
    EXPECT_EQ(packs.installs, (std::vector<std::string>{"face_evilturvel"}));
}

TEST_F(AnimalScenePacks, OlderFileListCountsWhenComplete)
{
    // Makes the pack complete under its earlier file list: the one file is there with the right
    // size, 3 bytes for "abc". The current file is absent, but nothing needs fetching, so the
    // answer is false.
    packs.list[0].oldFiles = {{"faces/old_turvel.json", 3}};
    std::ofstream(packs.folderFor("face_states") / "old_turvel.json") << "abc";
    std::ofstream(packs.folderFor("background") / "turvel_cave.mp4") << "x";
    EXPECT_FALSE(scenes.fetchBuiltInSceneAssets("builtin.evilturvel"));
    EXPECT_TRUE(packs.installs.empty());
}

TEST_F(AnimalScenePacks, ADownloadUnderWayAnswersYesAndChangesNothing)
{
    // Put straight into the running downloads, so installs stays empty unless the scene wrongly
    // asks for the pack again.
    packs.running["face_evilturvel"] = [](bool) {};
    host.status = "before";
    scenes.applyScene("builtin.evilturvel");
    EXPECT_TRUE(packs.installs.empty());
    EXPECT_EQ(host.status, "before");
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(AnimalScenePacks, AFailedDownloadShowsTheStoresSentenceAndAppliesNothing)
{
    scenes.applyScene("builtin.evilturvel");
    // The completion gets false. Neither list is reloaded and no fade starts, so the filters stay
    // as they were.
    packs.finish("face_evilturvel", false);
    EXPECT_EQ(host.status.toStdString(), "Couldn't download Cave. Check your internet connection and try again.");
    EXPECT_TRUE(host.calls.empty());
}

TEST(SceneFileSizes, DecimalUnits)
{
    // Units step by 1000, not 1024, and larger ones show more decimals: none for KB, one for MB,
    // two for GB. So 1500 bytes is 1.5 and shows as "2 KB", and 2,345,678 bytes shows as "2.3 MB".
    EXPECT_EQ(PipelineScenes::fileSizeText(999).toStdString(), "999 bytes");
    EXPECT_EQ(PipelineScenes::fileSizeText(1500).toStdString(), "2 KB");
    EXPECT_EQ(PipelineScenes::fileSizeText(2'345'678).toStdString(), "2.3 MB");
    EXPECT_EQ(PipelineScenes::fileSizeText(1'200'000'000).toStdString(), "1.20 GB");
}

}  // namespace
}  // namespace pipeline
