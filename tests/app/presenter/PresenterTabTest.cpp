// The Presenter tab over a real Pipeline, on the offscreen platform.
#include "app/tabs/PresenterTab.h"
#include "app/tabs/GreenSwitch.h"
#include "app/tabs/LiveSlideControls.h"
#include "app/tabs/MiniPresenterControls.h"
#include "app/tabs/SlideStrip.h"
#include "facetta/engine/FilterEngine.h"
#include "pipeline/FilterState.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/Torsos.h"
#include "platform/Defaults.h"
#include "tests/support/FakeCameras.h"
#include "tests/support/QtApp.h"
#include "tests/support/QuietPipeline.h"
#include "tests/support/SolidPicture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::tabs::LiveSlideControls;
using app::tabs::PresenterTab;
using app::tabs::SlideStrip;
using quillora::test::pumpUntil;

namespace {

// Compares the whole label, ellipsis included, and gives back the first match. A label that is not
// in the menu gives nullptr, so a caller that uses the result at once relies on the exact wording.
QAction* menuItem(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

const fs::path sampleClip = fs::path(QUILLORA_SOURCE_DIR) / "resources/media/generated/sample.mp4";

// The fixture runs the tab against a real pipeline whose settings live in a temporary folder.
// SetUp makes the pipeline but no tab: a test calls show() when it wants one, so it can also drive
// the pipeline or another widget alone.
class Tab : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is made, so this comes ahead of
        // everything else.
        quillora::test::widgetsApp();
        p = std::make_unique<pipeline::Pipeline>(quillora::test::quietOptions(store, dir.path));
    }
    void TearDown() override
    {
        // The tab was built on a reference to the pipeline, so it has to go first; the other order
        // would leave it holding a destroyed object.
        tab.reset();
        p.reset();
    }
    // The two flags choose what the hint and the arms row offer; the default pair is the one the
    // "armsOn" hint case uses. The returned reference is good until the next show() or TearDown,
    // since the fixture owns the tab.
    PresenterTab& show(PresenterTab::Inputs inputs = {true, false})
    {
        tab = std::make_unique<PresenterTab>(*p, inputs);
        tab->resize(420, 400);
        tab->show();
        return *tab;
    }
    fs::path picture(const std::string& name, QColor colour)
    {
        const fs::path file = dir.path / name;
        // EXPECT, not ASSERT, because this function returns a value: a failed write is recorded
        // and the path is still handed back.
        EXPECT_TRUE(quillora::test::writeSolidPicture(file, colour));
        return file;
    }
    // Adds `files` through the strip's "A picture or video file…" item.
    void addThroughMenu(std::vector<fs::path> files)
    {
        // Follows the user's way in, from menu item to chooser to slides, with the chooser
        // replaced so that no dialog waits for a person. The lambda keeps its own copy of the list
        // because the strip can hold the chooser after this function has returned.
        SlideStrip* strip = tab->strip();
        strip->setFileChooser([files](QWidget*) { return files; });
        // The menu is not popped up here, so its signal is sent by hand; whatever the strip
        // prepares on opening is then in place before the item is looked up.
        emit strip->addMenu()->aboutToShow();
        QAction* add = menuItem(strip->addMenu(), QStringLiteral("A picture or video file…"));
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_NE(add, nullptr);
        add->trigger();
    }

    // The order matters: the store takes its path from the folder, so the folder must be built
    // before it, and members are destroyed in reverse, which keeps the folder until last.
    quillora::test::TempDir dir;
    platform::Defaults store{dir.path / "settings.json"};
    std::unique_ptr<pipeline::Pipeline> p;
    std::unique_ptr<PresenterTab> tab;
};

}  // namespace

