// The mini window: one panel however often it is opened, where it opens (first time, after a restart,
// from a bad saved frame), standing in for the main window, and its content's two shapes.
#include "app/MiniPanel.h"
#include "app/AppShell.h"
#include "app/MiniPanelView.h"
#include "app/PresenterWiring.h"
#include "app/PreviewView.h"
#include "app/tabs/PresenterTab.h"
#include "app/tabs/SceneTile.h"
#include "pipeline/AwayMode.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/PipelineScenes.h"
#include "pipeline/PresenterSlides.h"
#include "tests/app/rows/RowsFixture.h"
#include "tests/outputs/away/Clips.h"

#include <QApplication>
#include <QDataStream>
#include <QIODevice>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <cmath>

namespace {

using quillora::test::pumpUntil;

// Works on a panel built straight from the fixture's pipeline `p` and settings `store`, with no
// app shell. Since the store outlives a panel made inside a test, destroying one panel and making
// another plays the part of a restart.
class MiniPanelTest : public rows::RowsFixture {
protected:
    std::unique_ptr<app::MiniPanel> makeMini()
    {
        // The hooks are left empty, so these tests see only the panel's own behaviour; handing
        // over to and from the main window is tested with the shell further down.
        return std::make_unique<app::MiniPanel>(*p, *store, app::MiniPanel::Hooks{});
    }
    static QRect room() { return QGuiApplication::primaryScreen()->availableGeometry(); }
    // Counts real windows instead of asking the MiniPanel, so a second panel left behind by a
    // repeated show would be found. Hidden panels don't count.
    int panelsOnScreen() const
    {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += w->objectName() == "miniPanel" && w->isVisible();
        return n;
    }
};

TEST_F(MiniPanelTest, OnePanelHoweverOftenOpenedFloatingWithoutTakingTheFocus)
{
    auto mini = makeMini();
    EXPECT_FALSE(mini->shown());
    mini->show();
    // The pointer is kept to compare after two more shows and a putAway: the window must be hidden
    // and shown again, not rebuilt.
    app::MiniWindow* first = mini->panel();
    ASSERT_TRUE(first);
    mini->show();
    mini->putAway();
    mini->show();
    EXPECT_EQ(mini->panel(), first);
    EXPECT_EQ(panelsOnScreen(), 1);
    EXPECT_TRUE(mini->shown());
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(first->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(first->windowTitle(), "Quillora");
    EXPECT_EQ(first->minimumSize(), QSize(320, 240));
}

TEST_F(MiniPanelTest, FirstOpenedNearTheTopRightThenWhereItWasLeftAfterARestart)
{
    {
        auto mini = makeMini();
        mini->show();
        // 270 left of the right edge would leave 50 of the 320-wide panel off the screen.
        EXPECT_EQ(mini->panel()->pos(), app::MiniPanel::defaultPlace(room(), mini->panel()->frameGeometry().width()));
        EXPECT_TRUE(room().contains(mini->panel()->frameGeometry()));
        // The usual x is 270 left of the right edge: 1920 - 270 = 1650, where a 250-wide panel
        // ends at 1900. The y is the room's top plus 20, so 25 + 20 = 45.
        EXPECT_EQ(app::MiniPanel::defaultPlace(QRect(0, 25, 1920, 1055), 250), QPoint(1650, 45));
        // From 1650 a 320-wide panel would end at 1970, so x falls back to 1920 - 320 = 1600,
        // flush with the right edge.
        EXPECT_EQ(app::MiniPanel::defaultPlace(QRect(0, 25, 1920, 1055), 320), QPoint(1600, 45));
        mini->panel()->setGeometry(QRect(100, 120, 400, 500));
        // The block ends here so that the first panel is destroyed before the second is made; only
        // the store can carry the frame across.
        mini->putAway();
    }
    auto again = makeMini();
    again->show();
    EXPECT_EQ(again->panel()->geometry(), QRect(100, 120, 400, 500));
}

// Builds bytes in the layout QWidget::saveGeometry writes, so a test can store any frame without
// placing a window there. The same rectangle is used for all three rectangles in it.
QByteArray geometryAt(const QRect& frame)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The stream version fixes how a QRect is encoded: four 32-bit numbers, 16 bytes. Another
    // version could write bytes that no longer match the layout.
    out.setVersion(QDataStream::Qt_4_0);
    out << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << frame << frame << qint32(0) << quint8(0) << quint8(0)
        << qint32(1920) << frame;
    return bytes;
}

// `name` becomes the test's suffix, so it must be unique and made of letters, digits or
// underscores, as GoogleTest requires.
struct BadFrame {
    const char* name;
    QByteArray stored;
};

class MiniPanelBadFrame : public MiniPanelTest, public testing::WithParamInterface<BadFrame> {};

TEST_P(MiniPanelBadFrame, OpensInTheDefaultPlace)
{
    const QByteArray& bad = GetParam().stored;
    // Set before the panel is made, so the bad bytes are there whenever it reads its saved frame.
    store->set(app::MiniPanel::geometryKey, platform::Defaults::Bytes(bad.begin(), bad.end()));
    auto mini = makeMini();
    mini->show();
    EXPECT_EQ(mini->panel()->pos(), app::MiniPanel::defaultPlace(room(), mini->panel()->frameGeometry().width()));
}

// Three values can't be read as a frame and two are readable but off any screen. The cut one keeps
// 9 bytes: 4 + 2 + 2 of header and one byte of the first rectangle, so it starts correctly and
// then runs out.
INSTANTIATE_TEST_SUITE_P(Stored, MiniPanelBadFrame,
                         testing::Values(BadFrame{"empty", {}}, BadFrame{"garbage", "not a frame at all"},
                                         BadFrame{"cutShort", geometryAt(QRect(10, 10, 320, 420)).left(9)},
                                         BadFrame{"offScreen", geometryAt(QRect(-6000, -6000, 320, 420))},
                                         BadFrame{"farRight", geometryAt(QRect(40000, 10, 320, 420))}),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the two steps on their own, without a window: reading gives no value for unreadable
// bytes, and the screen test takes its list of screens, so two monitors can be tried on any
// machine.
TEST(MiniPanelFrame, ReadsTheSavedFrameAndKeepsOneWhoseTitleIsOnAScreen)
{
    EXPECT_EQ(app::MiniPanel::savedFrame(geometryAt(QRect(5, 6, 300, 400))), QRect(5, 6, 300, 400));
    EXPECT_FALSE(app::MiniPanel::savedFrame("xyz"));
    const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    EXPECT_TRUE(app::MiniPanel::frameOnScreens(QRect(3000, 900, 320, 420), screens));  // partly below: fine
    // Spans x from -200 to 119, so 120 pixels are still on the first screen, enough to keep the
    // frame.
    EXPECT_TRUE(app::MiniPanel::frameOnScreens(QRect(-200, 10, 320, 420), screens));
    EXPECT_FALSE(app::MiniPanel::frameOnScreens(QRect(100, -500, 320, 420), screens));  // title above the top
    // The second screen ends at x = 1920 + 1280 = 3200, so a frame starting at 3300 is past both.
    EXPECT_FALSE(app::MiniPanel::frameOnScreens(QRect(3300, 10, 320, 420), screens));
}

// `w` and `h` are the strip's space; `width` is the tile width expected from it.
struct TileCase {
    const char* name;
    double w, h, width;
};

class StripTiles : public testing::TestWithParam<TileCase> {};

TEST_P(StripTiles, WidthFollowsTheStripsShape)
{
    // The tolerance covers expected values rounded to one decimal: 195.6 stands for 195.56.
    EXPECT_NEAR(app::MiniPanelView::stripTileWidth(GetParam().w, GetParam().h), GetParam().width, 0.05);
}

// A space at least as wide as it is high runs across: (150 - 40) * 16 / 9 = 195.6, and the square
// gives 160 * 16 / 9 = 284.4. A taller one runs down and takes its width less 16: 140 - 16 = 124.
// Results under 60 are raised to 60, as (60 - 40) * 16 / 9 = 35.6 and 50 - 16 = 34 would be.
INSTANTIATE_TEST_SUITE_P(Spaces, StripTiles,
                         testing::Values(TileCase{"acrossFitsTheHeight", 400, 150, 195.6},
                                         TileCase{"downFitsTheWidth", 140, 300, 124},
                                         TileCase{"squareRunsAcross", 200, 200, 284.4},
                                         TileCase{"lowStripKeepsTheLeast", 300, 60, 60},
                                         TileCase{"narrowColumnKeepsTheLeast", 50, 300, 60}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MiniPanelTest, FilmstripAndBackReturnsToTheFullSizeWithTheCornerKept)
{
    auto mini = makeMini();
    mini->show();
    app::MiniWindow* panel = mini->panel();
    // A size that is neither shape's own, so the checks show that each switch sets its fixed size
    // and keeps the top left corner: the way back gives 320 by 440, not 500 by 300.
    panel->setGeometry(QRect(100, 150, 500, 300));
    app::MiniPanelView* view = mini->view();
    ASSERT_TRUE(view);
    view->setStrip(true);
    EXPECT_EQ(store->boolValue("compactStrip"), true);
    EXPECT_EQ(panel->minimumSize(), QSize(130, 120));
    // The minimum size is checked at once but the geometry is waited for, as the resize may need
    // the event loop. The page is measured only after this, since its size decides the tile width.
    ASSERT_TRUE(pumpUntil([&] { return panel->geometry() == QRect(100, 150, 620, 150); }));
    // The tiles run across at the height's 16:9 width.
    ASSERT_FALSE(view->stripTiles().empty());
    const QSize page = view->stripPage()->size();
    const int expected = int(std::lround(app::MiniPanelView::stripTileWidth(page.width(), page.height())));
    EXPECT_TRUE(pumpUntil([&] { return view->stripTiles().front()->width() == expected; }));

    view->setStrip(false);
    EXPECT_EQ(panel->minimumSize(), QSize(320, 240));
    ASSERT_TRUE(pumpUntil([&] { return panel->geometry() == QRect(100, 150, 320, 440); }));
    EXPECT_EQ(store->boolValue("compactStrip"), false);

    // The shape is kept: the next panel opens as a filmstrip with the strip's minimum.
    view->setStrip(true);
    // Destroyed before the next panel is made, so the filmstrip shape can only come from the
    // store.
    mini.reset();
    auto again = makeMini();
    again->show();
    EXPECT_TRUE(again->view()->strip());
    EXPECT_EQ(again->panel()->minimumSize(), QSize(130, 120));
}

// Opened in its first place near the right edge, the wide filmstrip moves left to stay on the screen,
// and the tall panel back up when the strip sat low.
TEST_F(MiniPanelTest, TheFilmstripAndTheFullShapeStayOnTheScreen)
{
    auto mini = makeMini();
    mini->show();
    app::MiniWindow* panel = mini->panel();
    app::MiniPanelView* view = mini->view();
    ASSERT_TRUE(room().contains(panel->frameGeometry()));
    view->setStrip(true);
    ASSERT_TRUE(pumpUntil([&] { return panel->size() == app::MiniPanelView::stripFrame; }));
    EXPECT_TRUE(room().contains(panel->frameGeometry()))
        << panel->frameGeometry().x() << "," << panel->frameGeometry().y() << " " << panel->width();
    // Flush right means the strip moved no further than needed: 620 wide in place of 320, it would
    // otherwise stick out 300 past the edge.
    EXPECT_EQ(panel->frameGeometry().right(), room().right());
    // The 150-high strip fits here, but the 440-high panel would reach about 240 below the room
    // unless it moves up.
    panel->move(panel->x(), room().bottom() - 200);
    view->setStrip(false);
    ASSERT_TRUE(pumpUntil([&] { return panel->size() == app::MiniPanelView::fullFrame; }));
    EXPECT_TRUE(room().contains(panel->frameGeometry()));
}

TEST_F(MiniPanelTest, TheContentFollowsThePipeline)
{
    auto mini = makeMini();
    mini->show();
    app::MiniPanelView* view = mini->view();
    // The same pictures as the main preview.
    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(Qt::green);
    // Emitted by hand in place of a running camera; the picture is expected in the view as soon as
    // the signal returns.
    emit p->frames().previewReady(picture, std::nullopt);
    ASSERT_TRUE(view->preview());
    EXPECT_EQ(view->preview()->picture(), picture);

    // Go unattended waits for a loop and is gone while the loop plays.
    EXPECT_TRUE(view->goUnattended()->isVisible());
    EXPECT_FALSE(view->goUnattended()->isEnabled());
    away_test::writeClip(p->away().loopURL(), 90);
    // The button follows the known loop state, so the clip just written counts only once this has
    // looked for it.
    p->away().refreshLoopState();
    EXPECT_TRUE(view->goUnattended()->isEnabled());

    // The presenter controls come with presenter mode, and the preview is made again.
    EXPECT_FALSE(view->presenterControls()->isVisible());
    // A QPointer turns null when its object is deleted, which shows the old preview is really gone
    // by the time setPresenter returns, not just hidden. Code must fetch the preview again after a
    // mode change.
    QPointer<app::PreviewView> before = view->preview();
    p->slides().setPresenter(true);
    EXPECT_TRUE(view->presenterControls()->isVisible());
    EXPECT_TRUE(before.isNull());
    ASSERT_TRUE(view->preview());
    p->slides().setPresenter(false);
    EXPECT_FALSE(view->presenterControls()->isVisible());

    // The scenes' grid holds a tile per scene; the empty text (naming the Scenes tab) hides.
    EXPECT_EQ(view->sceneGrid()->tiles().size(), p->scenes().scenes().size());
    EXPECT_FALSE(view->emptyText()->isVisible());
    EXPECT_EQ(view->emptyText()->text(), "No scenes yet. Save one in the Scenes tab of the main window.");
}

// ---------------------------------------------------------------------------- with the app shell

class MiniWithShell : public testing::Test {
protected:
    // Builds the whole app on a temporary folder, with fake cameras and no output sink, so no real
    // device or user setting is touched. A failed ASSERT here keeps the test body from running
    // with null pointers.
    void SetUp() override
    {
        quillora::test::widgetsApp(app::icons::installTheme);
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<platform::Defaults>((dir.path() + "/settings.json").toStdString());
        app::AppShell::Options o;
        o.defaults = defaults.get();
        o.pipeline.appData = (dir.path() + "/data").toStdString();
        o.pipeline.cameras = std::make_unique<quillora::test::FakeCameraSystem>();
        o.pipeline.sink = std::make_unique<quillora::test::NoSink>();
        o.pipeline.inhibitSleep = false;
        o.pipeline.playSound = false;
        o.trayIcon = false;
        o.callVoice = false;
        shell = std::make_unique<app::AppShell>(std::move(o));
        shell->start();
        main = shell->mainWindow();
        ASSERT_TRUE(main);
        ASSERT_TRUE(pumpUntil([&] { return main->isVisible(); }));
        mini = shell->miniPanel();
        ASSERT_TRUE(mini);
    }
    // The shell holds a plain pointer to `defaults` and keeps its data in `dir`, so it goes first,
    // while both still exist.
    void TearDown() override { shell.reset(); }

    // Clicks the main window's real button. A failed ASSERT leaves only this helper, not the
    // calling test, so callers check the outcome themselves.
    void compact()
    {
        auto* button = main->findChild<QPushButton*>("compactButton");
        ASSERT_TRUE(button);
        button->click();
    }

    QTemporaryDir dir;
    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<app::AppShell> shell;
    // The window belongs to the shell; the QPointer turns null if it is deleted, which the wait
    // after closing checks before using it.
    QPointer<app::MainWindow> main;
    app::MiniPanel* mini = nullptr;
};

TEST_F(MiniWithShell, CompactStandsInForTheMainWindowAndClosingBringsItBack)
{
    compact();
    EXPECT_TRUE(mini->shown());
    EXPECT_TRUE(mini->panel()->isVisible());
    EXPECT_FALSE(main->isVisible());
    EXPECT_EQ(app::MiniPanel::shared(), mini);

    // Closing the window is the user's way out and brings the main window back, unlike putAway.
    // The return is waited for because it may come through the event loop.
    mini->panel()->close();
    EXPECT_FALSE(mini->shown());
    ASSERT_TRUE(pumpUntil([&] { return main && main->isVisible(); }));
    EXPECT_FALSE(mini->panel()->isVisible());
}

TEST_F(MiniWithShell, ClosingBesideAVisibleMainWindowOnlyPutsThePanelAway)
{
    mini->show();  // as the tray's item does: the main window stays
    EXPECT_TRUE(main->isVisible());
    mini->panel()->close();
    EXPECT_FALSE(mini->shown());
    EXPECT_TRUE(main->isVisible());
}

TEST_F(MiniWithShell, TurningThePanelOffLeavesTheMainWindowHiddenUntilAskedFor)
{
    compact();
    ASSERT_FALSE(main->isVisible());
    // putAway only hides the panel, even while it stands in for the main window; showing that
    // again is left to the caller.
    mini->putAway();
    EXPECT_FALSE(main->isVisible());
    shell->showMainWindow();
    EXPECT_TRUE(main->isVisible());
    EXPECT_FALSE(mini->shown());
}

TEST_F(MiniWithShell, BackToTheFullWindowFromTheContent)
{
    compact();
    auto* back = mini->view()->findChild<QToolButton*>("backToFull");
    ASSERT_TRUE(back);
    back->click();
    EXPECT_TRUE(main->isVisible());
    EXPECT_FALSE(mini->shown());
    EXPECT_FALSE(mini->panel()->isVisible());
}

TEST_F(MiniWithShell, ThePresenterTabsButtonOpensItInThePlaceOfTheMainWindow)
{
    // The tab is built alone, with no parent and only the pipeline, yet its button must reach the
    // shell's own panel and hide the main window. `made` owns it, and `tab` is just a typed view
    // of it.
    std::unique_ptr<QWidget> made(
        app::presenterHooks(shell->pipeline()).presenterTab(app::PresenterArms{}, {}, std::nullopt, nullptr));
    auto* tab = dynamic_cast<app::tabs::PresenterTab*>(made.get());
    ASSERT_TRUE(tab);
    ASSERT_TRUE(tab->miniWindow());
    tab->miniWindow()->click();
    EXPECT_TRUE(mini->shown());
    EXPECT_FALSE(main->isVisible());
}

TEST_F(MiniWithShell, GoingUnattendedOpensThePanelAndComingBackPutsItAway)
{
    // No sound server is reached: nothing on this machine is muted.
    qputenv("PULSE_SERVER", "unix:" + dir.path().toUtf8() + "/no-sound-server");
    away_test::writeClip(shell->pipeline().away().loopURL(), 90);
    shell->pipeline().away().refreshLoopState();
    shell->pipeline().away().setUnattended(true);
    // Stops here if the loop was not accepted, so a missing panel below can't be confused with a
    // refused switch.
    ASSERT_TRUE(shell->pipeline().away().isUnattended());
    EXPECT_TRUE(mini->shown());
    shell->pipeline().away().setUnattended(false);
    EXPECT_FALSE(mini->shown());

    // Open before: it stays open afterwards.
    mini->show();
    // Coming back must put away only a panel that going unattended opened itself, so whether it
    // was already open has to be remembered at this switch.
    shell->pipeline().away().setUnattended(true);
    shell->pipeline().away().setUnattended(false);
    EXPECT_TRUE(mini->shown());
}

}  // namespace
