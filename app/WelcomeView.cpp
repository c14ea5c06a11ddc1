/*
 * Builds the four step cards and keeps them in step with the camera installer, the microphone
 * install and the running system. The constructor makes the widgets and routes the installer's and
 * microphone's signals to refresh(), which passes the installer's state through one show function
 * per card and ends by fitting the height. What those signals do not cover, the module's presence
 * and the open call apps, is looked at again by a timer that runs only while the view is shown.
 * The cards_ array is shared by the make and show functions, so all four cards must exist before
 * the first refresh(). mountWelcomeSheet() puts the view in a dialog driven by the gate.
 */
#include "app/WelcomeView.h"

#include "app/ScreenFit.h"
#include "app/SettingsSection.h"
#include "app/Theme.h"
#include "app/WelcomeGate.h"
#include "app/WelcomeSteps.h"
#include "outputs/vcam/ExtensionInstaller.h"

#include <QClipboard>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app {

namespace {

using State = outputs::ExtensionInstaller::CameraState;

const QColor kGreen = QColor::fromRgbF(0.2f, 0.66f, 0.33f);
const QColor kOrange = QColor::fromRgbF(1.0f, 0.58f, 0.0f);

// The label takes its font from the parent at creation, so the parent's font has to be set first.
// A secondary label borrows the palette's disabled text colour but stays enabled.
QLabel* text(QWidget* parent, QFont::Weight weight = QFont::Normal, bool secondary = false)
{
    auto* l = new QLabel(parent);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setWeight(weight);
    l->setFont(f);
    if (secondary) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, p.color(QPalette::Disabled, QPalette::WindowText));
        l->setPalette(p);
    }
    return l;
}

// Without a tint the button keeps the platform's look. A tint replaces the background in every
// state, so the style sheet also needs its own disabled rule, or a disabled button would look
// clickable.
QPushButton* button(const QString& title, std::optional<QColor> tint, QWidget* parent)
{
    auto* b = new QPushButton(title, parent);
    b->setMinimumHeight(32);
    if (tint)
        b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px;"
                                        " padding: 5px 14px; } QPushButton:disabled {"
                                        " background: rgba(255,255,255,30); color: rgba(255,255,255,90); }")
                             .arg(tint->name()));
    // Maximum makes the size hint the upper limit, so a button is not stretched to the width of
    // its column.
    b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return b;
}

// The column a step's card holds.
QVBoxLayout* stepColumn(QWidget* content)
{
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    return column;
}

// Moves the items into one new box, which then owns them. Callers hide that box to hide the whole
// row; the stretch at the end keeps the items to the left.
QWidget* row(QWidget* parent, std::initializer_list<QWidget*> items)
{
    auto* box = new QWidget(parent);
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    for (QWidget* w : items) {
        w->setParent(box);
        line->addWidget(w, 0, Qt::AlignVCenter);
    }
    line->addStretch(1);
    return box;
}

const QString kModuleMissing = QStringLiteral(
    "Quillora's camera needs the v4l2loopback kernel module. Install it in a terminal, then come back here:");
const QString kModuleMissingGeneric = QStringLiteral(
    "Quillora's camera needs the v4l2loopback kernel module. Install it with your distribution's package manager "
    "(the package is usually called v4l2loopback-dkms), then come back here.");

}  // namespace

// Uses the defaults of Services: the real system paths and a recheck every 3000 ms.
WelcomeView::WelcomeView(outputs::ExtensionInstaller& installer, MicrophoneInstall& mic, std::function<void()> close,
                         QWidget* parent)
    : WelcomeView(installer, mic, std::move(close), Services{}, parent)
{
}

