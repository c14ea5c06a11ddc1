/*
 * Ties a slider and a reset button to one setting through a pair of get and set functions. Both
 * controls write through `set` and then call refresh(), which reads the value back, so the row
 * shows what the setting really holds, even if it did not take the value as given. refresh() moves
 * the slider too, and `updating_` keeps that move from being written back as if the user had made
 * it.
 */
#include "app/SettingSliderRow.h"

#include "app/Icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace app {

bool cutoutMatters(const std::string& selectedBackground, bool bodyless)
{
    if (selectedBackground != "none")
        return true;
    return bodyless;
}

bool showsReset(double value, double usual)
{
    // With a usual value of 0.5, 0.505 shows no button and 0.52 does.
    return std::abs(value - usual) > 0.01;
}

namespace {

QLabel* secondary(const QString& text, bool caption, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QPalette p = l->palette();
    // The disabled text colour dims the label while it stays enabled.
    p.setColor(QPalette::WindowText, p.color(QPalette::Disabled, QPalette::WindowText));
    l->setPalette(p);
    if (caption) {
        QFont f = l->font();
        f.setPointSizeF(f.pointSizeF() * 0.85);
        l->setFont(f);
    }
    return l;
}

}  // namespace

SettingSliderRow::SettingSliderRow(const char* icon, const QString& title, const QString& low, Binding value,
                                   double usual, const QString& high, QWidget* parent)
    : QWidget(parent)
    , value_(std::move(value))
    , usual_(usual)
    , title_(title)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* sign = new QLabel(this);
    sign->setPixmap(icons::icon(icon, palette().color(QPalette::Disabled, QPalette::WindowText)).pixmap(16, 16));
    row->addWidget(sign);
    row->addWidget(new QLabel(title, this));
    row->addWidget(secondary(low, true, this));
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, kSliderSteps);
    slider_->setMinimumWidth(110);
    slider_->setMaximumWidth(170);
    slider_->setObjectName(title + QStringLiteral("Slider"));
    row->addWidget(slider_, 1);
    row->addWidget(secondary(high, true, this));
    reset_ = new QToolButton(this);
    reset_->setAutoRaise(true);
    reset_->setIcon(icons::icon("arrow.counterclockwise"));
    reset_->setToolTip(QStringLiteral("Back to the usual ") + title.toLower());
    row->addWidget(reset_);
    row->addStretch(0);

    connect(slider_, &QSlider::valueChanged, this, [this](int v) {
        if (updating_)
            return;
        // Step 250 of 1000 is stored as 0.25.
        value_.set(double(v) / kSliderSteps);
        refresh();
    });
    connect(reset_, &QToolButton::clicked, this, [this] {
        value_.set(usual_);
        refresh();
    });
    refresh();
}

void SettingSliderRow::refresh()
{
    const double v = value_.get();
    // setValue() emits valueChanged at once. Without the flag, merely showing 0.12345 would store
    // the rounded 0.123.
    updating_ = true;
    // Values outside 0 to 1 rest at the slider's ends; the reset check below uses the unclamped
    // value.
    slider_->setValue(int(std::lround(std::clamp(v, 0.0, 1.0) * kSliderSteps)));
    updating_ = false;
    reset_->setVisible(showsReset(v, usual_));
}

}  // namespace app
