// Selection and picking on the preview; moving, sizing, turning, deleting and resetting pieces.
#include "tests/support/FilterStateFixture.h"
#include "tests/support/Fits.h"

#include <QSignalSpy>

#include <nlohmann/json.hpp>

using namespace pipeline;
using namespace pipeline::testing;

namespace {

using namespace testing_fits;

using Pieces = FilterFixture;

// A point on the preview, as fractions of the picture from its top left corner, and whether a
// press there should pick the prop.
struct MarginRow {
    const char* name;
    double x, y;
    bool picked;
};
class PickingMargin : public FilterFixture, public ::testing::WithParamInterface<MarginRow> {};

// The prop's box runs from 0.4 to 0.6 both ways. Sideways, a press 0.01 outside still picks it and
// one 0.015 outside does not; up and down, 0.019 still picks and 0.025 does not. The selection has
// to agree with what pickThing returns, so a miss leaves nothing selected.
TEST_P(PickingMargin, WidensBoxesALittle)
{
    placeProps(1);
    show({box(Thing::prop(0), 0.4, 0.4, 0.2, 0.2)});
    EXPECT_EQ(state->pickThing(GetParam().x, GetParam().y), GetParam().picked);
    EXPECT_EQ(state->selectedThing().has_value(), GetParam().picked);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PickingMargin,
    ::testing::Values(MarginRow{"LeftBy0_01", 0.39, 0.5, true}, MarginRow{"LeftBy0_015", 0.385, 0.5, false},
                      MarginRow{"RightBy0_01", 0.61, 0.5, true}, MarginRow{"AboveBy0_019", 0.5, 0.381, true},
                      MarginRow{"BelowBy0_025", 0.5, 0.625, false}, MarginRow{"Inside", 0.5, 0.5, true}),
    RowName{});

// The point lies inside the torso's box, which covers the whole picture, and inside the face's,
// which runs from 0.2 to 0.4 downwards. Neither may appear in thingsAt, so pickThing has nothing
// to take and returns false.
TEST_F(Pieces, WornItemsFaceAndTorsoAreNotPickedOnThePreview)
{
    state->setTorso("robot");
    show({box(Thing::torso(), 0, 0, 1, 1), box(Thing::face(), 0.4, 0.2, 0.2, 0.2),
          box(Thing::wear(AccessoryKind::hat), 0.4, 0.1, 0.2, 0.1)});
    EXPECT_TRUE(state->thingsAt(0.5, 0.25).empty());
    EXPECT_FALSE(state->pickThing(0.5, 0.25));
}

TEST_F(Pieces, RepeatedClicksCycleThroughStackedPieces)
{
    placeProps(1);
    state->setVisitor("elf");
    // The visitor covers 0.2 to 0.7 across and 0.2 to 0.9 down, the prop 0.3 to 0.4 and 0.5 to
    // 0.6, so the point 0.35, 0.55 lies in both. With nothing selected the press takes the prop.
    show({box(Thing::visitor(), 0.2, 0.2, 0.5, 0.7), box(Thing::prop(0), 0.3, 0.5, 0.1, 0.1)});
    ASSERT_TRUE(state->pickThing(0.35, 0.55));
    EXPECT_EQ(state->selectedThing(), Thing::prop(0));
    state->cycleSelection(0.35, 0.55);
    EXPECT_EQ(state->selectedThing(), Thing::visitor());
    // A press on the selected visitor keeps it although the smaller prop lies there too.
    EXPECT_TRUE(state->pickThing(0.35, 0.55));
    EXPECT_EQ(state->selectedThing(), Thing::visitor());
    // With two pieces under the point, the second step comes round to the prop again.
    state->cycleSelection(0.35, 0.55);
    EXPECT_EQ(state->selectedThing(), Thing::prop(0));
}

// What select(nullopt) does depends on the current selection: a worn hat is let go, while a prop
// stays selected. Code that must end up with no selection cannot rely on this call alone.
TEST_F(Pieces, TraySelectionIsLetGoByAPressButAPickedPropStays)
{
    state->setWorn({{AccessoryKind::hat, "tophat"}});
    state->select(Thing::wear(AccessoryKind::hat));
    // Selecting a worn thing also makes its kind the current one, which wornPiece then works from.
    EXPECT_EQ(state->accKind(), AccessoryKind::hat);
    state->select(std::nullopt);
    EXPECT_FALSE(state->selectedThing());
    placeProps(1);
    state->select(Thing::prop(0));
    state->select(std::nullopt);
    EXPECT_EQ(state->selectedThing(), Thing::prop(0));
}

TEST_F(Pieces, SelectingAnotherKindLoadsItsStoredFit)
{
    state->setWorn({{AccessoryKind::hat, "tophat"}, {AccessoryKind::glasses, "round"}});
    // The entry is written straight to the store after the glasses are on, so a size of 1.2 can
    // only turn up below if it is read from there. The key joins kind, item and the effect in use;
    // the four numbers start with the size and end with the tilt.
    store->setDictionary("accessoryFits", {{"glasses_round|turvel", {1.2, 0.1, -0.1, 5}}});
    state->select(Thing::wear(AccessoryKind::glasses));
    EXPECT_EQ(state->accKind(), AccessoryKind::glasses);
    EXPECT_EQ(state->fit(wornPiece(*state)).size, 1.2);
    EXPECT_EQ(state->fit(wornPiece(*state)).tilt, 5);
    // The hat has no stored entry, so it falls back to size 1 with no offset and no tilt,
    // untouched by what was loaded for the glasses.
    EXPECT_EQ(state->fitValues(Thing::wear(AccessoryKind::hat)), (Fit{1, 0, 0, 0}));
}

TEST_F(Pieces, OnlyYouCountsWhileYourFilterIsOff)
{
    // You are a piece of your own only in front of a studio backdrop, so one is chosen before the
    // box is posted.
    state->choose(ChoiceKind::background, "studio.blue");
    show({box(Thing::you(), 0.2, 0.1, 0.6, 0.9)});
    EXPECT_FALSE(state->onlyYouAt(0.5, 0.5));
    // The same point gives the opposite answer once the main filter is off, with no new box posted
    // in between.
    state->setMainOn(false);
    EXPECT_TRUE(state->onlyYouAt(0.5, 0.5));
    EXPECT_TRUE(state->onlyYouAt(0.05, 0.05));  // nothing at all there
}

TEST_F(Pieces, ShownListHasItsFixedOrder)
{
    state->setWig(facetta::Wig::afro);
    state->setWorn({{AccessoryKind::hat, "tophat"}});
    placeProps(3);
    // The boxes are posted out of order on purpose: thingsShown has to sort them itself. Prop 1 is
    // placed but has no box here, so it is missing from the expected list.
    show({box(Thing::prop(2), 0, 0, 0.1, 0.1), box(Thing::wear(AccessoryKind::hat), 0, 0, 0.1, 0.1),
          box(Thing::face(), 0, 0, 0.1, 0.1), box(Thing::prop(0), 0, 0, 0.1, 0.1),
          box(Thing::wear(AccessoryKind::wig), 0, 0, 0.1, 0.1)});
    const std::vector<Thing> expected{Thing::face(), Thing::wear(AccessoryKind::wig), Thing::wear(AccessoryKind::hat),
                                      Thing::prop(0), Thing::prop(2)};
    EXPECT_EQ(state->thingsShown(), expected);
    // A face lost for a frame stays while the effect is on.
    show({box(Thing::prop(0), 0, 0, 0.1, 0.1)});
    EXPECT_EQ(state->thingsShown().front(), Thing::face());
    // Turning the effect off is what ends the face's stay; the next boxes then leave it out. Prop
    // 0 still has a box, so the list is not empty and front() is valid.
    state->setEffect(Effect::none);
    show({box(Thing::prop(0), 0, 0, 0.1, 0.1)});
    EXPECT_NE(state->thingsShown().front(), Thing::face());
}

// On a view of 400 by 200 the box becomes 100 to 300 across and 100 to 150 down. The handles reach
// 5 beyond it, giving a left edge of 95 and a width of 210. The knob's centre sits 24 above the
// box with a radius of 7, so the top is 100 - 24 - 7 = 69 and the bottom 155.
TEST_F(Pieces, OutlineHasTheBoxHandlesAndTurnKnob)
{
    placeProps(1);
    show({box(Thing::prop(0), 0.25, 0.5, 0.5, 0.25)});
    state->select(Thing::prop(0));
    const QPainterPath path = state->outlinePath(QSizeF(400, 200));
    EXPECT_EQ(path.boundingRect(), QRectF(95, 100 - 24 - 7, 210, 50 + 24 + 7 + 5));
    EXPECT_TRUE(path.contains(QPointF(200, 100 - 24)));  // the knob's centre
    state->setTorso("robot");
    show({box(Thing::torso(), 0, 0, 1, 1)});
    state->select(Thing::torso());
    // A torso can be selected and have a box, yet it gets no outline; callers must cope with an
    // empty path.
    EXPECT_TRUE(state->outlinePath(QSizeF(400, 200)).isEmpty());
}

struct DragRow {
    const char* name;
    // The roll is in radians; dx and dy are fractions of the picture's width and height, with dy
    // growing downwards.
    double roll, dx, dy;
    double x, y;  // the worn item's offsets afterwards
};
class DragWorn : public FilterFixture, public ::testing::WithParamInterface<DragRow> {};

// A drag is turned into the item's own axes by the roll of its last box, scaled and then limited.
// Offsets count upwards as positive, the mouse downwards, so the vertical sign flips.
TEST_P(DragWorn, MovesAlongTheItemsOwnAxes)
{
    state->setWorn({{AccessoryKind::hat, "tophat"}});
    state->select(Thing::wear(AccessoryKind::hat));
    // The last two numbers are the scale that the drag is divided by, 1 here, and the roll.
    show({box(Thing::wear(AccessoryKind::hat), 0.4, 0.1, 0.2, 0.1, 1, GetParam().roll)});
    state->dragSelected(GetParam().dx, GetParam().dy);
    EXPECT_NEAR(state->fit(wornPiece(*state)).x, GetParam().x, 1e-12);
    EXPECT_NEAR(state->fit(wornPiece(*state)).y, GetParam().y, 1e-12);
}

// Down: 0.1 of the height is 0.1 * 9 / 16 = 0.05625 in units of the width, and negative because it
// goes down. On a head turned by a quarter, a move to the right runs along the item's vertical
// axis, so x stays 0 and y becomes -0.1. A drag of 3 stops at the limit of 0.4.
INSTANTIATE_TEST_SUITE_P(Rows, DragWorn,
                         ::testing::Values(DragRow{"Right", 0, 0.1, 0, 0.1, 0},
                                           DragRow{"Down", 0, 0, 0.1, 0, -0.05625},
                                           DragRow{"RightOnATurnedHead", M_PI / 2, 0.1, 0, 0, -0.1},
                                           DragRow{"FarIsLimited", 0, 3, 0, 0.4, 0}),
                         RowName{});

TEST_F(Pieces, PropsMoveInPictureHeightsAndByTheirLastSeenBox)
{
    placeProps(1);
    show({box(Thing::prop(0), 0.4, 0.4, 0.2, 0.2)});
    state->select(Thing::prop(0));
    // The prop's earlier box has to be remembered, because a drag takes its scale from the box;
    // without that, a piece that drops out for one frame would stop following the mouse.
    show({});  // not drawn in this frame
    state->dragSelected(0, 0.1);
    // A prop's vertical offset counts in picture heights, so 0.1 down is -0.1 without the 9 / 16
    // that worn items get.
    EXPECT_NEAR(state->props()[0].fit.y, -0.1, 1e-12);
    EXPECT_TRUE(store->data("props"));
    state->setVisitor("elf");
    state->select(Thing::visitor());  // never drawn: cannot be dragged
    state->dragSelected(0.1, 0);
    EXPECT_EQ(state->fit({PieceKind::visitor}).x, 0);
}

// One drag step of a prop is one write of the stored list and one word to the props' owner, also
// while the gesture holds the views' notice back until its end.
TEST_F(Pieces, ADragStepWritesThePropsOnceAndTellsTheirOwnerOnce)
{
    placeProps(2);
    show({box(Thing::prop(1), 0.4, 0.4, 0.2, 0.2)});
    state->select(Thing::prop(1));
    int propsWrites = 0;
    // The comparison adds 1 for the props' key and 0 for the others, so writes of other settings
    // do not disturb the count.
    store->setWatcher([&](std::string_view key) { propsWrites += key == "props"; });
    QSignalSpy written(state.get(), &FilterState::fitWritten);
    QSignalSpy changed(state.get(), &FilterState::fitChanged);
    // Within a gesture fitWritten still comes with each step, while fitChanged is held and comes
    // once at the end.
    state->beginGesture();
    state->dragSelected(0.05, 0.1);
    EXPECT_EQ(propsWrites, 1);
    ASSERT_EQ(written.count(), 1);
    EXPECT_EQ(written[0][0].value<PieceRef>(), (PieceRef{PieceKind::prop, 1}));
    state->dragSelected(0.05, 0.1);
    EXPECT_EQ(propsWrites, 2);
    EXPECT_EQ(written.count(), 2);
    EXPECT_EQ(changed.count(), 0);
    state->endGesture();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<PieceRef>(), (PieceRef{PieceKind::prop, 1}));
    // The watcher refers to a local counter and the store outlives this body, so it is taken off
    // before the counter goes.
    store->setWatcher(nullptr);
    const auto stored = nlohmann::json::parse(*store->data("props"));
    // Two steps of 0.05 and 0.1 add up to 0.1 across and, with the sign flipped, -0.2 down. Prop 0
    // is written again in the same list and must keep its place.
    EXPECT_NEAR(stored[1]["x"].get<double>(), 0.1, 1e-12);
    EXPECT_NEAR(stored[1]["y"].get<double>(), -0.2, 1e-12);
    EXPECT_EQ(stored[0]["x"].get<double>(), 0);
}

