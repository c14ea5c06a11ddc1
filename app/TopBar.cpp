/*
 * Builds the row of controls above the preview and keeps them in step with the pipeline. The
 * Filters switch and the Assign faces toggle send clicks to FilterState, and its signals set them
 * again, so FilterState holds the truth and the widgets only mirror it. The Settings dot is worked
 * out from the sink hook and the installer's state. The installer's signal refreshes it, but a
 * change in the sink must be reported through sinkConnectionChanged. Other widgets are mounted
 * later into places created here in their display order.
 */
#include "app/TopBar.h"

#include "app/FitRow.h"
#include "app/Icons.h"
#include "app/RowParts.h"
#include "app/SharedWidgets.h"
#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"
#include "platform/HostClock.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace app {

using outputs::ExtensionInstaller;

namespace {

constexpr int kPopoverContentWidth = 320;

QColor dotColour(bool green)
{
    return green ? QColor::fromRgbF(0.2f, 0.78f, 0.35f) : QColor::fromRgbF(1.0f, 0.58f, 0.0f);
}

// The gear with its dot: an 8-point circle on the gear's top-right corner, 4 points right and 3 up.
QIcon gearWithDot(bool green)
{
    constexpr int gear = 22, right = 4, up = 3, dot = 8;
    // The canvas is 26 by 25: the gear fills x 0 to 22 and y 3 to 25, the dot x 18 to 26 and y 0
    // to 8, so they overlap at the corner. SettingsButton's icon size is the same, which avoids
    // scaling.
    QPixmap canvas(gear + right, gear + up);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    icons::icon("gearshape.fill").paint(&p, QRect(0, up, gear, gear));
    p.setPen(Qt::NoPen);
    p.setBrush(dotColour(green));
    p.drawEllipse(QRectF(gear + right - dot, 0, dot, dot));
    p.end();
    return QIcon(canvas);
}

}  // namespace