TEST_F(Tab, TheSwitchTurnsPresenterModeOnAndTheHintFollows)
{
    auto& t = show();
    EXPECT_EQ(t.onOff()->text(), "Off");
    EXPECT_TRUE(t.hint()->text().startsWith("Presenter is off."));
    EXPECT_FALSE(t.armsRow()->isVisible());
    // The click goes to the pill, the part that takes the mouse, so the check covers the way from
    // widget to pipeline and back to the labels.
    QTest::mouseClick(t.presenterSwitch()->pill(), Qt::LeftButton);
    EXPECT_TRUE(p->slides().presenter());
    EXPECT_EQ(t.onOff()->text(), "On");
    EXPECT_TRUE(t.armsRow()->isVisible());
    EXPECT_TRUE(t.pointingArms()->isOn()) << "arms are on at the first start";
    EXPECT_EQ(t.hint()->text(), "Your character gets arms and a pointer: click the preview to point. Click a number "
                                "(or press 1-9) to change the background.");
    // With the arms off the hint loses its sentence about pointing and keeps the one about
    // numbers, while presenter mode itself stays on.
    QTest::mouseClick(t.pointingArms()->pill(), Qt::LeftButton);
    EXPECT_FALSE(p->slides().presenterArms());
    EXPECT_EQ(t.hint()->text(), "Click a number (or press 1-9) to change the background.");
    EXPECT_FALSE(t.miniWindow()->isVisible()) << "no mini window connected";
}

struct HintCase {
    // Becomes the end of the test's name through the lambda below, so it must be unique and made
    // of characters GoogleTest accepts there: no spaces or dashes.
    const char* name;
    PresenterTab::Inputs inputs;
    const char* ending;
};

// Derives from the plain parameter fixture, not from Tab, because the hint text comes from a free
// function and needs neither a pipeline nor a widget.
class Hints : public ::testing::TestWithParam<HintCase> {};

