// The window sheets over a real Pipeline, with client windows on a private X server: picking a browser
// window as a slide saves it, shows it and opens its crop sheet; "Hide browser bar" waits for the
// window's size; "Done" stores the crop; the live slide row and the status note follow; and a window
// background comes back at start.
#include "app/tabs/WindowSheets.h"
#include "app/tabs/LiveSlideControls.h"
#include "app/tabs/PresenterTab.h"
#include "app/tabs/WindowCropSheet.h"
#include "app/tabs/WindowNote.h"
#include "app/tabs/WindowPickerSheet.h"
#include "capture/X11WindowSource.h"
#include "facetta/engine/FilterEngine.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/WindowBackgrounds.h"
#include "platform/Defaults.h"
#include "presenter/SlideFiles.h"
#include "tests/capture/PrivateDisplay.h"
#include "tests/support/QtApp.h"
#include "tests/support/QuietPipeline.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using app::tabs::WindowSheets;
using quillora::test::PrivateDisplay;
using quillora::test::pumpUntil;

namespace {

class Sheets : public ::testing::Test {
protected:
    void SetUp() override
    {
        quillora::test::widgetsApp();
        if (display.name().empty())
            GTEST_SKIP() << "needs Xvfb (scripts/packages)";
        std::string error;
        source = capture::X11WindowSource::open(display.name().c_str(), error);
        ASSERT_TRUE(source) << error;
        makePipeline();
    }
    void TearDown() override
    {
        tab.reset();
        p.reset();
    }
    void makePipeline()
    {
        tab.reset();
        p.reset();
        p = std::make_unique<pipeline::Pipeline>(quillora::test::quietOptions(store, dir.path));
        p->windows().setSource(source);
    }
    // The picker's tile of the window titled `title`, once it has its still.
    QPushButton* tileOf(app::tabs::WindowPickerSheet& picker, const std::string& title)
    {
        QPushButton* found = nullptr;
        pumpUntil([&] {
            for (const auto& w : picker.windows())
                if (w.title == title && picker.hasThumb(w.windowID))
                    found = picker.tile(w.windowID);
            return found != nullptr;
        });
        return found;
    }

    PrivateDisplay display;
    std::shared_ptr<capture::X11WindowSource> source;
    quillora::test::TempDir dir;
    platform::Defaults store{dir.path / "settings.json"};
    std::unique_ptr<pipeline::Pipeline> p;
    std::unique_ptr<app::tabs::PresenterTab> tab;
};

}  // namespace

TEST_F(Sheets, ABrowserWindowPickedAsASlideIsShownAndItsCropSheetFollows)
{
    display.openWindow("Quarterly review", "firefox", 900, 560);
    tab = std::make_unique<app::tabs::PresenterTab>(*p, app::tabs::PresenterTab::Inputs{true, false});
    tab->show();
    WindowSheets& sheets = *tab->windowSheets();
    sheets.openPicker();
    ASSERT_TRUE(sheets.picker());
    QPushButton* tile = tileOf(*sheets.picker(), "Quarterly review");
    ASSERT_TRUE(tile);
    tile->click();

    // Saved as a slide-only window background with its tile picture, shown at once.
    ASSERT_EQ(p->slides().presenterSlides().size(), 1u);
    const std::string id = p->slides().presenterSlides().front();
    EXPECT_TRUE(id.ends_with(".window"));
    EXPECT_TRUE(p->slides().slideOnly().count(id));
    EXPECT_EQ(p->selectedBackground(), id);
    EXPECT_TRUE(fs::is_regular_file(p->backgroundsDir() / id));
    EXPECT_TRUE(fs::is_regular_file(fs::path(p->backgroundsDir() / id).replace_extension(".jpg")));
    const auto* entry = p->slides().findBackground(id);
    ASSERT_TRUE(entry && entry->window);
    EXPECT_EQ(entry->window->bundleID, "firefox");
    EXPECT_EQ(entry->window->title, "Quarterly review");
    ASSERT_TRUE(pumpUntil([&] { return p->status() == "Showing firefox: Quarterly review as your background."; }));
    EXPECT_FALSE(p->windows().windowProblem());
    ASSERT_TRUE(pumpUntil([&] { return tab && tab->liveSlide()->windowRow()->isVisible(); }));

    // The tab is made anew as slides change; the crop sheet opens for the browser all the same.
    ASSERT_TRUE(pumpUntil([&] { return sheets.cropSheet() != nullptr; }));
    app::tabs::WindowCropSheet& crop = *sheets.cropSheet();
    EXPECT_EQ(sheets.cropping(), id);
    ASSERT_TRUE(crop.hideBarButton());
    ASSERT_TRUE(pumpUntil([&] { return crop.hasStill(); }));
    EXPECT_TRUE(crop.hideBarButton()->isEnabled());
    EXPECT_EQ(crop.windowSize(), QSizeF(900, 560));
    crop.hideBarButton()->click();
    EXPECT_NEAR(crop.box().y(), 82.0 / 560, 1e-9);
    crop.doneButton()->click();
    EXPECT_TRUE(sheets.cropping().empty());
    const auto stored = presenter::readWindowFile(p->backgroundsDir() / id);
    ASSERT_TRUE(stored && stored->crop);
    EXPECT_NEAR(stored->crop->y(), 82.0 / 560, 1e-9);
    EXPECT_NEAR(stored->crop->height(), 1 - 82.0 / 560, 1e-9);
    ASSERT_TRUE(p->windows().live());
    EXPECT_EQ(p->windows().live()->pick().crop, stored->crop);
}

