// Fit snapshots, marking, undo and redo.
#include "tests/support/FilterStateFixture.h"

using namespace pipeline;
using namespace pipeline::testing;

namespace {

using Undo = FilterFixture;

TEST_F(Undo, TwoMarksWithoutAChangeLeaveOneStep)
{
    state->setSubjectX(0.1);
    state->markUndo();
    state->setSubjectX(0.2);
    state->undo();
    EXPECT_EQ(state->subjectX(), 0.1);
    EXPECT_TRUE(state->canRedo());
    state->markUndo();
    state->markUndo();
    EXPECT_FALSE(state->canRedo());  // every mark empties the redo stack
    state->setSubjectX(0.3);
    state->undo();
    EXPECT_EQ(state->subjectX(), 0.1);
    state->undo();  // only steps equal to the present: nothing happens
    EXPECT_EQ(state->subjectX(), 0.1);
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
    double size = 1.0;
    auto scroll = [&] {
        state->markUndo(true);
        size += 0.01;
        state->setSubjectSize(size);
        state->refreshUndoState();
    };
    scroll();
    for (double gap : GetParam().gaps) {
        clock += gap;
        scroll();
    }
    int undone = 0;
    while (state->canUndo()) {
        state->undo();
        ++undone;
    }
    EXPECT_EQ(undone, GetParam().steps);
    EXPECT_EQ(state->subjectSize(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Rows, ScrollCoalescing,
                         ::testing::Values(ScrollRow{"HalfSecondStepsForTenSeconds", std::vector<double>(20, 0.5), 1},
                                           ScrollRow{"TwoBurstsAPauseApart", {0.3, 0.3, 0.7, 0.3}, 2},
                                           ScrollRow{"JustUnderThePause", {0.69, 0.69, 0.69}, 1}),
                         RowName{});

TEST_F(Undo, TheSixtyFirstMarkDropsTheFirst)
{
    for (int i = 0; i <= 60; ++i) {
        state->setSubjectX(i * 0.01);
        state->markUndo();
    }
    state->setSubjectX(0.7);
    for (int i = 0; i < 60; ++i)
        state->undo();
    EXPECT_DOUBLE_EQ(state->subjectX(), 0.01);  // the second state recorded, not the first
    EXPECT_FALSE(state->canUndo());
    EXPECT_EQ(statusLine, "Undone.");
}

TEST_F(Undo, PressWithoutMovingDoesNotMakeUndoPossible)
{
    state->setSubjectX(0.2);
    state->markUndo();
    state->setSubjectX(0.4);
    state->markUndo();  // a press that moves nothing
    state->refreshUndoState();
    EXPECT_TRUE(state->canUndo());
    state->undo();  // drops the still step and undoes the one before
    EXPECT_EQ(state->subjectX(), 0.2);
    EXPECT_FALSE(state->canUndo());
}

TEST_F(Undo, OnlyAStillMarkLeavesUndoOff)
{
    state->markUndo();
    state->refreshUndoState();
    EXPECT_FALSE(state->canUndo());
    statusLine.clear();
    state->undo();
    EXPECT_EQ(statusLine, "");
}

TEST_F(Undo, DeletedTorsoComesBackWithItsFitAndRedoLeavesIt)
{
    state->setTorso("robot");
    state->setTorsoSize(1.3);
    state->select(Thing::torso());
    EXPECT_TRUE(state->removeSelected());
    EXPECT_EQ(state->torso(), "none");
    EXPECT_FALSE(state->selectedThing());
    state->undo();
    EXPECT_EQ(state->torso(), "robot");
    EXPECT_EQ(state->torsoSize(), 1.3);
    EXPECT_EQ(statusLine, "Undone.");
    state->redo();
    EXPECT_EQ(state->torso(), "robot");  // applying a step never takes a piece off
    EXPECT_EQ(statusLine, "Redone.");
}

TEST_F(Undo, DeletedHatDoesNotPushOutTheNewOne)
{
    state->setWorn({{AccessoryKind::hat, "tophat"}});
    state->select(Thing::wear(AccessoryKind::hat));
    state->setAccX(0.2);
    EXPECT_TRUE(state->removeSelected());
    state->setWorn({{AccessoryKind::hat, "cap"}});
    state->undo();
    EXPECT_EQ(state->worn().at(AccessoryKind::hat), "cap");
    EXPECT_EQ(storedList("accessoryFits", "hat_tophat|turvel"), (std::vector<double>{1, 0.2, 0, 0}));
}

TEST_F(Undo, ShapeStepOfAnotherEffectLeavesTheNewEffectAlone)
{
    state->markUndo();
    state->setShapeSize(1.4);
    state->setEffect(Effect::googly);
    state->setShapeSize(0.9);
    state->undo();
    EXPECT_EQ(state->effect(), Effect::googly);
    EXPECT_EQ(state->shapeSize(), 0.9);
}

TEST_F(Undo, PhotoFaceNudgeComesBackOnlyOnTheSameFace)
{
    state->selectFace("a", false);
    state->markUndo();
    state->setNudgeX(0.2);
    state->selectFace("b", false);
    state->setNudgeX(0.1);
    state->undo();
    EXPECT_EQ(state->nudgeX(), 0.1);
    state->selectFace("a", false);
    state->markUndo();
    state->setNudgeX(0.05);
    state->undo();
    EXPECT_EQ(state->nudgeX(), 0.2);
}

TEST_F(Undo, PlacingYourselfIsOneStep)
{
    state->setSubjectTilt(10);
    state->placeSubject(1);
    EXPECT_EQ(state->subjectSize(), 0.45);
    EXPECT_EQ(state->subjectX(), 0.245);
    EXPECT_EQ(state->subjectY(), 0);
    EXPECT_EQ(state->subjectTilt(), 10);
    state->placeSubject(0);
    EXPECT_EQ(state->subjectSize(), 1);
    EXPECT_EQ(state->subjectTilt(), 0);
    state->undo();
    EXPECT_EQ(state->subjectSize(), 0.45);
    EXPECT_EQ(state->subjectX(), 0.245);
    EXPECT_EQ(state->subjectTilt(), 10);
    EXPECT_EQ(store->doubleValue("subjectSize"), 0.45);
}

}  // namespace