TEST_F(Pieces, YouMoveWithTheMouseAndStore)
{
    state->choose(ChoiceKind::background, "studio.blue");
    // The scale of 0.5 doubles the drag: 0.05 / 0.5 = 0.1.
    show({box(Thing::you(), 0.2, 0.1, 0.6, 0.9, 0.5)});
    ASSERT_TRUE(state->pickThing(0.5, 0.5));
    EXPECT_EQ(state->selectedThing(), Thing::you());
    state->dragSelected(0.05, 0);
    // One drag has to arrive in three places: the state's fit, the stored setting and the settings
    // handed on for drawing. If one lags behind, the picture and the next start disagree.
    EXPECT_NEAR(state->fit({PieceKind::you}).x, 0.1, 1e-12);
    EXPECT_NEAR(*store->doubleValue("subjectX"), 0.1, 1e-12);
    EXPECT_NEAR(settings.subjectFit.dx, 0.1, 1e-12);
}

struct SizeTurnRow {
    const char* name;
    // Takes the fixture as an argument because the rows are built before any fixture exists.
    std::function<void(FilterFixture&)> prepare;
    double factor, turnDegrees;
    double size, tilt;
};
class SizeAndTurn : public FilterFixture, public ::testing::WithParamInterface<SizeTurnRow> {};

