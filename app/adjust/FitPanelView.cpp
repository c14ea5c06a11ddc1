/*
 * Shows a hint, the clickable figure, and size and tilt sliders for the picked piece, all driven
 * by the filter state. Changes go one way round: a slider writes to the filter state, whose
 * signals call refresh(), which sets the texts, ranges and slider positions again. The flag
 * updating_ breaks that loop, and pressed_ marks a mouse press on a slider so that the whole
 * movement becomes one undo step. The figure writes to the same filter state, so the sliders
 * follow its drags as well.
 */
#include "app/adjust/FitPanelView.h"

#include "app/adjust/AdjustArt.h"
#include "app/adjust/AdjustDiagram.h"
#include "pipeline/FilterState.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace app {

using facetta::AccessoryKind;
using facetta::Thing;
using pipeline::FilterState;

namespace {

// Sliders hold whole numbers, so a range is cut into this many steps; a tilt range of -45 to 45
// moves by 0.09 degrees per step.
constexpr int kSteps = 1000;
constexpr double kPi = 3.14159265358979323846;
constexpr double kFigureHeight = 285.12;

}  // namespace

// Narrows the selection to worn items, the face and the body; a selection of another kind counts
// as nothing picked.
std::optional<Thing> FitPanelView::picked(const FilterState& filters)
{
    const auto& t = filters.selectedThing();
    if (!t)
        return std::nullopt;
    switch (t->which()) {
    case Thing::Case::wear:
    case Thing::Case::face:
    case Thing::Case::torso: return t;
    default: return std::nullopt;
    }
}

bool FitPanelView::hasAdjustable(const FilterState& filters)
{
    if (filters.effect() != facetta::Effect::none || !filters.model().empty() || filters.torso() != "none")
        return true;
    for (auto kind : {AccessoryKind::wig, AccessoryKind::hat, AccessoryKind::glasses, AccessoryKind::beard})
        if (filters.wornItem(kind))
            return true;
    return false;
}

// The order matters: with nothing to adjust, the first text is shown even if something is still
// selected.
QString FitPanelView::hint(const FilterState& filters)
{
    if (!hasAdjustable(filters))
        return QStringLiteral("Put on a face, something to wear or a body, then move it here.");
    const auto p = picked(filters);
    if (!p)
        return QStringLiteral("Click a part, then drag it. Watch the picture.");
    return QStringLiteral("Drag to move the %1. Corners size it, the knob tilts it.")
        .arg(AdjustArt::title(*p).toLower());
}