TEST_F(Sheets, TheLiveRowAndTheStatusNoteNameTheWindow)
{
    display.openWindow("Notes", "Quilltest", 640, 360);
    tab = std::make_unique<app::tabs::PresenterTab>(*p, app::tabs::PresenterTab::Inputs{true, false});
    app::tabs::WindowNote note(*p);
    EXPECT_FALSE(note.isVisibleTo(nullptr));
    WindowSheets& sheets = *tab->windowSheets();
    sheets.openPicker();
    QPushButton* tile = tileOf(*sheets.picker(), "Notes");
    ASSERT_TRUE(tile);
    tile->click();
    ASSERT_TRUE(
        pumpUntil([&] { return tab && tab->liveSlide()->mode() == app::tabs::LiveSlideControls::Mode::window; }));
    EXPECT_EQ(tab->liveSlide()->windowLine()->text(), "Number 1: Quilltest, live.");
    EXPECT_FALSE(note.isHidden());
    EXPECT_EQ(note.text()->text(), "Showing Quilltest");
    // No browser: no crop sheet of its own; "Crop…" opens it.
    quillora::test::pumpQtEvents(std::chrono::milliseconds(600));
    EXPECT_FALSE(sheets.cropSheet());
    tab->liveSlide()->cropButton()->click();
    ASSERT_TRUE(sheets.cropSheet());
    EXPECT_FALSE(sheets.cropSheet()->hideBarButton());
    sheets.cropSheet()->close();
    // "Stop" makes the background none and the note goes.
    note.stopButton()->click();
    EXPECT_EQ(p->selectedBackground(), "none");
    EXPECT_TRUE(note.isHidden());
    EXPECT_FALSE(p->windows().live());
}

TEST_F(Sheets, HideBrowserBarWaitsForTheWindowsSize)
{
    // A browser pick whose window is not open: its size never becomes known.
    capture::WindowPick pick{"firefox", "Firefox", "Gone", std::nullopt, std::nullopt, {}};
    app::tabs::WindowCropSheet crop(pick, source, nullptr);
    ASSERT_TRUE(crop.hideBarButton());
    EXPECT_FALSE(crop.hideBarButton()->isEnabled());
    quillora::test::pumpQtEvents(std::chrono::milliseconds(300));
    EXPECT_FALSE(crop.hideBarButton()->isEnabled());
    EXPECT_FALSE(crop.hasStill());
    // "Done" still stores the box (here the whole window: none).
    std::optional<std::optional<QRectF>> done;
    QObject::connect(&crop, &app::tabs::WindowCropSheet::finished, [&](std::optional<QRectF> c) { done = c; });
    crop.doneButton()->click();
    ASSERT_TRUE(done);
    EXPECT_FALSE(*done);
}

TEST_F(Sheets, AStoredWindowBackgroundStartsAsNoneAndFindsItsWindowWhenPicked)
{
    display.openWindow("Board", "Quilltest", 640, 360);
    const fs::path folder = p->backgroundsDir();
    fs::create_directories(folder);
    capture::WindowPick pick{"Quilltest", "Quilltest", "Board", QRectF(0, 0, 0.5, 0.5), std::nullopt, {}};
    ASSERT_TRUE(presenter::writeWindowFile(folder / "A1.window", pick));
    store.set("background", std::string("A1.window"));
    // At start the Pipeline makes its own capture back end: the private display is the session's.
    qputenv("DISPLAY", QByteArray::fromStdString(display.name()));
    p.reset();
    p = std::make_unique<pipeline::Pipeline>(quillora::test::quietOptions(store, dir.path));
    // Another app's window is not shown again by itself at the next start; its tile stays.
    EXPECT_EQ(p->selectedBackground(), "none");
    ASSERT_NE(p->slides().findBackground("A1.window"), nullptr);
    p->selectBackground("A1.window", false);
    ASSERT_TRUE(pumpUntil([&] { return p->status() == "Showing Quilltest: Board as your background."; }));
    // The window found is written back into the file.
    const auto stored = presenter::readWindowFile(folder / "A1.window");
    ASSERT_TRUE(stored && stored->windowID);
    EXPECT_EQ(stored->crop, pick.crop);
    // Its tile picture is no background of its own.
    std::ofstream(folder / "A1.jpg") << "not a picture";
    p->slides().reloadBackgrounds();
    EXPECT_EQ(p->slides().backgrounds().size(), 1u);
}