// No box is posted here: sizing and turning work without one, unlike dragging. The rows give
// degrees while rotateSelected takes radians; the tilt is kept in degrees.
TEST_P(SizeAndTurn, StayWithinTheirLimits)
{
    GetParam().prepare(*this);
    state->scaleSelected(GetParam().factor);
    state->rotateSelected(GetParam().turnDegrees * M_PI / 180);
    auto size = state->selectedSize();
    auto tilt = state->selectedTilt();
    ASSERT_TRUE(size && tilt);
    EXPECT_NEAR(size->size, GetParam().size, 1e-12);
    EXPECT_NEAR(tilt->tilt, GetParam().tilt, 1e-9);
}

// Starts the torso at 1.4, just under its upper limit of 1.5, so that a kept size and a limited
// one can be told apart.
void torsoAt14(FilterFixture& f)
{
    f.state->setTorso("robot");
    setFitPart(*f.state, {PieceKind::torso}, &Fit::size, 1.4);
    f.state->select(Thing::torso());
}

// 1.4 * 2 = 2.8 is cut to 1.5, while a factor of 0 or NaN is ignored and leaves 1.4. A turn past
// the range stops at its end and does not wrap: 270 degrees on a head model gives 180, not -90.
INSTANTIATE_TEST_SUITE_P(Rows, SizeAndTurn,
                         ::testing::Values(SizeTurnRow{"TorsoPinchedTwice", torsoAt14, 2, 0, 1.5, 0},
                                           SizeTurnRow{"TorsoZeroFactorIgnored", torsoAt14, 0, 0, 1.4, 0},
                                           SizeTurnRow{"TorsoNaNIgnored", torsoAt14, std::nan(""), 0, 1.4, 0},
                                           SizeTurnRow{"PhotoFaceTurned40",
                                                       [](FilterFixture& f) {
                                                           f.state->setEffect(Effect::custom);
                                                           f.state->select(Thing::face());
                                                       },
                                                       1, 40, 1, 25},
                                           SizeTurnRow{"VisitorTurnedBack60",
                                                       [](FilterFixture& f) {
                                                           f.state->setVisitor("elf");
                                                           f.state->select(Thing::visitor());
                                                       },
                                                       1, -60, 1, -45},
                                           SizeTurnRow{"HeadModelTurned270",
                                                       [](FilterFixture& f) {
                                                           f.state->setEffect(Effect::none);
                                                           f.state->setModel("robot");
                                                           f.state->select(Thing::face());
                                                       },
                                                       5, 270, 3, 180}),
                         RowName{});

