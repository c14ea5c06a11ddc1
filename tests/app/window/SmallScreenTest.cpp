// The main window on a 1366 × 768 laptop screen: it opens inside the screen with every row on it,
// and the Go Live popup stays on the screen.
#include "app/AppShell.h"
#include "app/ContentView.h"
#include "app/ControlsTabs.h"
#include "app/GoLiveButton.h"
#include "app/PreviewOverlays.h"
#include "app/PreviewView.h"
#include "app/RowParts.h"
#include "app/SettingSliderRow.h"
#include "app/SetupPanel.h"
#include "app/SharedWidgets.h"
#include "app/TopBar.h"
#include "app/tabs/FaceGrid.h"
#include "app/tabs/FacesTab.h"
#include "app/tabs/GreenSwitch.h"
#include "app/tabs/PresenterTab.h"
#include "app/tabs/TabControls.h"
#include "app/tabs/TouchUpSection.h"
#include "outputs/vcam/ExtensionInstaller.h"
#include "pipeline/FilterState.h"
#include "platform/Defaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Builds the real main window inside the test process on Qt's offscreen platform, drives it with
// clicks, wheel events and pipeline calls, and measures where its widgets land. qtApp has to run
// before any widget or screen is used: it sets the platform variable and then creates the one
// QApplication that the tests share. Stub cameras and a stub sink stand in for devices. The
// fixture's SetUp only fills the options; start moves them into a shell, shows the window and
// clears the first-run sheet away, and TearDown runs the quit steps. The first test does the same
// work without the fixture.
QApplication& qtApp()
{
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
    // static and not locals.
    static int argc = 1;
    static char name[] = "app_small_screen_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM",
                "offscreen:configfile=" QUILLORA_SOURCE_DIR "/tests/app/window/screen-1366x768.json");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Drops each frame it is given, so the pipeline can run to its end without an output device.
class NoSink : public pipeline::FrameSink {
public:
    void send(const platform::PixelBufferRef&) override {}
};

// Offers an empty camera list, so pictures can come only from the sample clip. open returns null
// and leaves its error argument untouched.
class NoCameras : public pipeline::CameraSystem {
public:
    std::vector<pipeline::CameraInfo> list() override { return {}; }
    std::vector<pipeline::CameraFormat> formats(const pipeline::CameraInfo&) override { return {}; }
    std::optional<pipeline::CameraFormat> activeFormat(const pipeline::CameraInfo&) override { return {}; }
    std::unique_ptr<pipeline::CameraStream> open(const pipeline::CameraInfo&, std::optional<pipeline::CameraFormat>,
                                                 std::optional<double>, pipeline::CameraOpenError&) override
    {
        return nullptr;
    }
};

// The clip is generated and may be missing. Tests that depend on it skip themselves; the others
// run without a video and leave out the checks that need one.
const std::filesystem::path sample = std::filesystem::path(QUILLORA_SOURCE_DIR) /
                                     "resources/media/generated/sample.mp4";

