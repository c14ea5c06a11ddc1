/*
 * Drives a push button through its idle, connecting and on-air looks, together with the popup that
 * collects what a stream needs. refresh() works out label, tint and width from the live session,
 * so the session's signals, a one-shot timer and a new clock can all simply call it. A press while
 * idle opens the popup through setAsking(); the popup edits the LiveSettings object that the
 * button owns, and reports back by signals. On Go Live the button saves the settings, closes the
 * popup and hands server and key to the session. Closing the popup ends in setAsking(false), which
 * ignores repeats.
 */
#include "app/GoLiveButton.h"

#include "app/Clock.h"
#include "app/Icons.h"
#include "app/ScreenFit.h"
#include "app/Theme.h"
#include "outputs/live/LiveSettings.h"
#include "outputs/live/LiveStream.h"
#include "pipeline/LiveSession.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Recording.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

using outputs::LiveSettings;

// Unscoped, so the values convert to the int held in shownState_, whose starting value of -1
// matches none of them and makes the first refresh() apply a style.
enum LiveLook { idle, connecting, onAir };

// A filled button in `tint`; the text is dark on light tints so it stays readable. The rules name the
// button alone (`name`), so they don't reach the buttons of the popup it parents.
QString prominentStyle(const QString& name, const QColor& tint)
{
    // Lightness is the mean of the largest and smallest channel: the idle purple gives (0.85 +
    // 0.30) / 2 = 0.575, just above the limit, so it gets dark text.
    const bool light = tint.lightnessF() > 0.55;
    const QString text = light ? QStringLiteral("rgba(0,0,0,220)") : QStringLiteral("white");
    QColor off = tint;
    off.setAlphaF(0.35f);
    // The first arg() call fills %1 to %4 together. Each later call fills the lowest number left,
    // so red, green, blue and alpha must follow in that order and the name must come last to land
    // in every %9.
    return QStringLiteral(
               "QPushButton#%9 { background-color: %1; color: %2; border: none; border-radius: 6px;"
               " padding: 5px 12px; }"
               "QPushButton#%9:hover { background-color: %3; }"
               "QPushButton#%9:pressed { background-color: %4; }"
               "QPushButton#%9:disabled { background-color: rgba(%5,%6,%7,%8); color: rgba(255,255,255,120); }")
        .arg(tint.name(), text, tint.lighter(112).name(), tint.darker(118).name())
        .arg(off.red())
        .arg(off.green())
        .arg(off.blue())
        .arg(off.alpha())
        .arg(name);
}

