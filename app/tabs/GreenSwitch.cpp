/*
 * Draws and animates a labelled on/off switch. GreenSwitch holds the state; its Pill child reads
 * it to paint and calls setOn on a click, so clicks and calls from code take the same path. setOn
 * stores the value, moves the knob, updates the accessible text and then emits toggled.
 */
#include "app/tabs/GreenSwitch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace app {

namespace {

class Pill : public QWidget {
public:
    Pill(GreenSwitch* owner)
        : QWidget(owner)
        , owner_(owner)
    {
        setFixedSize(38, 22);
        setCursor(Qt::PointingHandCursor);
        anim_.setDuration(150);
        anim_.setEasingCurve(QEasingCurve::OutCubic);
        connect(&anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            knob_ = v.toDouble();
            update();
        });
    }
    void follow(bool on, bool animate)
    {
        anim_.stop();
        if (!animate) {
            knob_ = on ? 1 : 0;
            update();
            return;
        }
        // Starting from the knob's present place avoids a jump when the switch is turned back
        // halfway. Both ends are doubles, since QVariantAnimation interpolates between values of
        // one type.
        anim_.setStartValue(knob_);
        anim_.setEndValue(on ? 1.0 : 0.0);
        anim_.start();
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // Letting go outside the pill cancels the click.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            owner_->setOn(!owner_->isOn());
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(owner_->isOn() ? GreenSwitch::onColour() : QColor(255, 255, 255, 46));
        p.drawRoundedRect(QRectF(rect()), 11, 11);
        // With a width of 38, x runs from 2 (off) to 2 + 16 = 18 (on), where the 18 wide knob ends
        // 2 short of the edge.
        const qreal x = 2 + knob_ * (width() - 22);
        p.setBrush(QColor(0, 0, 0, 64));
        p.drawEllipse(QRectF(x, 3, 18, 18));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(x, 2, 18, 18));
    }

private:
    GreenSwitch* owner_;
    QVariantAnimation anim_;
    qreal knob_ = 0;
};

}  // namespace

GreenSwitch::GreenSwitch(const QString& label, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    label_ = new QLabel(label, this);
    pill_ = new Pill(this);
    pill_->setAccessibleName(label);
    pill_->setAccessibleDescription(QStringLiteral("Off"));
    row->addWidget(label_);
    row->addWidget(pill_);
}

void GreenSwitch::setOn(bool on)
{
    // An unchanged value emits nothing, which stops loops with listeners that set the switch back.
    if (on_ == on)
        return;
    on_ = on;
    static_cast<Pill*>(pill_)->follow(on, isVisible());
    pill_->setAccessibleDescription(on ? QStringLiteral("On") : QStringLiteral("Off"));
    emit toggled(on);
}

}  // namespace app