// The widget's rectangle in screen coordinates, without a window frame; for top-level windows the
// tests use frameGeometry instead. QRect counts its last pixel as inside, so a widget at y 700
// that is 68 high ends at 767 and still fits a screen 768 high.
QRect globalRect(const QWidget* w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// The main window on the laptop screen, on its own settings, playing the sample clip when there is one.
class LaptopWindow : public ::testing::Test {
protected:
    // No window is made here, so a test can skip for want of the clip, or change an option, before
    // it calls start.
    void SetUp() override
    {
        qtApp();
        o.defaults = &defaults;
        o.pipeline.appData = (dir.path() + "/data").toStdString();
        o.pipeline.cameras = std::make_unique<NoCameras>();
        o.pipeline.sink = std::make_unique<NoSink>();
        o.pipeline.inhibitSleep = false;
        o.pipeline.playSound = false;
        if (std::filesystem::exists(sample))
            o.startVideo = sample;
        o.trayIcon = false;
        o.callVoice = false;
    }
    // Call it once per test: the options are moved into the shell and o is not filled again.
    // window and content are null until it has run.
    void start()
    {
        shell = std::make_unique<app::AppShell>(std::move(o));
        shell->start();
        window = shell->mainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        content = window->content();
        // A new profile opens the first-run sheet (once the window is on screen, with the focus);
        // these tests look at the window behind it.
        QDialog* sheet = nullptr;
        // The result of the wait is ignored on purpose. When no sheet appears within 3 seconds the
        // test simply goes on.
        QTest::qWaitFor(
            [&] {
                sheet = window->findChild<QDialog*>("welcomeSheet");
                return sheet && sheet->isVisible();
            },
            3000);
        if (sheet)
            sheet->reject();
        // The sheet had the focus. The main window must be active again, or a widget given the
        // focus later would not report that it has it.
        window->activateWindow();
    }
    // shell is still null when a test skipped before start. Otherwise the quit steps run while the
    // defaults and the temporary folder still exist.
    void TearDown() override
    {
        if (shell)
            shell->quitSteps();
    }
    // Switches the setup panel to the named tab, lets events run for 50 ms so that the page is
    // laid out, and returns the page. The cast gives null when the page is of another type, so
    // callers check the result before using it.
    template <class T>
    T* tab(const char* name)
    {
        content->setupPanel()->selectSetupTab(name);
        QTest::qWait(50);
        return qobject_cast<T*>(content->setupPanel()->content());
    }

    QTemporaryDir dir;
    // The order of these members matters. The settings path needs dir first, and since members are
    // destroyed in reverse, the shell goes before the defaults it was given a pointer to and
    // before the folder they are stored in.
    platform::Defaults defaults{(dir.path() + "/settings.json").toStdString()};
    app::AppShell::Options o;
    std::unique_ptr<app::AppShell> shell;
    // Both belong to the shell and are valid only as long as it is.
    app::MainWindow* window = nullptr;
    app::ContentView* content = nullptr;
};

// Compared letter for letter with the pipeline's status, so a change of wording in the app has to
// be made here too.
const QString pickFirst = "Pick a filter first, then click someone's face to give it to them too.";

}  // namespace

TEST(SmallScreen, WindowRowsAndPopupStayOnTheScreen)
{
    qtApp();
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    // The size comes from the screen file named in qtApp. With another screen the checks below
    // would measure the wrong thing, so the test stops here.
    ASSERT_EQ(room.size(), QSize(1366, 768)) << "the test screen was not set up";
    QTemporaryDir dir;
    platform::Defaults defaults((dir.path() + "/settings.json").toStdString());
    app::AppShell::Options o;
    o.defaults = &defaults;
    o.pipeline.appData = (dir.path() + "/data").toStdString();
    o.pipeline.cameras = std::make_unique<NoCameras>();
    o.pipeline.sink = std::make_unique<NoSink>();
    o.pipeline.inhibitSleep = false;
    o.pipeline.playSound = false;
    // Every row that comes with a video: the transport and the sources strip.
    if (std::filesystem::exists(sample))
        o.startVideo = sample;
    o.trayIcon = false;
    app::AppShell shell(std::move(o));
    shell.start();
    app::MainWindow* window = shell.mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::qWait(50);  // the check made once the frame is known

    EXPECT_TRUE(room.contains(window->frameGeometry()))
        << "window frame " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
        << window->frameGeometry().width() << "x" << window->frameGeometry().height();
    // A minimum size larger than the screen would keep the window from ever being made small
    // enough to fit, even if it happened to open inside.
    EXPECT_LE(window->minimumSize().width(), room.width());
    EXPECT_LE(window->minimumSize().height(), room.height());
    // The layouts fit inside it: nothing is squeezed below its minimum.
    EXPECT_LE(window->minimumSizeHint().height(), window->height());
    EXPECT_LE(window->minimumSizeHint().width(), window->width());

    app::ContentView* content = window->content();
    auto* status = content->statusText();
    ASSERT_TRUE(status->isVisible());
    EXPECT_TRUE(room.contains(globalRect(status))) << "the status line is off the screen";
    // bottom() is the last row inside: a preview at y 100 that is 500 high ends at 599, and a
    // status line directly below it starts at 600.
    EXPECT_GE(globalRect(status).top(), globalRect(content->preview()).bottom())
        << "the status line overlaps the preview";
    auto* side = content->findChild<QWidget*>("sidePanel");
    ASSERT_NE(side, nullptr);
    EXPECT_TRUE(room.contains(globalRect(side))) << "the side panel is cut off";
    if (std::filesystem::exists(sample)) {
        EXPECT_TRUE(room.contains(globalRect(content->sourcesRow())));
        EXPECT_TRUE(room.contains(globalRect(content->transportRow())));
    }

    auto* goLive = content->findChild<app::GoLiveButton*>();
    ASSERT_NE(goLive, nullptr);
    goLive->click();
    ASSERT_TRUE(goLive->asking());
    // The click sets the asking state at once, but the popup may be shown only after more events
    // have run, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return goLive->popover()->isVisible(); }, 2000));
    EXPECT_TRUE(room.contains(goLive->popover()->frameGeometry())) << "the Go Live popup is off the screen";
    goLive->setAsking(false);
    // There is no fixture here to do it, so the test runs the quit steps itself, after closing the
    // popup and before the shell is destroyed.
    shell.quitSteps();
}

