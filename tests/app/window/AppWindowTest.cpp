// The app shell on a real pipeline: the window, its rows and overlays, the sample clip (given as the
// start video) reaching the preview filtered, and a clean end.
#include "app/AppShell.h"
#include "app/ContentView.h"
#include "app/ControlsTabs.h"
#include "app/Icons.h"
#include "app/NoVideoSource.h"
#include "app/PreviewView.h"
#include "app/SetupPanel.h"
#include "app/SharedWidgets.h"
#include "app/SourcesStrip.h"
#include "app/tabs/AnimalFaceTiles.h"
#include "app/tabs/FaceGrid.h"
#include "app/tabs/FacesTab.h"
#include "outputs/live/LiveMic.h"
#include "outputs/live/LiveStream.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/LiveSession.h"
#include "pipeline/Sources.h"
#include "platform/Defaults.h"
#include "tests/support/FakeCameras.h"
#include "tests/support/QtApp.h"
#include "tests/support/Wait.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>

namespace {

// A desktop screen of 1920 × 1080, large enough for the window's own size; set before any test of this
// binary makes the application.
[[maybe_unused]] const bool screenChosen = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" QUILLORA_SOURCE_DIR "/tests/app/window/screen-1920x1080.json");
    return true;
}();

using quillora::test::FakeCameraSystem;
using quillora::test::NoSink;
using quillora::test::pumpUntil;

// Cameras that are listed but unplugged when opened.
std::unique_ptr<FakeCameraSystem> unpluggedCameras(const std::vector<pipeline::CameraInfo>& list)
{
    auto cameras = std::make_unique<FakeCameraSystem>();
    for (const auto& info : list)
        cameras->devices.push_back({info, {}, {}, ENODEV});
    return cameras;
}

const std::filesystem::path sample = std::filesystem::path(QUILLORA_SOURCE_DIR) /
                                     "resources/media/generated/sample.mp4";

class AppWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        quillora::test::widgetsApp();
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<platform::Defaults>((dir.path() + "/settings.json").toStdString());
    }

    std::unique_ptr<app::AppShell> makeShell(std::vector<pipeline::CameraInfo> cameras,
                                             std::optional<std::filesystem::path> startVideo = std::nullopt)
    {
        app::AppShell::Options o;
        o.defaults = defaults.get();
        o.pipeline.appData = (dir.path() + "/data").toStdString();
        o.pipeline.cameras = unpluggedCameras(cameras);
        o.pipeline.sink = std::make_unique<NoSink>();
        o.pipeline.inhibitSleep = false;
        o.pipeline.playSound = false;
        o.startVideo = std::move(startVideo);
        o.trayIcon = false;
        auto shell = std::make_unique<app::AppShell>(std::move(o));
        shell->start();
        return shell;
    }

    QTemporaryDir dir;
    std::unique_ptr<platform::Defaults> defaults;
};

// How much the picture varies: a filtered video frame is far from one flat colour.
double spread(const QImage& image)
{
    const QImage small = image.scaled(64, 36).convertToFormat(QImage::Format_RGB32);
    double sum = 0, sum2 = 0;
    const int n = small.width() * small.height();
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x) {
            const double v = qGray(small.pixel(x, y));
            sum += v;
            sum2 += v * v;
        }
    const double mean = sum / n;
    return std::sqrt(std::max(0.0, sum2 / n - mean * mean));
}

}  // namespace

