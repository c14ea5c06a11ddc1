#include "app/AppShell.h"

#include "app/ContentView.h"
#include "app/Icons.h"
#include "app/MiniPanel.h"
#include "app/PerfProbe.h"
#include "app/ScreenFit.h"
#include "app/SharedWidgets.h"
#include "app/TopBar.h"
#include "app/TrayMenu.h"
#include "app/WebEngineLoader.h"
#include "app/WelcomeGate.h"
#include "outputs/vcam/ExtensionInstaller.h"
#include "pipeline/AwayMode.h"
#include "pipeline/Backgrounds.h"
#include "pipeline/FilterState.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/Sources.h"
#include "platform/Defaults.h"
#include "platform/SettingKeys.h"

#include "voice/CallVoice.h"
#include "voice/MicMeter.h"
#include "voice/VoiceStore.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

namespace app {

// ---------------------------------------------------------------------------- MainWindow

MainWindow::MainWindow(pipeline::Pipeline& pipeline, outputs::ExtensionInstaller& installer,
                       platform::Defaults& defaults, QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Quillora"));
    setWindowIcon(icons::appIcon());
    setAttribute(Qt::WA_DeleteOnClose);
    content_ = new ContentView(pipeline, installer, defaults, this);
    setCentralWidget(content_);
    const QRect room = screenRoom();
    setMinimumSize(fitToRoom({minimumWidth, minimumHeight}, room));
    resize(fitToRoom({defaultWidth, defaultHeight}, room));
}

QRect MainWindow::screenRoom() const
{
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect(0, 0, defaultWidth, defaultHeight);
}

void MainWindow::fitScreen()
{
    if (isMaximized() || isFullScreen())
        return;
    const QRect room = screenRoom();
    const QRect outer = frameGeometry();
    const QMargins frame = frameOf(*this);
    fittedFrame_ = frame;
    // The layout's own minimum, cut to what the screen leaves inside the frame.
    setMinimumSize(fitToRoom({minimumWidth, minimumHeight}, room, frame));
    const QSize fitted = fitToRoom(size(), room, frame);
    if (fitted != size())
        resize(fitted);
    const QPoint at = keepInside(outer.topLeft(), fitted.grownBy(frame), room);
    if (at != outer.topLeft())
        move(at);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!shown_) {
        shown_ = true;
        // The frame is known once the window is on screen: the title bar must fit as well.
        QTimer::singleShot(0, this, &MainWindow::fitScreen);
        emit firstShown();
    }
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    fitWhenFrameChanges();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    fitWhenFrameChanges();
}

void MainWindow::fitWhenFrameChanges()
{
    // A window manager frames the window after it is shown (and again when its theme changes): the
    // title bar and borders then count too.
    if (shown_ && isVisible() && frameOf(*this) != fittedFrame_)
        QTimer::singleShot(0, this, &MainWindow::fitScreen);
}

// ---------------------------------------------------------------------------- AppShell

AppShell::AppShell()
    : AppShell(Options{})
{
}

AppShell::AppShell(Options options)
    : options_(std::move(options))
{
}

AppShell::~AppShell()
{
    quitSteps();
    delete window_.data();
    delete trayMenu_;  // before the pipeline it reads goes; its menu goes later
    delete tray_;
    delete mini_;
    installer_.reset();
    pipeline_.reset();  // stops the sources and drains the frame queue
}