// Wearing a wig and a hat without a face, a click on the preview gives them to the person clicked
// (tagged people wear them too): no "pick a filter" then. With nothing worn the sentence stands until
// something is picked.
TEST_F(LaptopWindow, AClickOnThePreviewWearingAWigAndHatTagsInsteadOfAskingForAFilter)
{
    if (!std::filesystem::exists(sample))
        GTEST_SKIP() << "no sample clip (scripts/setup)";
    start();
    auto& filters = shell->pipeline().filters();
    filters.setEffect(facetta::Effect::none);
    filters.setWig(facetta::Wig::bob);
    filters.setWorn({{facetta::AccessoryKind::hat, "tophat"}});
    // An empty status makes the wait below meaningful: whatever text turns up next was set after
    // this point.
    shell->pipeline().setStatus("");
    app::PreviewView* preview = content->preview();
    // An eighth of the way in, at half height: on a preview of 800 × 450 that is the point (100,
    // 225).
    QTest::mouseClick(preview, Qt::LeftButton, {}, QPoint(preview->width() / 8, preview->height() / 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shell->pipeline().status().isEmpty(); }, 5000));
    // Any other sentence will do, since what the click finds at that point depends on the clip's
    // picture.
    EXPECT_NE(shell->pipeline().status().toStdString(), pickFirst.toStdString());

    filters.setWig(facetta::Wig::none);
    filters.setWorn({});
    QTest::mouseClick(preview, Qt::LeftButton, {}, QPoint(preview->width() / 8, preview->height() / 2));
    // No wait is needed here, as this sentence is set while the click is being handled. The status
    // left by the first click was checked to be a different one, so a match shows that the second
    // click replaced it.
    EXPECT_EQ(shell->pipeline().status().toStdString(), pickFirst.toStdString());
    // Glasses alone count as something picked, and the sentence must be gone as soon as setWorn
    // returns.
    filters.setWorn({{facetta::AccessoryKind::glasses, "round"}});
    EXPECT_EQ(shell->pipeline().status().toStdString(), "") << "the sentence no longer applies";
}

