/*
 * Fits a row of controls to its width by moving through a list of steps, each with a control size
 * and a text style. The flow layout reports the content's width tagged with the step it was
 * measured at, the table of widths is updated, and the first step that fits is applied. Applying a
 * step restyles the controls and tags later reports with the new step, so the passes repeat until
 * the choice settles. Steps change only while QV_FIT is present in the environment. A separate
 * label shows the time per frame, coloured by how slow it is.
 */
#include "app/FitRow.h"

#include "app/Layouts.h"
#include "pipeline/PipelineTypes.h"
#include "platform/Env.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QToolButton>

#include <cmath>
#include <cstdio>

namespace app {

qreal pointSize(TextStyle style)
{
    switch (style) {
    case TextStyle::body: return 10.5;
    case TextStyle::callout: return 9.75;
    case TextStyle::subheadline: return 9;
    }
    return 10.5;
}

int controlHeight(ControlSize size)
{
    switch (size) {
    case ControlSize::large: return 32;
    case ControlSize::regular: return 26;
    case ControlSize::small: return 22;
    }
    return 26;
}

namespace fit {

// Stores the width measured at the current step and returns whether the table changed. A report
// tagged with another step is stale and ignored. When the content itself grows or shrinks, the
// other steps' widths are scaled along: with 0:400 and 1:300 stored, a new 500 at step 0 gives a
// scale of 1.25, so step 1 becomes 375.
bool recordWidth(State& state, qreal w, int tag)
{
    if (tag != state.step)
        return false;
    auto before = state.widths;
    auto it = state.widths.find(tag);
    if (it != state.widths.end() && it->second > 0 && std::abs(it->second - w) > 0.5) {
        // Taken before the loop, which overwrites the old width it is derived from. The check for
        // a width above zero keeps this division valid.
        const qreal scale = w / it->second;
        for (auto& [index, width] : state.widths)
            width *= scale;
    }
    state.widths[tag] = w;
    return state.widths != before;
}

// An unmeasured step counts as width 0, so it is tried and then measured. With 500 known for step
// 0 and 400 given, step 1 is chosen; if it then measures 450, the next pass moves on to step 2.
// When nothing fits, the last step is used. The half pixel absorbs rounding, so 400.4 fits in 400.
int chooseStep(const State& state, int stepCount)
{
    for (int i = 0; i < stepCount; ++i) {
        auto it = state.widths.find(i);
        const qreal width = it == state.widths.end() ? 0 : it->second;
        if (width <= state.given + 0.5)
            return i;
    }
    return stepCount - 1;
}

// Widths are cut to whole numbers. Three steps with one measurement give: fitrow steps=3 given=400
// widths=["0:500"] at=0 -> 1.
std::string logLine(const State& state, int stepCount, int next)
{
    std::string widths = "[";
    bool first = true;
    for (const auto& [index, width] : state.widths) {
        if (!first)
            widths += ", ";
        first = false;
        widths += "\"" + std::to_string(index) + ":" + std::to_string(int(width)) + "\"";
    }
    widths += "]";
    return "fitrow steps=" + std::to_string(stepCount) + " given=" + std::to_string(int(state.given)) +
           " widths=" + widths + " at=" + std::to_string(state.step) + " -> " + std::to_string(next) + "\n";
}

}  // namespace fit

FitRow::FitRow(std::vector<fit::Step> steps, qreal spacing, qreal lineSpacing, QWidget* parent)
    : QWidget(parent)
    , steps_(std::move(steps))
{
    // At least one step must exist, or choosing a step would return -1.
    if (steps_.empty())
        steps_.push_back({ControlSize::regular, TextStyle::body});
    flow_ = new FlowRowLayout(this, spacing, lineSpacing);
    flow_->setContentsMargins(0, 0, 0, 0);
    flow_->setReport([this](qreal w, int tag) { recordWidth(w, tag); }, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    applyStep();
}

void FitRow::addWidget(QWidget* widget)
{
    flow_->addWidget(widget);
    // Gives the new widget the current step's font and height, and makes the layout measure again.
    applyStep();
}

void FitRow::recordWidth(qreal w, int tag)
{
    // The table is kept even when unchanged; the pass runs on every real report.
    fit::recordWidth(state_, w, tag);
    if (tag == state_.step)
        fitPass();
}

void FitRow::setGiven(qreal width)
{
    state_.given = width;
    fitPass();
}

void FitRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const qreal whole = std::round(qreal(event->size().width()));
    // A change of height alone leaves the width as it was and needs no pass.
    if (whole != state_.given)
        setGiven(whole);
}

void FitRow::fitPass()
{
    // Without this variable the widths are still recorded, but the row stays at its current step.
    if (!platform::envPresent("QV_FIT"))
        return;
    // No width has been given yet, so there is nothing to fit into.
    if (state_.given <= 0)
        return;
    const int count = int(steps_.size());
    const int next = fit::chooseStep(state_, count);
    if (platform::envPresent("QV_FITLOG")) {
        const std::string line = fit::logLine(state_, count, next);
        std::fputs(line.c_str(), stderr);
    }
    if (next != state_.step) {
        // Set before the step is applied, because the layout's reports are tagged from it. The
        // signal comes last, so listeners find the row already restyled.
        state_.step = next;
        applyStep();
        emit stepChanged(next);
    }
}

void FitRow::applyStep()
{
    const fit::Step& step = currentStep();
    QFont f = font();
    f.setPointSizeF(pointSize(step.font));
    setFont(f);
    const int height = controlHeight(step.size);
    for (int i = 0; i < flow_->count(); ++i) {
        // Layout items that hold no widget, such as spacers, give null here.
        QWidget* w = flow_->itemAt(i)->widget();
        if (!w)
            continue;
        w->setFont(f);
        // Labels and other widgets take the font but keep their natural height.
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w))
            w->setFixedHeight(height);
    }
    // The new tag lets a late report from the previous step be told apart and dropped.
    flow_->setReport([this](qreal w, int tag) { recordWidth(w, tag); }, state_.step);
    flow_->invalidate();
}