// The widest digit of `metrics`, so a counting label can keep one width.
QChar widestDigit(const QFontMetrics& metrics)
{
    // The comparison is strict, so a font whose digits are all equally wide returns '0'.
    QChar widest = QLatin1Char('0');
    for (char c = '0'; c <= '9'; ++c)
        if (metrics.horizontalAdvance(QLatin1Char(c)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(c);
    return widest;
}

}  // namespace

// ---------------------------------------------------------------------------------------- the button

GoLiveButton::GoLiveButton(pipeline::Pipeline& pipeline, platform::Defaults& defaults, outputs::StreamKeyStore& keys,
                           QWidget* parent)
    : QPushButton(parent)
    , pipeline_(pipeline)
    , settings_(std::make_unique<LiveSettings>(defaults, keys))
    , clock_([] { return QDateTime::currentDateTimeUtc(); })
{
    // Must come before the refresh() that ends this constructor: the style rule selects the button
    // by this name.
    setObjectName(QStringLiteral("goLiveButton"));
    setToolTip(QString::fromUtf8(helpText));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setIconSize(QSize(16, 16));

    tick_ = new QTimer(this);
    tick_->setSingleShot(true);
    // A coarse timer may fire a little early, and the label would then still show the old second.
    tick_->setTimerType(Qt::PreciseTimer);
    connect(tick_, &QTimer::timeout, this, &GoLiveButton::refresh);

    // Built before serviceChanged is connected below. Qt calls slots in the order they were
    // connected, so the popup's own sync() puts in the new help text first and place() then
    // measures the popup with it.
    popover_ = new GoLivePopover(pipeline_, *settings_, this);
    // Cancelling hides the popup, which also emits closed(); the second setAsking(false) finds
    // asking_ already false and returns.
    connect(popover_, &GoLivePopover::cancelled, this, [this] { setAsking(false); });
    connect(popover_, &GoLivePopover::closed, this, [this] { setAsking(false); });
    connect(popover_, &GoLivePopover::goLiveClicked, this, [this] {
        // The stream starts from the texts as typed; it trims them itself.
        const std::string server = settings_->server().toStdString();
        // Both texts are copied out before save() and the closing of the popup, so goLive() gets
        // exactly what stood in the fields at the click.
        const std::string key = settings_->key().toStdString();
        settings_->save();
        setAsking(false);
        pipeline_.live().goLive(server, key);
    });
    // A service with a longer help text makes the popup taller: keep it attached to the button.
    connect(settings_.get(), &LiveSettings::serviceChanged, this, [this] {
        if (asking_)
            place();
    });

    connect(this, &QPushButton::clicked, this, &GoLiveButton::pressed);
    connect(&pipeline_.live(), &pipeline::LiveSession::liveSinceChanged, this, &GoLiveButton::refresh);
    connect(&pipeline_.live(), &pipeline::LiveSession::liveConnectingChanged, this, &GoLiveButton::refresh);
    connect(&pipeline_.live(), &pipeline::LiveSession::liveChanged, this, &GoLiveButton::refresh);
    refresh();
}

// Defined here because the header only forward-declares LiveSettings, and the unique_ptr needs the
// complete type to delete it.
GoLiveButton::~GoLiveButton() = default;

QColor GoLiveButton::idleTint()
{
    return QColor::fromRgbF(0.45f, 0.30f, 0.85f);
}

QColor GoLiveButton::liveRed()
{
    return theme::liveRed();
}

QString GoLiveButton::endLabel(const QDateTime& since, const QDateTime& now)
{
    // Milliseconds become fractional seconds: 65,400 ms on air reach formatClock() as 65.4.
    return QStringLiteral("End  ") + formatClock(double(since.msecsTo(now)) / 1000.0);
}

void GoLiveButton::setClock(Clock clock)
{
    clock_ = std::move(clock);
    // Redraws at once, which while live also sets the timer again from the new clock's time.
    refresh();
}

void GoLiveButton::refresh()
{
    const auto& since = pipeline_.live().liveSince();
    // A start time wins over the connecting flag, so the button counts as on air even if both are
    // set.
    const int look = since ? onAir : pipeline_.live().liveConnecting() ? connecting : idle;
    // The style sheet and icon are replaced only when the look changes, so the tick of each second
    // costs just a new text and width.
    if (look != shownState_) {
        shownState_ = look;
        setStyleSheet(prominentStyle(objectName(), look == onAir ? liveRed() : idleTint()));
        setIcon(icons::icon(look == onAir ? "stop.fill" : "dot.radiowaves.left.and.right", Qt::white));
    }
    if (!since) {
        // Off air nothing counts, so the timer rests, and the minimum width goes back to 0 or the
        // shorter label would keep the width of the End label.
        tick_->stop();
        setMinimumWidth(0);
        setText(look == connecting ? QStringLiteral("Connecting…") : QStringLiteral("Go Live"));
        return;
    }
    // Read once, so the label and the wait for the next tick are based on the same moment.
    const QDateTime now = clock_();
    const QString label = endLabel(*since, now);
    setText(label);
    // Keep one width while the digits change, whatever the font's digit widths.
    const QFontMetrics metrics(font());
    // Every digit is swapped for the widest one: if that is 8, "End  1:11" is measured as "End
    // 8:88". The width therefore changes only when the label gains a digit, as from 9:59 to 10:00.
    QString widest = label;
    const QChar digit = widestDigit(metrics);
    for (QChar& c : widest)
        if (c.isDigit())
            c = digit;
    // The size hint holds the padding, the icon and the present label; adding the difference of
    // the two text widths leaves the same surroundings with the widest text.
    setMinimumWidth(sizeHint().width() + metrics.horizontalAdvance(widest) - metrics.horizontalAdvance(label));
    // The next redraw falls on the next whole second since going live.
    const qint64 elapsed = since->msecsTo(now);
    // At 2,350 ms the wait is 650 ms, and at exactly 3,000 ms a full 1,000. If the clock is still
    // behind the start time, elapsed is negative and the wait runs to the start itself, but for no
    // more than a second at a time.
    const qint64 wait = elapsed >= 0 ? 1000 - elapsed % 1000 : std::min<qint64>(1000, -elapsed);
    // Starting a running timer restarts it, so refreshes caused by signals never leave a second
    // tick pending.
    tick_->start(int(std::max<qint64>(1, wait)));
}

void GoLiveButton::pressed()
{
    // Asks the session itself rather than shownState_, so the press acts on the present state. The
    // local shared_ptr further down keeps the stream alive while stop() runs, and with no stream
    // the press does nothing.
    if (!pipeline_.live().liveSince() && !pipeline_.live().liveConnecting()) {
        setAsking(true);
        return;
    }
    // "Connecting…" cancels the attempt, "End" ends the stream; the Pipeline reports the end.
    if (const std::shared_ptr<outputs::LiveStream> stream = pipeline_.live().stream())
        stream->stop();
}

void GoLiveButton::setAsking(bool on)
{
    // Stops the loop from hide() through closed() back to here, and keeps askingChanged to one
    // signal per real change.
    if (on == asking_)
        return;
    // Set before the popup is touched: hiding it calls this method again, and that call must
    // already see the new value.
    asking_ = on;
    if (on) {
        // The order matters: load() brings the stored values, sync() writes them into the fields,
        // and place() needs the final help text to measure the height. Focus is given last, once
        // the popup is shown and active.
        settings_->load();
        popover_->sync();
        place();
        popover_->show();
        popover_->raise();
        popover_->activateWindow();
        popover_->serverField()->setFocus(Qt::PopupFocusReason);
    } else {
        popover_->hide();
    }
    emit askingChanged(on);
}

// Above the button, centred on it; below when the screen has no room above; always wholly on the
// screen's free area.
void GoLiveButton::place()
{
    // The width is fixed but the height follows the wrapped help text, so the size is brought up
    // to date before it is used.
    popover_->adjustSize();
    const QSize size = popover_->size();
    constexpr int gap = 6;
    // In the button's coordinates: for a button 100 wide and a popup 400 wide, x is 50 - 200 =
    // -150, which centres the popup.
    QPoint at = mapToGlobal(QPoint(width() / 2 - size.width() / 2, -size.height() - gap));
    if (const QScreen* s = screen()) {
        const QRect room = s->availableGeometry();
        if (at.y() < room.top())
            at.setY(mapToGlobal(QPoint(0, height() + gap)).y());
        at = keepInside(at, size, room);
    }
    popover_->move(at);
}

// ---------------------------------------------------------------------------------------- the popup

GoLivePopover::GoLivePopover(pipeline::Pipeline& pipeline, LiveSettings& settings, QWidget* parent)
    : QFrame(parent, Qt::Popup)
    , pipeline_(pipeline)
    , settings_(settings)
{
    // The border rule below selects this name, so it doesn't spread to the labels inside, which
    // are QFrames too.
    setObjectName(QStringLiteral("goLivePopover"));
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(popupWidth);
    setStyleSheet(QStringLiteral("#goLivePopover { border: 1px solid rgba(255,255,255,40); border-radius: 8px; }"));

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);

    // The service picker: one segment per service.
    auto* segments = new QWidget(this);
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    segments->setStyleSheet(QStringLiteral(
        "QToolButton { padding: 4px 8px; border: 1px solid rgba(255,255,255,40); background: rgba(255,255,255,15); }"
        "QToolButton:checked { background: rgba(255,255,255,70); }"
        "QToolButton:hover:!checked { background: rgba(255,255,255,30); }"));
    picker_ = new QButtonGroup(this);
    picker_->setExclusive(true);
    for (std::size_t i = 0; i < LiveSettings::allServices.size(); ++i) {
        auto* segment = new QToolButton(segments);
        segment->setText(LiveSettings::rawValue(LiveSettings::allServices[i]));
        segment->setCheckable(true);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // A click on a segment leaves the keyboard focus where it was, while Tab still reaches it.
        segment->setFocusPolicy(Qt::TabFocus);
        // The id is the index into allServices; the click handler and sync() both rely on that.
        picker_->addButton(segment, int(i));
        segmentRow->addWidget(segment);
    }
    // idClicked comes from clicks and not from setChecked(), so sync() can check a segment without
    // writing the service back.
    connect(picker_, &QButtonGroup::idClicked, this, [this](int id) {
        if (id >= 0 && id < int(LiveSettings::allServices.size()))
            settings_.setService(LiveSettings::allServices[std::size_t(id)]);
    });
    stack->addWidget(segments);

    help_ = new QLabel(this);
    help_->setWordWrap(true);
    help_->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    stack->addWidget(help_);

    server_ = new QLineEdit(this);
    server_->setPlaceholderText(QStringLiteral("Server (rtmp://… or rtmps://…)"));
    server_->setClearButtonEnabled(false);
    // textEdited is sent for the user's edits and not for setText(), so filling the field from the
    // settings doesn't echo back into them. The key field works the same way.
    connect(server_, &QLineEdit::textEdited, this, [this](const QString& text) { settings_.setServer(text); });
    stack->addWidget(server_);

    key_ = new QLineEdit(this);
    key_->setPlaceholderText(QStringLiteral("Stream key"));
    key_->setEchoMode(QLineEdit::Password);
    connect(key_, &QLineEdit::textEdited, this, [this](const QString& text) { settings_.setKey(text); });
    stack->addWidget(key_);

    // Without a keyring the key is used once and not kept: say so where it is typed.
    problem_ = new QLabel(this);
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::accent().name()));
    problem_->hide();
    stack->addWidget(problem_);

    auto* buttons = new QWidget(this);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    vertical_ = new QToolButton(buttons);
    vertical_->setText(QStringLiteral("Vertical"));
    vertical_->setIcon(icons::icon("rectangle.portrait"));
    vertical_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    vertical_->setCheckable(true);
    vertical_->setToolTip(
        QStringLiteral("Stream a tall picture. The dimmed sides are left out: drag one to move the frame."));
    vertical_->setStyleSheet(
        QStringLiteral("QToolButton { padding: 4px 8px; border: 1px solid rgba(255,255,255,40); border-radius: 5px;"
                       " background: rgba(255,255,255,15); }"
                       "QToolButton:checked { background: %1; color: rgba(0,0,0,220); }"
                       "QToolButton:disabled { color: rgba(255,255,255,90); }")
            .arg(theme::accent().name()));
    // clicked passes the state after the click and isn't sent by setChecked(), so syncVertical()
    // can't set off a write.
    connect(vertical_, &QToolButton::clicked, this, [this](bool on) {
        if (on != pipeline_.recording().verticalRecording())
            pipeline_.recording().setVerticalRecording(on);
    });
    row->addWidget(vertical_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), buttons);
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &GoLivePopover::cancelled);
    row->addWidget(cancel_, 0, Qt::AlignVCenter);
    go_ = new QPushButton(QStringLiteral("Go Live"), buttons);
    // Named before the style is set, because prominentStyle() builds its selectors from the name.
    go_->setObjectName(QStringLiteral("goLiveStart"));
    go_->setDefault(true);
    go_->setStyleSheet(prominentStyle(go_->objectName(), theme::accent()));
    connect(go_, &QPushButton::clicked, this, &GoLivePopover::goLiveClicked);
    row->addWidget(go_, 0, Qt::AlignVCenter);
    stack->addWidget(buttons);

    connect(&settings_, &LiveSettings::serviceChanged, this, &GoLivePopover::sync);
    connect(&settings_, &LiveSettings::serverChanged, this, [this] {
        // While the user types, the setting already equals the field. Calling setText() anyway
        // would throw the cursor to the end of the line.
        if (server_->text() != settings_.server())
            server_->setText(settings_.server());
        go_->setEnabled(serverReady(settings_.server()));
    });
    connect(&settings_, &LiveSettings::keyChanged, this, [this] {
        if (key_->text() != settings_.key())
            key_->setText(settings_.key());
    });
    connect(&settings_, &LiveSettings::keyStoreProblemChanged, this, [this] {
        problem_->setText(settings_.keyStoreProblem());
        problem_->setVisible(!settings_.keyStoreProblem().isEmpty());
    });
    connect(&pipeline_.recording(), &pipeline::Recording::verticalRecordingChanged, this,
            &GoLivePopover::syncVertical);
    connect(&pipeline_.recording(), &pipeline::Recording::recordingSinceChanged, this, &GoLivePopover::syncVertical);
    sync();
}