// The touch-up note names a tile the Faces grid shows; the Presenter hint's switch is a switch.
TEST_F(LaptopWindow, NotesNameTheControlsTheWindowShows)
{
    start();
    // The note under test is shown for this effect, so it is set before the tab is opened.
    shell->pipeline().filters().setEffect(facetta::Effect::turvel);
    auto* faces = tab<app::tabs::FacesTab>("Faces");
    ASSERT_NE(faces, nullptr);
    auto* note = faces->findChild<app::tabs::TouchUpSection*>()->faceOnNote();
    ASSERT_TRUE(note->isVisible());
    bool named = false;
    // The curly quotes are part of the search, so a tile whose name is only a piece of a longer
    // quoted name does not count. Hidden tiles do not count either, because the note must point to
    // something the user can see.
    for (auto* tile : faces->faceGrid()->findChildren<QAbstractButton*>())
        if (tile->isVisible() && note->text().contains("“" + tile->accessibleName() + "”"))
            named = true;
    EXPECT_TRUE(named) << note->text().toStdString();

    // Presenter is one of the controls tabs, not a setup tab, so the tab helper can't open it.
    content->controlsTabs()->select("Presenter");
    QTest::qWait(50);
    auto* presenter = content->findChild<app::tabs::PresenterTab*>();
    ASSERT_NE(presenter, nullptr);
    EXPECT_TRUE(presenter->hint()->text().contains("Turn on the switch")) << presenter->hint()->text().toStdString();
    // Only the page's children matter here, so the plain QWidget type is enough and the cast
    // merely guards against a missing page.
    auto* scenes = tab<QWidget>("Scenes");
    ASSERT_NE(scenes, nullptr);
    EXPECT_TRUE(scenes->findChildren<QCheckBox*>().empty()) << "switches, not check boxes";
    QStringList pills;
    for (auto* s : scenes->findChildren<app::GreenSwitch*>())
        pills << s->pill()->accessibleName();
    EXPECT_TRUE(pills.contains("Floating head") && pills.contains("Background") && pills.contains("Filters on"))
        << pills.join(", ").toStdString();
}

// In Assign mode the hint leaves the VIDEO badge alone and the button shows its whole title.
TEST_F(LaptopWindow, AssignModeHintClearsTheBadgesAndTheButtonKeepsItsTitle)
{
    start();
    shell->pipeline().filters().setPeopleMode(true);
    auto* hint = content->preview()->findChild<app::AssignHint*>("assignHint");
    ASSERT_NE(hint, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hint->isVisible(); }, 2000));
    QTest::qWait(50);
    // The hint's widget can be larger than the dark box it draws, so the box is what gets
    // measured. It is brought into window coordinates, as the badges are below, because the two
    // can only be compared in the same system.
    const QRect box(hint->mapTo(window, hint->box().topLeft()), hint->box().size());
    bool badges = false;
    // Badges are recognised by their place: visible direct children of the preview, less than 60
    // pixels from its top and 40 from its left, and narrower than half of it. In a preview 800
    // wide, a child at (12, 12) that is 90 wide counts, and one 500 wide does not.
    for (auto* w : content->preview()->findChildren<QWidget*>())
        if (w->isVisible() && w->parentWidget() == content->preview() && w != hint && w->y() < 60 &&
            w->width() < content->preview()->width() / 2 && w->x() < 40) {
            badges = true;
            const QRect corner(w->mapTo(window, QPoint(0, 0)), w->size());
            EXPECT_FALSE(box.intersects(corner)) << w->objectName().toStdString();
        }
    // With the clip present at least one badge must have been found; otherwise the loop would pass
    // without having compared anything.
    EXPECT_TRUE(badges || !std::filesystem::exists(sample));
    auto* assign = window->findChild<QPushButton*>("assignToggle");
    ASSERT_NE(assign, nullptr);
    ASSERT_TRUE(assign->isChecked());
    // sizeHint is the width the button asks for to show its title in full, so a narrower button
    // would cut it.
    EXPECT_GE(assign->width(), assign->sizeHint().width()) << "the title is cut";
    shell->pipeline().filters().setPeopleMode(false);
}

