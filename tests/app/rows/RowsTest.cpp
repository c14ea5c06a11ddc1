// The main window's rows on real widgets over a real Pipeline: the Settings dot, the Assign guard,
// Reset / Undo / Redo over the preview, the Assign hint letting clicks through, the Record clock, the
// camera menu, a stored microphone that is gone or not text, the meter's lifecycle, and the rows in a
// narrow window.

#include "RowsFixture.h"

#include "tests/support/Fits.h"
#include "tests/support/Rows.h"

#include "app/ActionRow.h"
#include "app/ContentView.h"
#include "app/DevicesMenu.h"
#include "app/FitRow.h"
#include "app/GoLiveButton.h"
#include "app/Layouts.h"
#include "app/PreviewOverlays.h"
#include "app/PreviewView.h"
#include "app/RowParts.h"
#include "app/SharedWidgets.h"
#include "app/TopBar.h"
#include "app/audio/AudioPanel.h"
#include "app/audio/VoiceWidgets.h"
#include "pipeline/FilterState.h"
#include "pipeline/SoundMix.h"
#include "pipeline/Sources.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <functional>

using quillora::test::pumpUntil;
using quillora::test::RowName;
using State = outputs::ExtensionInstaller::CameraState;
using facetta::Thing;

namespace {

using namespace testing_fits;

// The texts of a menu's items, separators as "-", submenus as "title>".
QStringList itemTexts(const QMenu* menu)
{
    QStringList out;
    // The separator test has to come first, or a separator would be listed by its own text. An
    // action that owns a menu is a submenu, so the quality picker reads as "Camera quality>" in
    // the expected lists.
    for (const QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->menu() ? a->text() + ">" : a->text());
    return out;
}

// Returns a list instead of one text, so a comparison also fails when two items are marked at once
// or when the expected mark is absent. Unlike itemTexts(), it adds no ">" to submenus.
QStringList checkedTexts(const QMenu* menu)
{
    QStringList out;
    for (const QAction* a : menu->actions())
        if (a->isChecked())
            out << a->text();
    return out;
}

// The first item with exactly this text wins, compared without the ">" that itemTexts() adds.
// Gives nullptr when there is none, so a caller has to check the result or be sure that the item
// is in the menu at that moment.
QAction* itemNamed(const QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

}  // namespace

// ------------------------------------------------------------------------------ the Settings dot

struct DotCase {
    // Goes into the generated test name, so it has to be unique within the table and free of
    // spaces.
    const char* name;
    bool connected;
    // May be empty, which leaves the installer as the fixture made it. The test checks for that
    // before the call, because calling an empty std::function throws.
    std::function<void(outputs::ExtensionInstaller&)> reach;  // brings the installer to its state
    State state;
    bool green;
};
using quillora::test::PrintTo;

// The fixture supplies the Pipeline and the installer, the second base supplies GetParam(). The
// table's expected values live in DotCase, so a new combination needs only a new entry there.
class SettingsDot : public rows::RowsFixture, public testing::WithParamInterface<DotCase> {};

TEST_P(SettingsDot, FollowsTheSinkAndTheInstaller)
{
    const DotCase& row = GetParam();
    // The hook below captures this local by reference. It is declared before the bar, so it is
    // destroyed after it and the hook never reads a dead variable.
    bool connected = row.connected;
    app::TopBar::Hooks hooks;
    hooks.sinkConnected = [&connected] { return connected; };
    app::TopBar bar(*p, *installer, hooks);
    // The installer is moved only after the bar exists, so the bar lives through the change
    // instead of starting with the final state.
    if (row.reach)
        row.reach(*installer);
    // Checked before the dot, so that a case which fails to bring the installer to its state stops
    // here and is not taken for a wrong colour.
    ASSERT_EQ(installer->state(), row.state);
    bar.refreshSettings();
    EXPECT_EQ(bar.settingsButton()->dotGreen(), row.green);
    EXPECT_EQ(bar.settingsButton()->toolTip(), app::TopBar::settingsTooltip(row.green));
    if (!row.green) {
        EXPECT_TRUE(bar.settingsButton()->toolTip().contains("enable it here"));
    }
}

// Either source is enough for green: an installed extension without a connected sink, or a
// connected sink while the installer is still at unknown. With no sink, the states missing,
// waiting and unknown all leave the dot off.
INSTANTIATE_TEST_SUITE_P(
    TopBar, SettingsDot,
    testing::Values(DotCase{"InstalledNotConnected", false,
                            [](outputs::ExtensionInstaller& i) {
                                // One found entry with its first flag set takes the installer to
                                // installed, while the empty list in the "Missing" case takes it
                                // to missing. An empty answer is therefore different from no
                                // answer, which stays unknown.
                                i.foundProperties({{true, false, ""}});
                            },
                            State::installed, true},
                    DotCase{"ConnectedWhileUnknown", true, {}, State::unknown, true},
                    DotCase{"Missing", false, [](outputs::ExtensionInstaller& i) { i.foundProperties({}); },
                            State::missing, false},
                    DotCase{"Waiting", false, [](outputs::ExtensionInstaller& i) { i.needsApproval(); },
                            State::waiting, false},
                    DotCase{"UnknownNotConnected", false, {}, State::unknown, false}),
    RowName{});

using TopBarTest = rows::RowsFixture;

// Nothing calls refreshSettings() here, in contrast to the table test above: the bar has to notice
// the installer's answer by itself. The hooks are left empty, so no sink can account for the green
// dot.
TEST_F(TopBarTest, DotTurnsGreenWhenTheInstallerAnswers)
{
    app::TopBar bar(*p, *installer, {});
    EXPECT_FALSE(bar.settingsButton()->dotGreen());
    installer->foundProperties({{true, false, ""}});
    EXPECT_TRUE(bar.settingsButton()->dotGreen());
}

TEST_F(TopBarTest, AssignWaitsOneAndAHalfSecondsAfterTheModeEnded)
{
    double clock = 0;
    app::TopBar::Hooks hooks;
    // The bar reads the time through this hook, so the test can step over the delay without
    // sleeping. The variable is captured by reference and moved between the clicks.
    hooks.now = [&clock] { return clock; };
    app::TopBar bar(*p, *installer, hooks);
    auto& filters = p->filters();

    filters.setPeopleMode(true);
    EXPECT_TRUE(bar.assignToggle()->isChecked());
    filters.endAssignMode();  // a click elsewhere ended it
    // The end of the mode is stamped by the filter state, not by the test's clock. The later clock
    // values are offsets from this stamp, since a fixed number would have no relation to it.
    const double ended = filters.assignEndedAt();
    EXPECT_FALSE(bar.assignToggle()->isChecked());

    clock = ended + 1.0;
    // 1.0 s after the end is inside the 1.5 s guard, so the click must change nothing. The button
    // has to agree with the mode: a refused click may not leave it looking checked.
    QTest::mouseClick(bar.assignToggle(), Qt::LeftButton);
    EXPECT_FALSE(filters.peopleMode());
    EXPECT_FALSE(bar.assignToggle()->isChecked());

    clock = ended + 1.6;
    // 1.6 s is just past the guard, so the same click now turns the mode on.
    QTest::mouseClick(bar.assignToggle(), Qt::LeftButton);
    EXPECT_TRUE(filters.peopleMode());
    EXPECT_TRUE(bar.assignToggle()->isChecked());

    // Turning it off is never delayed.
    clock = ended + 1.61;
    // On the test's clock only 0.01 s has passed since the click that turned the mode on.
    QTest::mouseClick(bar.assignToggle(), Qt::LeftButton);
    EXPECT_FALSE(filters.peopleMode());
}

TEST_F(TopBarTest, FiltersSwitchFollowsAndSetsTheState)
{
    app::TopBar bar(*p, *installer, {});
    EXPECT_TRUE(bar.filtersSwitch()->isOn());
    // First the model changes and the switch follows, then the switch changes and the model
    // follows. Starting the second half from off makes setOn(true) a real change instead of a
    // repeat.
    p->filters().set(pipeline::Param::filtersOn, false);
    EXPECT_FALSE(bar.filtersSwitch()->isOn());
    bar.filtersSwitch()->setOn(true);
    EXPECT_TRUE(p->filters().flag(pipeline::Param::filtersOn));
    EXPECT_EQ(bar.filtersSwitch()->toolTip(), QString(app::TopBar::filtersTip));
}

TEST_F(TopBarTest, SettingsPopoverOpensUnderTheButtonAndClosesOnSecondClick)
{
    app::TopBar::Hooks hooks;
    // The section is created with the parent it is handed, so Qt's parent and child rule deletes
    // it together with the popover's widgets.
    hooks.settingsSection = [](QWidget* parent) -> QWidget* { return new QLabel("section", parent); };
    QWidget window;
    // Owned by the window through its parent, which is why it is not deleted by hand. The real
    // window is needed because the position check below works in screen coordinates.
    auto* bar = new app::TopBar(*p, *installer, hooks, &window);
    window.resize(900, 80);
    bar->resize(900, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(bar->settingsButton(), Qt::LeftButton);
    ASSERT_TRUE(bar->showCameraSetup());
    // The lower left corner of the button, in screen coordinates. The popover's top edge may lie
    // at this height or below it, but not over the button.
    const QPoint under = bar->settingsButton()->mapToGlobal(QPoint(0, bar->settingsButton()->height()));
    EXPECT_GE(bar->settingsPopover()->geometry().top(), under.y());
    // The popover is closed directly here, and the bar's own showCameraSetup() has to follow it.
    bar->settingsPopover()->setShown(false);
    EXPECT_FALSE(bar->showCameraSetup());
}

TEST_F(TopBarTest, MountedPlacesShowOnlyWithAVisibleWidget)
{
    app::TopBar bar(*p, *installer, {});
    // Looked up by object name, so renaming the place in the bar breaks this test at the assertion
    // below.
    auto* remotePlace = bar.findChild<app::MountPoint*>("remotePlace");
    ASSERT_NE(remotePlace, nullptr);
    // isHidden() is used because the bar itself is never shown. isVisible() would be false for
    // each child of a hidden parent and could not tell an empty place from a filled one.
    EXPECT_TRUE(remotePlace->isHidden());
    auto* remote = new QPushButton("Remote");
    bar.mountRemoteButton(remote);
    EXPECT_FALSE(remotePlace->isHidden());
    remote->hide();
    // The place follows its widget's later hiding too, not just the moment of mounting. That may
    // take a turn of the event loop, hence the wait.
    ASSERT_TRUE(pumpUntil([&] { return remotePlace->isHidden(); }));
}

// ---------------------------------------------------------------------------- preview overlays

class OverlaysTest : public rows::RowsFixture {
protected:
    // The overlays are laid over the preview and read the Pipeline's filter state, so both must
    // exist first. The preview has to be on screen because the tests ask isVisible(), which stays
    // false for children of a window that is not shown.
    void SetUp() override
    {
        RowsFixture::SetUp();
        preview = std::make_unique<app::PreviewView>();
        preview->resize(640, 360);
        overlays = std::make_unique<app::PreviewOverlays>(*preview, p->filters());
        preview->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(preview.get()));
    }
    // Takes things down in the opposite order of SetUp(): the overlays go before the preview they
    // were built on, and both go before the fixture drops the Pipeline whose filters they were
    // given.
    void TearDown() override
    {
        overlays.reset();
        preview.reset();
        RowsFixture::TearDown();
    }
    // Declared before the overlays so that plain member destruction, which runs backwards, would
    // also remove the overlays first.
    std::unique_ptr<app::PreviewView> preview;
    std::unique_ptr<app::PreviewOverlays> overlays;
};

TEST_F(OverlaysTest, UndoAndRedoAreAbsentTogetherAndShownTogether)
{
    auto& f = p->filters();
    // With nothing to undo or redo the pair is not shown at all, while Reset is there from the
    // start.
    EXPECT_FALSE(overlays->undoButton()->isVisible());
    EXPECT_FALSE(overlays->redoButton()->isVisible());
    EXPECT_TRUE(overlays->resetButton()->isVisible());

    // A resize of the person, as a drag on the preview leaves it.
    f.markUndo();
    setFitPart(f, {pipeline::PieceKind::you}, &pipeline::Fit::size, 1.3);
    // The order matters: the undo point is marked before the size changes, and the state is
    // refreshed after it, so that canUndo() can report the difference between the two.
    f.refreshUndoState();
    ASSERT_TRUE(f.canUndo());
    EXPECT_TRUE(overlays->undoButton()->isVisible());
    EXPECT_TRUE(overlays->redoButton()->isVisible());
    EXPECT_TRUE(overlays->undoButton()->isEnabled());
    // Only undo is possible now, yet Redo is shown as well. Visibility belongs to the pair, while
    // being enabled belongs to each button.
    EXPECT_FALSE(overlays->redoButton()->isEnabled());

    // The single step moves from the undo side to the redo side. Undo now has nothing left but
    // stays visible, disabled, because Redo still has something to offer.
    QTest::mouseClick(overlays->undoButton(), Qt::LeftButton);
    ASSERT_FALSE(f.canUndo());
    ASSERT_TRUE(f.canRedo());
    EXPECT_TRUE(overlays->undoButton()->isVisible());
    EXPECT_FALSE(overlays->undoButton()->isEnabled());
    EXPECT_TRUE(overlays->redoButton()->isEnabled());
    EXPECT_EQ(overlays->undoButton()->toolTip(), "Undo the last move, resize or turn (Ctrl+Z)");
    EXPECT_EQ(overlays->redoButton()->toolTip(), "Redo (Ctrl+Shift+Z)");
}

TEST_F(OverlaysTest, ResetTooltipSpeaksOfTheSelection)
{
    auto& f = p->filters();
    EXPECT_EQ(overlays->resetButton()->toolTip(), "Put everything back in its starting place");
    f.toggleSelection(Thing::you());
    EXPECT_EQ(overlays->resetButton()->toolTip(), "Put this back in its starting place");
    // Selecting the same thing a second time takes it out again. The selection is then empty and
    // the tooltip has to go back to speaking of everything.
    f.toggleSelection(Thing::you());
    EXPECT_EQ(overlays->resetButton()->toolTip(), "Put everything back in its starting place");
}

TEST_F(OverlaysTest, AssignHintShowsInAssignModeAndLetsClicksThrough)
{
    auto* hint = overlays->assignHint();
    EXPECT_FALSE(hint->isVisible());
    p->filters().setPeopleMode(true);
    ASSERT_TRUE(hint->isVisible());
    EXPECT_LE(hint->width(), preview->width());
    // The hint's geometry is relative to the preview, so the rectangle to fit in starts at 0,0.
    // This also covers the position, where the width check alone would let a hint hang over an
    // edge.
    EXPECT_TRUE(QRect(QPoint(), preview->size()).contains(hint->geometry()));
    // Whatever lies under the hint's middle answers the click: the preview itself, not the hint.
    const QPoint middle = hint->geometry().center();
    // childAt() passes over widgets that are transparent to the mouse and returns null when no
    // other child lies at the point. Null therefore means that the preview gets the click.
    QWidget* under = preview->childAt(middle);
    EXPECT_TRUE(under == nullptr || under == preview.get()) << (under ? qPrintable(under->objectName()) : "");
    p->filters().setPeopleMode(false);
    EXPECT_FALSE(hint->isVisible());
}

// ------------------------------------------------------------------------------------- Record

struct ClockCase {
    const char* name;
    // The time from the start of the recording to the moment of reading; negative when the clock
    // was set back in between.
    qint64 ms;
    const char* label;
};

class RecordClock : public testing::TestWithParam<ClockCase> {};

TEST_P(RecordClock, ReadsWholeSecondsUncappedMinutes)
{
    // An arbitrary fixed instant. Only the distance to the second argument counts, so the result
    // does not depend on when the test runs.
    const QDateTime since = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    EXPECT_EQ(app::RecordButton::stopLabel(since, since.addMSecs(GetParam().ms)), GetParam().label);
}

// Fractions are cut, not rounded: 61'900 ms is 61 whole seconds and reads 1:01. Minutes run on
// past 59, so 3'600'000 ms reads 60:00 with no hour field, and a time before the start is held at
// 0:00.
INSTANTIATE_TEST_SUITE_P(ActionRow, RecordClock,
                         testing::Values(ClockCase{"AtStart", 0, "Stop  0:00"},
                                         ClockCase{"UnderASecond", 400, "Stop  0:00"},
                                         ClockCase{"OneMinuteOne", 61'900, "Stop  1:01"},
                                         ClockCase{"AnHour", 3'600'000, "Stop  60:00"},
                                         ClockCase{"ClockBehind", -2'000, "Stop  0:00"}),
                         RowName{});

using RecordTest = rows::RowsFixture;

TEST_F(RecordTest, SharesTheLiveRedAndNamesTheFolder)
{
    app::RecordButton record(*p);
    EXPECT_EQ(record.text(), "Record");
    EXPECT_TRUE(record.toolTip().contains("Videos/Quillora"));
    // Compares with the colour the Go Live button reports instead of a literal, so the two buttons
    // have to stay the same red even when that colour is changed.
    EXPECT_TRUE(record.styleSheet().contains(app::GoLiveButton::liveRed().name()));
    EXPECT_FALSE(record.ticking());
}

// --------------------------------------------------------------------------------- camera menu

struct CameraCase {
    const char* name;
    // Runs before the menu is made, so the title in these cases comes from what the Pipeline holds
    // at construction. May be empty, which keeps the state without a source.
    std::function<void(rows::RowsFixture&)> setUp;
    const char* title;
    const char* symbol;
    QStringList items;
    // Covers the top level only; the mark inside the quality submenu is checked separately.
    QStringList checked;
    QStringList qualities;  // empty: no picker
};

class CameraMenuTable : public rows::RowsFixture, public testing::WithParamInterface<CameraCase> {};

TEST_P(CameraMenuTable, TitleAndItems)
{
    const CameraCase& row = GetParam();
    if (row.setUp)
        row.setUp(*this);
    app::DevicesMenu::Hooks hooks;
    // No microphones and a meter that does nothing keep sound devices out of a test that is about
    // the camera button.
    hooks.microphones = [] { return std::vector<outputs::Microphone>{}; };
    hooks.startMeter = [](const std::string&) {};
    hooks.stopMeter = [] {};
    hooks.playAudioFile = [] {};
    app::DevicesMenu menu(*p, *store, hooks);
    EXPECT_EQ(menu.cameraButton()->text(), row.title);
    EXPECT_EQ(menu.cameraButton()->property("symbol").toString(), row.symbol);
    // Emitting the signal imitates opening the menu: its items are brought up to date without a
    // popup appearing on screen.
    emit menu.cameraMenu()->aboutToShow();
    EXPECT_EQ(itemTexts(menu.cameraMenu()), row.items);
    EXPECT_EQ(checkedTexts(menu.cameraMenu()), row.checked);
    QAction* quality = itemNamed(menu.cameraMenu(), "Camera quality");
    if (row.qualities.isEmpty()) {
        EXPECT_EQ(quality, nullptr);
    } else {
        // Has to be an ASSERT, since the next lines go through the pointer into its submenu.
        ASSERT_NE(quality, nullptr);
        QStringList texts;
        for (const QAction* a : quality->menu()->actions())
            texts << a->text();
        EXPECT_EQ(texts, row.qualities);
        // No case picks a quality, so the mark belongs on Auto wherever the picker exists.
        EXPECT_EQ(checkedTexts(quality->menu()), QStringList{"Auto"});
    }
}

namespace {
// These two entries stand in all four camera cases, with or without a source. Each ends in the
// single ellipsis character, so three typed dots would not match.
const QString kVideo = QStringLiteral("Play a video file…"), kAudio = QStringLiteral("Play an audio file…");
}  // namespace

// Brings the fake camera up as the source and waits for both results, since the kind and the list
// of qualities may arrive at different times. The three qualities plus Auto make the four entries
// in the table. A failed ASSERT leaves only this helper, not the test that called it.
void useQuietCamera(rows::RowsFixture& f)
{
    auto& p = *f.p;
    p.sources().selectCamera(rows::quietCamera());
    ASSERT_TRUE(pumpUntil([&] { return p.sources().source().kind == pipeline::Source::Kind::camera; }));
    ASSERT_TRUE(pumpUntil([&] { return p.sources().cameraQualities().size() == 3; }));
}

INSTANTIATE_TEST_SUITE_P(
    DevicesMenu, CameraMenuTable,
    testing::Values(
        CameraCase{"SourceNone", {}, "Camera off", "video.slash", {"Quiet Camera", "-", kVideo, kAudio}, {}, {}},
        CameraCase{"Camera",
                   useQuietCamera,
                   "Quiet Camera",
                   "video",
                   {"Quiet Camera", "Camera quality>", "-", kVideo, kAudio, "Turn off"},
                   {"Quiet Camera"},
                   // Auto, then the capture widths in the Pipeline's order (largest first).
                   {"Auto", "4K", "1080p", "720p (lighter)"}},
        CameraCase{"Video",
                   [](rows::RowsFixture& f) {
                       auto& p = *f.p;
                       // The button takes its title from the file's name, so the expected
                       // "sample.mp4" depends on this path. A failure to open is reported with the
                       // Pipeline's status text.
                       p.sources().openVideo(QUILLORA_SOURCE_DIR "/resources/media/generated/sample.mp4");
                       ASSERT_TRUE(pumpUntil([&] {
                           return p.sources().source().kind == pipeline::Source::Kind::video;
                       })) << p.status().toStdString();
                   },
                   "sample.mp4",
                   "video",
                   {"Quiet Camera", "-", kVideo, kAudio, "Turn off"},
                   {},
                   {}},
        CameraCase{"VanishedCamera",
                   [](rows::RowsFixture& f) {
                       // The camera must be running before its device disappears. The source then
                       // still counts as a camera, so the picker and "Turn off" remain, but there
                       // is no device name left: the title falls back to "Camera" and nothing is
                       // marked.
                       useQuietCamera(f);
                       auto& p = *f.p;
                       auto& cams = *f.cameras;
                       cams.devices.clear();
                       p.sources().reloadCameras();
                       ASSERT_TRUE(p.sources().cameras().empty());
                   },
                   "Camera",
                   "video",
                   {"Camera quality>", "-", kVideo, kAudio, "Turn off"},
                   {},
                   {"Auto", "4K", "1080p", "720p (lighter)"}}),
    RowName{});

using DevicesMenuTest = rows::RowsFixture;

TEST_F(DevicesMenuTest, ChoosingTheMarkedCameraOpensItAgain)
{
    app::DevicesMenu::Hooks hooks;
    hooks.microphones = [] { return std::vector<outputs::Microphone>{}; };
    hooks.startMeter = [](const std::string&) {};
    hooks.stopMeter = [] {};
    app::DevicesMenu menu(*p, *store, hooks);
    useQuietCamera(*this);
    // Counted after the camera is up, because useQuietCamera() has already opened it. Only growth
    // beyond this number shows that the click opened it again.
    const std::size_t opens = cameras->opened.size();
    emit menu.cameraMenu()->aboutToShow();
    QAction* marked = itemNamed(menu.cameraMenu(), "Quiet Camera");
    ASSERT_NE(marked, nullptr);
    ASSERT_TRUE(marked->isChecked());
    // The item is already the current choice. Ignoring it as no change would take away the way to
    // reopen a camera, which is what this test protects.
    marked->trigger();
    EXPECT_TRUE(pumpUntil([&] { return cameras->opened.size() > opens; }));
    // "Turn off" stops the source.
    emit menu.cameraMenu()->aboutToShow();
    // Used without a null check because a source is running, and the menu has this entry in that
    // state. Without a source it is absent, as the "SourceNone" case shows.
    itemNamed(menu.cameraMenu(), "Turn off")->trigger();
    EXPECT_TRUE(pumpUntil([&] { return p->sources().source().isNone(); }));
    EXPECT_EQ(menu.cameraButton()->text(), "Camera off");
}

TEST_F(DevicesMenuTest, LongNamesElideAndKeepTheirTooltip)
{
    const std::string name(300, 'x');
    app::DevicesMenu::Hooks hooks;
    hooks.microphones = [name] { return std::vector<outputs::Microphone>{{"long", name}}; };
    hooks.startMeter = [](const std::string&) {};
    hooks.stopMeter = [] {};
    // Stored before the menu is built and equal to the listed id, so that the button shows this
    // name and not the general title.
    store->set("micID", std::string("long"));
    app::DevicesMenu menu(*p, *store, hooks);
    // The limit is a width in the button's own font, not a number of characters. The full name,
    // 300 letters long, must survive at the start of the tooltip.
    EXPECT_LE(menu.microphoneButton()->fontMetrics().horizontalAdvance(menu.microphoneButton()->text()),
              app::DevicesMenu::maxTitleWidth);
    EXPECT_TRUE(menu.microphoneButton()->toolTip().startsWith(QString::fromStdString(name)));
}

struct MicCase {
    const char* name;
    // Prepares the stored "micID" before the menu reads it. When empty, nothing is stored at all.
    std::function<void(platform::Defaults&)> store;
    const char* title;
    QStringList checked;
};

class MicrophoneTitle : public rows::RowsFixture, public testing::WithParamInterface<MicCase> {};

TEST_P(MicrophoneTitle, FromTheStoredID)
{
    if (GetParam().store)
        GetParam().store(*store);
    app::DevicesMenu::Hooks hooks;
    // The chosen case uses the second device, so a menu that simply took the first one would fail.
    hooks.microphones = [] { return std::vector<outputs::Microphone>{{"usb", "USB Mic"}, {"desk", "Desk Mic"}}; };
    hooks.startMeter = [](const std::string&) {};
    hooks.stopMeter = [] {};
    app::DevicesMenu menu(*p, *store, hooks);
    EXPECT_EQ(menu.microphoneButton()->text(), GetParam().title);
    emit menu.microphoneMenu()->aboutToShow();
    // The list is the same in all four cases: a stored id that matches no device adds no entry of
    // its own.
    EXPECT_EQ(itemTexts(menu.microphoneMenu()), (QStringList{"System default", "USB Mic", "Desk Mic"}));
    EXPECT_EQ(checkedTexts(menu.microphoneMenu()), GetParam().checked);
    EXPECT_TRUE(menu.microphoneButton()->toolTip().contains("The microphone recordings use"));
}

// A missing value and a value that is not text both count as the system default. An id whose
// device is unplugged is different: the title falls back to "Microphone", but nothing is marked,
// because the stored choice is still there and is not the default.
INSTANTIATE_TEST_SUITE_P(
    DevicesMenu, MicrophoneTitle,
    testing::Values(
        MicCase{"NothingStored", {}, "Microphone", {"System default"}},
        MicCase{
            "Chosen", [](platform::Defaults& d) { d.set("micID", std::string("desk")); }, "Desk Mic", {"Desk Mic"}},
        MicCase{"Unplugged", [](platform::Defaults& d) { d.set("micID", std::string("gone")); }, "Microphone", {}},
        MicCase{"NotText", [](platform::Defaults& d) { d.set("micID", 5); }, "Microphone", {"System default"}}),
    RowName{});

TEST_F(DevicesMenuTest, MeterRunsWhileShownAndStopsWhileMinimised)
{
    // Collects the meter calls in order, so the test can check both which microphone was started
    // and what happened last.
    std::vector<std::string> events;
    app::DevicesMenu::Hooks hooks;
    hooks.microphones = [] { return std::vector<outputs::Microphone>{{"usb", "USB Mic"}}; };
    hooks.startMeter = [&](const std::string& id) { events.push_back("start:" + id); };
    hooks.stopMeter = [&] { events.push_back("stop"); };
    store->set("micID", std::string("usb"));
    QWidget window;
    auto* menu = new app::DevicesMenu(*p, *store, hooks, &window);
    // Building the menu must not open a microphone. Only showing it does, and the comparison of
    // the whole list after show() proves that this is exactly one start.
    EXPECT_TRUE(events.empty());
    window.show();
    EXPECT_EQ(events, (std::vector<std::string>{"start:usb"}));
    emit menu->microphoneMenu()->aboutToShow();
    // A new choice takes effect twice at once: it is stored, and the running meter is started
    // again for it.
    itemNamed(menu->microphoneMenu(), "System default")->trigger();
    EXPECT_EQ(store->string("micID"), std::optional<std::string>(""));
    EXPECT_EQ(events.back(), "start:");
    window.setWindowState(Qt::WindowMinimized);
    // The change of window state may reach the widget later, so it is waited for, whereas show()
    // and hide() deliver their events before they return. Only the last entry is compared, which
    // allows repeated calls in between.
    ASSERT_TRUE(pumpUntil([&] { return events.back() == "stop"; }));
    EXPECT_FALSE(menu->meterRunning());
    window.setWindowState(Qt::WindowNoState);
    // Coming back resumes with the microphone chosen before minimising, not with the one the menu
    // started with.
    ASSERT_TRUE(pumpUntil([&] { return events.back() == "start:"; }));
    window.hide();
    EXPECT_EQ(events.back(), "stop");
}

// ----------------------------------------------------------------------------- the whole window

class WindowRows : public rows::RowsFixture {
protected:
    void SetUp() override
    {
        RowsFixture::SetUp();
        // The view is given the fixture's Pipeline, installer and store, so it can be made only
        // after the base SetUp() and has to go before the base TearDown().
        view = std::make_unique<app::ContentView>(*p, *installer, *store);
    }
    void TearDown() override
    {
        view.reset();
        RowsFixture::TearDown();
    }
    std::unique_ptr<app::ContentView> view;
};

TEST_F(WindowRows, NarrowWindowFlowsAndKeepsTrailingItemsTrailing)
{
    view->resize(1200, 760);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    auto* top = view->topBar();
    auto* actions = view->actionRow();
    ASSERT_NE(top, nullptr);
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return actions->devicesPill()->isVisible() && top->settingsButton()->isVisible(); }));
    // Being visible does not mean being laid out for good. The extra time lets the rows reach
    // their final positions before edges are measured.
    quillora::test::pumpQtEvents(std::chrono::milliseconds(200));

    // Maps the point just past the widget's right side into the row's coordinates. For a widget
    // flush with the end it equals the row's width; the checks allow 2 pixels of difference.
    auto rightEdge = [](QWidget* w, QWidget* in) { return w->mapTo(in, QPoint(w->width(), 0)).x(); };
    // Trailing: the item's right edge is the row's.
    EXPECT_NEAR(rightEdge(top->settingsButton(), top->fitRow()), top->fitRow()->width(), 2);
    EXPECT_NEAR(rightEdge(actions->devicesPill(), actions->fitRow()), actions->fitRow()->width(), 2);
    // Nothing sticks out of the preview column.
    for (QWidget* row : {static_cast<QWidget*>(top->fitRow()), static_cast<QWidget*>(actions->fitRow())})
        for (QWidget* child : row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (child->isVisible()) {
                EXPECT_LE(child->geometry().right(), row->width()) << qPrintable(child->objectName());
            }
    // Items other features mount later make the rows wider than the column: they flow onto more
    // lines, and the trailing items stay at the end of theirs.
    auto wide = [](const char* text) {
        auto* b = new QPushButton(text);
        // A fixed width cannot be squeezed. Two such buttons put at least 520 extra pixels into
        // the top row, so it has to break into lines instead of shrinking its items.
        b->setFixedWidth(260);
        return b;
    };
    actions->mountUnattended(wide("Unattended"));
    top->mountRemoteButton(wide("Remote"));
    top->mountModeBanner(wide("Banner"));
    ASSERT_TRUE(pumpUntil([&] {
        // Being lower than the first items is the sign of a second line. Both rows must have
        // flowed before the edges are measured again.
        return actions->devicesPill()->y() > actions->recordButton()->y() &&
               top->settingsButton()->y() > top->switchesBox()->y();
    })) << "the rows did not flow";
    quillora::test::pumpQtEvents(std::chrono::milliseconds(100));
    EXPECT_NEAR(rightEdge(top->settingsButton(), top->fitRow()), top->fitRow()->width(), 2);
    EXPECT_NEAR(rightEdge(actions->devicesPill(), actions->fitRow()), actions->fitRow()->width(), 2);
    // The row has to grow with its lines; if its height stayed that of one line, the second would
    // be cut off.
    EXPECT_GE(actions->fitRow()->height(), 2 * actions->recordButton()->height());

    // The status line: frame time first, then the sentence, elided to one line.
    p->setStatus(QString(400, QLatin1Char('w')));
    // 400 wide letters cannot fit, so the shown text must end in the ellipsis character while the
    // label stays within the window.
    EXPECT_TRUE(view->statusText()->shownText().endsWith(QChar(0x2026)));
    EXPECT_LE(view->statusText()->width(), view->width());
    EXPECT_NE(view->audioPanel(), nullptr);
    EXPECT_TRUE(view->audioPanel()->isVisible());
    EXPECT_EQ(view->audioPanel()->width(), 460);
}

// "Try it" records from the microphone the devices menu holds now, not the one of the panel's start.
TEST_F(WindowRows, TryItFollowsTheMicrophoneMenu)
{
    // The view hands out the panel as a more general type, and the cast gives nullptr if it is
    // something else.
    auto* panel = qobject_cast<app::AudioPanel*>(view->audioPanel());
    ASSERT_NE(panel, nullptr);
    app::DevicesMenu* devices = view->actionRow()->devices();
    EXPECT_EQ(panel->tryButton()->micID(), "");
    // No events are pumped before the next check, so the new id has to reach the button directly.
    devices->setMicID("desk");
    EXPECT_EQ(panel->tryButton()->micID(), "desk");
    devices->setMicID("");
    EXPECT_EQ(panel->tryButton()->micID(), "");
}

// The clip box reads the Pipeline's clip time the way round the Pipeline gives it.
TEST_F(WindowRows, ClipBoxShowsThePositionThenTheLength)
{
    // The tone is made with an outside program. Where it is not installed the test is skipped, as
    // that says nothing about the clip box.
    if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg not installed";
    const std::string file = (dir.path() + "/tone.wav").toStdString();
    // Makes a mono tone of exactly 3 seconds, which is the length the box must show. The single
    // quotes keep a path with spaces together in the shell.
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=3 -ac 1 '" + file + "'")
                              .c_str()),
              0);
    auto* panel = qobject_cast<app::AudioPanel*>(view->audioPanel());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(p->sound().playClip(file));
    // The clip is paused right after playClip(), so after the seek the position stays at 2 seconds
    // and the expected text cannot run past while it is polled.
    ASSERT_TRUE(p->sound().clipPaused());
    p->sound().seekClip(2.0);
    ASSERT_TRUE(pumpUntil([&] { return panel->clipTime()->text() == "0:02 / 0:03"; }))
        << panel->clipTime()->text().toStdString();
    // The slider counts whole hundredths of a second, so 3 seconds give a maximum of 300.
    EXPECT_EQ(panel->clipScrub()->maximum(), 300);
}
