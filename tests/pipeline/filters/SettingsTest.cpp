// Filter settings, their storing rules and the per-effect and per-item restores.
#include "tests/support/FilterStateFixture.h"
#include "tests/support/Fits.h"

#include <QSignalSpy>

#include <set>

using namespace pipeline;
using namespace pipeline::testing;

namespace {

using namespace testing_fits;

using Settings = FilterFixture;

// Checks how a filter setting travels from a call on the state to the engine, the store, a change
// notice and the status line, and how it comes back. The fixture logs the name of each hand-off in
// handOffs and the settings that went with it in handedValues, so tests clear the log when only
// later hand-offs matter. Fits are stored in dictionaries keyed by effect, body, face or accessory
// with its context. They are read back by changing the effect or body, or by make() and restore()
// for a new start.
TEST_F(Settings, SameValueStoresAndHandsOnAgainWithANotice)
{
    QSignalSpy spy(state.get(), &FilterState::parameterChanged);
    state->set(pipeline::Param::look, facetta::Look::glam);
    // Removing the key between two equal calls makes the second write visible; without this the
    // first one would satisfy the check below.
    store->remove("look");
    state->set(pipeline::Param::look, facetta::Look::glam);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(store->string("look"), "glam");
    EXPECT_EQ(std::count(handOffs.begin(), handOffs.end(), "look"), 2);
}

// Shape offsets differ from plain parameters here: an equal value still goes to the engine but is
// not written again.
TEST_F(Settings, SameShapeOffsetHandsOnButStoresNothing)
{
    setFitPart(*state, {PieceKind::shape}, &Fit::x, 0.1);
    // The copy is taken before the key is removed, because the last check needs the entry that the
    // first write made. It holds x, y and tilt in that order.
    const auto before = store->dictionary("shapeNudges");
    handOffs.clear();
    store->remove("shapeNudges");
    setFitPart(*state, {PieceKind::shape}, &Fit::x, 0.1);
    EXPECT_EQ(handOffs, std::vector<std::string>{"shapeNudge"});
    EXPECT_FALSE(store->contains("shapeNudges"));
    ASSERT_TRUE(before);
    EXPECT_EQ((*before)["turvel"], nlohmann::json({0.1, 0.0, 0.0}));
}

// The unit changes on the way to the engine: 90 is stored as the third number of the entry, and
// the engine gets half of pi.
TEST_F(Settings, TiltsAreDegreesStoredAndRadiansHanded)
{
    setFitPart(*state, {PieceKind::shape}, &Fit::tilt, 90);
    EXPECT_NEAR(settings.shapeTilt, M_PI / 2, 1e-12);
    EXPECT_EQ(storedList("shapeNudges", "turvel"), (std::vector<double>{0, 0, 90}));
}

TEST_F(Settings, PerFaceValuesAreStoredOnlyWhileAFaceIsWorn)
{
    // Without a face the choice reaches the engine but has no id to be stored under.
    state->setPhotoEyes(false);
    EXPECT_FALSE(settings.photoEyes);
    EXPECT_FALSE(store->contains("photoEyes"));
    // Going back to true before the face is selected means the false found under face-1 comes from
    // the call after the selection.
    state->setPhotoEyes(true);
    state->selectFace("face-1", false);
    state->setPhotoEyes(false);
    ASSERT_TRUE(store->dictionary("photoEyes"));
    EXPECT_EQ((*store->dictionary("photoEyes"))["face-1"], false);
}

// A wrong-typed entry drops only itself: the other effects' sizes stay.
TEST_F(Settings, WrongTypedEntryIsDroppedAloneAndTheRestKept)
{
    store->setDictionary("shapeSizes", {{"turvel", "big"}, {"googly", 1.3}});
    make();
    state->setEffect(Effect::turvel);
    EXPECT_EQ(state->fit({PieceKind::shape}).size, 1.0);
    // This write has to change one entry of the dictionary and carry the rest over. The unreadable
    // turvel size becomes 1.2 while googly keeps 1.3.
    setFitPart(*state, {PieceKind::shape}, &Fit::size, 1.2);
    auto d = store->dictionary("shapeSizes");
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)["turvel"], 1.2);
    EXPECT_EQ((*d)["googly"], 1.3);
    state->setEffect(Effect::googly);
    EXPECT_EQ(state->fit({PieceKind::shape}).size, 1.3);
}