TEST_F(AppWindowTest, SampleClipReachesThePreviewFilteredAndTheAppEndsCleanly)
{
    if (!std::filesystem::exists(sample))
        GTEST_SKIP() << "no sample clip at " << sample << " (scripts/setup makes it)";
    auto shell = makeShell({}, sample);
    app::MainWindow* window = shell->mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->objectName(), "main");
    EXPECT_EQ(window->windowTitle(), "Quillora");
    EXPECT_EQ(window->minimumSize(), QSize(1200, 760));
    EXPECT_EQ(window->size(), QSize(1440, 900));
    EXPECT_EQ(app::AppShell::findMainWindow(), window);

    auto& pipeline = shell->pipeline();
    ASSERT_EQ(pipeline.sources().source().kind, pipeline::Source::Kind::video);
    EXPECT_EQ(pipeline.sources().source().name, sample.string());

    app::ContentView* content = window->content();
    app::PreviewView* preview = content->preview();
    EXPECT_TRUE(pumpUntil([&] { return preview->picturesShown() >= 15; }, std::chrono::seconds(90)))
        << "pictures shown: " << preview->picturesShown() << ", status: " << pipeline.status().toStdString();
    EXPECT_GT(pipeline.frames().frameCounters().rendered, 0u);

    // The preview keeps 16:9 and shows a picture, not the placeholder.
    EXPECT_NEAR(double(preview->width()) / preview->height(), 16.0 / 9, 0.01);
    EXPECT_FALSE(content->placeholder()->isVisible());
    EXPECT_EQ(content->badges()->callBadge()->label(), "VIDEO");
    EXPECT_TRUE(content->transportRow()->isVisible());
    EXPECT_TRUE(content->sourcesRow()->isVisible());
    const QImage shot = preview->grab().toImage();
    EXPECT_GT(spread(shot), 10) << "the preview looks flat";
    EXPECT_EQ(preview->picture().size(), QSize(1920, 1080));

    // Mirroring follows the stored setting; the pipeline reads the same key.
    EXPECT_TRUE(preview->mirrored());
    content->setMirrored(false);
    EXPECT_FALSE(preview->mirrored());
    EXPECT_EQ(defaults->boolValue("mirrorPreview"), false);

    shell->quitSteps();
    EXPECT_EQ(pipeline.sources().source().kind, pipeline::Source::Kind::none);
    // Pictures already rendered may still arrive: the drained frame queue has posted them to this
    // thread, so deliver those; after them, nothing more (the grace lets a late one show itself).
    pipeline.drainFrameQueue();
    QCoreApplication::sendPostedEvents();
    const auto shown = preview->picturesShown();
    quillora::test::pumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(preview->picturesShown(), shown) << "pictures after the sources ended";
    shell.reset();
}

TEST_F(AppWindowTest, TheStreamingBadgeShowsOnlyWhileTheStreamIsLive)
{
    if (!std::filesystem::exists(sample))
        GTEST_SKIP() << "no sample clip at " << sample << " (scripts/setup makes it)";
    auto shell = makeShell({}, sample);
    auto& pipeline = shell->pipeline();
    // A real stream that never connects: the test plays its reports.
    pipeline::LiveSession::Services services;
    services.startStream = [](outputs::LiveStream&) {};
    services.makeMic = [] { return nullptr; };
    pipeline.live().setServices(std::move(services));
    auto* badge = shell->mainWindow()->content()->badges()->streamingBadge();
    pipeline.live().goLive("rtmp://127.0.0.1/live", "key");
    auto stream = pipeline.live().stream();
    ASSERT_TRUE(stream) << pipeline.status().toStdString();
    EXPECT_TRUE(badge->isHidden()) << "not while connecting";
    stream->onState({outputs::LiveStream::State::Kind::live, std::nullopt});
    EXPECT_TRUE(pumpUntil([&] { return !badge->isHidden(); }));
    EXPECT_EQ(badge->label(), "STREAMING");
    stream->onState(outputs::LiveStream::State::ended());
    EXPECT_TRUE(pumpUntil([&] { return badge->isHidden(); }));
    EXPECT_EQ(pipeline.status(), "Stream ended.");
    EXPECT_EQ(shell->mainWindow()->content()->statusText()->text(), "Stream ended.");
    shell->quitSteps();
}