// Every kind of piece, pushed far past its ranges each way: it stops at its own limits.
struct LimitRow {
    const char* name;
    std::function<Thing(FilterFixture&)> prepare;  // wears or places the piece and gives its thing
    // The offsets have a low and a high end of their own, since some ranges are lopsided; the tilt
    // reaches equally far both ways.
    double xLow, xHigh, yLow, yHigh, sizeLow, sizeHigh, tiltLimit;
};
class Limits : public FilterFixture, public ::testing::WithParamInterface<LimitRow> {};

TEST_P(Limits, EachKindStopsAtItsOwn)
{
    const LimitRow& row = GetParam();
    const Thing thing = row.prepare(*this);
    // The drag needs a box to take its scale from, so one is posted before the piece is moved.
    show({box(thing, 0.4, 0.4, 0.2, 0.2)});
    state->select(thing);
    // The same thing can stand for different pieces: a face is a head model, a photo or a shape
    // depending on the effect, so the piece is looked up after the row has prepared the state.
    const PieceRef piece = state->pieceOf(thing);
    state->dragSelected(50, -50);  // right and up
    state->scaleSelected(1000);
    state->rotateSelected(100);
    // Exact equality is fair here because a limited value is the limit itself, not the result of a
    // sum.
    EXPECT_EQ(state->fit(piece), (Fit{row.sizeHigh, row.xHigh, row.yHigh, row.tiltLimit}));
    // Starts from the high ends reached above; each push is large enough to cross the whole range
    // to the other end.
    state->dragSelected(-100, 100);
    state->scaleSelected(1e-6);
    state->rotateSelected(-200);
    EXPECT_EQ(state->fit(piece), (Fit{row.sizeLow, row.xLow, row.yLow, -row.tiltLimit}));
    // The ranges reported for the selected piece must match the ones enforced, or a control built
    // on them would offer sizes that cannot be reached.
    EXPECT_EQ(state->selectedSize()->low, row.sizeLow);
    EXPECT_EQ(state->selectedSize()->high, row.sizeHigh);
    EXPECT_EQ(state->selectedTilt()->limit, row.tiltLimit);
}

