/*
 * Shows the user without a body through three widgets that follow one Pipeline: a switch for
 * bodyless mode, a section for the head cut-out and the empty room, and an overlay for the
 * preview. Button clicks write to the filter state or call Backgrounds, and signals from those
 * lead back to refresh; the switch flips itself first and then writes. Each refresh derives what
 * is shown from the current state instead of tracking changes. The lambdas hold references into
 * the Pipeline, which has to outlive these widgets.
 */
#include "app/tabs/FloatingHead.h"

#include "app/tabs/FitSliderRow.h"
#include "app/tabs/TabControls.h"
#include "pipeline/Backgrounds.h"
#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

using tabs::helpNote;

// Either condition is enough, so switching bodyless mode off while a torso is worn keeps the
// cut-out section open.
bool bodyReplaced(const pipeline::FilterState& f)
{
    return f.flag(pipeline::Param::bodyless) || f.torso() != "none";
}

}  // namespace

// ---------------------------------------------------------------------- the switch

FloatingHeadToggle::FloatingHeadToggle(pipeline::Pipeline& pipeline, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
{
    setObjectName(QStringLiteral("floatingHead"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    switch_ = new GreenSwitch(QStringLiteral("Floating head"), this);
    column->addWidget(switch_);
    column->addWidget(helpNote(QStringLiteral("Removes the body and keeps the head, for everyone who wears the "
                                              "face. Other people stay as they are."),
                               this));
    auto& filters = pipeline_.filters();
    // Set before toggled is connected below, so showing the stored state isn't written back to the
    // filters like a click.
    switch_->setOn(filters.flag(pipeline::Param::bodyless));
    // The setter hands it to the engine, stores it and offers the room prompt again; no undo point.
    connect(switch_, &GreenSwitch::toggled, this,
            [&filters](bool on) { filters.set(pipeline::Param::bodyless, on); });
    // Follows changes made elsewhere. The switch's own write comes back here too, but setOn
    // returns at once for an unchanged value, so the two connections can't chase each other.
    connect(&filters, &pipeline::FilterState::parameterChanged, this, [this, &filters](pipeline::Param p) {
        if (p == pipeline::Param::bodyless)
            switch_->setOn(filters.flag(p));
    });
}

// ---------------------------------------------------------------------- the cut-out section

HeadCutoutSection::HeadCutoutSection(pipeline::Pipeline& pipeline, QIcon symbol, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
{
    setObjectName(QStringLiteral("headCutout"));
    auto& filters = pipeline_.filters();
    auto& room = pipeline_.backgroundState();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The range is 0.6 to 1.6 around a default of 1.0, so "Reset" shows at 1.05 and hides at
    // exactly 1.0. The undo hooks bracket a drag, markUndo before it and refreshUndoState after
    // it, which makes it one step however often the setter runs in between.
    slider_ = new FitSliderRow({symbol, QStringLiteral("Head cut-out"), 0.6, 1.6, QStringLiteral("Tighter"),
                                QStringLiteral("More hair & neck"), 1.0},
                               {[&filters] { return filters.number(pipeline::Param::headSize); },
                                [&filters](double v) { filters.set(pipeline::Param::headSize, v); },
                                {[&filters] { filters.markUndo(); }, [&filters] { filters.refreshUndoState(); }}},
                               this);
    column->addWidget(slider_);

    // The two buttons share a container so that refresh can swap them for the countdown with one
    // call.
    buttons_ = new QWidget(this);
    auto* row = new QHBoxLayout(buttons_);
    row->setContentsMargins(0, 0, 0, 0);
    capture_ = new QPushButton(buttons_);
    capture_->setObjectName(QStringLiteral("captureRoom"));
    second_ = new QPushButton(buttons_);
    second_->setObjectName(QStringLiteral("clearOrForgetRoom"));
    row->addWidget(capture_);
    row->addWidget(second_);
    row->addStretch(1);
    column->addWidget(buttons_);
    connect(capture_, &QPushButton::clicked, &room, &pipeline::Backgrounds::captureEmptyRoom);
    // One button with two jobs. hasRoom is asked at the click, the same test that refresh uses to
    // pick the label.
    connect(second_, &QPushButton::clicked, this, [&room] {
        if (room.hasRoom())
            room.clearEmptyRoom();
        else
            room.forgetRoom();
    });

    countdown_ = new QLabel(this);
    QFont big = countdown_->font();
    big.setWeight(QFont::DemiBold);
    big.setPointSizeF(big.pointSizeF() * 1.25);
    countdown_->setFont(big);
    column->addWidget(countdown_);
    note_ = helpNote({}, this);
    column->addWidget(note_);

    // These connections cover what refresh reads: the room, its countdown, the torso, and of the
    // parameters bodyless and headSize. Something new read there needs its signal added here.
    connect(&room, &pipeline::Backgrounds::hasRoomChanged, this, &HeadCutoutSection::refresh);
    connect(&room, &pipeline::Backgrounds::roomCountdownChanged, this, &HeadCutoutSection::refresh);
    connect(&filters, &pipeline::FilterState::torsoChanged, this, &HeadCutoutSection::refresh);
    connect(&filters, &pipeline::FilterState::parameterChanged, this, [this](pipeline::Param p) {
        if (p == pipeline::Param::bodyless || p == pipeline::Param::headSize)
            refresh();
    });
    // Last, because refresh touches the widgets made above.
    refresh();
}

// Sets the whole section again from the current state, so extra calls change nothing. The contents
// are updated even while the section is hidden and are right when it comes back.
void HeadCutoutSection::refresh()
{
    const auto& room = pipeline_.backgroundState();
    setVisible(bodyReplaced(pipeline_.filters()));
    slider_->refresh();
    // From 1 upwards the countdown takes the place of the buttons, so no second capture can be
    // started from here meanwhile; at 0 they return.
    const bool counting = room.roomCountdown() >= 1;
    buttons_->setVisible(!counting);
    countdown_->setVisible(counting);
    countdown_->setText(QStringLiteral("Step out of the picture\u2026 %1").arg(room.roomCountdown()));
    capture_->setText(room.hasRoom() ? QStringLiteral("Recapture empty room") : QStringLiteral("Capture empty room"));
    second_->setText(room.hasRoom() ? QStringLiteral("Clear") : QStringLiteral("Forget learned room"));
    note_->setText(room.hasRoom()
                       ? QStringLiteral("Your empty room fills in where your body was. Recapture it if the "
                                        "camera moves or the light changes.")
                       : QStringLiteral("With no background, your room fills in where your body was as you "
                                        "move around. For the cleanest look, capture your empty room: you "
                                        "get 3 seconds to step out."));
}

// ---------------------------------------------------------------------- the preview's overlay

EmptyRoomOverlay::EmptyRoomOverlay(pipeline::Pipeline& pipeline, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
{
    setObjectName(QStringLiteral("emptyRoomOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);

    countdown_ = new QLabel(this);
    countdown_->setObjectName(QStringLiteral("roomCountdown"));
    countdown_->setAlignment(Qt::AlignCenter);
    countdown_->setAttribute(Qt::WA_TransparentForMouseEvents);
    countdown_->setStyleSheet(
        QStringLiteral("QLabel { color: white; font-size: 34px; font-weight: bold; "
                       "background: rgba(0,0,0,166); border-radius: 12px; padding: 12px 22px; }"));

    prompt_ = new QWidget(this);
    prompt_->setObjectName(QStringLiteral("roomPrompt"));
    prompt_->setAttribute(Qt::WA_StyledBackground);
    // Selecting by object name keeps the dark background on the prompt itself and off the label
    // and buttons inside it.
    prompt_->setStyleSheet(QStringLiteral("#roomPrompt { background: rgba(0,0,0,166); border-radius: 10px; }"));
    auto* row = new QHBoxLayout(prompt_);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    auto* words = new QLabel(QStringLiteral("Step out of frame for a moment so your room can fill in behind you."),
                             prompt_);
    words->setWordWrap(true);
    words->setStyleSheet(QStringLiteral("color: white; font-weight: 600;"));
    // The text gets the width the buttons leave; with word wrap on, a narrow preview makes the
    // prompt taller.
    row->addWidget(words, 1);
    capture_ = new QPushButton(QStringLiteral("Capture empty room"), prompt_);
    notNow_ = new QPushButton(QStringLiteral("Not now"), prompt_);
    row->addWidget(capture_);
    row->addWidget(notNow_);

    auto& room = pipeline_.backgroundState();
    connect(capture_, &QPushButton::clicked, &room, &pipeline::Backgrounds::captureEmptyRoom);
    // Only records the dismissal. The prompt is hidden by refresh, once showsRoomPrompt no longer
    // holds.
    connect(notNow_, &QPushButton::clicked, this, [this] { pipeline_.filters().setRoomPromptDismissed(true); });
    connect(&room, &pipeline::Backgrounds::roomPromptChanged, this, &EmptyRoomOverlay::refresh);
    refresh();
}

// The countdown wins over the prompt, so at most one of them is shown and place needs just one
// rectangle for the mask.
void EmptyRoomOverlay::refresh()
{
    const auto& room = pipeline_.backgroundState();
    const int seconds = room.roomCountdown();
    const bool counting = seconds >= 1;
    const bool prompting = !counting && room.showsRoomPrompt();
    countdown_->setText(QStringLiteral("Step out of frame\u2026 %1").arg(seconds));
    countdown_->setVisible(counting);
    prompt_->setVisible(prompting);
    // Comes after the texts and visibility, because place measures the label and builds the mask
    // from what is visible.
    place();
}

// The countdown and the prompt are placed by hand, without a layout, so a new size needs new
// positions and a new mask.
void EmptyRoomOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

// Centres the countdown and puts the prompt near the bottom edge. In a 640 by 360 overlay the
// prompt is 620 wide with 10 on either side; if it comes out 50 high, its top is at 360 - 46 - 50
// = 264.
void EmptyRoomOverlay::place()
{
    countdown_->adjustSize();
    countdown_->move((width() - countdown_->width()) / 2, (height() - countdown_->height()) / 2);
    const int w = std::max(0, width() - 20);
    // The width goes first: the height of the wrapped text depends on it, and the move below needs
    // that height.
    prompt_->setFixedWidth(w);
    prompt_->adjustSize();
    prompt_->move(10, height() - 46 - prompt_->height());
    // Only the prompt takes clicks; the rest of the preview stays the preview's.
    const QWidget* shown = prompt_->isVisible() ? prompt_ : countdown_->isVisible() ? countdown_ : nullptr;
    // An empty region would remove the mask and leave the overlay covering the whole preview, so a
    // single pixel stands for "nothing shown".
    setMask(shown ? QRegion(shown->geometry()) : QRegion(0, 0, 1, 1));
    setAttribute(Qt::WA_TransparentForMouseEvents, shown != prompt_);
}

}  // namespace app