QString GoLivePopover::serviceHelp(int service)
{
    // Takes an int since the header can't name an enum nested in a class it only forward-declares.
    // A value outside the cases gives an empty text.
    switch (LiveSettings::Service(service)) {
    case LiveSettings::Service::tiktok:
        return QStringLiteral(
            "Copy the Server URL and the Stream key from TikTok's Go LIVE screen. TikTok offers a stream key only "
            "to some accounts. TikTok is vertical: turn Vertical on.");
    case LiveSettings::Service::youtube:
        return QStringLiteral("Copy the Stream key from YouTube Studio (Go live, then Stream).");
    case LiveSettings::Service::twitch:
        return QStringLiteral("Copy the Primary Stream key from your Twitch dashboard (Settings, then Stream).");
    case LiveSettings::Service::custom:
        return QStringLiteral("Any service that gives you a server address (rtmp:// or rtmps://) and a stream key.");
    }
    return {};
}

bool GoLivePopover::serverReady(const QString& server)
{
    // One character that isn't blank is enough, which gives the same answer as trimming both ends:
    // " \t" and an empty text fail, while a lone line break passes.
    const auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    return std::any_of(server.begin(), server.end(), [&](QChar c) { return !blank(c); });
}

void GoLivePopover::sync()
{
    const auto service = settings_.service();
    const auto& all = LiveSettings::allServices;
    // A service missing from the list gives an index one past the end; the group has no button
    // with that id, so the selection is left alone.
    const int index = int(std::find(all.begin(), all.end(), service) - all.begin());
    if (QAbstractButton* segment = picker_->button(index))
        segment->setChecked(true);
    help_->setText(serviceHelp(int(service)));
    if (server_->text() != settings_.server())
        server_->setText(settings_.server());
    if (key_->text() != settings_.key())
        key_->setText(settings_.key());
    problem_->setText(settings_.keyStoreProblem());
    problem_->setVisible(!settings_.keyStoreProblem().isEmpty());
    go_->setEnabled(serverReady(settings_.server()));
    syncVertical();
}