// The dismissal is cleared by the step from off to on. Setting true a second time, or setting
// false, leaves the prompt dismissed.
TEST_F(Settings, BodylessShowsTheRoomPromptAgainOnlyWhenTurnedOn)
{
    state->setRoomPromptDismissed(true);
    state->set(pipeline::Param::bodyless, true);
    EXPECT_FALSE(state->roomPromptDismissed());
    state->setRoomPromptDismissed(true);
    state->set(pipeline::Param::bodyless, true);
    EXPECT_TRUE(state->roomPromptDismissed());
    state->set(pipeline::Param::bodyless, false);
    EXPECT_TRUE(state->roomPromptDismissed());
}

// Several parameters as one change: one hand-off carrying all of them, a notice for each one that
// changed, each stored; a value the row can't take is left out.
TEST_F(Settings, ChangesTogetherHandOnceAndNoticeOnlyWhatChanged)
{
    QSignalSpy spy(state.get(), &FilterState::parameterChanged);
    // Of the five entries two change something, one repeats the current value and two are refused,
    // which gives one hand-off and two notices.
    state->apply({{pipeline::Param::look, std::string("glam")},
                  {pipeline::Param::lookStrength, 1.0},  // already 1
                  {pipeline::Param::bodyless, true},
                  {pipeline::Param::headSize, std::string("big")},          // not a number
                  {pipeline::Param::screenColor, std::string("purple")}});  // not a choice
    EXPECT_EQ(handOffs, std::vector<std::string>{"parameters"});
    ASSERT_EQ(handedValues.size(), 1u);
    EXPECT_EQ(handedValues[0].look, facetta::Look::glam);
    EXPECT_TRUE(handedValues[0].bodyless);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].value<pipeline::Param>(), pipeline::Param::look);
    EXPECT_EQ(spy[1][0].value<pipeline::Param>(), pipeline::Param::bodyless);
    EXPECT_EQ(store->string("look"), "glam");
    EXPECT_EQ(store->boolValue("bodyless"), true);
    // An accepted value that equals the current one is still stored, although it raises no notice.
    EXPECT_EQ(store->doubleValue("lookStrength"), 1.0);
    // The head size is stored under headMaskSize, so a missing key here shows that the refused
    // text was not written.
    EXPECT_FALSE(store->contains("headMaskSize"));
    EXPECT_EQ(state->number(pipeline::Param::headSize), 1.0);
    EXPECT_EQ(state->choice<facetta::ScreenColor>(pipeline::Param::screenColor), facetta::ScreenColor::auto_);

    handOffs.clear();
    // Unlike set(), which hands an equal value on again, apply() stays silent when none of its
    // entries changes anything.
    state->apply({{pipeline::Param::look, std::string("glam")}});  // nothing changes
    EXPECT_TRUE(handOffs.empty());
    EXPECT_EQ(spy.count(), 2);
}

// The table itself: keys named once, defaults a row can take, rows in their enumeration's order.
TEST(ParameterTable, KeysAreUniqueAndDefaultsFitTheirRows)
{
    std::set<std::string_view> keys, sceneKeys;
    std::size_t i = 0;
    for (const auto& row : pipeline::parameters()) {
        // A row's position has to equal its enumeration value. A row inserted out of order fails
        // here and shifts the rows after it as well.
        EXPECT_EQ(static_cast<std::size_t>(row.id), i++) << row.key;
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        // The scene flag and the scene key go together: a flagged row without a key, or a key on
        // an unflagged row, fails.
        EXPECT_EQ(row.has(pipeline::inScenes), !row.sceneKey.empty()) << row.key;
        if (row.has(pipeline::inScenes))
            EXPECT_TRUE(sceneKeys.insert(row.sceneKey).second) << row.sceneKey;
        // The fallback has to pass its own row's check unchanged, so one that would be refused or
        // adjusted fails.
        EXPECT_EQ(pipeline::checkedValue(row, row.fallback), std::optional<pipeline::ParamValue>(row.fallback))
            << row.key;
        // A row that feeds the engine also needs the name its hand-off goes by, and a row without
        // a feed must not have one.
        EXPECT_EQ(row.feed != nullptr, !row.engineWhat.empty()) << row.key;
    }
}