// In Assign mode on the laptop screen the hint never lies over a face to click: while the sample clip
// plays (its face moves and grows), the hint's dark box meets no person's box as the preview draws
// them, and stays inside the window.
TEST_F(LaptopWindow, AssignModeHintCoversNoFace)
{
    if (!std::filesystem::exists(sample))
        GTEST_SKIP() << "no sample clip (scripts/setup)";
    start();
    shell->pipeline().filters().setPeopleMode(true);
    app::PreviewView* preview = content->preview();
    auto* hint = window->findChild<app::AssignHint*>("assignHint");
    ASSERT_NE(hint, nullptr);
    // The hint can be up well before the first face is found in the clip. Sampling starts only
    // when there is something it could cover.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hint->isVisible() && !preview->peopleBoxes().empty(); }, 60000));
    const std::uint64_t first = preview->picturesShown();
    int looked = 0;
    std::string covered;
    // The checks sit inside the wait's condition so that they are repeated while the clip plays
    // on. It ends after 150 more pictures than at the start, for example at 162 when first was 12,
    // or after 90 seconds.
    QTest::qWaitFor(
        [&] {
            const QRect box(hint->mapTo(window, hint->box().topLeft()), hint->box().size());
            EXPECT_TRUE(window->rect().contains(box));
            const QPoint at = preview->mapTo(window, QPoint(0, 0));
            for (const auto& b : preview->peopleBoxes()) {
                ++looked;
                // boxRect turns a person's box into preview coordinates, mirrored when the preview
                // is. The shift by the preview's own corner then brings it into the window
                // coordinates that the hint's box uses.
                const QRectF drawn = app::PreviewView::boxRect(b.rect, preview->size(), preview->mirrored())
                                         .translated(at);
                // Only the first overlap is kept, so a failure gives one readable place and not a
                // line for each sample.
                if (covered.empty() && QRectF(box).intersects(drawn))
                    covered = "the hint at " + std::to_string(box.y()) + ".." + std::to_string(box.bottom()) +
                              " covers a face box at " + std::to_string(int(drawn.top())) + ".." +
                              std::to_string(int(drawn.bottom()));
            }
            return preview->picturesShown() >= first + 150;
        },
        90000);
    // Guards against a run in which no face box was ever compared, which would otherwise pass.
    EXPECT_GT(looked, 0);
    EXPECT_TRUE(covered.empty()) << covered;
    shell->pipeline().filters().setPeopleMode(false);
}