// The last three rows all prepare a face, and the effect decides whose limits apply. A photo and a
// shape share their offsets and sizes but tilt to 25 and 45 degrees. You can shrink to 0.2 but not
// grow past 1.
INSTANTIATE_TEST_SUITE_P(
    Rows, Limits,
    ::testing::Values(LimitRow{"Worn",
                               [](FilterFixture& f) {
                                   f.state->setWorn({{AccessoryKind::hat, "tophat"}});
                                   return Thing::wear(AccessoryKind::hat);
                               },
                               -0.4, 0.4, -0.4, 0.4, 0.5, 1.6, 30},
                      LimitRow{"Prop",
                               [](FilterFixture& f) {
                                   f.placeProps(2);
                                   return Thing::prop(1);
                               },
                               -0.6, 0.6, -1.5, 0.9, 0.2, 3.0, 45},
                      LimitRow{"Torso",
                               [](FilterFixture& f) {
                                   f.state->setTorso("robot");
                                   return Thing::torso();
                               },
                               -0.6, 0.6, -0.6, 0.6, 0.6, 1.5, 30},
                      LimitRow{"Visitor",
                               [](FilterFixture& f) {
                                   f.state->setVisitor("elf");
                                   return Thing::visitor();
                               },
                               -0.6, 0.6, -0.5, 0.5, 0.3, 2.5, 45},
                      LimitRow{"You", [](FilterFixture&) { return Thing::you(); }, -0.7, 0.7, -0.8, 0.8, 0.2, 1.0, 45},
                      LimitRow{"HeadModel",
                               [](FilterFixture& f) {
                                   // With no effect chosen, the face stands for the head model.
                                   f.state->setEffect(Effect::none);
                                   f.state->setModel("robot");
                                   return Thing::face();
                               },
                               -1.5, 1.5, -1.5, 1.5, 0.3, 3.0, 180},
                      LimitRow{"PhotoFace",
                               [](FilterFixture& f) {
                                   f.state->setEffect(Effect::custom);
                                   return Thing::face();
                               },
                               -0.25, 0.25, -0.25, 0.25, 0.6, 1.6, 25},
                      LimitRow{"FaceShape",
                               [](FilterFixture& f) {
                                   f.state->setEffect(Effect::banana);
                                   return Thing::face();
                               },
                               -0.25, 0.25, -0.25, 0.25, 0.6, 1.6, 45}),
    RowName{});