TEST_F(AppWindowTest, TheStatusLineShowsTheSentenceOnOneLine)
{
    auto shell = makeShell({});
    auto& pipeline = shell->pipeline();
    auto* status = shell->mainWindow()->content()->statusText();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), pipeline.status());

    pipeline.setStatus("Saved a.mp4 in Videos/Quillora.");
    EXPECT_EQ(status->text(), "Saved a.mp4 in Videos/Quillora.");
    EXPECT_EQ(status->shownText(), status->text());

    // Too long for the column: one line ending in "…", the whole sentence in the tooltip.
    const QString longLine = QString("The stream stopped. ") + QString("The server said no. ").repeated(40);
    pipeline.setStatus(longLine);
    // The line lays itself out again through the event loop.
    EXPECT_TRUE(pumpUntil([&] {
        return status->shownText().endsWith(QChar(0x2026)) &&
               status->fontMetrics().horizontalAdvance(status->shownText()) <= status->width() &&
               status->height() == status->fontMetrics().height() && status->toolTip() == longLine;
    }));
    EXPECT_TRUE(status->shownText().endsWith(QChar(0x2026))) << status->shownText().toStdString();
    EXPECT_LE(status->fontMetrics().horizontalAdvance(status->shownText()), status->width());
    EXPECT_EQ(status->height(), status->fontMetrics().height());
    EXPECT_EQ(status->toolTip(), longLine);
}