// The view keeps references to `installer` and `mic`, so both must outlive it. moduleCommand_ is
// computed from services_, which works because the header declares services_ first and members are
// initialised in that order.
WelcomeView::WelcomeView(outputs::ExtensionInstaller& installer, MicrophoneInstall& mic, std::function<void()> close,
                         Services services, QWidget* parent)
    : QWidget(parent)
    , installer_(installer)
    , mic_(mic)
    , close_action_(std::move(close))
    , services_(std::move(services))
    , moduleCommand_(welcome::moduleInstallCommand(welcome::readOsRelease(services_.osRelease)))
{
    setObjectName(QStringLiteral("welcomeView"));
    // The fixed width is what fitHeight() measures wrapped text against, so only the height ever
    // changes.
    setFixedWidth(560);
    // Set before any child is made, so the labels inherit it. With a 10 pt base the sheet uses
    // 12.5 pt and the title, doubled below, 25 pt.
    QFont big = font();
    big.setPointSizeF(big.pointSizeF() * 1.25);
    setFont(big);

    // The steps scroll when the screen is too short for them; the closing row always shows.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("welcomeSteps"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, so sentences wrap instead of running off sideways,
    // where no scroll bar would reach them.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    body_ = new QWidget(scroll_);
    scroll_->setWidget(body_);
    outer->addWidget(scroll_);
    auto* stack = new QVBoxLayout(body_);
    // No bottom margin: the closing row's top margin of 18 makes the gap below the last card.
    stack->setContentsMargins(28, 28, 28, 0);
    stack->setSpacing(18);
    auto* title = text(this, QFont::Bold);
    title->setText(QStringLiteral("Set up Quillora"));
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 2);
    title->setFont(tf);
    stack->addWidget(title);
    auto* subtitle = text(this, QFont::Normal, true);
    subtitle->setText(QStringLiteral("Two quick installs so your calls see and hear Quillora."));
    stack->addWidget(subtitle);

    stack->addWidget(makeModuleStep());
    stack->addWidget(makeEnableStep());
    stack->addWidget(makeMicrophoneStep());
    stack->addWidget(makeCallAppStep());

    auto* closingRow = new QWidget(this);
    auto* closing = new QHBoxLayout(closingRow);
    closing->setContentsMargins(28, 18, 28, 28);
    closing->addStretch(1);
    close_ = button(QStringLiteral("Later"), std::nullopt, this);
    // Return presses this button as long as the focus is not on another button of the dialog.
    close_->setDefault(true);
    close_->setAutoDefault(true);
    connect(close_, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a view built without a close action ignores
        // the click.
        if (close_action_)
            close_action_();
    });
    closing->addWidget(close_);
    // Must stay the second item of this layout: fitHeight() takes item 1 to be the closing row.
    outer->addWidget(closingRow);

    // Each of these signals leads to the same full refresh, so it does not matter in which order
    // they arrive.
    connect(&installer_, &outputs::ExtensionInstaller::stateChanged, this, &WelcomeView::refresh);
    connect(&installer_, &outputs::ExtensionInstaller::messageChanged, this, &WelcomeView::refresh);
    connect(&installer_, &outputs::ExtensionInstaller::installedThisSessionChanged, this, &WelcomeView::refresh);
    connect(&mic_, &MicrophoneInstall::changed, this, &WelcomeView::refresh);
    // Only the interval is set here; showEvent() starts the timer.
    recheck_.setInterval(services_.recheckMs);
    connect(&recheck_, &QTimer::timeout, this, &WelcomeView::recheck);
    // Read before the first refresh(), so that step 1 starts out with the right text and step 2
    // with the right button state.
    moduleInstalled_ = installer_.moduleInstalled();
    refresh();
}