TEST(WindowBackgroundFiles, AWindowThatCantBeSavedIsSaidAndAddsNothing)
{
    quillora::test::widgetsApp();
    quillora::test::TempDir dir;
    platform::Defaults store{dir.path / "settings.json"};
    pipeline::Pipeline p(quillora::test::quietOptions(store, dir.path));
    // Something that is no folder where the Backgrounds folder belongs.
    std::error_code ignored;
    fs::remove_all(p.backgroundsDir(), ignored);
    fs::create_directories(p.backgroundsDir().parent_path());
    std::ofstream(p.backgroundsDir()) << "in the way";
    capture::WindowPick pick{"firefox", "Firefox", "Slides", std::nullopt, 7u, {}};
    EXPECT_FALSE(p.slides().addWindowSlide(pick, nullptr));
    EXPECT_TRUE(p.status().startsWith("Couldn't save that window: ")) << p.status().toStdString();
    EXPECT_TRUE(p.slides().presenterSlides().empty());
    EXPECT_EQ(p.selectedBackground(), "none");
}

TEST_F(Sheets, TheWindowsPicturesAreTheBackgroundOfTheRenderedFrameWithTheirCrop)
{
    display.openWindow("Board", "Quilltest", 640, 360);
    capture::WindowPick pick{"Quilltest", "Quilltest", "Board", std::nullopt, std::nullopt, {}};
    const auto id = p->slides().addWindowSlide(pick, nullptr);
    ASSERT_TRUE(id);
    QColor seen;
    QObject::connect(&p->frames(), &pipeline::FrameRoad::previewReady,
                     [&](const QImage& picture, std::optional<double>) {
                         seen = picture.pixelColor(picture.width() / 10, picture.height() / 10);
                     });
    // An empty grey room, one frame at a time: with nobody in it the whole picture is background.
    auto frame = platform::PixelBuffer::create(1280, 720);
    for (int y = 0; y < frame->height(); ++y)
        std::memset(frame->row(y), 128, std::size_t(frame->width()) * 4);
    std::uint64_t sent = 0;
    const auto showing = [&](QColor want) {
        return [&, want] {
            const auto done = p->frames().frameCounters();
            if (sent <= done.rendered + done.dropped + 1) {
                ++sent;
                pipeline::Pipeline* model = p.get();
                model->toEngine("test",
                                [model, frame](facetta::FilterEngine&) { model->frames().deliverFrame(frame); });
            }
            return seen.isValid() && std::abs(seen.red() - want.red()) < 60 &&
                   std::abs(seen.green() - want.green()) < 60 && std::abs(seen.blue() - want.blue()) < 60;
        };
    };
    using namespace std::chrono_literals;
    // The preview is a mirror: its top left shows the window's top right quarter, green. Cropped to its
    // bottom left quarter, all of it is blue.
    ASSERT_TRUE(pumpUntil(showing(QColor(0, 255, 0)), 60s)) << "last seen " << seen.name().toStdString();
    p->windows().setWindowCrop(*id, QRectF(0, 0.5, 0.5, 0.5));
    EXPECT_TRUE(pumpUntil(showing(QColor(0, 0, 255)), 60s)) << "last seen " << seen.name().toStdString();
    p->drainFrameQueue();
}

TEST(WindowBackgroundFiles, TheListReadsWindowFilesAndLeavesOutTheirTilesAndBrokenOnes)
{
    quillora::test::TempDir dir;
    const fs::path folder = dir.path / "Backgrounds";
    fs::create_directories(folder);
    capture::WindowPick pick{"firefox", "Firefox", "Slides", QRectF(0, 0.1, 1, 0.9), 12u, {}};
    ASSERT_TRUE(presenter::writeWindowFile(folder / "A.window", pick));
    std::ofstream(folder / "A.jpg") << "the tile";
    std::ofstream(folder / "B.window") << R"({"bundleID":"x","app":"X"})";  // no title
    std::ofstream(folder / "C.window") << std::string(100 * 1024, '[');     // hostile
    const auto list = presenter::listBackgroundFiles(folder);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "A.window");
    ASSERT_TRUE(list[0].window);
    EXPECT_EQ(*list[0].window, pick);
    EXPECT_FALSE(list[0].isVideo);
}