// The sentence of a failed enable appears while the Settings popover is open: the popover grows to
// hold it, on the screen, with no rows on top of each other, in words without codes.
TEST_F(LaptopWindow, SettingsPopoverHoldsTheInstallersSentence)
{
    start();
    app::AnchoredPopover* popover = content->topBar()->settingsPopover();
    popover->setShown(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
    // Taken before the message exists, so that the growth can be measured against it.
    const int before = popover->height();
    // The failure is handed straight to the installer, so no password prompt or system command is
    // involved and the result does not depend on whether pkexec is installed.
    shell->installer().didFail(outputs::ExtensionInstaller::Request::activation,
                               outputs::VirtualCameraSystem::kNoPasswordHelper,
                               outputs::ExtensionInstaller::runFailure(
                                   {outputs::VirtualCameraSystem::kNoPasswordHelper, "pkexec is not installed"},
                                   "Enable Quillora"));
    auto* message = popover->findChild<QLabel*>("installerMessage");
    ASSERT_NE(message, nullptr);
    // Both conditions are awaited together, because the label may become visible before the
    // popover has been laid out anew around it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return message->isVisible() && popover->height() > before; }, 3000));
    QTest::qWait(50);
    EXPECT_FALSE(message->text().contains("code")) << message->text().toStdString();
    EXPECT_TRUE(message->text().contains("Install")) << "says what to do";
    // heightForWidth gives the height the wrapped text needs at the label's present width. If
    // three lines need 48 pixels and the label is 32 high, the last line is cut.
    EXPECT_GE(message->height(), message->heightForWidth(message->width())) << "the sentence is cut";
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(room.contains(popover->frameGeometry()));
    const QRect line(message->mapTo(popover, QPoint(0, 0)), message->size());
    for (auto* w : popover->findChildren<QWidget*>()) {
        // Only visible siblings of the message are compared. Its ancestors contain it and its
        // children lie in it, so those would always intersect, and widgets nested deeper are
        // covered by the sibling that holds them.
        if (!w->isVisible() || w == message || w->isAncestorOf(message) || message->isAncestorOf(w) ||
            w->parentWidget() != message->parentWidget())
            continue;
        EXPECT_FALSE(QRect(w->mapTo(popover, QPoint(0, 0)), w->size()).intersects(line))
            << w->objectName().toStdString() << " lies over the sentence";
    }
    popover->setShown(false);
}

// Picking faces lower down the grid keeps the grid where it was under the pointer, also when the
// pick brings rows in or out above it (the touch-up controls come with "My face").
TEST_F(LaptopWindow, TheFacesGridStaysUnderThePointerAfterAPick)
{
    start();
    auto* faces = tab<app::tabs::FacesTab>("Faces");
    ASSERT_NE(faces, nullptr);
    QScrollArea* scroll = content->setupPanel()->scroll();
    app::tabs::FaceGrid* grid = faces->faceGrid();
    // Measured against the viewport, the part of the panel that stays still, so both scrolling and
    // rows added above change it. If 60 pixels of rows come in above the grid, the scroll value
    // has to rise by 60 for this to stay the same.
    auto gridAt = [&] { return grid->mapTo(scroll->viewport(), QPoint(0, 0)).y(); };
    // The panel's height is known once its layout has run, which a busy machine may put off.
    ASSERT_TRUE(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->maximum() > 0; }, 10000))
        << "the panel does not scroll on this screen";
    // A place near the middle leaves room to scroll both ways when rows come or go. With a maximum
    // of 400 the value is 240.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2 + 40);
    ASSERT_GT(scroll->verticalScrollBar()->value(), 0);
    const int at = gridAt();
    // "My face" alternates with other picks, so the rows above the grid are brought in and taken
    // out twice.
    const QStringList picks = {"effect-My face", "effect-Broccoli", "effect-My face", "effect-Banana"};
    for (const QString& key : picks) {
        QAbstractButton* tile = grid->button(key);
        ASSERT_NE(tile, nullptr) << key.toStdString();
        QTest::mouseClick(tile, Qt::LeftButton);
        // The new layout and the scroll that makes up for it come after the click, so the position
        // is read only once they have had time to settle.
        QTest::qWait(150);
        EXPECT_NEAR(gridAt(), at, 1) << "after picking " << key.toStdString() << " scroll "
                                     << scroll->verticalScrollBar()->value() << " page " << scroll->widget()->height()
                                     << " grid in page " << grid->mapTo(scroll->widget(), QPoint()).y();
    }
}