TEST_F(Pieces, DeleteTakesOffOnlyWhatCanGo)
{
    state->select(Thing::face());
    EXPECT_FALSE(state->removeSelected());
    state->select(Thing::torso());
    EXPECT_FALSE(state->removeSelected());  // no body worn: the key goes on
    // A refused delete must not leave an undo step, or the next undo would appear to do nothing.
    EXPECT_FALSE(state->canUndo());
    state->setTorso("robot");
    state->select(Thing::torso());
    EXPECT_TRUE(state->removeSelected());
    EXPECT_TRUE(state->canUndo());
    placeProps(2);
    state->select(Thing::prop(1));
    EXPECT_TRUE(state->removeSelected());
    EXPECT_EQ(state->props().size(), 1u);
    // Deleting clears the selection too, so it does not go on pointing at an index that is past
    // the end of the shortened list.
    EXPECT_FALSE(state->selectedThing());
}

// With a single prop selected only that one goes back, to the slot that belongs to its index, and
// the status line speaks of one piece.
TEST_F(Pieces, ResetPutsAPropIntoItsSlot)
{
    state->set(pipeline::Param::mirrorPreview, false);
    placeProps(11);
    state->select(Thing::prop(10));
    state->resetPositions();
    EXPECT_NEAR(state->props()[10].fit.x, -0.3, 1e-12);
    EXPECT_EQ(state->props()[10].fit.y, FilterState::propStartY);
    EXPECT_EQ(state->props()[10].fit.size, 0.8);
    EXPECT_EQ(statusLine, "Back in its starting place.");
}

// A saved scene in use is applied again as a whole and leaves the status line empty. The built-in
// empty scene is in the list too but does not count as saved, so there the pieces themselves are
// put back.
TEST_F(Pieces, ResetWithASavedSceneAppliesItAgain)
{
    sceneList = {"builtin.none", "scene-1"};
    scene = "scene-1";
    state->resetPositions();
    EXPECT_EQ(appliedScenes, std::vector<std::string>{"scene-1"});
    EXPECT_EQ(statusLine, "");
    scene = "builtin.none";
    setFitPart(*state, {PieceKind::shape}, &Fit::size, 1.4);
    show({box(Thing::face(), 0.4, 0.2, 0.2, 0.2)});
    state->resetPositions();
    EXPECT_EQ(state->fit({PieceKind::shape}).size, 1);
    EXPECT_EQ(statusLine, "Everything is back in its starting place.");
    // The reset makes its own undo step: nothing here marks one, yet the size of 1.4 returns.
    state->undo();
    EXPECT_EQ(state->fit({PieceKind::shape}).size, 1.4);
}

TEST_F(Pieces, FigureResetLeavesTheSelectedProp)
{
    state->setWorn({{AccessoryKind::hat, "tophat"}});
    state->setAccKind(AccessoryKind::hat);
    // The current kind must be the hat at this point, as wornPiece follows it; the switch to the
    // wig afterwards makes the hat a piece that is worn but not current.
    setFitPart(*state, wornPiece(*state), &Fit::x, 0.3);
    state->setAccKind(AccessoryKind::wig);
    placeProps(1);
    state->setProps({{"prop0", {2, 0.5, 0.5, 10}, {}, {}}});
    show({box(Thing::face(), 0.4, 0.2, 0.2, 0.2), box(Thing::wear(AccessoryKind::hat), 0.4, 0.1, 0.2, 0.1),
          box(Thing::prop(0), 0.1, 0.6, 0.1, 0.1)});
    state->select(Thing::prop(0));
    state->resetFigure();
    // The reset reaches the hat although the wig is current, and must leave the current kind as it
    // was.
    EXPECT_EQ(state->accKind(), AccessoryKind::wig);
    // The saved fit is in the order size, x, y, tilt, so index 1 is the x that was 0.3.
    EXPECT_EQ(state->savedAccessoryFit(AccessoryKind::hat)[1], 0);
    EXPECT_EQ(state->props()[0].fit.x, 0.5);
    EXPECT_EQ(statusLine, "Back in its starting place.");
}

}  // namespace