// Wraps a step's content in its card and fills the slot's box and mark; the slot's text label is
// the caller's to set. `step` counts from 1 and cards_ from 0, so it must be 1 to 4. The content
// moves into the box, which owns it from then on.
QWidget* WelcomeView::makeCard(int step, const QString& title, QWidget* content)
{
    Card& card = cards_[step - 1];
    card.box = new QWidget(this);
    card.box->setObjectName(QStringLiteral("welcomeStep%1").arg(step));
    card.box->setAttribute(Qt::WA_StyledBackground);
    // The id selector limits the background to the box itself; a plain rule would also reach the
    // labels and buttons inside. It has to match the object name set above.
    card.box->setStyleSheet(
        QStringLiteral("#welcomeStep%1 { background: rgba(255,255,255,15); border-radius: 12px; }").arg(step));
    auto* line = new QHBoxLayout(card.box);
    line->setContentsMargins(16, 16, 16, 16);
    line->setSpacing(14);
    card.mark = new QLabel(card.box);
    card.mark->setFixedSize(34, 34);
    card.mark->setAlignment(Qt::AlignCenter);
    line->addWidget(card.mark, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(8);
    auto* heading = text(card.box, QFont::DemiBold);
    heading->setText(title);
    QFont hf = heading->font();
    hf.setPointSizeF(hf.pointSizeF() * 1.1);
    heading->setFont(hf);
    column->addWidget(heading);
    content->setParent(card.box);
    column->addWidget(content);
    // The text gets all the width the mark leaves: 560 less margins of 56 and 32, the mark's 34
    // and the spacing of 14 is 424 pixels while no vertical scroll bar shows.
    line->addLayout(column, 1);
    // refresh() and stepOpacity() find this effect again through the box, which owns it.
    card.box->setGraphicsEffect(new QGraphicsOpacityEffect(card.box));
    // Needs the mark made above; it puts the step's number there until refresh() knows better.
    setDone(step, false);
    return card.box;
}

// Keeps the flag for stepDone() and draws it: a green check, or the step's number on the accent
// colour. The radius of 17 is half the mark's 34 pixels, which makes it a circle.
void WelcomeView::setDone(int step, bool done)
{
    Card& card = cards_[step - 1];
    card.done = done;
    const QColor fill = done ? kGreen : theme::accent();
    card.mark->setText(done ? QStringLiteral("✓") : QString::number(step));
    card.mark->setStyleSheet(
        QStringLiteral("background: %1; color: white; border-radius: 17px; font-weight: bold; font-size: %2px;")
            .arg(fill.name())
            .arg(done ? 16 : 17));
}

bool WelcomeView::stepDone(int step) const
{
    return cards_[step - 1].done;
}

// A card without an opacity effect is drawn in full, hence 1.0.
double WelcomeView::stepOpacity(int step) const
{
    const auto* effect = qobject_cast<QGraphicsOpacityEffect*>(cards_[step - 1].box->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

QString WelcomeView::stepText(int step) const
{
    return cards_[step - 1].text->text();
}

// The camera module, with the distribution's install command to copy.
QWidget* WelcomeView::makeModuleStep()
{
    auto* content = new QWidget(this);
    auto* column = stepColumn(content);
    cards_[0].text = text(content);
    column->addWidget(cards_[0].text);
    command_ = text(content, QFont::DemiBold);
    command_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    command_->setWordWrap(false);  // one command, one line
    command_->setStyleSheet(QStringLiteral("font-family: monospace;"));
    copy_ = button(QStringLiteral("Copy"), std::nullopt, content);
    // Reads the label at the moment of the click, so it copies whatever showModuleStep() put there
    // last.
    connect(copy_, &QPushButton::clicked, this, [this] {
        if (auto* clipboard = QGuiApplication::clipboard())
            clipboard->setText(command_->text());
    });
    // showModuleStep() reaches this row as the command label's parent, so the label must stay a
    // direct child of it.
    column->addWidget(row(content, {command_, copy_}));
    return makeCard(1, QStringLiteral("Install the camera module"), content);
}

// Enabling the virtual camera.
QWidget* WelcomeView::makeEnableStep()
{
    auto* content = new QWidget(this);
    auto* column = stepColumn(content);
    cards_[1].text = text(content);
    column->addWidget(cards_[1].text);
    enable_ = button(QStringLiteral("Enable Quillora"), kGreen, content);
    // The click changes nothing in the view itself; the card follows when the installer reports a
    // new state or message.
    connect(enable_, &QPushButton::clicked, &installer_, &outputs::ExtensionInstaller::activate);
    column->addWidget(enable_, 0, Qt::AlignLeft);
    message_ = text(content, QFont::Normal, true);
    column->addWidget(message_);
    return makeCard(2, QStringLiteral("Enable Quillora"), content);
}

// The virtual microphone: a user-level PipeWire client, so no password.
QWidget* WelcomeView::makeMicrophoneStep()
{
    auto* content = new QWidget(this);
    auto* column = stepColumn(content);
    cards_[2].text = text(content);
    column->addWidget(cards_[2].text);
    installMic_ = button(QStringLiteral("Install Quillora Microphone"), kGreen, content);
    connect(installMic_, &QPushButton::clicked, &mic_, &MicrophoneInstall::install);
    skip_ = button(QStringLiteral("Skip"), std::nullopt, content);
    // No signal reports a skip, so this refreshes by hand. The flag lives in this view alone: a
    // new view offers the microphone again.
    connect(skip_, &QPushButton::clicked, this, [this] {
        micSkipped_ = true;
        refresh();
    });
    micButtons_ = row(content, {installMic_, skip_});
    column->addWidget(micButtons_);
    micProblem_ = text(content, QFont::Normal, true);
    column->addWidget(micProblem_);
    return makeCard(3, QStringLiteral("Install the Quillora Microphone"), content);
}

// Picking the camera and microphone in the call app.
QWidget* WelcomeView::makeCallAppStep()
{
    auto* content = new QWidget(this);
    auto* column = stepColumn(content);
    cards_[3].text = text(content);
    // This sentence is the same in every state, so it is set once here; showCallAppStep() changes
    // only the hint below it.
    cards_[3].text->setText(
        QStringLiteral("In Zoom, Meet or Teams, choose “Quillora” as the camera, and “Quillora Microphone” as the "
                       "microphone if you installed it. Quillora has to stay running during the call."));
    column->addWidget(cards_[3].text);
    hint_ = text(content, QFont::DemiBold);
    QPalette p = hint_->palette();
    p.setColor(QPalette::WindowText, kOrange);
    hint_->setPalette(p);
    column->addWidget(hint_);
    return makeCard(4, QStringLiteral("Pick Quillora in your call app"), content);
}

// The module, or how to get it on this distribution; whether it is there.
bool WelcomeView::showModuleStep(bool enabled)
{
    // An enabled camera counts as proof of the module, even if the last look did not find it.
    const bool module = moduleInstalled_ || enabled;
    setDone(1, module);
    const QString& command = moduleCommand_;
    // The generic text is for a distribution without a known command. It stands alone, while the
    // other one ends in a colon and leads to the command row.
    cards_[0].text->setText(module              ? QStringLiteral("Done. The v4l2loopback camera module is installed.")
                            : command.isEmpty() ? kModuleMissingGeneric
                                                : kModuleMissing);
    // The command is set even when its row is hidden; an empty one leaves the row hidden, as there
    // is nothing to copy.
    command_->setText(command);
    command_->parentWidget()->setVisible(!module && !command.isEmpty());
    return module;
}

// Enabling; "waiting" is the password dialog being up.
void WelcomeView::showEnableStep(bool enabled, bool waiting, bool module)
{
    setDone(2, enabled);
    QFont f = cards_[1].text->font();
    f.setWeight(waiting ? QFont::DemiBold : QFont::Normal);
    cards_[1].text->setFont(f);
    if (enabled)
        cards_[1].text->setText(QStringLiteral("Enabled."));
    else if (waiting)
        cards_[1].text->setText(QStringLiteral("Waiting for your OK. Type your password in the dialog that opened so "
                                               "Quillora can load the camera module."));
    else
        cards_[1].text->setText(QStringLiteral(
            "This adds a virtual camera named “Quillora” that you should pick in any video app you'd like to use "
            "Quillora in! Your computer asks for your password once."));
    // Button and message both go while the password dialog is up, so enabling cannot be started a
    // second time from here.
    const bool offerEnable = !enabled && !waiting;
    enable_->setVisible(offerEnable);
    // Without the module the button stays visible but disabled, and its tooltip points to step 1.
    enable_->setEnabled(module);
    enable_->setToolTip(module ? QString() : QStringLiteral("Install the camera module first (step 1)."));
    message_->setText(installer_.message());
    message_->setVisible(offerEnable && !installer_.message().isEmpty());
}

// The microphone.
void WelcomeView::showMicrophoneStep()
{
    // Installed wins over skipped: if the microphone gets installed after a skip, the card says
    // so. A skip alone does not count as done, so the mark keeps its 3.
    const bool micIn = mic_.installed();
    setDone(3, micIn);
    if (micIn)
        cards_[2].text->setText(QStringLiteral("Installed."));
    else if (micSkipped_)
        cards_[2].text->setText(QStringLiteral("Skipped. You can install it later in Settings."));
    else
        cards_[2].text->setText(
            QStringLiteral("This lets the call hear the Voice changer and any sound you play from "
                           "Quillora. Skip it if you only want the camera."));
    micButtons_->setVisible(!micIn && !micSkipped_);
    // Disabled while an install runs, so a second click cannot start another one.
    installMic_->setEnabled(mic_.available() && !mic_.installing());
    micProblem_->setText(mic_.problem().value_or(QString()));
    micProblem_->setVisible(!micIn && !micSkipped_ && mic_.problem().has_value());
}

// The call app; apps that were open before the camera came need a restart to list it.
void WelcomeView::showCallAppStep(bool enabled)
{
    // Nothing here can tell what was picked in a call app, so this step keeps its number and is
    // never marked done.
    setDone(4, false);
    QString hint;
    // The processes are read only once the camera was installed in this session, and again on each
    // refresh. An app that is closed thus drops out of the hint by the next recheck.
    if (enabled && installer_.installedThisSession())
        hint = welcome::reopenHint(welcome::callAppsAmong(welcome::runningProcessNames(services_.procRoot)));
    hint_->setText(hint);
    hint_->setVisible(!hint.isEmpty());
}

// Once found, the module is taken as installed for the life of the view and is not looked up
// again. The refresh still runs each time, because call apps come and go.
void WelcomeView::recheck()
{
    if (!moduleInstalled_)
        moduleInstalled_ = installer_.moduleInstalled();
    refresh();
}

// The module step goes first because its result decides whether the button of step 2 is enabled.
// The height is fitted last, when all texts and visibilities are settled.
void WelcomeView::refresh()
{
    const State state = installer_.state();
    const bool enabled = state == State::installed;

    const bool module = showModuleStep(enabled);
    showEnableStep(enabled, state == State::waiting, module);
    showMicrophoneStep();
    showCallAppStep(enabled);

    // The last two cards are dimmed until the camera is enabled. This changes only how they are
    // drawn: the microphone can be installed or skipped before that.
    for (int step : {3, 4})
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(cards_[step - 1].box->graphicsEffect()))
            effect->setOpacity(enabled ? 1.0 : 0.45);
    for (int step : {1, 2})
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(cards_[step - 1].box->graphicsEffect()))
            effect->setOpacity(1.0);

    // Only the label changes; both wordings run the same close action.
    close_->setText(enabled ? QStringLiteral("Start using Quillora") : QStringLiteral("Later"));
    fitHeight();
}

void WelcomeView::fitHeight()
{
    // Wrapped sentences need the height their width gives them; the sheet grows and shrinks with them,
    // up to what the screen holds (less the window's title bar).
    QLayout* steps = body_->layout();
    QLayout* outer = layout();
    if (!steps || !outer)
        return;
    // Texts and visibility may have changed just before, so the layout is brought up to date now
    // rather than in a later event.
    steps->activate();
    const int stepsHeight = steps->hasHeightForWidth() ? steps->totalHeightForWidth(width())
                                                       : steps->totalSizeHint().height();
    const int closing = outer->itemAt(1)->widget()->sizeHint().height();
    int room = stepsHeight + closing;
    // With 900 pixels of steps and a closing row of 80, a screen with 1080 available allows 1032
    // and the sheet gets its 980. With 768 available it gets 720, and the steps scroll in the
    // remaining 640.
    if (const QScreen* s = screen())
        room = std::min(room, s->availableGeometry().height() - kTitleBarAllowance);
    setFixedHeight(room);
}

// Looks at the system at once instead of waiting for the first timer tick. The height is fitted
// again here because the screen may differ from the one at construction.
void WelcomeView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fitHeight();
    recheck();
    recheck_.start();
}