void AppShell::start()
{
    defaults_ = options_.defaults ? options_.defaults : &platform::Defaults::standard();
    if (!options_.pipeline.defaults)
        options_.pipeline.defaults = defaults_;
    // Before anything reads the stored choices: one the last run crashed while applying is left out.
    guard_ = std::make_unique<pipeline::ChoiceGuard>(*defaults_);
    icons::installTheme();
    keepWheelForScrolling();
    pipeline_ = std::make_unique<pipeline::Pipeline>(std::move(options_.pipeline));
    // The stored voice is live before any microphone path runs; the call feed watches for callers.
    voice::VoiceStore::shared(defaults_);
    if (options_.callVoice) {
        voice::CallVoice::shared().start();
        // The meter listens to the chosen microphone: the level bars and the faces' voice loudness.
        voice::MicMeter::shared().start(defaults_->string(platform::keys::micID).value_or(""));
    }
    // Web video links play once the application runs: one restored at start begins half a second in.
    QTimer::singleShot(500, this, [this] { pipeline_->backgroundState().setWebPlayer(loadedWebPlayer()); });
    installer_ = std::make_unique<outputs::ExtensionInstaller>(std::move(options_.cameraSystem));
    if (options_.startVideo)
        pipeline_->sources().openVideo(options_.startVideo->string());
    if (const std::string said = guard_->sentence(); !said.empty())
        pipeline_->setStatus(QString::fromStdString(said));
    // The choices count as working once pictures were made with them.
    guardTimer_ = new QTimer(this);
    guardTimer_->setInterval(500);
    connect(guardTimer_, &QTimer::timeout, this,
            [this] { guard_->framesMade(pipeline_->frames().frameCounters().rendered); });
    guardTimer_->start();
    QTimer::singleShot(0, this, [this] { guard_->started(); });
    makeMiniPanel();
    makeTray();
    openMainWindow();
}

void AppShell::openMainWindow()
{
    auto* window = new MainWindow(*pipeline_, *installer_, *defaults_);
    window_ = window;
    ContentView* content = window->content();
    WelcomeGate* gate = content->welcomeGate();
    connect(this, &AppShell::showWelcome, gate, &WelcomeGate::showWelcomeRequested);
    connect(window, &MainWindow::firstShown, this, [this, gate] {
        mainShownOnce_ = true;
        gate->showOnFirstRun();
        installer_->requestProperties();  // the answer may bring the set-up sheet
        PerfProbe::start(*pipeline_);     // the developer performance run, with QV_PERF=1 only
    });

    auto* menu = window->menuBar()->addMenu(QStringLiteral("&Quillora"));
    // The set-up sheet at any time, also after it was offered and closed.
    auto* setUp = menu->addAction(QStringLiteral("Set Up Camera…"), this, [this] {
        showMainWindow();
        emit showWelcome();
    });
    setUp->setObjectName(QStringLiteral("setUpCameraAction"));
    auto* quit = menu->addAction(QStringLiteral("Quit Quillora"), qApp, &QApplication::quit);
    quit->setShortcut(QKeySequence::Quit);
    addEditMenu(window);
    if (TopBar* bar = content->topBar()) {
        auto* compact = new QPushButton(icons::icon("arrow.down.right.and.arrow.up.left"), QStringLiteral("Compact"));
        compact->setObjectName(QStringLiteral("compactButton"));
        compact->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        compact->setToolTip(QStringLiteral(
            "A small floating panel instead of this window: preview, Filters, Record and your scenes."));
        connect(compact, &QPushButton::clicked, this, [this] {
            if (mini_)
                mini_->openFromMainWindow();
        });
        bar->mountCompactButton(compact);
    }
    window->show();
}

// Undo and Redo of fits, enabled while there is something to undo or redo. A focused text field
// takes the same keys first (it claims them as a shortcut override) and keeps its own undo.
void AppShell::addEditMenu(QMainWindow* window)
{
    pipeline::FilterState& filters = pipeline_->filters();
    auto* edit = window->menuBar()->addMenu(QStringLiteral("&Edit"));
    auto* undo = edit->addAction(QStringLiteral("Undo"), &filters, &pipeline::FilterState::undo);
    undo->setObjectName(QStringLiteral("undoAction"));
    undo->setShortcut(QKeySequence::Undo);
    auto* redo = edit->addAction(QStringLiteral("Redo"), &filters, &pipeline::FilterState::redo);
    redo->setObjectName(QStringLiteral("redoAction"));
    redo->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    undo->setEnabled(filters.canUndo());
    redo->setEnabled(filters.canRedo());
    connect(&filters, &pipeline::FilterState::canUndoChanged, undo,
            [undo, &filters] { undo->setEnabled(filters.canUndo()); });
    connect(&filters, &pipeline::FilterState::canRedoChanged, redo,
            [redo, &filters] { redo->setEnabled(filters.canRedo()); });
}