FitPanelView::FitPanelView(FilterState& filters, const AdjustArt& art, QWidget* extras, QWidget* parent)
    : QWidget(parent)
    , filters_(filters)
{
    setObjectName(QStringLiteral("fitPanelView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("adjustHint"));
    hint_->setWordWrap(true);
    // Two lines at most, always at their full height.
    hint_->setFixedHeight(hint_->fontMetrics().lineSpacing() * 2 + 2);
    hint_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(hint_);

    figure_ = new AdjustDiagram(filters_, art, this);
    figure_->setFixedHeight(int(std::lround(kFigureHeight)));
    column->addWidget(figure_);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget();
    auto* rows = new QVBoxLayout(page);
    rows->setContentsMargins(0, 0, 4, 0);
    rows->setSpacing(10);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    title_ = new QLabel(page);
    title_->setObjectName(QStringLiteral("adjustTitle"));
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    header->addWidget(title_);
    header->addStretch(1);
    reset_ = new QPushButton(QStringLiteral("Reset"), page);
    reset_->setObjectName(QStringLiteral("adjustReset"));
    // resetFigure() is given no piece; the tooltip set in refresh() tells which of its two effects
    // to expect.
    connect(reset_, &QPushButton::clicked, this, [this] { filters_.resetFigure(); });
    header->addWidget(reset_);
    rows->addLayout(header);

    grid_ = new QWidget(page);
    grid_->setObjectName(QStringLiteral("adjustSliders"));
    auto* grid = new QGridLayout(grid_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    auto slider = [this, grid](const QString& label, int row) {
        grid->addWidget(new QLabel(label, grid_), row, 0);
        auto* s = new QSlider(Qt::Horizontal, grid_);
        s->setObjectName(label);
        s->setRange(0, kSteps);
        grid->addWidget(s, row, 1);
        // One undo step per movement: marked as it starts, the state refreshed when it is let go. A
        // press anywhere on the slider (the groove too, which may move the value before the slider
        // counts as held) starts the step; a key or wheel step is a movement of its own.
        s->installEventFilter(this);
        // Skipped when the filter has already marked the step, or one mouse press would leave two
        // undo steps.
        connect(s, &QSlider::sliderPressed, this, [this] {
            if (!pressed_)
                filters_.markUndo();
        });
        connect(s, &QSlider::sliderReleased, this, [this] {
            if (!pressed_)
                filters_.refreshUndoState();
        });
        return s;
    };
    size_ = slider(QStringLiteral("Size"), 0);
    tilt_ = slider(QStringLiteral("Tilt"), 1);
    for (QSlider* s : {size_, tilt_})
        connect(s, &QSlider::valueChanged, this, [this, s] {
            // refresh() moves the sliders too; without this test the rounded position would be
            // written back into the fit.
            if (updating_)
                return;
            // A change with no press behind it, such as a key or wheel step, marks its undo point
            // before the value changes and refreshes the undo state after.
            const bool own = !pressed_ && !s->isSliderDown();
            if (own)
                filters_.markUndo();
            if (s == size_)
                setSize(sizeValue());
            else
                setTilt(tiltValue());
            if (own)
                filters_.refreshUndoState();
        });
    rows->addWidget(grid_);
    if (extras) {
        // Reparenting hands the widget to the page, which then deletes it along with its other
        // children.
        extras->setParent(page);
        rows->addWidget(extras);
    }
    rows->addStretch(1);
    scroll_->setWidget(page);
    column->addWidget(scroll_, 1);

    for (auto signal :
         {&FilterState::selectedThingChanged, &FilterState::modelFitsChanged,
          &FilterState::effectChanged, &FilterState::modelChanged, &FilterState::torsoChanged,
          &FilterState::wornChanged, &FilterState::wigChanged, &FilterState::accKindChanged})
        connect(&filters_, signal, this, &FitPanelView::refresh);
    connect(&filters_, &FilterState::fitChanged, this, &FitPanelView::refresh);
    // Sets the ranges and texts for the first time, before any signal has arrived.
    refresh();
}

// Marks the undo step ahead of the slider's own handling of the press. The event is passed on to
// the base class, so the slider still acts on it.
bool FitPanelView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == size_ || watched == tilt_) {
        if (event->type() == QEvent::MouseButtonPress && !pressed_) {
            pressed_ = true;
            filters_.markUndo();
        } else if (event->type() == QEvent::MouseButtonRelease && pressed_) {
            // After the slider has handled the release.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    pressed_ = false;
                    filters_.refreshUndoState();
                },
                Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Turns the position back into a size: 250 in a range of 0.5 to 1.5 gives 0.5 + 1.0 * 0.25 = 0.75.
// The range is the one refresh() stored last.
double FitPanelView::sizeValue() const
{
    return sizeLow_ + (sizeHigh_ - sizeLow_) * double(size_->value()) / kSteps;
}

double FitPanelView::tiltValue() const
{
    return -tiltLimit_ + 2 * tiltLimit_ * double(tilt_->value()) / kSteps;
}

// The filter state scales by a factor, so the wanted size is divided by the current one; a current
// size of zero is left alone, as no factor could change it.
void FitPanelView::setSize(double v)
{
    const auto now = filters_.selectedSize();
    if (now && now->size > 0)
        filters_.scaleSelected(v / now->size);
}

// The tilt is kept in degrees but rotateSelected() takes a relative turn in radians.
void FitPanelView::setTilt(double v)
{
    if (const auto now = filters_.selectedTilt())
        filters_.rotateSelected((v - now->tilt) * kPi / 180);
}

void FitPanelView::refresh()
{
    const auto p = picked(filters_);
    hint_->setText(hint(filters_));
    title_->setText(p ? AdjustArt::title(*p) : QStringLiteral("Nothing picked"));
    reset_->setToolTip(p ? QStringLiteral("Put this piece back where it started")
                         : QStringLiteral("Put the head, what you wear and the body back where they started"));
    grid_->setEnabled(p.has_value());

    const auto size = filters_.selectedSize();
    const auto tilt = filters_.selectedTilt();
    // Without a selection the ranges fall back to values whose middle is size 1 and tilt 0, so the
    // disabled sliders rest at 500.
    sizeLow_ = size ? size->low : 0.5;
    sizeHigh_ = size ? size->high : 1.5;
    tiltLimit_ = tilt ? tilt->limit : 45;
    const double shownSize = size ? size->size : 1.0, shownTilt = tilt ? tilt->tilt : 0.0;
    // The inverse of sizeValue() and tiltValue(). An empty range or a value that is not finite
    // gives position 0 instead of a division by zero; a value outside the range is held at its
    // end.
    auto position = [](double v, double lo, double hi) {
        if (!(hi > lo) || !std::isfinite(v))
            return 0;
        return int(std::lround(std::clamp((v - lo) / (hi - lo), 0.0, 1.0) * kSteps));
    };
    // Set around both setValue() calls, since each can emit valueChanged at once.
    updating_ = true;
    // A slider being dragged keeps its own position.
    if (!size_->isSliderDown())
        size_->setValue(position(shownSize, sizeLow_, sizeHigh_));
    if (!tilt_->isSliderDown())
        tilt_->setValue(position(shownTilt, -tiltLimit_, tiltLimit_));
    updating_ = false;
}

}  // namespace app