// Start-up reads each parameter only when it has the row's type: the mirror is on when missing or not
// a Bool, and a missing key stays missing.
TEST_F(Settings, MirrorPreviewMissingOrNotBoolIsTrue)
{
    state->restore();
    EXPECT_TRUE(state->flag(pipeline::Param::mirrorPreview));
    EXPECT_FALSE(store->contains("mirrorPreview"));
    // The number 0 is not taken as false. Only a stored false, as in the third start below, turns
    // the mirror off.
    store->set("mirrorPreview", 0);
    make();
    state->restore();
    EXPECT_TRUE(state->flag(pipeline::Param::mirrorPreview));
    store->set("mirrorPreview", false);
    make();
    state->restore();
    EXPECT_FALSE(state->flag(pipeline::Param::mirrorPreview));
}

TEST_F(Settings, FiltersSwitchSaysWhatHappened)
{
    state->set(pipeline::Param::filtersOn, false);
    // The engine's flag is the inverse of the parameter: filtersOn false means bypass true.
    EXPECT_TRUE(settings.bypass);
    EXPECT_EQ(statusLine, "Filters off. Your settings are kept; switch back on to get them back.");
    state->set(pipeline::Param::filtersOn, true);
    EXPECT_EQ(statusLine, "Filters on.");
}

// The name is compared with the known paints before anything changes, so a refusal leaves the
// state, the store and the engine settings as they were.
TEST_F(Settings, UnknownPaintIsRefusedAndNeverBecomesAFileName)
{
    EXPECT_FALSE(state->setPaint("../../etc/passwd"));
    EXPECT_EQ(state->paint(), "");
    EXPECT_FALSE(store->contains("paint"));
    EXPECT_FALSE(settings.paint);
    EXPECT_TRUE(state->setPaint(""));
    EXPECT_EQ(store->string("paint"), "");
}

// One stored offset entry and the x, y and tilt expected from it. The name labels the generated
// test.
struct NudgeRow {
    const char* name;
    nlohmann::json stored;
    double x, y, tilt;
};
class ShapeNudgeRestore : public FilterFixture, public ::testing::WithParamInterface<NudgeRow> {};

TEST_P(ShapeNudgeRestore, ComesBackWithTheEffect)
{
    // The entry has to be in place before the effect changes, because that change is what reads
    // it.
    store->setDictionary("shapeNudges", {{"googly", GetParam().stored}});
    state->setEffect(Effect::googly);
    EXPECT_EQ(state->fit({PieceKind::shape}).x, GetParam().x);
    EXPECT_EQ(state->fit({PieceKind::shape}).y, GetParam().y);
    EXPECT_EQ(state->fit({PieceKind::shape}).tilt, GetParam().tilt);
    // Restoring stores nothing.
    EXPECT_EQ((*store->dictionary("shapeNudges"))["googly"], GetParam().stored);
}

// An entry needs at least two numbers, and a missing third one means no tilt. Numbers beyond the
// range are cut to its ends, not dropped: 9e300 becomes 0.25, -5 becomes -0.25 and a tilt of 1e9
// becomes 45.
INSTANTIATE_TEST_SUITE_P(Rows, ShapeNudgeRestore,
                         ::testing::Values(NudgeRow{"OneNumber", {0.3}, 0, 0, 0},
                                           NudgeRow{"TwoNumbers", {0.2, -0.1}, 0.2, -0.1, 0},
                                           NudgeRow{"Three", {0.1, 0.2, 10}, 0.1, 0.2, 10},
                                           NudgeRow{"HugeIsLimited", {9e300, -5, 1e9}, 0.25, -0.25, 45},
                                           NudgeRow{"NotNumbers", {"a", "b"}, 0, 0, 0}),
                         RowName{});