// A hidden sheet stops polling /proc and the module, but the installer's and microphone's signals
// still refresh it.
void WelcomeView::hideEvent(QHideEvent* event)
{
    recheck_.stop();
    QWidget::hideEvent(event);
}

// Only connects: a showChanged sent before this call is not seen. The gate, installer and
// microphone are captured by reference and must outlive their use here, while the connection
// itself ends with `window`.
void mountWelcomeSheet(QWidget& window, WelcomeGate& gate, outputs::ExtensionInstaller& installer,
                       MicrophoneInstall& mic)
{
    // The lambda captures its own copy and, being mutable, keeps the dialog in it from one call to
    // the next. The QPointer turns null when the dialog is destroyed, so the next show builds a
    // new one.
    QPointer<QDialog> sheet;
    QObject::connect(&gate, &WelcomeGate::showChanged, &window,
                     [&window, &gate, &installer, &mic, sheet](bool show) mutable {
                         if (!show) {
                             withdrawSheet(sheet);
                             return;
                         }
                         // While the dialog lives it is used again, and with it the view's state,
                         // such as a skipped microphone.
                         if (!sheet) {
                             sheet = new QDialog(&window);
                             sheet->setObjectName(QStringLiteral("welcomeSheet"));
                             sheet->setWindowTitle(QStringLiteral("Set up Quillora"));
                             // Not modal: the window stays usable while a terminal installs the module.
                             sheet->setWindowModality(Qt::NonModal);
                             auto* layout = new QVBoxLayout(sheet);
                             layout->setContentsMargins(0, 0, 0, 0);
                             layout->addWidget(new WelcomeView(
                                 installer, mic, [&gate] { gate.close(); }, sheet));
                             // Escape or the window's close button close the sheet as "Later" does.
                             QObject::connect(sheet, &QDialog::finished, &gate, [&gate] { gate.close(); });
                         }
                         // Above the window and with the focus, also when the window is still coming.
                         presentSheet(sheet, [&gate] { gate.sheetShown(); });
                     });
}

}  // namespace app