void GoLivePopover::syncVertical()
{
    // Runs when either the vertical setting or the recording's start time changes, so the toggle
    // also follows changes made outside this popup.
    vertical_->setChecked(pipeline_.recording().verticalRecording());
    // The recorder took its shape at its start: it can't change under a running recording.
    vertical_->setEnabled(!pipeline_.recording().recordingSince());
}

void GoLivePopover::keyPressEvent(QKeyEvent* event)
{
    // The popup isn't a QDialog, so the default button alone wouldn't make Return work from the
    // text fields.
    switch (event->key()) {
    case Qt::Key_Escape:
        event->accept();
        emit cancelled();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        // With no usable server the key is still consumed, but nothing starts.
        if (go_->isEnabled())
            go_->click();
        return;
    default: QFrame::keyPressEvent(event);
    }
}

void GoLivePopover::mousePressEvent(QMouseEvent* event)
{
    // A click on the Go Live button closes the popup and must not reopen it at once.
    const QPoint at = event->globalPosition().toPoint();
    // A popup receives presses outside itself, and Qt replays the closing press to the widget
    // below. The attribute stops that replay when the press is over the button, and must be set
    // before the base class handles the press. The button is tested in global coordinates because
    // it belongs to another window.
    if (!rect().contains(event->position().toPoint()) && parentWidget() &&
        parentWidget()->rect().contains(parentWidget()->mapFromGlobal(at)))
        setAttribute(Qt::WA_NoMouseReplay);
    QFrame::mousePressEvent(event);
}

void GoLivePopover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    // Covers a popup closed by a click outside, which passes through no button. Without it asking_
    // would stay true and the next press on Go Live would open nothing.
    emit closed();
}

}  // namespace app
