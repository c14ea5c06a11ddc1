// Fit snapshots, marking, undo and redo.
#include "tests/support/FilterStateFixture.h"
#include "tests/support/Fits.h"

using namespace pipeline;
using namespace pipeline::testing;

namespace {

using namespace testing_fits;

using Undo = FilterFixture;

TEST_F(Undo, TwoMarksWithoutAChangeLeaveOneStep)
{
    setFitPart(*state, {PieceKind::you}, &Fit::x, 0.1);
    state->markUndo();
    setFitPart(*state, {PieceKind::you}, &Fit::x, 0.2);
    state->undo();
    EXPECT_EQ(state->fit({PieceKind::you}).x, 0.1);
    EXPECT_TRUE(state->canRedo());
    // Both marks record x = 0.1. After the move to 0.3 the first undo goes back to 0.1 and leaves
    // a step equal to the present, which must not count as something to undo.
    state->markUndo();
    state->markUndo();
    EXPECT_FALSE(state->canRedo());  // every mark empties the redo stack
    setFitPart(*state, {PieceKind::you}, &Fit::x, 0.3);
    state->undo();
    EXPECT_EQ(state->fit({PieceKind::you}).x, 0.1);
    state->undo();  // only steps equal to the present: nothing happens
    EXPECT_EQ(state->fit({PieceKind::you}).x, 0.1);
    EXPECT_FALSE(state->canUndo());
}

TEST_F(Undo, AModelsMoveComesBackAndAForgottenModelStaysForgotten)
{
    facetta::ModelFit seated;
    seated.scale = 1.2;
    state->setModelFit("mine-0123abcd", seated);
    state->setModelFit("mine-89abcdef", seated);
    state->markUndo();
    facetta::ModelFit moved = seated;
    moved.dx = 0.3;
    moved.tilt = 20;
    state->setModelFit("mine-0123abcd", moved);
    // The mark was taken while both models had a fit, so the snapshot still names this one. Undo
    // has to pass over it rather than bring the forgotten entry back.
    state->forgetModelFit("mine-89abcdef");
    state->undo();
    EXPECT_EQ(state->modelFits().at("mine-0123abcd"), seated);
    EXPECT_FALSE(state->modelFits().count("mine-89abcdef"));
    state->redo();
    EXPECT_EQ(state->modelFits().at("mine-0123abcd"), moved);
}

struct ScrollRow {
    const char* name;
    std::vector<double> gaps;  // seconds between scroll steps
    int steps;                 // undo steps recorded
};
class ScrollCoalescing : public FilterFixture, public ::testing::WithParamInterface<ScrollRow> {};

TEST_P(ScrollCoalescing, StepsCloseTogetherShareOneEntry)
{
    // The lambda marks before it changes the size, so an entry holds the size from before its
    // first scroll. Marking after the change would make the last undo stop at 1.01 and not at 1.0.
    double size = 1.0;
    auto scroll = [&] {
        state->markUndo(true);
        size += 0.01;
        setFitPart(*state, {PieceKind::you}, &Fit::size, size);
        state->refreshUndoState();
    };
    // This first scroll has no gap before it, so a row of n gaps makes n + 1 scrolls: twenty gaps
    // take the size to about 1.21, and one undo must bring it back.
    scroll();
    for (double gap : GetParam().gaps) {
        // Each gap runs from the scroll before it and not from the start of the burst, so twenty
        // steps of 0.5 s share one entry although they last ten seconds.
        clock += gap;
        scroll();
    }
    int undone = 0;
    while (state->canUndo()) {
        state->undo();
        ++undone;
    }
    EXPECT_EQ(undone, GetParam().steps);
    // An exact comparison holds because undo puts the recorded number back; taking 0.01 off
    // repeatedly would gather rounding errors.
    EXPECT_EQ(state->fit({PieceKind::you}).size, 1.0);
}

// The rows close in on the border between two entries: a gap of 0.69 s still joins the entry
// before it, while 0.7 s opens a new one.
INSTANTIATE_TEST_SUITE_P(Rows, ScrollCoalescing,
                         ::testing::Values(ScrollRow{"HalfSecondStepsForTenSeconds", std::vector<double>(20, 0.5), 1},
                                           ScrollRow{"TwoBurstsAPauseApart", {0.3, 0.3, 0.7, 0.3}, 2},
                                           ScrollRow{"JustUnderThePause", {0.69, 0.69, 0.69}, 1}),
                         RowName{});

TEST_F(Undo, TheSixtyFirstMarkDropsTheFirst)
{
    // This makes 61 marks, at x = 0.00 to 0.60, one more than is kept, so the mark at 0.00 falls
    // out.
    for (int i = 0; i <= 60; ++i) {
        setFitPart(*state, {PieceKind::you}, &Fit::x, i * 0.01);
        state->markUndo();
    }
    // The present must differ from the newest mark at 0.60, or the first undo would drop that mark
    // as a still one. From 0.7 the sixty undos go through 0.60, 0.59 and so on down to 0.01.
    setFitPart(*state, {PieceKind::you}, &Fit::x, 0.7);
    for (int i = 0; i < 60; ++i)
        state->undo();
    EXPECT_DOUBLE_EQ(state->fit({PieceKind::you}).x, 0.01);  // the second state recorded, not the first
    EXPECT_FALSE(state->canUndo());
    EXPECT_EQ(statusLine, "Undone.");
}

TEST_F(Undo, PressWithoutMovingDoesNotMakeUndoPossible)
{
    setFitPart(*state, {PieceKind::you}, &Fit::x, 0.2);
    state->markUndo();
    setFitPart(*state, {PieceKind::you}, &Fit::x, 0.4);
    state->markUndo();  // a press that moves nothing
    state->refreshUndoState();
    // Undo is possible here because of the older mark at 0.2; the newer one at 0.4 equals the
    // present and would not be enough alone.
    EXPECT_TRUE(state->canUndo());
    state->undo();  // drops the still step and undoes the one before
    EXPECT_EQ(state->fit({PieceKind::you}).x, 0.2);
    EXPECT_FALSE(state->canUndo());
}

TEST_F(Undo, OnlyAStillMarkLeavesUndoOff)
{
    state->markUndo();
    state->refreshUndoState();
    EXPECT_FALSE(state->canUndo());
    // With the line emptied first, any text found after the undo would have come from that call,
    // so an undo with nothing to do must stay silent.
    statusLine.clear();
    state->undo();
    EXPECT_EQ(statusLine, "");
}

TEST_F(Undo, DeletedTorsoComesBackWithItsFitAndRedoLeavesIt)
{
    state->setTorso("robot");
    setFitPart(*state, {PieceKind::torso}, &Fit::size, 1.3);
    state->select(Thing::torso());
    // Nothing is marked by hand in this case: the removal itself records the state before it, with
    // both the piece and its size of 1.3.
    EXPECT_TRUE(state->removeSelected());
    EXPECT_EQ(state->torso(), "none");
    EXPECT_FALSE(state->selectedThing());
    state->undo();
    EXPECT_EQ(state->torso(), "robot");
    EXPECT_EQ(state->fit({PieceKind::torso}).size, 1.3);
    EXPECT_EQ(statusLine, "Undone.");
    state->redo();
    EXPECT_EQ(state->torso(), "robot");  // applying a step never takes a piece off
    EXPECT_EQ(statusLine, "Redone.");
}

TEST_F(Undo, DeletedHatDoesNotPushOutTheNewOne)
{
    state->setWorn({{AccessoryKind::hat, "tophat"}});
    state->select(Thing::wear(AccessoryKind::hat));
    setFitPart(*state, wornPiece(*state), &Fit::x, 0.2);
    EXPECT_TRUE(state->removeSelected());
    state->setWorn({{AccessoryKind::hat, "cap"}});
    // The step holds the top hat, but the hat's place is taken by the cap. The cap stays on, and
    // the old hat's x of 0.2 is looked up in the store under its own key, since it is no longer
    // worn.
    state->undo();
    EXPECT_EQ(state->worn().at(AccessoryKind::hat), "cap");
    EXPECT_EQ(storedList("accessoryFits", "hat_tophat|turvel"), (std::vector<double>{1, 0.2, 0, 0}));
}

TEST_F(Undo, ShapeStepOfAnotherEffectLeavesTheNewEffectAlone)
{
    state->markUndo();
    setFitPart(*state, {PieceKind::shape}, &Fit::size, 1.4);
    // A shape's fit belongs to the effect it was made under. The mark above was taken under the
    // earlier effect, so undoing it may change neither the effect nor the 0.9 set for the new one.
    state->setEffect(Effect::googly);
    setFitPart(*state, {PieceKind::shape}, &Fit::size, 0.9);
    state->undo();
    EXPECT_EQ(state->effect(), Effect::googly);
    EXPECT_EQ(state->fit({PieceKind::shape}).size, 0.9);
}

TEST_F(Undo, PhotoFaceNudgeComesBackOnlyOnTheSameFace)
{
    state->selectFace("a", false);
    state->markUndo();
    setFitPart(*state, {PieceKind::photoFace}, &Fit::x, 0.2);
    state->selectFace("b", false);
    setFitPart(*state, {PieceKind::photoFace}, &Fit::x, 0.1);
    state->undo();
    EXPECT_EQ(state->fit({PieceKind::photoFace}).x, 0.1);
    // Back on the first face, the mark records x = 0.2, which shows that the undo made while the
    // other face was selected did not roll this one back unseen.
    state->selectFace("a", false);
    state->markUndo();
    setFitPart(*state, {PieceKind::photoFace}, &Fit::x, 0.05);
    state->undo();
    EXPECT_EQ(state->fit({PieceKind::photoFace}).x, 0.2);
}

TEST_F(Undo, PlacingYourselfIsOneStep)
{
    setFitPart(*state, {PieceKind::you}, &Fit::tilt, 10);
    state->placeSubject(1);
    EXPECT_EQ(state->fit({PieceKind::you}).size, 0.45);
    EXPECT_EQ(state->fit({PieceKind::you}).x, 0.245);
    EXPECT_EQ(state->fit({PieceKind::you}).y, 0);
    EXPECT_EQ(state->fit({PieceKind::you}).tilt, 10);
    // Placement 0 also straightens the tilt, which placement 1 kept at 10. Size, x and tilt must
    // all return with a single undo, and the store must follow, as the last check reads.
    state->placeSubject(0);
    EXPECT_EQ(state->fit({PieceKind::you}).size, 1);
    EXPECT_EQ(state->fit({PieceKind::you}).tilt, 0);
    state->undo();
    EXPECT_EQ(state->fit({PieceKind::you}).size, 0.45);
    EXPECT_EQ(state->fit({PieceKind::you}).x, 0.245);
    EXPECT_EQ(state->fit({PieceKind::you}).tilt, 10);
    EXPECT_EQ(store->doubleValue("subjectSize"), 0.45);
}

}  // namespace