TEST_F(Settings, TurvelAndGooglyKeepTheirOwnOffsets)
{
    setFitPart(*state, {PieceKind::shape}, &Fit::x, 0.1);
    setFitPart(*state, {PieceKind::shape}, &Fit::y, 0.2);
    setFitPart(*state, {PieceKind::shape}, &Fit::tilt, 10);
    state->setEffect(Effect::googly);
    // Googly has no entry yet, so it starts at 0 and does not inherit the 0.1 just set for turvel.
    EXPECT_EQ(state->fit({PieceKind::shape}).x, 0);
    setFitPart(*state, {PieceKind::shape}, &Fit::x, -0.05);
    state->setEffect(Effect::turvel);
    EXPECT_EQ(state->fit({PieceKind::shape}).x, 0.1);
    EXPECT_EQ(state->fit({PieceKind::shape}).y, 0.2);
    EXPECT_EQ(state->fit({PieceKind::shape}).tilt, 10);
    state->setEffect(Effect::googly);
    EXPECT_EQ(state->fit({PieceKind::shape}).x, -0.05);
}

TEST_F(Settings, GooglyModeIsFeaturesOnTurvel)
{
    // Starting from whole shows that features comes from reading the stored entry and is not left
    // over from before.
    state->setShapeFace(facetta::ShapeFace::whole);
    store->setDictionary("shapeFaces", {{"turvel", "googly"}});
    state->setEffect(Effect::turvel);
    EXPECT_EQ(state->shapeFace(), facetta::ShapeFace::features);
    // The replacement is written back too, so the store no longer holds a mode that turvel doesn't
    // take.
    EXPECT_EQ((*store->dictionary("shapeFaces"))["turvel"], "features");
}

// The effect reaches the engine before the fits restored with it.
TEST_F(Settings, EffectIsHandedOnBeforeItsRestoredFits)
{
    store->setDictionary("shapeSizes", {{"googly", 1.5}});
    state->setEffect(Effect::googly);
    // Stops the test before the indexing below if there are too few hand-offs. Only the first two
    // have a fixed place here.
    ASSERT_GE(handOffs.size(), 4u);
    EXPECT_EQ(handOffs[0], "effect");
    EXPECT_EQ(handedValues[0].effect, Effect::googly);
    EXPECT_EQ(handOffs[1], "shapeScale");
    EXPECT_EQ(handedValues[1].shapeScale, 1.5);
    EXPECT_EQ(store->string("effect"), "googly");
}

// The key joins the item and its context: the effect's name, or the face's id while the custom
// effect is on. The same hat therefore keeps 0.2 on turvel and -0.1 on face-7. Each stored list
// holds size, x, y and tilt.
TEST_F(Settings, OneHatHasAFitPerContext)
{
    state->setWorn({{AccessoryKind::hat, "tophat"}});
    state->setAccKind(AccessoryKind::hat);
    setFitPart(*state, wornPiece(*state), &Fit::x, 0.2);
    // The face is selected before the custom effect, so that the effect has a context for its fits
    // from the start.
    state->selectFace("face-7", false);
    state->setEffect(Effect::custom);
    EXPECT_EQ(state->fit(wornPiece(*state)).x, 0);
    setFitPart(*state, wornPiece(*state), &Fit::x, -0.1);
    EXPECT_EQ(state->accessoryFitKey(AccessoryKind::hat), "hat_tophat|face:face-7");
    EXPECT_EQ(storedList("accessoryFits", "hat_tophat|turvel"), (std::vector<double>{1, 0.2, 0, 0}));
    EXPECT_EQ(storedList("accessoryFits", "hat_tophat|face:face-7"), (std::vector<double>{1, -0.1, 0, 0}));
    state->setEffect(Effect::turvel);
    EXPECT_EQ(state->fit(wornPiece(*state)).x, 0.2);
    EXPECT_EQ(settings.fits[AccessoryKind::hat].dx, 0.2);
}

