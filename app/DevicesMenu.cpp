/*
 * Builds a row of a camera menu, a microphone menu and a level view, and keeps them in step with
 * the Pipeline's sources and the stored microphone. Menu items are rebuilt when a menu is about to
 * open, while the button titles also follow the signals of the sources. A microphone choice goes
 * through the stored setting, then to the titles, the meter and a signal. The meter follows the
 * visibility of the row and the minimising of windows; both paths share one flag that says whether
 * it is running.
 */
#include "app/DevicesMenu.h"

#include "app/ControlsTabs.h"
#include "app/Icons.h"
#include "app/audio/AudioPanel.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Sources.h"
#include "platform/Defaults.h"
#include "platform/SettingKeys.h"
#include "voice/MicMeter.h"

#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <QWindowStateChangeEvent>

namespace app {

namespace {

constexpr auto kMicID = platform::keys::micID;

QToolButton* menuButton(const char* name, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setPopupMode(QToolButton::InstantPopup);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

// A title that never widens the row: elided at the menus' width, the whole name as the tooltip.
void showTitle(QToolButton* b, const QString& title, const QString& tooltip)
{
    const QString shown = b->fontMetrics().elidedText(title, Qt::ElideMiddle, DevicesMenu::maxTitleWidth);
    b->setText(shown);
    b->setToolTip(shown == title ? tooltip : title + (tooltip.isEmpty() ? QString() : "\n" + tooltip));
}

}  // namespace

DevicesMenu::DevicesMenu(pipeline::Pipeline& pipeline, platform::Defaults& defaults, Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
    , defaults_(defaults)
    , hooks_(std::move(hooks))
{
    setObjectName(QStringLiteral("devicesMenu"));
    if (!hooks_.microphones)
        hooks_.microphones = [] { return outputs::availableMicrophones(); };
    // The meter is settled before the two functions below, because their defaults capture this
    // pointer by value. The menus don't own it, so it has to outlive them.
    if (!hooks_.meter)
        hooks_.meter = &voice::MicMeter::shared();
    if (!hooks_.startMeter)
        hooks_.startMeter = [m = hooks_.meter](const std::string& id) { m->start(id); };
    if (!hooks_.stopMeter)
        hooks_.stopMeter = [m = hooks_.meter] { m->stop(); };

    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);

    camera_ = menuButton("cameraMenuButton", this);
    cameraMenu_ = new QMenu(camera_);
    cameraMenu_->setObjectName(QStringLiteral("cameraMenu"));
    camera_->setMenu(cameraMenu_);
    line->addWidget(camera_);
    // Building at this moment keeps the items current without rebuilding them on each change of
    // the sources.
    connect(cameraMenu_, &QMenu::aboutToShow, this, &DevicesMenu::buildCameraMenu);

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    separator->setFixedHeight(18);
    separator->setStyleSheet(QStringLiteral("color: rgba(255,255,255,40);"));
    line->addWidget(separator);

    mic_ = menuButton("microphoneMenuButton", this);
    mic_->setIcon(icons::icon("mic"));
    micMenu_ = new QMenu(mic_);
    micMenu_->setObjectName(QStringLiteral("microphoneMenu"));
    mic_->setMenu(micMenu_);
    line->addWidget(mic_);
    // The survey comes first, since the menu is built from the list it stores; a microphone
    // plugged in since the last opening then appears.
    connect(micMenu_, &QMenu::aboutToShow, this, [this] {
        refreshMicrophones();
        buildMicrophoneMenu();
    });

    level_ = new MicLevelView(*hooks_.meter, this);
    line->addWidget(level_);

    using S = pipeline::Sources;
    // The braces deduce one element type, so a signal added here must have the same signature as
    // the others.
    for (auto signal : {&S::sourceChanged, &S::camerasChanged, &S::cameraQualityChanged, &S::cameraQualitiesChanged})
        connect(&pipeline_.sources(), signal, this, &DevicesMenu::refreshTitles);
    // A minimise is delivered to the top-level window and not to this child widget, so the filter
    // listens on the whole application.
    qApp->installEventFilter(this);
    // Comes last because it writes to both buttons, which must exist by now.
    refresh();
}

// A camera that is no longer in the list falls back to "Camera". A video source shows the file
// name without its folders: "/clips/intro.mp4" gives "intro.mp4".
QString DevicesMenu::cameraMenuTitle(const pipeline::Source& source, const std::vector<pipeline::CameraInfo>& cameras)
{
    using Kind = pipeline::Source::Kind;
    switch (source.kind) {
    case Kind::camera:
        for (const auto& c : cameras)
            if (c.id == source.id)
                return QString::fromStdString(c.name);
        return QStringLiteral("Camera");
    case Kind::video: return QFileInfo(QString::fromStdString(source.name)).fileName();
    case Kind::none: break;
    }
    return QStringLiteral("Camera off");
}

// The system default's empty id normally matches no entry and gives "Microphone". So does a stored
// microphone that is unplugged; its id stays stored, and its name returns with a later survey that
// finds it.
QString DevicesMenu::microphoneMenuTitle(const std::string& micID, const std::vector<outputs::Microphone>& mics)
{
    for (const auto& m : mics)
        if (m.id == micID)
            return QString::fromStdString(m.name);
    return QStringLiteral("Microphone");
}

std::string DevicesMenu::micID() const
{
    return defaults_.string(kMicID).value_or(std::string());
}

void DevicesMenu::setMicID(const std::string& id)
{
    // Compared before the write, as an optional: with nothing stored, picking "System default"
    // still counts as a change, because a missing value differs from an empty text.
    const bool changed = defaults_.string(kMicID) != std::optional<std::string>(id);
    defaults_.set(kMicID, id);
    if (!changed)
        return;
    // The titles read the id back from the defaults, so this has to follow the write.
    refreshTitles();
    // A running meter moves to the new microphone at once. A stopped one needs nothing here,
    // because the next start reads the stored id.
    if (meterOn_)
        hooks_.startMeter(id);
    emit micIDChanged();
}

void DevicesMenu::refresh()
{
    refreshMicrophones();
    refreshTitles();
}

void DevicesMenu::refreshMicrophones()
{
    mics_ = hooks_.microphones();
    refreshTitles();
}

void DevicesMenu::refreshTitles()
{
    const auto& source = pipeline_.sources().source();
    const char* symbol = source.isNone() ? "video.slash" : "video";
    camera_->setIcon(icons::icon(symbol));
    // The symbol's name is also set as a property, so the button can be asked which icon it shows.
    camera_->setProperty("symbol", QString::fromLatin1(symbol));
    showTitle(camera_, cameraMenuTitle(source, pipeline_.sources().cameras()), QString());
    showTitle(mic_, microphoneMenuTitle(micID(), mics_), QStringLiteral("The microphone recordings use"));
}

void DevicesMenu::buildCameraMenu()
{
    cameraMenu_->clear();
    const auto& source = pipeline_.sources().source();
    const bool cameraSource = source.kind == pipeline::Source::Kind::camera;
    for (const auto& camera : pipeline_.sources().cameras()) {
        QAction* a = cameraMenu_->addAction(QString::fromStdString(camera.name));
        a->setData(QString::fromStdString(camera.id));
        a->setCheckable(true);
        // The kind is checked as well as the id, so no camera is marked while a video plays. Qt
        // toggles a checkable item on click, but the next opening sets the marks from the Pipeline
        // again.
        a->setChecked(cameraSource && source.id == camera.id);
        // The marked camera opens again too: the Pipeline decides what that means.
        connect(a, &QAction::triggered, this, [this, camera] { pipeline_.sources().selectCamera(camera); });
    }
    if (cameraSource && !pipeline_.sources().cameraQualities().empty()) {
        QMenu* quality = cameraMenu_->addMenu(QStringLiteral("Camera quality"));
        quality->setObjectName(QStringLiteral("cameraQualityMenu"));
        // An action group is exclusive by default, so choosing one quality clears the mark on the
        // previous one.
        auto* group = new QActionGroup(quality);
        // Width 0 stands for Auto. Offered widths of 1920 and 1280 give the values 0, 1920 and
        // 1280, and the chosen value is handed to the sources unchanged.
        std::vector<std::pair<int, QString>> choices{{0, QStringLiteral("Auto")}};
        for (int width : pipeline_.sources().cameraQualities())
            choices.emplace_back(width, qualityName(width));
        for (const auto& [value, text] : choices) {
            QAction* a = quality->addAction(text);
            a->setCheckable(true);
            a->setChecked(pipeline_.sources().cameraQuality() == value);
            a->setData(value);
            group->addAction(a);
            // The value is copied under a new name because a structured binding can't be captured
            // directly before C++20, and the loop variable is gone by the time of the click.
            connect(a, &QAction::triggered, this, [this, v = value] { pipeline_.sources().setCameraQuality(v); });
        }
    }
    cameraMenu_->addSeparator();
    QAction* video = cameraMenu_->addAction(QStringLiteral("Play a video file…"));
    connect(video, &QAction::triggered, this, [this] {
        if (hooks_.chooseVideoFile)
            hooks_.chooseVideoFile();
    });
    QAction* audio = cameraMenu_->addAction(QStringLiteral("Play an audio file…"));
    // Greyed out when no function was supplied. The check uses the hook as it is at this opening.
    audio->setEnabled(bool(hooks_.playAudioFile));
    connect(audio, &QAction::triggered, this, [this] {
        if (hooks_.playAudioFile)
            hooks_.playAudioFile();
    });
    if (!source.isNone()) {
        QAction* off = cameraMenu_->addAction(QStringLiteral("Turn off"));
        connect(off, &QAction::triggered, &pipeline_.sources(), &pipeline::Sources::stopSources);
    }
}

// Marks the item whose id equals the stored one. If that microphone is absent from the last
// survey, no item is marked, not even "System default".
void DevicesMenu::buildMicrophoneMenu()
{
    micMenu_->clear();
    const std::string chosen = micID();
    auto item = [&](const QString& title, const std::string& id) {
        QAction* a = micMenu_->addAction(title);
        a->setData(QString::fromStdString(id));
        a->setCheckable(true);
        a->setChecked(chosen == id);
        // The id is captured by value because the slot runs long after this function has returned;
        // the outer lambda may use references since it is called just below.
        connect(a, &QAction::triggered, this, [this, id] { setMicID(id); });
    };
    // The empty id is what the settings hold for the system default, so this item is marked when
    // nothing is stored too.
    item(QStringLiteral("System default"), {});
    for (const auto& m : mics_)
        item(QString::fromStdString(m.name), m.id);
}

void DevicesMenu::startMeter()
{
    meterOn_ = true;
    hooks_.startMeter(micID());
}

void DevicesMenu::stopMeter()
{
    meterOn_ = false;
    hooks_.stopMeter();
}

void DevicesMenu::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The state change of a restored window may have started the meter already; the flag prevents
    // a second start.
    if (!meterOn_)
        startMeter();
}

void DevicesMenu::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A minimised window hides its children too; the state change below already stopped the meter.
    if (meterOn_)
        stopMeter();
}

// Sees the events of the application's objects and passes them on through the base class, so
// nothing is swallowed here.
bool DevicesMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->isWindow()) {
            const auto* change = static_cast<QWindowStateChangeEvent*>(event);
            // Old and new states are compared so that only entering or leaving the minimised state
            // acts. Going from normal to maximised has both flags false and leaves the meter
            // alone.
            const bool now = w->windowState() & Qt::WindowMinimized;
            const bool before = change->oldState() & Qt::WindowMinimized;
            if (now && !before)
                stopMeter();
            else if (!now && before)
                startMeter();
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace app