TEST_F(AppWindowTest, NothingToShowOffersOnlyAVideoFile)
{
    auto shell = makeShell({});
    app::ContentView* content = shell->mainWindow()->content();
    // No camera and no video given: no stock clip plays, the user picks.
    EXPECT_TRUE(shell->pipeline().sources().source().isNone());
    EXPECT_EQ(content->statusText()->text(), pipeline::Pipeline::startStatus);
    // A fresh profile gets the set-up sheet over the window, once the window is on screen; the offer
    // counts as made.
    auto* sheet = content->findChild<QDialog*>("welcomeSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }, 5000));
    EXPECT_EQ(defaults->boolValue("welcomeShown"), true);
    // Closed, it comes back from the app menu's "Set Up Camera…".
    sheet->reject();
    EXPECT_FALSE(sheet->isVisible());
    auto* setUp = shell->mainWindow()->findChild<QAction*>("setUpCameraAction");
    ASSERT_NE(setUp, nullptr);
    EXPECT_EQ(setUp->text(), QString::fromUtf8("Set Up Camera…"));
    setUp->trigger();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(content->placeholder()->isVisible());
    EXPECT_EQ(content->badges()->callBadge()->label(), "CAMERA OFF");
    EXPECT_FALSE(content->transportRow()->isVisible());
    EXPECT_FALSE(content->sourcesRow()->isVisible());
    QStringList buttons;
    for (auto* b : content->placeholder()->findChildren<QPushButton*>())
        buttons << b->text();
    EXPECT_EQ(buttons, QStringList{"Play a video file…"});
}

TEST_F(AppWindowTest, CamerasAreOfferedInAMenu)
{
    auto shell = makeShell({{"usb-a", "Front Camera"}, {"usb-b", "Desk Camera"}});
    app::ContentView* content = shell->mainWindow()->content();
    EXPECT_TRUE(shell->pipeline().sources().source().isNone());
    QPushButton* choose = nullptr;
    for (auto* b : content->placeholder()->findChildren<QPushButton*>())
        if (b->text() == "Choose a camera")
            choose = b;
    ASSERT_NE(choose, nullptr);
    ASSERT_NE(choose->menu(), nullptr);
    QStringList names;
    for (auto* a : choose->menu()->actions())
        names << a->text();
    EXPECT_EQ(names, (QStringList{"Front Camera", "Desk Camera"}));
}

// What a new user tries with sources: a second video, a file that is no video, removing the videos.
TEST_F(AppWindowTest, SourcesStripStaysWholeAndBadFilesAreRefused)
{
    if (!std::filesystem::exists(sample))
        GTEST_SKIP() << "no sample clip at " << sample << " (scripts/setup makes it)";
    auto shell = makeShell({}, sample);
    auto& pipeline = shell->pipeline();
    app::ContentView* content = shell->mainWindow()->content();
    auto* strip = content->sourcesRow()->findChild<app::SourcesStrip*>();
    ASSERT_NE(strip, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell->mainWindow()));
    // The chips' own height: the strip must never be shorter.
    auto chipHeight = [&] {
        int h = 0;
        for (QWidget* w : strip->findChildren<QWidget*>())
            if (w->isVisible() && (w->toolTip() == "Switch to this" || w->toolTip() == "Showing now"))
                h = std::max(h, w->sizeHint().height());
        return h;
    };
    auto whole = [&] {
        QCoreApplication::processEvents();
        return chipHeight() > 0 && strip->height() >= chipHeight();
    };
    EXPECT_TRUE(QTest::qWaitFor(whole, 2000)) << "strip " << strip->height() << ", chips " << chipHeight();
    const int height = strip->height();

    // A second video, added while the window shows.
    const QString second = dir.path() + "/second.mp4";
    ASSERT_TRUE(QFile::copy(QString::fromStdString(sample.string()), second));
    pipeline.sources().openVideo(second.toStdString());
    EXPECT_EQ(strip->chipNames(), (QStringList{"sample", "second"}));
    EXPECT_TRUE(QTest::qWaitFor(whole, 2000)) << "strip " << strip->height() << ", chips " << chipHeight();
    EXPECT_EQ(strip->height(), height);

    // A text file named .mp4: refused with its sentence; the video goes on and no chip is added.
    const QString notes = dir.path() + "/notes.mp4";
    {
        QFile f(notes);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("shopping list\n");
    }
    pipeline.sources().openVideo(notes.toStdString());
    EXPECT_EQ(pipeline.sources().source().name, second.toStdString());
    EXPECT_EQ(content->badges()->callBadge()->label(), "VIDEO");
    EXPECT_EQ(content->statusText()->text(), "Couldn't play notes.mp4: the file could not be read.");
    EXPECT_EQ(strip->chipNames(), (QStringList{"sample", "second"}));
    EXPECT_FALSE(content->placeholder()->isVisible());

    // Removing a video that is not playing, then the playing one.
    pipeline.sources().removeVideoSource(sample.string());
    EXPECT_TRUE(QTest::qWaitFor(whole, 2000)) << "strip " << strip->height() << ", chips " << chipHeight();
    EXPECT_EQ(strip->height(), height);
    pipeline.sources().removeVideoSource(second.toStdString());
    EXPECT_TRUE(pipeline.sources().source().isNone());
    EXPECT_FALSE(content->sourcesRow()->isVisible());
    EXPECT_TRUE(content->placeholder()->isVisible());
    EXPECT_EQ(content->statusText()->text(), pipeline::Pipeline::startStatus);
    shell->quitSteps();
}

TEST_F(AppWindowTest, ClosedWindowComesBackAsANewOne)
{
    auto shell = makeShell({});
    QPointer<app::MainWindow> first = shell->mainWindow();
    first->close();
    EXPECT_TRUE(pumpUntil([&] { return first.isNull(); }));
    EXPECT_EQ(app::AppShell::findMainWindow(), nullptr);
    shell->showMainWindow();
    ASSERT_NE(shell->mainWindow(), nullptr);
    EXPECT_TRUE(shell->mainWindow()->isVisible());
    EXPECT_EQ(app::AppShell::findMainWindow(), shell->mainWindow());
    // A minimised window is brought back as it was.
    shell->mainWindow()->showMinimized();
    shell->showMainWindow();
    EXPECT_FALSE(shell->mainWindow()->isMinimized());
}

