// quillora-shots DIR
// Renders the panels of the main window offscreen, each state to its own PNG in DIR: the settings
// section (camera enable, waiting, enabled; microphone missing, installed, failed), the Video tab wide
// and narrow, the Presenter side, the setup panel's Faces and Wear tabs, and the Scenes tab. Runs on
// its own settings and data folder (the user's are never read or written), without cameras or the
// virtual camera.

#include "app/ControlsTabs.h"
#include "app/Icons.h"
#include "app/PresenterWiring.h"
#include "app/SettingsSection.h"
#include "app/SetupPanel.h"
#include "app/Theme.h"
#include "app/tabs/ScenesTab.h"
#include "audio_driver/MicDevices.h"
#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PipelineScenes.h"
#include "pipeline/PresenterSlides.h"
#include "platform/Defaults.h"
#include "tools/common/Offscreen.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

namespace {

// Drops each frame, which gives the pipeline the sink it is handed below without anything leaving
// the process.
class NoSink : public pipeline::FrameSink {
public:
    void send(const platform::PixelBufferRef&) override {}
};

// Lists no cameras and refuses to open one, so no live picture can get into the panels.
class NoCameras : public pipeline::CameraSystem {
public:
    std::vector<pipeline::CameraInfo> list() override { return {}; }
    std::vector<pipeline::CameraFormat> formats(const pipeline::CameraInfo&) override { return {}; }
    std::optional<pipeline::CameraFormat> activeFormat(const pipeline::CameraInfo&) override { return std::nullopt; }
    std::unique_ptr<pipeline::CameraStream> open(const pipeline::CameraInfo&, std::optional<pipeline::CameraFormat>,
                                                 std::optional<double>, pipeline::CameraOpenError& error) override
    {
        // The error is filled in before null is returned, so the caller gets a code and a text to
        // go with the failure.
        error = {ENODEV, "no camera"};
        return nullptr;
    }
};

// The camera side that answers nothing: the states are set by hand.
class StillCameraSystem : public outputs::VirtualCameraSystem {
public:
    std::vector<std::string> cameraDeviceUIDs() override { return {"Quillora"}; }
    std::string findCameraDevice() override { return "/dev/video9"; }
    bool moduleLoaded() override { return true; }
    // The running helper and ownHelperVersion give the same "1.0", so the two versions agree.
    std::optional<Helper> runningHelper() override { return Helper{"1.0", 1}; }
    std::string ownHelperVersion() override { return "1.0"; }
    // Done is dropped here and in unloadModule, not called, so no completion moves the installer
    // on. main sets its states through needsApproval and foundProperties.
    void loadModule(Done) override {}
    void unloadModule(Done) override {}
    bool startHelper(std::string&) override { return true; }
    void stopHelper(pid_t) override {}
};

// Runs the event loop until done() holds or the time is up. It doesn't say which of the two
// happened, so a state that never comes shows only in the picture. With a test that stays false it
// is a plain wait, as in shoot.
void pump(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // One more pass after the condition holds, so that events queued by that last change are
    // handled too.
    QCoreApplication::processEvents();
}

// A framed box like the window's cards, holding `content`, grabbed at `width`.
bool shoot(QWidget* content, int width, const QString& file)
{
    QWidget frame;
    frame.setAutoFillBackground(true);
    auto* box = new QVBoxLayout(&frame);
    box->setContentsMargins(16, 16, 16, 16);
    content->setParent(&frame);
    box->addWidget(content);
    frame.setFixedWidth(width);
    frame.show();
    frame.adjustSize();
    // heightForWidth gives -1 when the layout has no height that depends on its width; the size
    // hint is used then. Otherwise the smaller of the two wins: 700 against a hint of 640 gives
    // 640.
    const int tall = frame.heightForWidth(width);
    frame.resize(width, tall > 0 ? std::min(tall, frame.sizeHint().height()) : frame.sizeHint().height());
    // A fixed wait of 150 ms, so that layout, repaints and short timers can run before the grab.
    pump([] { return false; }, 150);
    const bool ok = frame.grab().save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
    // Takes the content back out of the box. Otherwise the box, which dies at the end of this
    // function, would delete it as its child, while the callers shoot the same widget again and
    // delete it themselves.
    content->setParent(nullptr);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    // Comes before QApplication, because its constructor is what chooses the platform plugin.
    quillora::tools::drawOffscreenUnlessTold();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillora"));
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillora-shots DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "quillora-shots: couldn't make the folder %s\n", argv[1]);
        return 1;
    }
    app::theme::apply(app);
    app::icons::installTheme();

    // Declared before the store and the pipeline, so it is destroyed after them: the folder is
    // removed only once the objects that use it are gone.
    QTemporaryDir home;
    platform::Defaults store((home.path() + "/settings.json").toStdString());
    pipeline::Pipeline::Options o;
    // A bare pointer, so the store has to outlive the pipeline.
    o.defaults = &store;
    o.appData = (home.path() + "/data").toStdString();
    o.sink = std::make_unique<NoSink>();
    o.cameras = std::make_unique<NoCameras>();
    o.inhibitSleep = false;
    o.playSound = false;
    pipeline::Pipeline p(std::move(o));
    // Gathers the results with &=, so one failed picture doesn't stop the others but still makes
    // the exit status 1.
    bool ok = true;

    // ---- the settings section
    outputs::ExtensionInstaller installer(std::make_unique<StillCameraSystem>());
    installer.setLogFolder(home.path() + "/data");
    app::MicrophoneInstall::Services missing;
    // An answer holding an empty list, not nullopt: the question was answered and no nodes were
    // found.
    missing.nodeNames = [] { return std::optional<std::vector<std::string>>(std::vector<std::string>{}); };
    // /bin/false does nothing and exits with a failure, which is how install() is brought to its
    // failed state below.
    missing.program = "/bin/false";
    missing.useUserUnit = false;
    app::MicrophoneInstall micMissing(missing);
    // Copies the services above and replaces only the node list, which now names both the
    // microphone and the voice feed.
    app::MicrophoneInstall::Services present = missing;
    present.nodeNames = [] {
        return std::optional<std::vector<std::string>>(
            std::vector<std::string>{turvelmic::kMicrophone.uid, turvelmic::kVoiceFeed.uid});
    };
    app::MicrophoneInstall micPresent(present);
    pump([&] { return micPresent.installed(); });

    {
        // One section and one installer go through the states in this order, each step starting
        // from the state the last one left. The installer is still enabled when the second section
        // is built below.
        auto* s = new app::SettingsSection(p, installer, micMissing);
        ok &= shoot(s, 352, out + "/settings-camera-enable-mic-missing.png");
        installer.needsApproval();
        ok &= shoot(s, 352, out + "/settings-camera-waiting.png");
        installer.foundProperties({{true, false, "1.0"}});
        // The state may arrive only through the event loop, so wait for it before the picture is
        // taken.
        pump([&] { return installer.state() == outputs::ExtensionInstaller::CameraState::installed; });
        ok &= shoot(s, 352, out + "/settings-camera-enabled.png");
        micMissing.install();
        // The failure is waited for in the same way, for at most the default five seconds.
        pump([&] { return micMissing.problem().has_value(); });
        ok &= shoot(s, 352, out + "/settings-mic-failed.png");
        delete s;
    }
    {
        auto* s = new app::SettingsSection(p, installer, micPresent);
        ok &= shoot(s, 352, out + "/settings-mic-installed.png");
        delete s;
    }

    // ---- the controls tabs
    p.selectBackground("blur", false);
    // Set before the tabs are built, so the first two pictures show the blur background with the
    // green screen on.
    p.filters().set(pipeline::Param::greenScreen, true);
    p.filters().set(pipeline::Param::edgeTighten, 0.6);
    {
        auto* tabs = new app::ControlsTabs(p, store, {}, app::presenterHooks(p));
        ok &= shoot(tabs, 980, out + "/controls-video-wide.png");
        ok &= shoot(tabs, 440, out + "/controls-video-narrow.png");
        // The tabs are not rebuilt: the same widget has to show the changed background.
        p.selectBackground("none", false);
        ok &= shoot(tabs, 980, out + "/controls-video-no-background.png");
        tabs->select(QStringLiteral("Presenter"));
        ok &= shoot(tabs, 980, out + "/controls-presenter.png");
        // With slides, presenter mode on and the first slide live.
        const std::filesystem::path media = std::filesystem::path(QUILLORA_MEDIA_DIR);
        p.slides().addSlideFiles({media / "chelsea.png", media / "astronaut.png", media / "sample.mp4"});
        p.slides().setPresenter(true);
        p.slides().showSlide(0);
        ok &= shoot(tabs, 980, out + "/controls-presenter-slides.png");
        // Slides count from 0 in the order they were added, so 2 is sample.mp4, the only video of
        // the three.
        p.slides().showSlide(2);
        ok &= shoot(tabs, 980, out + "/controls-presenter-video.png");
        // The pipeline is shared with the panels below, so presenter mode and the background are
        // put back before these tabs go.
        p.slides().setPresenter(false);
        p.selectBackground("none", false);
        tabs->select(QStringLiteral("Video"));
        delete tabs;
    }

    // ---- the setup panel
    {
        app::SetupPanel::Hooks hooks;
        hooks.canWearAccessories = [] { return true; };
        // Answers "hat_top" for the hat and nothing for the other kinds, so the panel has one worn
        // item to show without an engine behind it.
        hooks.wornItem = [](facetta::AccessoryKind k) {
            return k == facetta::AccessoryKind::hat ? std::optional<std::string>("hat_top") : std::nullopt;
        };
        auto* panel = new app::SetupPanel(p, store, app::FitPanel::shared(), hooks);
        // Keeps the panel from shrinking below 360 pixels when shoot sizes the box to its content.
        panel->setMinimumHeight(360);
        ok &= shoot(panel, 420, out + "/setup-faces.png");
        panel->selectSetupTab(QStringLiteral("Accessories"));
        ok &= shoot(panel, 420, out + "/setup-wear.png");
        delete panel;
    }

    // ---- the Scenes tab: two saved scenes, the second active (black tiles: no preview picture here)
    {
        // Saved before the tab is built, so it starts with both scenes in place.
        p.scenes().saveScene("Party");
        p.scenes().saveScene("Meeting");
        auto* scenes = new app::ScenesTab(p, store);
        ok &= shoot(scenes, 420, out + "/setup-scenes.png");
        delete scenes;
    }
    return ok ? 0 : 1;
}