// The wheel over a slider that has no focus scrolls the panel; a clicked slider takes it.
TEST_F(LaptopWindow, AnUnfocusedSliderLeavesTheWheelToTheScrollArea)
{
    start();
    shell->pipeline().selectBackground("blur", false);  // the edge sliders show with a background
    QSlider* edge = content->controlsTabs()->videoTab()->edgeRow()->slider();
    ASSERT_TRUE(QTest::qWaitFor([&] { return edge->isVisible(); }, 3000));
    const int value = edge->value();
    // Sends one wheel notch towards the user, -120 in Qt's eighths of a degree, straight to the
    // slider, and reports whether the event was accepted. An event that is not accepted is free to
    // scroll the area around the slider.
    auto wheel = [&] {
        const QPoint at = edge->rect().center();
        QWheelEvent e(QPointF(at), QPointF(edge->mapToGlobal(at)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(edge, &e);
        return e.isAccepted();
    };
    EXPECT_FALSE(wheel()) << "left for the scroll area around it";
    EXPECT_EQ(edge->value(), value);
    edge->setFocus();
    // Focus arrives only in an active window and perhaps after some events, so the second notch
    // waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return edge->hasFocus(); }, 1000));
    wheel();
    EXPECT_NE(edge->value(), value);
}

// The chosen segment of a picker stands out from the others, not a shade darker.
TEST_F(LaptopWindow, TheChosenSegmentStandsOut)
{
    start();
    auto* faces = tab<app::tabs::FacesTab>("Faces");
    ASSERT_NE(faces, nullptr);
    app::tabs::SegmentedPicker* picker = faces->shapeFacePicker();
    ASSERT_NE(picker, nullptr);
    QTest::qWait(50);
    const auto segments = picker->findChildren<QAbstractButton*>();
    ASSERT_GE(segments.size(), 2);
    QColor on, off;
    for (auto* b : segments) {
        if (!b->isVisible())
            continue;
        const QImage look = b->grab().toImage();
        // Read 4 pixels in from the left edge at half height, to get the segment's background and
        // not the title in its middle. With several unchosen segments the last visible one
        // supplies the colour.
        const QColor middle = look.pixelColor(4, look.height() / 2);
        (b->isChecked() ? on : off) = middle;
    }
    // A QColor stays invalid until it is assigned, so this shows that both a chosen and an
    // unchosen segment were seen.
    ASSERT_TRUE(on.isValid() && off.isValid());
    // The sum of the three channel differences runs from 0 to 765. Two greys of 40 and 100 are 180
    // apart and pass; greys of 40 and 90 are 150 apart and do not.
    const int apart = std::abs(on.red() - off.red()) + std::abs(on.green() - off.green()) +
                      std::abs(on.blue() - off.blue());
    EXPECT_GT(apart, 150) << "chosen " << on.name().toStdString() << ", others " << off.name().toStdString();
}

// The laptop screen holds the first-run sheet with its closing button, and the controls row with the
// voice changer without scrolling.
TEST_F(LaptopWindow, FirstRunSheetAndVoiceChangerFitTheScreen)
{
    start();
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    // start has already dismissed the sheet of a new profile, so it is asked for again here.
    emit shell->showWelcome();
    auto* sheet = window->findChild<QDialog*>("welcomeSheet");
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QTest::qWait(50);
    EXPECT_TRUE(room.contains(sheet->frameGeometry()))
        << sheet->frameGeometry().y() << " " << sheet->frameGeometry().height();
    QPushButton* later = nullptr;
    // The closing button can carry either of two titles, so both are accepted.
    for (auto* b : sheet->findChildren<QPushButton*>())
        if (b->text() == "Later" || b->text() == "Start using Quillora")
            later = b;
    ASSERT_NE(later, nullptr);
    EXPECT_TRUE(later->isVisible());
    EXPECT_TRUE(room.contains(globalRect(later))) << "the closing button is off the screen";
    sheet->reject();

    // A plain return and not a skip, because the sheet has already been checked and that result
    // should count. The rest needs the clip.
    if (!std::filesystem::exists(sample))
        return;
    auto* scroll = content->findChild<QScrollArea*>("controlsScroll");
    ASSERT_NE(scroll, nullptr);
    QWidget* voice = nullptr;
    for (auto* w : content->audioPanel()->findChildren<QWidget*>())
        if (w->accessibleName() == "Voice changer")
            voice = w;
    ASSERT_NE(voice, nullptr);
    // Being inside the viewport's screen rectangle means the control is seen without scrolling, as
    // the test never moves the scroll bar. The check is repeated for up to 3 seconds because the
    // rows may still be finding their places.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QRect seen(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size());
            return seen.contains(globalRect(voice));
        },
        3000))
        << "the voice changer is below the fold: the controls show " << scroll->viewport()->height() << " of "
        << scroll->widget()->height();
    EXPECT_TRUE(room.contains(globalRect(voice)));
}
