// The preview's press logic as sequences of events and what they did to the filter state.
#include "app/PreviewPress.h"
#include "tests/support/FilterStateFixture.h"

#include <QSignalSpy>

#include <algorithm>

using namespace pipeline;
using namespace pipeline::testing;
using app::PreviewPress;

namespace {

// A 1600 × 900 view, not mirrored unless a test says so: picture fractions are view points / size.
class Press : public FilterFixture {
public:
    // Built in SetUp rather than in place, because it takes the state by dereference and that
    // state has to be set up first.
    std::unique_ptr<PreviewPress> press;
    const QSizeF view{1600, 900};

    void SetUp() override
    {
        FilterFixture::SetUp();
        press = std::make_unique<PreviewPress>(*state);
        press->setView(view, false);
    }
    // Turns picture fractions into view points: at(0.5, 0.5) is (800, 450) and at(0.1, 0.1) is
    // (160, 90).
    QPointF at(double x, double y) const { return {x * view.width(), y * view.height()}; }
    // A prop drawn at (0.4, 0.4) of size 0.2 × 0.2, unit 1.
    void propShown()
    {
        // In points the prop covers x 640 to 960 and y 360 to 540, so its centre is (800, 450).
        // The handle, turn and resize tests below count on these numbers.
        placeProps(1);
        show({box(Thing::prop(0), 0.4, 0.4, 0.2, 0.2)});
    }
};

TEST_F(Press, ClickWithoutMovingLeavesNothingToUndo)
{
    propShown();
    press->press(at(0.5, 0.5));
    press->release(at(0.5, 0.5));
    EXPECT_EQ(state->selectedThing(), Thing::prop(0));
    EXPECT_FALSE(state->canUndo());
    // Up to 4 points of movement is still a click: a second one cycles (here back to the only piece).
    press->press(at(0.5, 0.5));
    // The distance is taken from where the press began, not from the last drag: the second drag
    // goes just half a point further than the first, yet it counts as moved.
    press->drag(at(0.5, 0.5) + QPointF(4, 0));
    EXPECT_FALSE(press->moved());
    press->drag(at(0.5, 0.5) + QPointF(4.5, 0));
    EXPECT_TRUE(press->moved());
    press->release(at(0.5, 0.5) + QPointF(4.5, 0));
}

TEST_F(Press, ManyDragMovesOneNoticeAtRelease)
{
    propShown();
    QSignalSpy notices(state.get(), &FilterState::fitChanged);
    press->press(at(0.5, 0.5));
    // Steps of 1.6 points. The first two (1.6 and 3.2) are still within the click allowance and
    // the third (4.8) passes it; the end is 48 points away.
    for (int i = 1; i <= 30; ++i)
        press->drag(at(0.5 + i * 0.001, 0.5));
    EXPECT_EQ(notices.count(), 0);
    press->release(at(0.53, 0.5));
    EXPECT_EQ(notices.count(), 1);
    // The full 0.03 from the press point is stored, so the points spent before the drag counted as
    // one are not lost.
    EXPECT_NEAR(state->props()[0].fit.x, 0.03, 1e-9);
    EXPECT_TRUE(state->canUndo());
    // One undo takes back all thirty steps, so the whole drag is a single undo entry.
    state->undo();
    EXPECT_EQ(state->props()[0].fit.x, 0);
}

TEST_F(Press, MirroredDragFollowsTheScreenAndStoresTheOtherWay)
{
    state->choose(pipeline::ChoiceKind::background, "studio.blue");
    // The last argument is the unit that movement is divided by, 0.5 here. The drag below is 0.05
    // of the width to the right, which mirroring turns into -0.05, and -0.05 / 0.5 is stored as
    // -0.1.
    show({box(Thing::you(), 0.2, 0.1, 0.6, 0.9, 0.5)});
    press->setView(view, true);
    press->press({800, 450});
    press->drag({880, 450});  // 0.05 of the width to the right on screen
    press->release({880, 450});
    EXPECT_EQ(state->selectedThing(), Thing::you());
    EXPECT_NEAR(state->fit({PieceKind::you}).x, -0.1, 1e-9);
}

struct HandleRow {
    const char* name;
    QPointF offset;  // points from the handle's centre
    // What current() gives straight after the press, before any drag.
    PreviewPress::Press expected;
};
class Handles : public Press, public ::testing::WithParamInterface<HandleRow> {};

// The prop's top edge is at y 0.4 (360 points); the turn knob sits 24 points above its middle (800, 336),
// the top-left corner at (640, 360).
TEST_P(Handles, StrictFourteenPointSquares)
{
    propShown();
    // Without a selection there would be no handles to hit, and the press would go to picking.
    state->select(Thing::prop(0));
    press->press(QPointF(800, 336) + GetParam().offset);
    EXPECT_EQ(press->current(), GetParam().expected);
}

// Offsets count from the knob for the corner rows too: (800 - 160, 336 + 24) is the corner (640,
// 360). The 13.9, -13.9 row is almost 20 points away in a straight line and still hits, so the
// reach is a square, not a circle. Both rows at exactly 14 lie outside the prop's box and still
// give move, because the prop is selected.
INSTANTIATE_TEST_SUITE_P(Rows, Handles,
                         ::testing::Values(HandleRow{"KnobCentre", {0, 0}, PreviewPress::Press::turn},
                                           HandleRow{"KnobJustInside", {13.9, -13.9}, PreviewPress::Press::turn},
                                           HandleRow{"KnobExactly14IsNot", {0, -14}, PreviewPress::Press::move},
                                           HandleRow{"TopLeftCorner", {-160, 24}, PreviewPress::Press::resize},
                                           HandleRow{"CornerExactly14IsNot", {-174, 24}, PreviewPress::Press::move}),
                         RowName{});

TEST_F(Press, TurnHandleWinsOverACornerWithinReach)
{
    placeProps(1);
    // A box 20 points wide: the knob and the top corners overlap.
    show({box(Thing::prop(0), 0.5, 0.5, 20.0 / 1600, 0.1)});
    // The box runs from x 800 to 820 with its top at y 450, which puts the knob at (810, 426) and
    // the corners at (800, 450) and (820, 450). The press is at most 12 points from all three on
    // either axis, so the order of the checks decides.
    state->select(Thing::prop(0));
    press->press({812, 438});  // 12 points from the knob and from the top-right corner
    EXPECT_EQ(press->current(), PreviewPress::Press::turn);
}

TEST_F(Press, TurnDragTurnsCounterClockwise)
{
    propShown();
    state->select(Thing::prop(0));
    press->press({800, 336});
    // Both ends lie 114 points from the centre, first straight above and then straight to its
    // left, so just the angle changes. Counter-clockwise on screen is a positive tilt.
    press->drag({800 - 114, 450});  // a quarter turn to the left about the centre (800, 450)
    press->release({800 - 114, 450});
    EXPECT_NEAR(state->props()[0].fit.tilt, 45, 1e-9);  // 90 degrees, limited to 45
}

TEST_F(Press, CornerDragSizesByDistanceFromTheCentre)
{
    propShown();
    state->select(Thing::prop(0));
    // From the top-left corner (640, 360) outward to twice the distance from the centre (800, 450).
    press->press({640, 360});
    // Seen from the centre the pointer goes from (-160, -90) to (-320, -180). The ratio of the
    // distances is 2, and that becomes the size.
    press->drag({480, 270});
    press->release({480, 270});
    EXPECT_NEAR(state->props()[0].fit.size, 2, 1e-9);
}

TEST_F(Press, StackedPiecesCyclePropVisitorProp)
{
    placeProps(1);
    state->setVisitor("elf");
    show({box(Thing::visitor(), 0.2, 0.2, 0.5, 0.7), box(Thing::prop(0), 0.3, 0.5, 0.1, 0.1)});
    // The point (0.35, 0.55) lies in both boxes. The prop, later in the list, is picked first, and
    // another click at the same place goes on to the piece beneath and then round again.
    const QPointF p = at(0.35, 0.55);
    std::vector<Thing> picked;
    for (int i = 0; i < 3; ++i) {
        press->press(p);
        press->release(p);
        picked.push_back(*state->selectedThing());
    }
    EXPECT_EQ(picked, (std::vector<Thing>{Thing::prop(0), Thing::visitor(), Thing::prop(0)}));
}

TEST_F(Press, ClickOnEmptyDeselectsAndDragThereMoves)
{
    propShown();
    state->select(Thing::prop(0));
    // The point is well outside the prop. A press on empty space therefore can't deselect at once:
    // whether it moves the selection or clears it depends on whether the pointer moved before
    // release.
    press->press(at(0.1, 0.1));
    press->drag(at(0.15, 0.1));
    press->release(at(0.15, 0.1));
    EXPECT_EQ(state->selectedThing(), Thing::prop(0));
    EXPECT_NEAR(state->props()[0].fit.x, 0.05, 1e-9);
    press->press(at(0.1, 0.1));
    press->release(at(0.1, 0.1));
    EXPECT_FALSE(state->selectedThing());
}

TEST_F(Press, ClickOnYourFaceSaysThatsYou)
{
    people.hit = facetta::PersonHit::me;
    press->press(at(0.5, 0.3));
    press->release(at(0.5, 0.3));
    // The answer may come after release has returned, so events are pumped until a line appears.
    ASSERT_TRUE(pumpUntil([&] { return !statusLine.isEmpty(); }));
    EXPECT_EQ(statusLine, "That's you. Click someone else's face to give them your filter.");
}

struct ScrollRow {
    const char* name;
    // Points when precise, wheel notches otherwise; a positive value makes the piece larger.
    double dy;
    bool precise;
    double factor;
};
class Scrolls : public Press, public ::testing::WithParamInterface<ScrollRow> {};

TEST_P(Scrolls, SizeTheSelection)
{
    state->setTorso("robot");
    placeProps(1);
    state->select(Thing::prop(0));
    EXPECT_TRUE(press->scroll(GetParam().dy, GetParam().precise));
    EXPECT_NEAR(state->props()[0].fit.size, GetParam().factor, 1e-12);
}

// A precise point adds 0.004 and a notch 0.03, so ten points give 1.04. A notch down is 1 - 0.03 =
// 0.97 and not 1 / 1.03, which the tight tolerance would tell apart.
INSTANTIATE_TEST_SUITE_P(Rows, Scrolls,
                         ::testing::Values(ScrollRow{"TrackpadTenPoints", 10, true, 1.04},
                                           ScrollRow{"OneWheelNotch", 1, false, 1.03},
                                           ScrollRow{"NotchDown", -1, false, 0.97}),
                         RowName{});

TEST_F(Press, ScrollWithoutSelectionGoesOn)
{
    // False tells the caller that the scroll was not used here.
    EXPECT_FALSE(press->scroll(10, true));
}

TEST_F(Press, TrayPickIsLetGoByAPress)
{
    state->setTorso("robot");
    state->select(Thing::torso());
    // No box was shown for the torso, so the selection comes from select() alone; a click on empty
    // space still clears it.
    press->press(at(0.9, 0.9));
    press->release(at(0.9, 0.9));
    EXPECT_FALSE(state->selectedThing());
}

TEST_F(Press, DeleteTorsoUndoRedo)
{
    state->setTorso("robot");
    state->select(Thing::torso());
    // Deleting also drops the selection, which is why the second key press below finds nothing to
    // act on.
    EXPECT_TRUE(press->deleteKey());
    EXPECT_EQ(state->torso(), "none");
    EXPECT_FALSE(press->deleteKey());  // nothing selected: the key goes on
    state->undo();
    EXPECT_EQ(state->torso(), "robot");
    state->redo();
    EXPECT_EQ(state->torso(), "robot");
}

TEST_F(Press, RotationGestureIsNegatedWhileMirrored)
{
    state->setVisitor("elf");
    state->select(Thing::visitor());
    press->setView(view, true);
    // The amount given with began already counts, and the 0 given with ended takes nothing back,
    // so the amounts are steps that add up rather than a running total.
    press->rotate(PreviewPress::Phase::began, 10);
    press->rotate(PreviewPress::Phase::ended, 0);
    EXPECT_NEAR(state->fit({PieceKind::visitor}).tilt, -10, 1e-9);
    EXPECT_FALSE(state->gestureQuiet());
    EXPECT_TRUE(state->canUndo());
}

TEST_F(Press, AssignModeClickGoesToTheAssignReply)
{
    state->setPeopleMode(true);
    people.hit = facetta::PersonHit::other;
    // The wait below ends on any text in the line, so one left from switching the mode on would
    // end it too early.
    statusLine.clear();
    press->press(at(0.5, 0.5));
    press->release(at(0.5, 0.5));
    ASSERT_TRUE(pumpUntil([&] { return !statusLine.isEmpty(); }));
    EXPECT_EQ(statusLine, "On. Click them again to take it off.");
}

TEST_F(Press, PressOutsideTheCutFrameDragsIt)
{
    double centre = 0.5;
    bool dragging = false;
    // In order: whether the frame is in use, its centre as a fraction of the width, a move by such
    // a fraction, and a flag for the length of the drag. The limits are about 0.158 and 0.842, so
    // the 0.05 drag to 0.55 is not cut short.
    press->setCutFrame({[] { return true; }, [&] { return centre; },
                        [&](double dx) { centre = std::clamp(centre + dx, 81.0 / 512, 431.0 / 512); },
                        [&](bool on) { dragging = on; }});
    press->press(at(0.9, 0.5));
    EXPECT_EQ(press->current(), PreviewPress::Press::cut);
    // The flag goes up with the press itself, before any movement.
    EXPECT_TRUE(dragging);
    press->drag(at(0.95, 0.5));
    EXPECT_NEAR(centre, 0.55, 1e-9);
    press->release(at(0.95, 0.5));
    EXPECT_FALSE(dragging);
    // Inside the frame, or with a piece selected, presses pick as anywhere else.
    press->press(at(0.6, 0.5));
    EXPECT_NE(press->current(), PreviewPress::Press::cut);
    press->release(at(0.6, 0.5));
}

}  // namespace