void AppShell::makeTray()
{
    if (!options_.trayIcon || !QSystemTrayIcon::isSystemTrayAvailable()) {
        // Without a tray nothing could bring a closed window back: closing it quits.
        qApp->setQuitOnLastWindowClosed(true);
        if (options_.trayIcon)
            qInfo("Quillora: no tray host on this desktop; the tray menu's items are in the windows.");
        return;
    }
    // The app keeps running in the tray after its window is closed.
    qApp->setQuitOnLastWindowClosed(false);
    tray_ = new QSystemTrayIcon(icons::icon("camera.filters"));
    tray_->setToolTip(QStringLiteral("Quillora"));
    auto* menu = new QMenu();
    trayMenu_ = new TrayMenu(menu, *pipeline_, *defaults_, *mini_,
                             {[this] { showMainWindow(); }, [] { qApp->quit(); }});
    tray_->setContextMenu(menu);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            showMainWindow();
    });
    connect(tray_, &QObject::destroyed, menu, &QObject::deleteLater);
    tray_->show();
    // While the loop plays the tray says so, as the menu bar's label does.
    connect(&pipeline_->away(), &pipeline::AwayMode::unattendedSinceChanged, tray_, [this] {
        const bool away = pipeline_->away().isUnattended();
        tray_->setIcon(icons::icon(away ? "moon.zzz.fill" : "camera.filters"));
        tray_->setToolTip(away ? QStringLiteral("Quillora: UNATTENDED") : QStringLiteral("Quillora"));
    });
}

QWidget* AppShell::findMainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!(w->isVisible() || w->isMinimized()))
            continue;
        if (w->objectName() == QLatin1String("youtubeBackgroundPlayer"))
            continue;
        // Plain titled windows only: panels, tool windows, dialogs and popups never count.
        if (w->windowType() != Qt::Window || (w->windowFlags() & Qt::FramelessWindowHint))
            continue;
        return w;
    }
    return nullptr;
}

void AppShell::setHiddenMainWindow(QWidget* window, std::function<void()> hideMini)
{
    hiddenMainWindow_ = window;
    hideMini_ = std::move(hideMini);
}

void AppShell::showMainWindow()
{
    if (QWidget* hidden = hiddenMainWindow_.data()) {
        hiddenMainWindow_.clear();
        hidden->show();
        hidden->raise();
        hidden->activateWindow();
        if (hideMini_)
            hideMini_();
        return;
    }
    if (QWidget* w = findMainWindow()) {
        if (w->isMinimized())
            w->showNormal();
        w->raise();
        w->activateWindow();
        return;
    }
    if (mainShownOnce_)
        openMainWindow();
}

void AppShell::quitSteps()
{
    if (quitDone_ || !pipeline_)
        return;
    quitDone_ = true;
    pipeline_->sources().stopSources();
    // Microphones muted for Unattended mode come back as they were.
    pipeline_->away().restoreMicrophones();
    if (mini_ && mini_->shown())
        mini_->saveFrame();
    guard_->quitCleanly();
    defaults_->sync();
    // After a performance run the settings are as they were before it.
    PerfProbe::restoreSettings();
}

void AppShell::endUnderway()
{
    quitSteps();
    if (guardTimer_)
        guardTimer_->stop();
    installer_.reset();
    pipeline_.reset();  // sources, recording, players and the frame queue, in that order
    if (options_.callVoice)
        voice::MicMeter::shared().stop();
}

void AppShell::makeMiniPanel()
{
    MiniPanel::Hooks hooks;
    hooks.showMainWindow = [this] { showMainWindow(); };
    hooks.mainWindowHidden = [this] { return !hiddenMainWindow_.isNull(); };
    hooks.findMainWindow = &AppShell::findMainWindow;
    hooks.standIn = [this](QWidget* main) {
        setHiddenMainWindow(main, [this] { mini_->putAway(); });
        main->hide();
    };
    mini_ = new MiniPanel(*pipeline_, *defaults_, std::move(hooks));
    // Unattended mode opens the mini window when it starts (and puts it away after, when it did).
    pipeline::AwayMode::Services away;
    away.miniShown = [this] { return mini_->shown(); };
    away.showMini = [this] { mini_->show(); };
    away.hideMini = [this] { mini_->putAway(); };
    pipeline_->away().setServices(std::move(away));
}

}  // namespace app