void applyBarLabelStyle(QAbstractButton* button, bool iconOnly)
{
    if (auto* tool = qobject_cast<QToolButton*>(button)) {
        tool->setToolButtonStyle(iconOnly ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
        return;
    }
    // A push button keeps its title as a property so the style can be switched back and forth.
    if (!button->property("barTitle").isValid())
        button->setProperty("barTitle", button->text());
    button->setText(iconOnly ? QString() : button->property("barTitle").toString());
}

// ------------------------------------------------------------------------------------ frame time

FrameTimeLabel::Level FrameTimeLabel::level(double ms)
{
    if (ms < 25)
        return Level::smooth;
    if (ms < 33)
        return Level::close;
    return Level::slow;
}

QColor FrameTimeLabel::colour(Level level)
{
    switch (level) {
    case Level::smooth: return QColor::fromRgbF(0.2f, 0.78f, 0.35f);
    case Level::close: return QColor::fromRgbF(1.0f, 0.58f, 0.0f);
    case Level::slow: return QColor::fromRgbF(1.0f, 0.23f, 0.19f);
    }
    return {};
}

QString FrameTimeLabel::tooltipFor(Level level)
{
    switch (level) {
    case Level::smooth: return QStringLiteral("How long Quillora takes to make each picture. Under 25 is smooth.");
    case Level::close:
        return QStringLiteral("Close to the limit (33). More props or effects may make the call's picture stutter.");
    case Level::slow:
        return QStringLiteral(
            "Too slow: the call's picture is dropping frames. Remove some props or turn off an effect.");
    }
    return {};
}

FrameTimeLabel::FrameTimeLabel(pipeline::FrameStats& stats, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("frameTime"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8 + 6, 0, 0, 0);  // the dot and the gap after it
    row->setSpacing(0);
    label_ = new QLabel(this);
    // Fixed-width digits keep the text from shifting as the number changes.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF());
    label_->setFont(mono);
    row->addWidget(label_);
    // The label reads the statistics by reference; as they are also the sender, the slot can't run
    // after they are destroyed.
    connect(&stats, &pipeline::FrameStats::msChanged, this, [this, &stats] { setMs(stats.ms()); });
    setMs(stats.ms());
}

void FrameTimeLabel::setMs(double ms)
{
    ms_ = ms;
    // Zero or less means there is no time to show, so the label hides until a positive one
    // arrives.
    if (ms <= 0) {
        hide();
        return;
    }
    const Level l = level(ms);
    // The dot's colour and the stored time must both be set before the text colour is asked for,
    // since it is worked out from them.
    dot_ = colour(l);
    label_->setText(text());
    QPalette p = label_->palette();
    p.setColor(QPalette::WindowText, textColour());
    label_->setPalette(p);
    setToolTip(tooltipFor(l));
    show();
    update();
}

QString FrameTimeLabel::text() const
{
    return QString::asprintf("%.1f ms / frame", ms_);
}

QColor FrameTimeLabel::textColour() const
{
    if (level(ms_) == Level::smooth)
        return palette().color(QPalette::Disabled, QPalette::WindowText);  // the secondary colour
    return dot_;
}

void FrameTimeLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(dot_);
    // Centres the 8-pixel dot: a height of 20 puts its top at 6.
    p.drawEllipse(QRectF(0, (height() - 8) / 2.0, 8, 8));
}

QSize FrameTimeLabel::sizeHint() const
{
    const QSize text = label_->sizeHint();
    // The 14 is the dot and its gap, matching the layout's left margin; the minimum height of 8
    // leaves room for the dot.
    return {text.width() + 14, std::max(text.height(), 8)};
}

}  // namespace app