TEST_P(Hints, EndsAsTheArmsAllow)
{
    // The first two arguments stay true for each case, so a difference in the ending can come only
    // from the inputs. Only the ending is compared, which leaves the start of the hint free to
    // change.
    const HintCase& c = GetParam();
    EXPECT_TRUE(app::tabs::presenterHint(true, true, c.inputs).endsWith(QString::fromUtf8(c.ending)))
        << app::tabs::presenterHint(true, true, c.inputs).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    PresenterTab, Hints,
    ::testing::Values(HintCase{"armsOn",
                               {true, false},
                               "click the preview to point. Click a number (or press 1-9) to "
                               "change the background."},
                      HintCase{"animal", {false, true}, " Beast Mode turvel has arms of his own."},
                      HintCase{"noArms", {false, false}, " For arms, pick a face or turn on Floating head."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tab, FlexShowsOnlyForABodyWithASignaturePose)
{
    // No torso worn: no Flex.
    auto& t = show({false, false});
    // Both input flags are false, so there are no pointing arms; whatever appears in the arms row
    // later in this test is there because of the torso.
    QTest::mouseClick(t.presenterSwitch()->pill(), Qt::LeftButton);
    EXPECT_FALSE(t.flexButton()->isVisible());

    // The built-in hoodie has no signature move: still no Flex once it has loaded.
    p->filters().setTorso("hoodie");
    // Without this wait the two checks below could pass simply because the torso had not arrived
    // yet.
    p->torsos().waitForLoads();
    EXPECT_FALSE(p->torsos().hasSignature());
    EXPECT_FALSE(t.flexButton()->isVisible());

    // The suit has one: Flex shows even with no face chosen and Floating head off, without arms.
    p->filters().setTorso("suit");
    p->torsos().waitForLoads();
    ASSERT_TRUE(p->torsos().hasSignature());
    // The row is up while its arms switch is hidden: a signature pose alone is enough to show the
    // row.
    EXPECT_TRUE(t.armsRow()->isVisible());
    EXPECT_FALSE(t.pointingArms()->isVisible());
    ASSERT_TRUE(t.flexButton()->isVisible());
    EXPECT_EQ(t.flexButton()->toolTip(), "Your body strikes its signature pose, then stands back up.");
    QTest::mouseClick(t.flexButton(), Qt::LeftButton);
    // Lets work queued by the click run out before the torso is changed below.
    p->drainFrameQueue();

    // Back to no torso: Flex goes away.
    p->filters().setTorso("none");
    p->torsos().waitForLoads();
    EXPECT_FALSE(t.flexButton()->isVisible());
}

TEST_F(Tab, ThreeFilesBecomeThreeNumberedTilesAndTheLastIsLive)
{
    auto& t = show();
    addThroughMenu({picture("a.png", Qt::red), picture("b.png", Qt::green), picture("c.png", Qt::blue)});
    // Runs pending deleteLater() calls now. Qt holds them back until control returns to the event
    // loop, so tiles replaced during the adding could otherwise still be around when the list is
    // read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto tiles = t.strip()->tiles();
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(tiles[0]->toolTip(), "Show number 1 (key 1 while presenting). Drag to change the order.");
    EXPECT_TRUE(tiles[2]->live());
    // Three files went in and the third is selected: adding makes the last new slide the
    // background.
    EXPECT_EQ(p->selectedBackground(), tiles[2]->id());
    EXPECT_EQ(t.liveSlide()->mode(), LiveSlideControls::Mode::picture);
    EXPECT_EQ(t.liveSlide()->line()->text(), "Number 3: a picture. It stays until you pick another number.");

    // The live tile's menu only says why it can't be taken out; another tile's takes it out.
    std::unique_ptr<QMenu> liveMenu(tiles[2]->makeMenu(nullptr));
    ASSERT_EQ(liveMenu->actions().size(), 1);
    EXPECT_EQ(liveMenu->actions()[0]->text(), "Showing now. Pick another number first.");
    EXPECT_FALSE(liveMenu->actions()[0]->isEnabled());
    std::unique_ptr<QMenu> menu(tiles[0]->makeMenu(nullptr));
    // The id is copied out before the trigger, because taking the slide out may destroy the tile
    // it came from.
    const std::string first = tiles[0]->id();
    menuItem(menu.get(), "Take out of the list")->trigger();
    // The removal need not be finished when trigger() returns, so the test pumps events until two
    // slides are left.
    ASSERT_TRUE(pumpUntil([&] { return p->slides().presenterSlides().size() == 2; }));
    EXPECT_EQ(p->slides().findBackground(first), nullptr) << "a slide-only background goes with its slide";
}

// The drag text must be the prefix followed by the id of a slide in the list; anything else has to
// leave the order alone.
TEST_F(Tab, DropsMoveSlidesOnlyForASlidesDragText)
{
    auto& t = show();
    addThroughMenu({picture("a.png", Qt::red), picture("b.png", Qt::green), picture("c.png", Qt::blue),
                    picture("d.png", Qt::gray)});
    const auto ids = p->slides().presenterSlides();
    SlideStrip* strip = t.strip();
    // One text without the prefix, one with the prefix and no id, and one with an id that no slide
    // has.
    for (const QString bad : {QString("hello"), QString("quillora-slide:"), QString("quillora-slide:nope")})
        strip->receiveDrop(bad, ids[2]);
    // Gives a wrongly accepted drop the chance to take effect, so that the comparison does not
    // pass merely by being early.
    QCoreApplication::processEvents();
    EXPECT_EQ(p->slides().presenterSlides(), ids);
    // The dragged slide takes the target's place and those between move up: with a, b, c, d,
    // dropping a on c gives b, c, a, d. The wait ends at any change, and the comparison after it
    // checks the exact order.
    strip->receiveDrop(QString::fromStdString("quillora-slide:" + ids[0]), ids[2]);
    ASSERT_TRUE(pumpUntil([&] { return p->slides().presenterSlides() != ids; }));
    EXPECT_EQ(p->slides().presenterSlides(), (std::vector<std::string>{ids[1], ids[2], ids[0], ids[3]}));
}

TEST_F(Tab, TheTenthTileNamesNoKeyAndNoSlidesInvitesToAdd)
{
    auto& t = show();
    EXPECT_EQ(t.liveSlide()->mode(), LiveSlideControls::Mode::empty);
    EXPECT_EQ(t.liveSlide()->line()->text(), "Add the pictures, videos or windows you'll present, in order.");
    std::vector<fs::path> files;
    // The red part runs from 0 to 180 in steps of 20, so the ten pictures differ and stay within
    // the 0 to 255 range.
    for (int i = 0; i < 10; ++i)
        files.push_back(picture("p" + std::to_string(i) + ".png", QColor(i * 20, 40, 80)));
    addThroughMenu(files);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto tiles = t.strip()->tiles();
    ASSERT_EQ(tiles.size(), 10u);
    // Number 9 is the last with a key of its own, so the tooltip drops the key from number 10 on.
    EXPECT_EQ(tiles[8]->toolTip(), "Show number 9 (key 9 while presenting). Drag to change the order.");
    EXPECT_EQ(tiles[9]->toolTip(), "Show number 10. Drag to change the order.");
    // Slides exist but the background is none of them: the block is empty.
    p->selectBackground("blur", false);
    // Two idle modes are kept apart: "empty" means there are no slides and shows an invitation,
    // "none" means slides exist but the live background is not one of them, and hides the line.
    EXPECT_EQ(t.liveSlide()->mode(), LiveSlideControls::Mode::none);
    EXPECT_FALSE(t.liveSlide()->line()->isVisible());
}

TEST_F(Tab, TheClockReadsWholeSecondsAndZeroForNonsense)
{
    // 12.4 loses its fraction, and 75 is one minute and 15 seconds. NaN is tried apart from -3
    // because each ordered comparison with NaN is false, so a test for "below zero" would let it
    // through.
    EXPECT_EQ(app::tabs::slideClock(12.4), "0:12");
    EXPECT_EQ(app::tabs::slideClock(75), "1:15");
    EXPECT_EQ(app::tabs::slideClock(std::nan("")), "0:00");
    EXPECT_EQ(app::tabs::slideClock(-3), "0:00");
}

TEST_F(Tab, AVideoSlideGetsItsTransportAndTheScrubberMovesIt)
{
    if (!fs::exists(sampleClip))
        GTEST_SKIP() << "sample clip not made (scripts/setup.d/30-media.sh)";
    auto& t = show();
    // The clip goes in last so that it is the live slide; the transport belongs to a live video.
    addThroughMenu({picture("a.png", Qt::red), sampleClip});
    LiveSlideControls* live = t.liveSlide();
    ASSERT_EQ(live->mode(), LiveSlideControls::Mode::video);
    EXPECT_TRUE(live->transport()->isVisible());
    EXPECT_EQ(live->playPause()->toolTip(), "Pause");
    // Pausing first keeps the playback time still, so the times checked below come from the
    // scrubber and not from the clip running on.
    live->playPause()->click();
    EXPECT_TRUE(p->slides().bgPaused());
    EXPECT_EQ(live->playPause()->toolTip(), "Play");

    // While dragged the clock shows the dragged time; after release the player's.
    QSlider* scrub = live->scrubber();
    // Setting the slider down before moving it makes Qt treat the move as a drag. The scale is
    // hundredths of a second, so position 300 must read 0:03.
    scrub->setSliderDown(true);
    scrub->setSliderPosition(300);  // 3 s
    EXPECT_TRUE(live->clock()->text().startsWith("0:03 / ")) << live->clock()->text().toStdString();
    // A seek may land a little before the time asked for, hence 2.9 and not 3. For the same reason
    // the clock may read 0:02 after release: 2.95, say, is cut to 2.
    ASSERT_TRUE(pumpUntil([&] { return p->slides().backgroundPlayback()->second > 2.9; }));
    scrub->setSliderDown(false);
    EXPECT_TRUE(live->clock()->text().startsWith("0:03 / ") || live->clock()->text().startsWith("0:02 / "))
        << live->clock()->text().toStdString();

    // "Back to the start" plays from 0.
    live->backToStart()->click();
    // The button also ends the pause, so playback is already moving when the time is read; the
    // check allows half a second instead of asking for exactly 0.
    EXPECT_FALSE(p->slides().bgPaused());
    EXPECT_LT(p->slides().backgroundPlayback()->second, 0.5);
    EXPECT_EQ(live->playPause()->toolTip(), "Pause");
    // Loop and Advance are the window's green switches: a click on the pill turns each on, and each
    // follows the setting when it changes elsewhere.
    const auto clickPill = [](app::GreenSwitch* s) {
        QTest::mouseClick(s->pill(), Qt::LeftButton, {}, s->pill()->rect().center());
    };
    EXPECT_FALSE(live->loop()->isOn());
    clickPill(live->loop());
    EXPECT_TRUE(p->slides().slideLoop());
    EXPECT_TRUE(live->loop()->isOn());
    clickPill(live->advance());
    EXPECT_TRUE(p->slides().slideAdvance());
    EXPECT_EQ(store.boolValue("slideLoop"), true);
    EXPECT_EQ(store.boolValue("slideAdvance"), true);
    // Changed on the pipeline, not by a click, to show that the switch listens to the setting;
    // Advance must not move with it.
    p->slides().setSlideLoop(false);
    EXPECT_FALSE(live->loop()->isOn());
    EXPECT_TRUE(live->advance()->isOn());
    // The sample's sound row follows whether it has a sound track.
    EXPECT_EQ(live->soundRow()->isVisibleTo(live), p->slides().bgHasSound());
}

// ---------------------------------------------------------------------- keys through the application

TEST_F(Tab, KeysShowSlidesButATextFieldKeepsItsKeys)
{
    auto& t = show();
    addThroughMenu({picture("a.png", Qt::red), picture("b.png", Qt::green), picture("c.png", Qt::blue),
                    picture("d.png", Qt::gray), picture("e.png", Qt::white)});
    const auto ids = p->slides().presenterSlides();
    app::tabs::SlideKeyFilter keys(*p);
    // A filter on the application object sees key events before the widget they are meant for,
    // which is how the number keys work wherever the focus is.
    qApp->installEventFilter(&keys);
    auto* field = new QLineEdit(&t);
    t.layout()->addWidget(field);
    t.activateWindow();
    // Keys are sent to the native window, so Qt passes them to the focused widget as it would real
    // ones. The handle exists because show() has already put the tab on screen.
    QWindow* window = t.windowHandle();
    ASSERT_NE(window, nullptr);

    // Focus starts on a widget that takes no text, so the filter is free to act on the keys.
    t.presenterSwitch()->setFocus();
    QTest::keyClick(window, Qt::Key_3);
    EXPECT_EQ(p->selectedBackground(), ids[4]) << "no presenter mode yet: nothing changed";
    p->slides().setPresenter(true);
    QTest::keyClick(window, Qt::Key_3);
    EXPECT_EQ(p->selectedBackground(), ids[2]);
    // Neither press may change anything: there are five slides, so 7 has none, and 1 is held with
    // Control.
    QTest::keyClick(window, Qt::Key_7);
    QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(p->selectedBackground(), ids[2]);
    QTest::keyClick(window, Qt::Key_2);
    EXPECT_EQ(p->selectedBackground(), ids[1]);
    QTest::keyClick(window, Qt::Key_Plus, Qt::NoModifier);
    EXPECT_DOUBLE_EQ(p->slides().slideView().zoom, 1.25);

    // With the cursor in a text field the same keys must arrive as text. The field's "4+" shows
    // they got there, and the unchanged slide and zoom show they did nothing else.
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    QTest::keyClick(window, Qt::Key_4);
    QTest::keyClick(window, Qt::Key_Plus);
    EXPECT_EQ(field->text(), "4+");
    EXPECT_EQ(p->selectedBackground(), ids[1]);
    EXPECT_DOUBLE_EQ(p->slides().slideView().zoom, 1.25);
    qApp->removeEventFilter(&keys);
}

// ---------------------------------------------------------------------- across the seam

TEST_F(Tab, ASlideClickedInTheTabIsTheBackgroundOfTheRenderedFrame)
{
    auto& t = show();
    // Blue is added last and so is live first; the test waits for blue, then clicks the red tile
    // and waits for red.
    addThroughMenu({picture("red.png", QColor(230, 20, 20)), picture("blue.png", QColor(20, 20, 230))});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QColor seen;
    QObject::connect(&p->frames(), &pipeline::FrameRoad::previewReady,
                     [&](const QImage& picture, std::optional<double>) {
                         // One pixel, a tenth of the way in from the top left corner, stands for
                         // the whole background.
                         seen = picture.pixelColor(picture.width() / 10, picture.height() / 10);
                     });
    // An empty grey room, one frame at a time: with nobody in it the whole picture is background.
    auto frame = platform::PixelBuffer::create(1280, 720);
    // Filled row by row, because rows in a pixel buffer may be longer than the picture is wide;
    // four bytes a pixel set to 128 give an even grey.
    for (int y = 0; y < frame->height(); ++y)
        std::memset(frame->row(y), 128, std::size_t(frame->width()) * 4);
    std::uint64_t sent = 0;
    // Builds a condition for pumpUntil that also feeds the engine each time it is polled. `red` is
    // captured by value because the outer call has returned by the time the condition runs.
    const auto showing = [&](bool red) {
        return [&, red] {
            const auto done = p->frames().frameCounters();
            // Limits the unfinished frames to two: with none done, the first poll raises `sent` to
            // 1, the second to 2, and the third sends nothing until a frame has been rendered or
            // dropped.
            if (sent <= done.rendered + done.dropped + 1) {
                ++sent;
                pipeline::Pipeline* model = p.get();
                // The closure takes its own copies, since `model` is a local that may be gone when
                // the engine runs it.
                model->toEngine("test",
                                [model, frame](facetta::FilterEngine&) { model->frames().deliverFrame(frame); });
            }
            // The limits leave room for colour shifts on the way through: the red picture is 230,
            // 20, 20 and passes above 180 and below 80. Until a first preview arrives `seen` is
            // invalid and the condition stays false.
            return seen.isValid() &&
                   (red ? seen.red() > 180 && seen.blue() < 80 : seen.blue() > 180 && seen.red() < 80);
        };
    };
    ASSERT_TRUE(pumpUntil(showing(false), 60s)) << "last seen " << seen.name().toStdString();
    auto tiles = t.strip()->tiles();
    ASSERT_EQ(tiles.size(), 2u);
    QTest::mouseClick(tiles[0], Qt::LeftButton);
    EXPECT_EQ(p->selectedBackground(), p->slides().presenterSlides()[0]);
    EXPECT_TRUE(pumpUntil(showing(true), 60s)) << "last seen " << seen.name().toStdString();
    p->drainFrameQueue();
}

// ---------------------------------------------------------------------- the mini window's row

TEST_F(Tab, TheMiniWindowRowFollowsTheLiveSlideAndTheZoom)
{
    // Built straight on the pipeline with no tab shown, so the row is seen to follow the pipeline
    // by itself. As a local it is gone before TearDown resets the pipeline.
    app::tabs::MiniPresenterControls mini(*p);
    EXPECT_FALSE(mini.previous()->isEnabled());
    EXPECT_FALSE(mini.next()->isEnabled()) << "no slides";
    EXPECT_TRUE(mini.numbers().empty());

    p->slides().addSlideFiles({picture("a.png", Qt::red), picture("b.png", Qt::green), picture("c.png", Qt::blue)});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(mini.numbers().size(), 3u);
    EXPECT_TRUE(mini.previous()->isEnabled());
    EXPECT_FALSE(mini.next()->isEnabled()) << "the last slide is live";
    EXPECT_FALSE(mini.zoomIn()->isEnabled()) << "presenter off";
    QTest::mouseClick(mini.presenterSwitch()->pill(), Qt::LeftButton);
    EXPECT_TRUE(p->slides().presenter());
    EXPECT_TRUE(mini.zoomIn()->isEnabled());
    // At zoom 1 the whole slide is already in view, so zooming out and "whole" have nothing to do;
    // one step in, to 1.25, enables "whole".
    EXPECT_FALSE(mini.zoomOut()->isEnabled());
    EXPECT_FALSE(mini.whole()->isEnabled());
    mini.zoomIn()->click();
    EXPECT_DOUBLE_EQ(p->slides().slideView().zoom, 1.25);
    EXPECT_TRUE(mini.whole()->isEnabled());
    mini.whole()->click();
    EXPECT_EQ(p->slides().slideView().zoom, 1);
    // The third slide was live, so one step back lands on index 1.
    mini.previous()->click();
    EXPECT_EQ(p->selectedBackground(), p->slides().presenterSlides()[1]);
    // The number buttons may be rebuilt when the live slide changes, so pending deletes run first
    // and the button is fetched afresh.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    mini.numbers()[0]->click();
    EXPECT_EQ(p->selectedBackground(), p->slides().presenterSlides()[0]);
}
