/*
 * Shows one bound number as a titled slider with a reset button, mapping the number's range onto
 * integer slider positions. User movement goes through valueAt() to the binding, while refresh()
 * goes the other way through positionOf(). A flag separates the two directions, so showing a value
 * does not write it. The row keeps no copy of the number, so a change made elsewhere appears only
 * after refresh().
 */
#include "app/tabs/FitSliderRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

constexpr int kSteps = 10000;  // fine enough to feel continuous

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::Disabled, QPalette::WindowText));
    l->setPalette(p);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    l->setFont(f);
    return l;
}

}  // namespace

FitSliderRow::FitSliderRow(Spec spec, Binding binding, QWidget* parent)
    : QWidget(parent)
    , spec_(std::move(spec))
    , binding_(std::move(binding))
{
    setObjectName(spec_.title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 5, 0, 5);
    column->setSpacing(4);

    auto* line = new QHBoxLayout();
    line->setSpacing(6);
    auto* sign = new QLabel(this);
    sign->setFixedWidth(20);
    sign->setPixmap(spec_.symbol.pixmap(16, 16));
    line->addWidget(sign);
    auto* title = new QLabel(spec_.title, this);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    line->addWidget(title);
    line->addStretch(1);
    reset_ = new QToolButton(this);
    reset_->setText(QStringLiteral("Reset"));
    reset_->setAutoRaise(true);
    reset_->setCursor(Qt::PointingHandCursor);
    reset_->setStyleSheet(QStringLiteral("QToolButton { color: palette(link); border: none; font-size: 11px; }"));
    line->addWidget(reset_);
    column->addLayout(line);

    auto* sliderLine = new QHBoxLayout();
    sliderLine->setSpacing(6);
    sliderLine->addWidget(caption(spec_.lowLabel, this));
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, kSteps);
    slider_->setObjectName(spec_.title + QStringLiteral("Slider"));
    sliderLine->addWidget(slider_, 1);
    sliderLine->addWidget(caption(spec_.highLabel, this));
    column->addLayout(sliderLine);

    // Press and release bracket a drag for the undo hooks, while the values in between are written
    // by the handler below.
    connect(slider_, &QSlider::sliderPressed, this, [this] { tabs::sliderEditing(binding_.undo, true); });
    connect(slider_, &QSlider::sliderReleased, this, [this] { tabs::sliderEditing(binding_.undo, false); });
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        if (updating_)
            return;
        binding_.set(valueAt(position));
        // Reads the value back from the binding, so the button reflects what was actually stored.
        reset_->setVisible(showsReset(binding_.get(), spec_.usual));
    });
    connect(reset_, &QToolButton::clicked, this, [this] {
        tabs::resetWithUndo(binding_.undo, binding_.set, spec_.usual);
        // The reset writes only to the binding; this moves the slider to match and updates the
        // button.
        refresh();
    });
    refresh();
}

double FitSliderRow::valueAt(int position) const
{
    // With a range of 0.5 to 2, position 5000 gives 1.25.
    return spec_.low + (spec_.high - spec_.low) * double(position) / kSteps;
}

int FitSliderRow::positionOf(double value) const
{
    // A NaN or infinite value has no usable position, and an empty or reversed range would divide
    // by zero or break the clamp; both rest at the left end.
    if (!std::isfinite(value) || spec_.high <= spec_.low)
        return 0;
    const double t = (std::clamp(value, spec_.low, spec_.high) - spec_.low) / (spec_.high - spec_.low);
    // Rounding loses a little: in a range of 0.5 to 2, the value 1 lands on 3333, which reads back
    // as 0.99995.
    return int(std::lround(t * kSteps));
}

void FitSliderRow::refresh()
{
    const double shown = binding_.get();
    // setValue() emits valueChanged at once, and without the flag the handler would overwrite the
    // stored number with its rounded or clamped form.
    updating_ = true;
    slider_->setValue(positionOf(shown));
    updating_ = false;
    // Judged by the bound number rather than the slider position, so a value outside the range is
    // still compared as it is.
    reset_->setVisible(showsReset(shown, spec_.usual));
}

}  // namespace app