// Custom takes its context from the face. With none selected there is no key, so the new offset
// stays in the state.
TEST_F(Settings, CustomWithoutAFaceChangesFitsButNeitherStoresNorSends)
{
    state->setWorn({{AccessoryKind::hat, "tophat"}});
    state->setAccKind(AccessoryKind::hat);
    state->setEffect(Effect::custom);
    handOffs.clear();
    setFitPart(*state, wornPiece(*state), &Fit::x, 0.3);
    EXPECT_EQ(state->fit(wornPiece(*state)).x, 0.3);
    EXPECT_FALSE(store->contains("accessoryFits"));
    EXPECT_TRUE(handOffs.empty());
}

TEST_F(Settings, AnimalEffectsBringTheirBodyAndGiveItBack)
{
    state->setTorso("hoodie");
    state->setEffect(Effect::lostKitten);
    EXPECT_EQ(state->torso(), "kitten");
    state->setEffect(Effect::turvel);
    EXPECT_EQ(state->torso(), "hoodie");
    // Choosing no body is respected: the kitten effect replaces a worn body but doesn't add one
    // where there is none.
    state->setTorso("none");
    state->setEffect(Effect::lostKitten);
    EXPECT_EQ(state->torso(), "none");
}

TEST_F(Settings, TorsoFitIsStoredPerBodyAndComesBack)
{
    state->setTorso("robot");
    setFitPart(*state, {PieceKind::torso}, &Fit::size, 1.3);
    state->setTorso("hoodie");
    // The hoodie has no stored fit, so it shows size 1 and not the robot's 1.3.
    EXPECT_EQ(state->fit({PieceKind::torso}).size, 1);
    state->setTorso("robot");
    EXPECT_EQ(state->fit({PieceKind::torso}).size, 1.3);
    EXPECT_EQ(settings.torsoFit.scale, 1.3);
}

TEST_F(Settings, HandEditedFitsAreLimitedBeforeTheEngine)
{
    // Limits apply while reading, before the engine gets the values: size 1e308 becomes 1.6, x -7
    // becomes -0.4 and tilt 400 becomes 30 degrees.
    store->setDictionary("accessoryFits", {{"wig_afro|turvel", {1e308, -7, 0.1, 400}}});
    store->set("subjectSize", 55.0);
    store->set("subjectX", -1e9);
    store->set("wig", "afro");
    make();
    state->restore();
    EXPECT_EQ(state->fit(wornPiece(*state)).size, 1.6);
    EXPECT_EQ(state->fit(wornPiece(*state)).x, -0.4);
    EXPECT_EQ(state->fit(wornPiece(*state)).tilt, 30);
    EXPECT_NEAR(settings.fits[AccessoryKind::wig].tilt, 30 * M_PI / 180, 1e-12);
    EXPECT_EQ(state->fit({PieceKind::you}).size, 1.0);
    EXPECT_EQ(state->fit({PieceKind::you}).x, -0.7);
    EXPECT_EQ(settings.subjectFit.scale, 1.0);
}

TEST_F(Settings, WearableAccessoriesFollowTheEffect)
{
    state->setEffect(Effect::lostKitten);
    EXPECT_FALSE(state->canWearAccessories());
    state->setEffect(Effect::none);
    EXPECT_TRUE(state->canWearAccessories());
    state->setEffect(Effect::turvel);
    EXPECT_TRUE(state->canWearAccessories());
}

// Within a gesture the writes still change the value, but their notices are joined into one at the
// end, so 40 writes raise the count from 2 to 3.
TEST_F(Settings, GestureHoldsItsNoticesUntilTheEnd)
{
    QSignalSpy spy(state.get(), &FilterState::fitChanged);
    setFitPart(*state, {PieceKind::you}, &Fit::x, 0.1);
    setFitPart(*state, {PieceKind::you}, &Fit::x, 0.1);
    EXPECT_EQ(spy.count(), 2);  // outside a gesture: one per write, also without a change
    state->beginGesture();
    for (int i = 0; i < 40; ++i)
        setFitPart(*state, {PieceKind::you}, &Fit::x, 0.01 * i);
    EXPECT_EQ(spy.count(), 2);
    state->endGesture();
    EXPECT_EQ(spy.count(), 3);
    // The last write of the loop is the one that stays: 0.01 times 39.
    EXPECT_EQ(store->doubleValue("subjectX"), 0.39);
}

}  // namespace