SettingsButton::SettingsButton(QWidget* parent)
    : QPushButton(QStringLiteral("Settings"), parent)
{
    setObjectName(QStringLiteral("settingsButton"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setIconSize(QSize(26, 25));
    // green_ already starts as false, but the icon is only drawn by this call.
    setEnabledDot(false);
}

void SettingsButton::setEnabledDot(bool green)
{
    green_ = green;
    setIcon(gearWithDot(green));
}

TopBar::TopBar(pipeline::Pipeline& pipeline, ExtensionInstaller& installer, Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
    , installer_(installer)
    , hooks_(std::move(hooks))
{
    setObjectName(QStringLiteral("topBarRow"));
    // requestPeopleMode calls this hook without a test, so it must be filled before any click.
    if (!hooks_.now)
        hooks_.now = [] { return platform::HostClock::now(); };
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    fit_ = new FitRow({{ControlSize::regular, TextStyle::body}, {ControlSize::small, TextStyle::subheadline}}, 12, 8,
                      this);
    fit_->setObjectName(QStringLiteral("topFitRow"));
    line->addWidget(fit_);

    compact_ = new MountPoint(QStringLiteral("compactPlace"), fit_);
    fit_->addWidget(compact_);
    remote_ = new MountPoint(QStringLiteral("remotePlace"), fit_);
    fit_->addWidget(remote_);

    switches_ = new FramedBox(14, {10, 6, 10, 6}, 10, fit_);
    switches_->setObjectName(QStringLiteral("switchesBox"));
    filters_ = new GreenSwitch(QStringLiteral("Filters"), switches_);
    filters_->setObjectName(QStringLiteral("filtersSwitch"));
    filters_->setToolTip(QString::fromLatin1(filtersTip));
    // Set before the connection below is made, so the starting value is not written back to the
    // filters.
    filters_->setOn(pipeline_.filters().flag(pipeline::Param::filtersOn));
    switches_->line()->addWidget(filters_);
    fit_->addWidget(switches_);
    auto& filterState = pipeline_.filters();
    connect(filters_, &GreenSwitch::toggled, this, [this, &filterState](bool on) {
        // Passes on only what the user changed: syncing_ is true while the handler below moves the
        // switch to follow the filters, and an equal value needs no write.
        if (!syncing_ && on != filterState.flag(pipeline::Param::filtersOn))
            filterState.set(pipeline::Param::filtersOn, on);
    });
    connect(&filterState, &pipeline::FilterState::parameterChanged, this, [this, &filterState] {
        syncing_ = true;
        filters_->setOn(filterState.flag(pipeline::Param::filtersOn));
        syncing_ = false;
    });

    assign_ = iconButton(QStringLiteral("Assign faces"), "face.smiling", fit_);
    assign_->setObjectName(QStringLiteral("assignToggle"));
    assign_->setCheckable(true);
    assign_->setToolTip(QString::fromLatin1(assignTip));
    // Both states keep one box (border and padding), so the title fits the width laid out for it.
    assign_->setStyleSheet(QStringLiteral("QPushButton#assignToggle { background-color: rgba(255,255,255,16);"
                                          " border: 1px solid rgba(255,255,255,45); border-radius: 6px;"
                                          " padding: 3px 7px; }"
                                          "QPushButton#assignToggle:hover { background-color: rgba(255,255,255,32); }"
                                          "QPushButton#assignToggle:checked { background-color: %1; color: white;"
                                          " border: 1px solid %1; }")
                               .arg(dotColour(true).name()));
    fit_->addWidget(assign_);
    // Uses clicked rather than toggled, because setChecked in syncPeopleMode does not raise
    // clicked and so cannot come back as a request.
    connect(assign_, &QPushButton::clicked, this, [this](bool on) { requestPeopleMode(on); });
    connect(&filterState, &pipeline::FilterState::peopleModeChanged, this, &TopBar::syncPeopleMode);
    syncPeopleMode();

    banner_ = new MountPoint(QStringLiteral("modeBannerPlace"), fit_);
    fit_->addWidget(banner_);

    settings_ = new SettingsButton(fit_);
    settings_->setProperty("flowPlace", QStringLiteral("trailing"));
    fit_->addWidget(settings_);
    auto* section = new QWidget;
    auto* stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    section->setFixedWidth(kPopoverContentWidth);
    if (hooks_.settingsSection)
        stack->addWidget(hooks_.settingsSection(section));
    popover_ = new AnchoredPopover(settings_, AnchoredPopover::ArrowEdge::bottom, section);
    connect(settings_, &QPushButton::clicked, popover_, &AnchoredPopover::toggle);

    connect(&installer_, &ExtensionInstaller::stateChanged, this, &TopBar::refreshSettings);
    // Needed once by hand, as stateChanged tells only of later changes.
    refreshSettings();
}

// Either sign is enough: a connected sink counts even when the installer's state does not say
// installed.
bool TopBar::cameraEnabled(bool sinkConnected, ExtensionInstaller::CameraState state)
{
    return sinkConnected || state == ExtensionInstaller::CameraState::installed;
}

QString TopBar::settingsTooltip(bool enabled)
{
    return enabled ? QStringLiteral("Settings. Quillora is enabled for video conferencing and streaming apps.")
                   : QStringLiteral("Settings. Quillora is not enabled for other apps yet: enable it here.");
}

// Turning on is refused for assignGuard seconds after the mode ended; turning off is not held
// back. If it ended at 100.0, a click at 101.2 is refused (1.2 < 1.5) and one at 101.5 goes
// through. The click has already flipped the button, so each path ends by setting it from the
// filters again.
bool TopBar::requestPeopleMode(bool on)
{
    auto& filters = pipeline_.filters();
    if (on && hooks_.now() - filters.assignEndedAt() < assignGuard) {
        // Just ended by the same click that reached here: leave it off.
        syncPeopleMode();
        return false;
    }
    if (on != filters.peopleMode())
        filters.setPeopleMode(on);
    syncPeopleMode();
    return true;
}

void TopBar::syncPeopleMode()
{
    assign_->setChecked(pipeline_.filters().peopleMode());
}

void TopBar::sinkConnectionChanged()
{
    refreshSettings();
}

void TopBar::refreshSettings()
{
    // An empty hook counts as not connected.
    const bool connected = hooks_.sinkConnected && hooks_.sinkConnected();
    const bool enabled = cameraEnabled(connected, installer_.state());
    // The icon is drawn again only when the colour changes. An empty tooltip marks the first call,
    // so the tooltip has to be set after this test.
    if (enabled != settings_->dotGreen() || settings_->toolTip().isEmpty())
        settings_->setEnabledDot(enabled);
    settings_->setToolTip(settingsTooltip(enabled));
}

bool TopBar::showCameraSetup() const
{
    return popover_->isVisible();
}

void TopBar::mountCompactButton(QWidget* button)
{
    compact_->mount(button);
}

void TopBar::mountRemoteButton(QWidget* button)
{
    remote_->mount(button);
}

void TopBar::mountSwitch(QWidget* toggle)
{
    // Joins the framed box's own line directly instead of a mount point, so several switches can
    // be added one after another.
    switches_->line()->addWidget(toggle);
}

void TopBar::mountModeBanner(QWidget* banner)
{
    banner_->mount(banner);
}

}  // namespace app
