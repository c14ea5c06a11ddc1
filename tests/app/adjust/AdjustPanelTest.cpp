// The Adjust panel over a real filter state: the figure's picks and gestures (each one undo step and
// one change notice, also when the panel goes away mid-drag), the rows and sliders, the model and
// photo-face groups with their bindings, and the piece chips' choice and titles.
#include "app/adjust/AdjustArt.h"
#include "app/adjust/AdjustDiagram.h"
#include "app/adjust/FitPanelView.h"
#include "app/adjust/FitSliders.h"
#include "app/adjust/PieceChips.h"
#include "app/tabs/FitBindings.h"
#include "app/tabs/FitSliderRow.h"
#include "tests/support/FilterStateFixture.h"
#include "tests/support/Fits.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <cmath>

namespace pipeline::testing {
namespace {

using namespace testing_fits;

constexpr double kPi = 3.14159265358979323846;

// Loaded once and shared by the tests. It is built on the first call, which the fixture's tests
// make after SetUp() has run widgetsApp().
const app::AdjustArt& art()
{
    static const app::AdjustArt drawn(QUILLORA_ART_DIR);
    return drawn;
}

// Delivers the event straight to the widget, so its effect can be checked on the next line. `held`
// is the set of buttons down after the event: left for a press or a move, none for a release.
void send(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButtons held)
{
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
void press(QWidget* w, QPointF at)
{
    send(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
}
void drag(QWidget* w, QPointF at)
{
    send(w, QEvent::MouseMove, at, Qt::LeftButton);
}
void release(QWidget* w, QPointF at)
{
    send(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

// Puts a hat, a face and a body on the preview and counts the change notices, so that a test can
// tell held-back changes from published ones.
class AdjustPanel : public FilterFixture {
protected:
    void SetUp() override
    {
        quillora::test::widgetsApp();
        make();
        // A hat, the face and the body on the preview, each with its box in the last frame.
        auto worn = state->worn();
        worn[AccessoryKind::hat] = "tophat";
        state->setWorn(worn);
        state->setTorso("hoodie");
        show({box(Thing::face(), 0.4, 0.3, 0.2, 0.3), box(Thing::wear(AccessoryKind::hat), 0.4, 0.1, 0.2, 0.2),
              box(Thing::torso(), 0.3, 0.6, 0.4, 0.4)});
        // Connected last, so the changes made while setting up are not counted.
        QObject::connect(state.get(), &FilterState::fitChanged, [this] { ++notices; });
    }

    // A fixed size keeps the drawn positions the same from run to run. The widget is shown so that
    // a test can hide it in the middle of a drag.
    std::unique_ptr<app::AdjustDiagram> figure()
    {
        auto f = std::make_unique<app::AdjustDiagram>(*state, art());
        f->resize(276, 285);
        f->show();
        return f;
    }
    // A point inside a part as drawn at its fit (the middle of its box when unmoved).
    QPointF inside(const app::AdjustDiagram& f, const Thing& t)
    {
        // The unit box is a fraction of the figure rectangle, so its centre is scaled by that
        // rectangle's size and shifted by its corner. The part's fit is not applied.
        const QRectF r = f.figureRect();
        const QRectF b = *art().unitBox(t);
        return r.topLeft() + QPointF(b.center().x() * r.width(), b.center().y() * r.height());
    }
    void mirror(bool on) { state->set(Param::mirrorPreview, on); }

    // Counts fitChanged signals; tests set it to 0 after the steps they do not want to measure.
    int notices = 0;
};

TEST_F(AdjustPanel, FigureShowsThePartsOnThePreviewAndAClickPicksOne)
{
    auto f = figure();
    // The order differs from that of the boxes passed in SetUp(): body, face, then hat.
    EXPECT_EQ(f->keptParts(), (std::vector<Thing>{Thing::torso(), Thing::face(), Thing::wear(AccessoryKind::hat)}));
    const QPointF hat = inside(*f, Thing::wear(AccessoryKind::hat));
    EXPECT_EQ(f->partAt(hat), Thing::wear(AccessoryKind::hat));
    const auto before = state->fitSnapshot();
    press(f.get(), hat);
    // From press to release the state counts as being in a gesture, during which change notices
    // are held back.
    EXPECT_TRUE(state->gestureQuiet());
    release(f.get(), hat);
    // Picked, one undo step opened and closed, nothing moved.
    EXPECT_EQ(state->selectedThing(), Thing::wear(AccessoryKind::hat));
    EXPECT_FALSE(state->gestureQuiet());
    EXPECT_TRUE(state->fitSnapshot() == before);
    // A step that changed nothing leaves nothing to undo.
    EXPECT_FALSE(state->canUndo());
    ASSERT_TRUE(f->handles());
    // A click on the empty card lets a worn item go.
    press(f.get(), QPointF(3, 3));
    release(f.get(), QPointF(3, 3));
    EXPECT_FALSE(state->selectedThing());
    EXPECT_FALSE(f->handles());
}

TEST_F(AdjustPanel, APropSelectedShowsNoPartButAPartClickPicksIt)
{
    placeProps(1);
    state->select(Thing::prop(0));
    auto f = figure();
    // With a prop selected the figure marks no part, so there are no handles to grab either.
    EXPECT_FALSE(f->selectedPart());
    EXPECT_FALSE(f->handles());
    // The card does not let a prop go.
    press(f.get(), QPointF(3, 3));
    release(f.get(), QPointF(3, 3));
    EXPECT_EQ(state->selectedThing(), Thing::prop(0));
    const QPointF head = inside(*f, Thing::face());
    press(f.get(), head);
    release(f.get(), head);
    EXPECT_EQ(state->selectedThing(), Thing::face());
}

TEST_F(AdjustPanel, AMoveSkipsTheDeadZoneAndIsOneUndoStepAndOneNotice)
{
    auto f = figure();
    const QPointF hat = inside(*f, Thing::wear(AccessoryKind::hat));
    press(f.get(), hat);
    notices = 0;  // picking the hat may load its saved fit
    // Two points are within the dead zone, so the hat stays put.
    drag(f.get(), hat + QPointF(2, 0));
    EXPECT_DOUBLE_EQ(state->fit(wornPiece(*state)).x, 0);
    drag(f.get(), hat + QPointF(52, 0));  // leaves the dead zone: counts from here
    // The move that leaves the dead zone sets the new starting point, 52, and moves nothing
    // itself. The next drag, to 97, then counts as 97 - 52 = 45 points.
    EXPECT_DOUBLE_EQ(state->fit(wornPiece(*state)).x, 0);
    drag(f.get(), hat + QPointF(97, 0));
    drag(f.get(), hat + QPointF(97, 45));
    EXPECT_EQ(notices, 0);  // held back while the gesture runs
    release(f.get(), hat + QPointF(97, 45));
    // 45 points of a 900-point preview, mirrored: to the left in the true picture; down 45 × 16/9.
    EXPECT_NEAR(state->fit(wornPiece(*state)).x, -0.05, 1e-9);
    // 45 × 16/9 = 80 points; 80 / 900 × 9/16 = 0.05, and downward is negative, so y ends at -0.05.
    EXPECT_NEAR(state->fit(wornPiece(*state)).y, -(45 * 16.0 / 9.0 / 900) * 9.0 / 16.0, 1e-9);
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(state->canUndo());
    // One undo takes back both axes, although the move came in several drags.
    state->undo();
    EXPECT_DOUBLE_EQ(state->fit(wornPiece(*state)).x, 0);
    EXPECT_DOUBLE_EQ(state->fit(wornPiece(*state)).y, 0);
    EXPECT_FALSE(state->canUndo());
}

TEST_F(AdjustPanel, TheKnobTurnsAboutThePivotWithinTheLimit)
{
    // With mirroring off, a turn on the screen and the stored tilt have the same sign.
    mirror(false);
    state->select(Thing::wear(AccessoryKind::hat));
    auto f = figure();
    const auto h = *f->handles();
    // The knob stands above the hat's box; turning it 20 degrees counter-clockwise raises the tilt.
    EXPECT_LT(h.knob.y(), h.pivot.y());
    const QPointF arm = h.knob - h.pivot;
    // Gives the knob's place after a counter-clockwise turn about the pivot. An arm of (0, -10),
    // pointing up, turned by 90 degrees becomes (-10, 0), pointing left. The arm is the one from
    // before the press, so the angles are absolute and do not add up from drag to drag.
    auto turned = [&](double degrees) {
        const double a = -degrees * kPi / 180;  // screen y grows downward
        return h.pivot +
               QPointF(arm.x() * std::cos(a) - arm.y() * std::sin(a), arm.x() * std::sin(a) + arm.y() * std::cos(a));
    };
    notices = 0;
    press(f.get(), h.knob);
    drag(f.get(), turned(20));
    EXPECT_NEAR(state->fit(wornPiece(*state)).tilt, 20, 0.01);
    drag(f.get(), turned(170));  // far past the limit: held at 30
    EXPECT_NEAR(state->fit(wornPiece(*state)).tilt, 30, 0.01);
    // 190 degrees is read as 190 - 360 = -170 and held at -30.
    drag(f.get(), turned(190));  // more than half a turn counts from the other side
    EXPECT_NEAR(state->fit(wornPiece(*state)).tilt, -30, 0.01);
    drag(f.get(), turned(360));  // a full turn: back where it started
    release(f.get(), turned(360));
    EXPECT_NEAR(state->fit(wornPiece(*state)).tilt, 0, 0.01);
    // Four drags between one press and one release publish a single change.
    EXPECT_EQ(notices, 1);

    // Mirrored, the same turn lowers the stored tilt.
    mirror(true);
    // Handles are read again, since the earlier ones were taken before mirroring was switched on.
    const auto m = *f->handles();
    const QPointF marm = m.knob - m.pivot;
    press(f.get(), m.knob);
    // -0.2 radians is counter-clockwise on the screen, the direction that raised the tilt before;
    // mirrored it stores about -11.46 degrees.
    drag(f.get(), m.pivot + QPointF(marm.x() * std::cos(-0.2) - marm.y() * std::sin(-0.2),
                                    marm.x() * std::sin(-0.2) + marm.y() * std::cos(-0.2)));
    // Released back at the knob's starting point, yet the tilt of the last drag is expected: the
    // release does not move the part.
    release(f.get(), m.knob);
    EXPECT_NEAR(state->fit(wornPiece(*state)).tilt, -0.2 * 180 / kPi, 0.01);
}

TEST_F(AdjustPanel, ACornerSizesByTheDistanceToThePivot)
{
    state->select(Thing::torso());
    auto f = figure();
    const auto h = *f->handles();
    // The body's knob stands to the right of its box.
    EXPECT_GT(h.knob.x(), h.corners[1].x());
    const QPointF corner = h.corners[2];
    press(f.get(), corner);
    // The size follows the ratio of distances: 1.2 times as far from the pivot as at the press
    // gives 1.0 × 1.2.
    drag(f.get(), h.pivot + (corner - h.pivot) * 1.2);
    EXPECT_NEAR(state->fit({pipeline::PieceKind::torso}).size, 1.2, 1e-6);
    drag(f.get(), h.pivot);  // onto the pivot: 4 points away, held at the lower limit
    EXPECT_NEAR(state->fit({pipeline::PieceKind::torso}).size, 0.6, 1e-6);
    release(f.get(), h.pivot);
    // Both drags belong to one gesture, so a single undo returns to the starting size and not to
    // 1.2.
    state->undo();
    EXPECT_NEAR(state->fit({pipeline::PieceKind::torso}).size, 1.0, 1e-9);
}

TEST_F(AdjustPanel, ADragCutShortByHidingThePanelStillEndsTheGesture)
{
    auto f = figure();
    const QPointF hat = inside(*f, Thing::wear(AccessoryKind::hat));
    press(f.get(), hat);
    notices = 0;
    drag(f.get(), hat + QPointF(10, 0));
    // The first drag only leaves the dead zone; this one changes the fit, so there is a change
    // waiting when the panel goes away.
    drag(f.get(), hat + QPointF(40, 0));
    ASSERT_TRUE(state->gestureQuiet());
    f->hide();  // no release ever comes
    EXPECT_FALSE(state->gestureQuiet());
    EXPECT_FALSE(f->dragging());
    // The change held back during the drag is published when hiding ends the gesture.
    EXPECT_EQ(notices, 1);
    // Later changes are published again.
    setFitPart(*state, {pipeline::PieceKind::torso}, &pipeline::Fit::size, 1.2);
    // This change is made outside a gesture, so it is published at once.
    EXPECT_EQ(notices, 2);
}

TEST_F(AdjustPanel, RowsFollowTheSelectionAndTheSlidersAreOneStepPerMovement)
{
    app::FitPanelView view(*state, art(), nullptr);
    view.resize(300, 600);
    view.show();
    EXPECT_EQ(view.title()->text(), "Nothing picked");
    EXPECT_EQ(view.hintLine()->text(), "Click a part, then drag it. Watch the picture.");
    EXPECT_EQ(view.resetButton()->toolTip(), "Put the head, what you wear and the body back where they started");
    EXPECT_FALSE(view.sliderGrid()->isEnabled());
    // With nothing picked the sliders show the neutral fit: size 1 and no tilt.
    EXPECT_NEAR(view.sizeValue(), 1.0, 1e-9);
    EXPECT_NEAR(view.tiltValue(), 0.0, 1e-9);

    state->select(Thing::wear(AccessoryKind::hat));
    EXPECT_EQ(view.title()->text(), "Hat");
    EXPECT_EQ(view.hintLine()->text(), "Drag to move the hat. Corners size it, the knob tilts it.");
    EXPECT_EQ(view.resetButton()->toolTip(), "Put this piece back where it started");
    ASSERT_TRUE(view.sliderGrid()->isEnabled());

    // One drag through many values: one undo step.
    notices = 0;
    QSlider* size = view.sizeSlider();
    // Setting the slider down and up again stands for the start and end of a mouse drag; the
    // values between them must join into one undo step.
    size->setSliderDown(true);
    for (int v : {600, 700, 800, 900})
        size->setValue(v);
    size->setSliderDown(false);
    // The last value, 900, is 0.9 of the way along a range that starts at 0.5 and is 1.1 long: 0.5
    // + 0.99 = 1.49.
    EXPECT_NEAR(state->fit(wornPiece(*state)).size, 0.5 + 1.1 * 0.9, 1e-9);
    EXPECT_EQ(notices, 4);  // a slider holds nothing back
    // One undo passes over 800, 700 and 600, back to the size before the drag.
    state->undo();
    EXPECT_NEAR(state->fit(wornPiece(*state)).size, 1.0, 1e-9);
    EXPECT_FALSE(state->canUndo());

    QSlider* tilt = view.tiltSlider();
    tilt->setSliderDown(true);
    tilt->setValue(750);  // a quarter of the way from the middle: 15 of ±30
    tilt->setSliderDown(false);
    EXPECT_NEAR(state->fit(wornPiece(*state)).tilt, 15, 1e-9);

    view.resetButton()->click();
    EXPECT_NEAR(state->fit(wornPiece(*state)).tilt, 0, 1e-9);
    EXPECT_EQ(statusLine, "Back in its starting place.");
}

TEST_F(AdjustPanel, NothingOnThePreviewAsksToPutSomethingOn)
{
    state->setEffect(facetta::Effect::none);
    state->setWorn({});
    state->setTorso("none");
    // Even after asking for the body, the hint is about putting something on, since no part is on
    // the preview.
    state->select(Thing::torso());
    EXPECT_EQ(app::FitPanelView::hint(*state), "Put on a face, something to wear or a body, then move it here.");
}

TEST_F(AdjustPanel, AHeadModelGetsItsGroupsTiltRangeAndBinding)
{
    state->setEffect(facetta::Effect::none);
    state->setModel("mine-ab12");
    state->select(Thing::face());
    app::FitPanelView view(*state, art(), nullptr);
    EXPECT_NEAR(view.tiltValue(), 0, 1e-9);
    // A head model may turn all the way round, unlike the hat, whose tilt is held at 30.
    EXPECT_EQ(state->selectedTilt()->limit, 180);

    bool open3D = false, openColour = false;
    // The hooks keep the open state of the groups in the two local flags. They are captured by
    // reference, so the flags are declared before `extras` and outlive it.
    app::AdjustExtras::Hooks hooks;
    hooks.open3D = [&] { return open3D; };
    hooks.openColour = [&] { return openColour; };
    hooks.setOpen3D = [&](bool on) { open3D = on; };
    hooks.setOpenColour = [&](bool on) { openColour = on; };
    // Declared before `extras`, so the parent widget is destroyed after it.
    QWidget holder;
    app::AdjustExtras extras(*state, hooks, &holder);
    EXPECT_EQ(extras.groups(), app::AdjustGroups::model);
    ASSERT_TRUE(extras.groupButton("3D"));
    extras.groupButton("3D")->click();
    EXPECT_TRUE(open3D);
    app::FitSliderRow* turn = extras.row("Turn", 0);
    ASSERT_TRUE(turn);
    // No stored fit: 0 and no Reset; moving "Turn" makes the model's entry.
    EXPECT_FALSE(app::FitSliderRow::showsReset(0, 0));
    turn->slider()->setSliderDown(true);
    // The slider moves in whole steps, so 30 is met only to the nearest one; hence the tolerance
    // of 0.05 below.
    turn->slider()->setValue(turn->positionOf(30));
    turn->slider()->setSliderDown(false);
    const auto fit = state->modelFits().at("mine-ab12");
    EXPECT_NEAR(fit.turn, 30, 0.05);
    // The new entry starts from neutral values, scale 1 and no shift, and only the turn is
    // changed.
    EXPECT_EQ(fit.scale, 1);
    EXPECT_EQ(fit.dz, 0);
    EXPECT_TRUE(store->contains("modelFits"));
    // The change must also be handed on under "modelFit", besides being saved in the store under
    // "modelFits".
    EXPECT_TRUE(std::find(handOffs.begin(), handOffs.end(), "modelFit") != handOffs.end());
    turn->resetButton()->click();
    // Reset sets the turn to 0 but keeps the model's entry; at() would throw if the entry were
    // gone.
    EXPECT_EQ(state->modelFits().at("mine-ab12").turn, 0);
    // The colour rows are found at 1 here, after the 3D rows at 0. For a photo face, which has no
    // 3D group, they are at 0.
    ASSERT_TRUE(extras.row("Colour", 1));
    EXPECT_TRUE(extras.row("Tan", 1));

    // Another selection: no groups.
    state->select(Thing::torso());
    EXPECT_EQ(extras.groups(), app::AdjustGroups::none);
}

TEST_F(AdjustPanel, APhotoFaceGetsItsColourGroup)
{
    faces.insert("face1");
    state->selectFace("face1", false);
    state->setEffect(facetta::Effect::custom);
    state->select(Thing::face());
    QWidget holder;
    // Empty hooks will do here, since this test opens and closes no group.
    app::AdjustExtras extras(*state, {}, &holder);
    EXPECT_EQ(extras.groups(), app::AdjustGroups::photoFace);
    EXPECT_FALSE(extras.groupButton("3D"));
    app::FitSliderRow* tan = extras.row("Tan", 0);
    ASSERT_TRUE(tan);
    // The slider's lowest position stands for 0, while the lowest position of "Brightness" below
    // stands for -1.
    EXPECT_EQ(tan->valueAt(0), 0);  // "Tan" stops at 0
    tan->slider()->setValue(tan->positionOf(1));
    EXPECT_EQ(state->faceTan(), 1);
    app::FitSliderRow* bright = extras.row("Brightness", 0);
    bright->slider()->setValue(0);
    EXPECT_EQ(state->faceExposure(), -1);
}

TEST_F(AdjustPanel, PropAndMirroredBindings)
{
    placeProps(2);
    // With two props, -1 and 2 lie just outside the valid indexes 0 and 1. Reading there gives 0
    // and writing does nothing, so a binding may outlive its prop.
    for (int bad : {-1, 2}) {
        auto b = app::propBinding(*state, bad, &Fit::size);
        EXPECT_EQ(b.get(), 0);
        b.set(2);
        EXPECT_EQ(app::propWalkValue(*state, bad), 0);
    }
    // Prop 0 keeps its size: the writes to bad indexes did not land on a neighbour.
    EXPECT_EQ(state->props()[0].fit.size, 1);
    app::propBinding(*state, 1, &Fit::size).set(2);
    EXPECT_EQ(state->props()[1].fit.size, 2);
    EXPECT_EQ(app::propWalkValue(*state, 1), 0);

    // Made before mirroring is switched on, to show that the binding looks at the setting on each
    // use and not when it is created.
    auto x = app::mirroredBinding(*state, app::propBinding(*state, 0, &Fit::x));
    app::propBinding(*state, 0, &Fit::x).set(0.3);
    mirror(true);
    EXPECT_DOUBLE_EQ(x.get(), -0.3);
    // Writing flips the sign as well: -0.5 on the mirrored screen is stored as 0.5, which reads
    // back unchanged once mirroring is off.
    x.set(-0.5);
    EXPECT_DOUBLE_EQ(state->props()[0].fit.x, 0.5);
    mirror(false);
    EXPECT_DOUBLE_EQ(x.get(), 0.5);
}

// ---------------------------------------------------------------------- piece chips

struct ChipsCase {
    const char* name;
    int pieces;
    std::optional<Thing> selected;
    std::vector<int> shown;  // prop indices
};
class VisibleChips : public ::testing::TestWithParam<ChipsCase> {};

// The pieces are props 0 to n - 1, so a case can name the expected chips by index.
TEST_P(VisibleChips, KeepSevenWithTheSelectedInView)
{
    std::vector<Thing> all;
    for (int i = 0; i < GetParam().pieces; ++i)
        all.push_back(Thing::prop(i));
    std::vector<Thing> want;
    for (int i : GetParam().shown)
        want.push_back(Thing::prop(i));
    EXPECT_EQ(app::visiblePieces(all, GetParam().selected), want);
}

// With ten pieces, prop 8 lies past the first seven and takes the last place from prop 6. Prop 2
// is in view already, and the face is not among the pieces, so neither changes the row. "Eight" is
// the smallest count that drops a piece.
INSTANTIATE_TEST_SUITE_P(Cases, VisibleChips,
                         ::testing::Values(ChipsCase{"Seven", 7, std::nullopt, {0, 1, 2, 3, 4, 5, 6}},
                                           ChipsCase{"Eight", 8, std::nullopt, {0, 1, 2, 3, 4, 5, 6}},
                                           ChipsCase{"NinthSelected", 10, Thing::prop(8), {0, 1, 2, 3, 4, 5, 8}},
                                           ChipsCase{"ThirdSelected", 10, Thing::prop(2), {0, 1, 2, 3, 4, 5, 6}},
                                           ChipsCase{"FaceSelected", 10, Thing::face(), {0, 1, 2, 3, 4, 5, 6}}),
                         RowName());

TEST(PieceTitles, ByKindAndPropTitle)
{
    const std::vector<std::string> titles{"Plant", "Dog", "Lamp"};
    EXPECT_EQ(app::pieceKindTitle(Thing::prop(1), titles), "Dog");
    // An index past the titles, or a negative one, falls back to the general word instead of
    // reading outside the list.
    EXPECT_EQ(app::pieceKindTitle(Thing::prop(5), titles), "Prop");
    EXPECT_EQ(app::pieceKindTitle(Thing::prop(-1), titles), "Prop");
    EXPECT_EQ(app::pieceKindTitle(Thing::wear(AccessoryKind::wig), titles), "Hair");
    EXPECT_EQ(app::pieceKindTitle(Thing::torso(), titles), "Body");
    EXPECT_EQ(app::pieceKindTitle(Thing::you(), titles), "You");
    EXPECT_EQ(app::pieceKindTitle(Thing::visitor(), titles), "Visitor");
    EXPECT_EQ(app::morePiecesText(3), "+3 more");
}

}  // namespace
}  // namespace pipeline::testing

namespace pipeline::testing {
namespace {

// Moves, tilts and sizes the same hat, then undoes the three in reverse order, checking each time
// that the earlier changes are still there.
TEST_F(AdjustPanel, EveryGestureUndoesOnItsOwn)
{
    auto f = figure();
    const QPointF hat = inside(*f, Thing::wear(AccessoryKind::hat));
    press(f.get(), hat);
    drag(f.get(), hat + QPointF(10, 0));
    drag(f.get(), hat + QPointF(40, 5));
    release(f.get(), hat + QPointF(40, 5));
    const double x = state->fit(wornPiece(*state)).x;
    // Makes sure that the gesture really changed something; otherwise the undo counts below would
    // prove nothing.
    ASSERT_NE(x, 0);
    // The handles follow the part, so they are read again after each gesture; the old places might
    // miss the knob or the corner.
    auto h = *f->handles();
    press(f.get(), h.knob);
    drag(f.get(), h.knob + QPointF(-20, 3));
    release(f.get(), h.knob + QPointF(-20, 3));
    const double tilt = state->fit(wornPiece(*state)).tilt;
    ASSERT_NE(tilt, 0);
    h = *f->handles();
    press(f.get(), h.corners[2]);
    drag(f.get(), h.pivot + (h.corners[2] - h.pivot) * 1.1);
    release(f.get(), h.pivot + (h.corners[2] - h.pivot) * 1.1);
    ASSERT_NE(state->fit(wornPiece(*state)).size, 1);
    state->undo();
    EXPECT_DOUBLE_EQ(state->fit(wornPiece(*state)).size, 1);
    // Undoing the size leaves the tilt as the second gesture set it.
    EXPECT_DOUBLE_EQ(state->fit(wornPiece(*state)).tilt, tilt);
    state->undo();
    EXPECT_DOUBLE_EQ(state->fit(wornPiece(*state)).tilt, 0);
    EXPECT_DOUBLE_EQ(state->fit(wornPiece(*state)).x, x);
    state->undo();
    EXPECT_DOUBLE_EQ(state->fit(wornPiece(*state)).x, 0);
    EXPECT_FALSE(state->canUndo());
}

}  // namespace
}  // namespace pipeline::testing

namespace pipeline::testing {
namespace {

// Where the style jumps to the click, as the desktop's does.
class JumpingSliders : public QProxyStyle {
public:
    // Reports the left button as the one that sets a slider to the clicked place; without it a
    // click on the groove would move by a page in many styles. Other hints go to the base style.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override
    {
        if (hint == SH_Slider_AbsoluteSetButtons)
            return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

// A press on the groove moves the value before the slider counts as held: still one step.
TEST_F(AdjustPanel, AClickOnTheSliderGrooveIsOneStep)
{
    // setStyle() does not take ownership, so the style is declared before the view in order to
    // outlive the slider.
    JumpingSliders style;
    app::FitPanelView view(*state, art(), nullptr);
    view.resize(300, 600);
    view.show();
    state->select(Thing::wear(AccessoryKind::hat));
    QSlider* size = view.sizeSlider();
    size->setStyle(&style);
    // Four pixels from the right end, near the maximum, so the jump and the short drag back both
    // leave the size above 1.
    const QPoint end(size->width() - 4, size->height() / 2);
    QTest::mousePress(size, Qt::LeftButton, {}, end);
    QTest::mouseMove(size, end - QPoint(10, 0));
    QTest::mouseRelease(size, Qt::LeftButton, {}, end - QPoint(10, 0));
    // Runs the event loop until the step is there, because it need not be recorded by the time the
    // release returns.
    ASSERT_TRUE(pumpUntil([&] { return state->canUndo(); }));
    EXPECT_GT(state->fit(wornPiece(*state)).size, 1.0);
    // One undo must take back both the jump on the press and the drag after it.
    state->undo();
    EXPECT_DOUBLE_EQ(state->fit(wornPiece(*state)).size, 1.0);
    EXPECT_FALSE(state->canUndo());
}

}  // namespace
}  // namespace pipeline::testing