TEST_F(AppWindowTest, BackgroundChoiceIsRememberedUnlessNone)
{
    auto shell = makeShell({});
    shell->pipeline().selectBackground("blur", false);
    EXPECT_EQ(defaults->string("lastBackground"), "blur");
    shell->pipeline().selectBackground("none", false);
    EXPECT_EQ(defaults->string("lastBackground"), "blur");
}

TEST_F(AppWindowTest, PanelsSitInTheWindowAndMirrorReachesThePreview)
{
    defaults->set("setupTab", "Body");
    auto shell = makeShell({});
    app::ContentView* content = shell->mainWindow()->content();
    ASSERT_TRUE(content->setupPanel());
    ASSERT_TRUE(content->controlsTabs());
    EXPECT_TRUE(content->setupPanel()->isVisible());
    EXPECT_EQ(content->setupPanel()->current(), "Body");
    EXPECT_TRUE(content->controlsTabs()->videoTab()->isVisible());
    EXPECT_TRUE(content->preview()->mirrored());
    QTest::mouseClick(content->controlsTabs()->videoTab()->mirrorSwitch()->pill(), Qt::LeftButton);
    EXPECT_FALSE(content->preview()->mirrored());
    EXPECT_EQ(defaults->boolValue("mirrorPreview"), false);
}

// The photo face's "Neck" and "Long hair" rows lead with a drawn icon from the window's table, not a glyph.
TEST_F(AppWindowTest, FacesTabNeckAndLongHairRowsShowIcons)
{
    defaults->set("setupTab", "Faces");
    auto shell = makeShell({});
    app::ContentView* content = shell->mainWindow()->content();
    ASSERT_TRUE(content->setupPanel());
    auto* tab = content->setupPanel()->findChild<app::tabs::FacesTab*>();
    ASSERT_TRUE(tab);
    const auto symbols = tab->row(app::tabs::FacesRow::photoSettings)->findChildren<QLabel*>("symbol");
    ASSERT_EQ(symbols.size(), 2);
    for (QLabel* symbol : symbols) {
        EXPECT_TRUE(symbol->text().isEmpty()) << symbol->text().toStdString();
        const QImage img = symbol->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(img.isNull());
        int covered = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                covered += qAlpha(img.pixel(x, y)) > 128;
        EXPECT_GT(covered, 8);
    }
    // The two are different pictures.
    EXPECT_NE(symbols[0]->pixmap().toImage(), symbols[1]->pixmap().toImage());
}

TEST_F(AppWindowTest, FacesTabHasTheAdjustIconAndTheGooglyTileItsEyes)
{
    defaults->set("setupTab", "Faces");
    auto shell = makeShell({});
    app::ContentView* content = shell->mainWindow()->content();
    ASSERT_TRUE(content->setupPanel());
    auto* tab = content->setupPanel()->findChild<app::tabs::FacesTab*>();
    ASSERT_TRUE(tab);
    ASSERT_TRUE(tab->adjustButton());
    EXPECT_FALSE(tab->adjustButton()->icon().isNull());
    // One pair of googly eyes among the grid's tiles: over the "Googly turvel" tile's picture.
    QList<app::GooglyEyes*> eyes;
    for (const auto& tile : tab->faceGrid()->tiles()) {
        QAbstractButton* button = tab->faceGrid()->button(tile.key);
        ASSERT_TRUE(button);
        const auto found = button->findChildren<app::GooglyEyes*>();
        EXPECT_EQ(found.size(), tile.title == "Googly turvel" ? 1 : 0) << tile.title.value_or("").toStdString();
        eyes += found;
    }
    ASSERT_EQ(eyes.size(), 1);
    auto* picture = qobject_cast<app::tabs::AnimalTilePicture*>(eyes.front()->parentWidget());
    ASSERT_TRUE(picture);
    EXPECT_EQ(eyes.front()->geometry(), picture->pictureArea().toAlignedRect());
}
