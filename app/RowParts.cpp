#include "app/RowParts.h"

#include "app/Icons.h"
#include "app/ScreenFit.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace app {

namespace {

qint64 monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

}  // namespace

// ---------------------------------------------------------------------------------------- MountPoint

MountPoint::MountPoint(const QString& name, QWidget* parent)
    : QWidget(parent)
    , line_(new QHBoxLayout(this))
{
    setObjectName(name);
    line_->setContentsMargins(0, 0, 0, 0);
    line_->setSpacing(8);
    hide();
}

void MountPoint::mount(QWidget* widget)
{
    line_->addWidget(widget);
    widget->installEventFilter(this);
    ++count_;
    follow();
}

bool MountPoint::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent ||
        event->type() == QEvent::DeferredDelete)
        QMetaObject::invokeMethod(this, &MountPoint::follow, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void MountPoint::follow()
{
    bool any = false;
    for (int i = 0; i < line_->count(); ++i)
        if (QWidget* w = line_->itemAt(i)->widget(); w && !w->isHidden())
            any = true;
    setVisible(any);
}

// ------------------------------------------------------------------------------------ AnchoredPopover

AnchoredPopover::AnchoredPopover(QAbstractButton* anchor, ArrowEdge edge, QWidget* content, int padding)
    : QFrame(anchor, Qt::Popup)
    , anchor_(anchor)
    , edge_(edge)
{
    setFrameShape(QFrame::StyledPanel);
    setObjectName(anchor->objectName() + QStringLiteral("Popover"));
    setStyleSheet(
        QStringLiteral("#%1 { border: 1px solid rgba(255,255,255,40); border-radius: 8px; }").arg(objectName()));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->addWidget(content);
}

void AnchoredPopover::setShown(bool on)
{
    if (on == isVisible())
        return;
    if (on) {
        place();
        show();
        place();
    } else {
        hide();
    }
}

void AnchoredPopover::toggle()
{
    // The press that closed the popup outside it lands on the anchor right after: that click only closes.
    if (closedAt_ >= 0 && monotonicMs() - closedAt_ < 250) {
        closedAt_ = -1;
        return;
    }
    setShown(!isVisible());
}

void AnchoredPopover::place()
{
    if (!anchor_)
        return;
    adjustSize();
    const QSize size = this->size();
    constexpr int gap = 6;
    const int x = anchor_->width() / 2 - size.width() / 2;
    const QPoint below = anchor_->mapToGlobal(QPoint(x, anchor_->height() + gap));
    const QPoint above = anchor_->mapToGlobal(QPoint(x, -size.height() - gap));
    QPoint at = edge_ == ArrowEdge::bottom ? below : above;
    if (const QScreen* s = anchor_->screen()) {
        const QRect room = s->availableGeometry();
        if (edge_ == ArrowEdge::bottom && at.y() + size.height() > room.bottom() && above.y() >= room.top())
            at = above;
        if (edge_ == ArrowEdge::top && at.y() < room.top())
            at = below;
        at = keepInside(at, size, room);
    }
    move(at);
}

void AnchoredPopover::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    closedAt_ = -1;
    emit shownChanged(true);
}

void AnchoredPopover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    // A click on the anchor closes the popup before the anchor sees it: remember when.
    if (anchor_ && anchor_->underMouse())
        closedAt_ = monotonicMs();
    emit shownChanged(false);
}

// ------------------------------------------------------------------------------------------ FramedBox

FramedBox::FramedBox(int spacing, QMargins padding, qreal radius, QWidget* parent)
    : QWidget(parent)
    , line_(new QHBoxLayout(this))
    , radius_(radius)
{
    line_->setContentsMargins(padding);
    line_->setSpacing(spacing);
    line_->setAlignment(Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FramedBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(QColor(255, 255, 255, 26), 1));
    p.setBrush(QColor(255, 255, 255, 15));
    p.drawRoundedRect(box, radius_, radius_);
}

// ---------------------------------------------------------------------------------------------- looks

QString prominentButtonStyle(const QString& name, const QColor& tint)
{
    const bool light = tint.lightnessF() > 0.55;
    const QString text = light ? QStringLiteral("rgba(0,0,0,220)") : QStringLiteral("white");
    QColor off = tint;
    off.setAlphaF(0.35f);
    return QStringLiteral("QPushButton#%1 { background-color: %2; color: %3; border: none; border-radius: 6px;"
                          " padding: 5px 12px; }"
                          "QPushButton#%1:hover { background-color: %4; }"
                          "QPushButton#%1:pressed { background-color: %5; }"
                          "QPushButton#%1:disabled { background-color: %6; color: rgba(255,255,255,120); }")
        .arg(name, tint.name(), text, tint.lighter(112).name(), tint.darker(118).name(),
             QStringLiteral("rgba(%1,%2,%3,%4)").arg(off.red()).arg(off.green()).arg(off.blue()).arg(off.alpha()));
}

QPushButton* iconButton(const QString& title, std::string_view symbol, QWidget* parent)
{
    auto* b = new QPushButton(icons::icon(symbol), title, parent);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

}  // namespace app
