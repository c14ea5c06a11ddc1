// Reset all, turning every filter off and your own filter switch.
#include "tests/support/FilterStateFixture.h"
#include "tests/support/Fits.h"

using namespace pipeline;
using namespace pipeline::testing;

namespace {

using namespace testing_fits;

using Reset = FilterFixture;

// Checks what the two ways of starting over keep and drop, and what a new start reads back.
// Turning all filters off clears what is worn and shown but leaves the stored fits, while a full
// reset also removes stored fits and strengths. The tests compare the state, the engine settings
// and the store. Where a restore is checked, make() comes before restore(), so the values have to
// come from the store and not from the earlier state.
TEST_F(Reset, AllFiltersOffKeepsStoredFits)
{
    setFitPart(*state, {PieceKind::shape}, &Fit::size, 1.3);
    state->setWig(facetta::Wig::afro);
    state->setTorso("robot");
    placeProps(2);
    state->choose(ChoiceKind::background, "studio.blue");
    state->setMainOn(false);
    state->allFiltersOff();
    EXPECT_EQ(state->effect(), Effect::none);
    EXPECT_EQ(state->wig(), facetta::Wig::none);
    EXPECT_EQ(state->torso(), "none");
    EXPECT_TRUE(state->props().empty());
    EXPECT_FALSE(state->mainOff());
    EXPECT_EQ(state->chosen(ChoiceKind::background), "none");
    EXPECT_EQ(scene, "builtin.none");
    EXPECT_EQ(statusLine, "All filters off. Your saved faces and backgrounds are still here.");
    // The size was set while turvel was on, so it sits under that effect's name and outlives the
    // switch to none.
    EXPECT_EQ((*store->dictionary("shapeSizes"))["turvel"], 1.3);
}

// The live tilt outlasts the reset while its stored entry is removed, so the same fit reads 20
// before a new start and 0 after it.
TEST_F(Reset, ResetAllForgetsFitsButKeepsTheShapeTiltForNow)
{
    state->setEffect(Effect::none);  // turning the filters off then keeps the effect's own offsets
    setFitPart(*state, {PieceKind::shape}, &Fit::tilt, 20);
    setFitPart(*state, {PieceKind::shape}, &Fit::size, 1.2);
    state->set(pipeline::Param::lookStrength, 0.4);
    state->setTorso("robot");
    setFitPart(*state, {PieceKind::torso}, &Fit::x, 0.3);
    state->resetAll();
    EXPECT_EQ(state->fit({PieceKind::shape}).tilt, 20);
    EXPECT_EQ(state->fit({PieceKind::shape}).size, 1);
    EXPECT_EQ(state->number(pipeline::Param::lookStrength), 1.0);
    EXPECT_EQ(statusLine, "Everything is back to default. Your faces, scenes, backgrounds and loop are still here.");
    // No line above sets an accessory fit or a head size, so for those two keys this checks that
    // the reset writes no default.
    for (const char* key :
         {"torsoFits", "accessoryFits", "shapeSizes", "shapeNudges", "lookStrength", "headMaskSize"})
        EXPECT_FALSE(store->contains(key)) << key;
    EXPECT_EQ(store->string("effect"), "none");
    EXPECT_EQ(settings.fits[AccessoryKind::hat], facetta::AccessoryFit{});
    // The next start reads the tilt as 0.
    make();
    state->restore();
    EXPECT_EQ(state->fit({PieceKind::shape}).tilt, 0);
}

// With no face selected the offset has no id to be stored under. It lives in the state alone, and
// the reset must not create an entry either.
TEST_F(Reset, ResetAllWithoutAFaceStoresNothingPerFace)
{
    setFitPart(*state, {PieceKind::photoFace}, &Fit::x, 0.2);
    state->resetAll();
    EXPECT_EQ(state->fit({PieceKind::photoFace}).x, 0);
    EXPECT_FALSE(store->contains("faceNudges"));
    EXPECT_FALSE(store->contains("necks"));
}

TEST_F(Reset, RestoreBringsBackWhatWasStored)
{
    state->setEffect(Effect::googly);
    setFitPart(*state, {PieceKind::shape}, &Fit::size, 1.4);
    setFitPart(*state, {PieceKind::shape}, &Fit::x, 0.1);
    state->setWorn({{AccessoryKind::glasses, "round"}});
    state->select(Thing::wear(AccessoryKind::glasses));
    setFitPart(*state, wornPiece(*state), &Fit::tilt, 12);
    setFitPart(*state, {PieceKind::you}, &Fit::x, 0.3);
    // Writing the file and opening a second store on it makes the values pass through the disk.
    store->sync();
    store = std::make_unique<platform::Defaults>(dir.path / "settings.json");
    make();
    state->restore();
    EXPECT_EQ(state->effect(), Effect::googly);
    EXPECT_EQ(state->fit({PieceKind::shape}).size, 1.4);
    EXPECT_EQ(state->fit({PieceKind::shape}).x, 0.1);
    EXPECT_EQ(state->worn().at(AccessoryKind::glasses), "round");
    EXPECT_EQ(settings.fits[AccessoryKind::glasses].tilt, 12 * M_PI / 180);
    EXPECT_EQ(state->fit({PieceKind::you}).x, 0.3);
    EXPECT_EQ(settings.subjectFit.dx, 0.3);
}

// The stored id counts only if the list of saved faces holds it. The first start finds no face-2
// there and leaves the offset at 0; the second takes 0.1 from the same entry.
TEST_F(Reset, RestoreWearsTheStoredFaceOnlyWhileItIsSaved)
{
    store->set("faceID", "face-2");
    store->setDictionary("faceNudges", {{"face-2", {0.1, -0.1}}});
    store->setDictionary("faceTones", {{"face-2", {0.2, 0.3}}});
    make();
    state->restore();
    EXPECT_FALSE(state->selectedFace());
    EXPECT_EQ(state->fit({PieceKind::photoFace}).x, 0);
    faces = {"face-2"};
    make();
    state->restore();
    EXPECT_EQ(state->selectedFace(), "face-2");
    EXPECT_EQ(state->fit({PieceKind::photoFace}).x, 0.1);
    EXPECT_EQ(state->faceWarmth(), 0.3);
    EXPECT_EQ(state->faceTan(), 0);  // two numbers: no tan
    EXPECT_EQ(settings.faceNudge, QPointF(0.1, -0.1));
    // Restoring stored nothing new.
    EXPECT_EQ((*store->dictionary("faceTones"))["face-2"], nlohmann::json({0.2, 0.3}));
}

}  // namespace
