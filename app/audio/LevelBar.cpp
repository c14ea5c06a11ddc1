/*
 * A timer drives the bar: each tick stores the reader's answer and asks for a repaint, and
 * painting works from that stored level alone, so the reader never runs inside a paint.
 */
#include "app/audio/LevelBar.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace app {

LevelBar::LevelBar(Reader read, int width, QWidget* parent)
    : QWidget(parent)
    , read_(std::move(read))
    , w_(width)
{
    setFixedSize(w_, 6);
    timer_.setInterval(1000 / 15);
    connect(&timer_, &QTimer::timeout, this, &LevelBar::tick);
}

int LevelBar::fillWidth() const
{
    if (!level_)
        return 0;
    const double x = w_ * *level_;
    // A bar 100 wide at level 0.456 fills 46 pixels. The finite check comes first because lround
    // has no defined result for NaN or infinity; those and negative levels give an empty bar.
    return std::isfinite(x) && x > 0 ? int(std::lround(x)) : 0;
}

void LevelBar::tick()
{
    level_ = read_ ? read_() : std::nullopt;
    update();
}

void LevelBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The first reading comes one interval later, about 66 ms; until then the previous level stays
    // painted.
    timer_.start();
}

void LevelBar::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    timer_.stop();
}

void LevelBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(level_ ? 1.0 : 0.4);
    p.setPen(Qt::NoPen);
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.14f);
    p.setBrush(track);
    p.drawRoundedRect(QRectF(0, 0, w_, 6), 3, 3);
    const int fill = fillWidth();
    if (fill > 0) {
        p.setBrush(fillRed() ? QColor(255, 59, 48) : QColor(52, 199, 89));
        p.drawRoundedRect(QRectF(0, 0, fill, 6), 3, 3);
    }
}

}  // namespace app
