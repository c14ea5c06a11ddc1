/*
 * Provides reusable parts for rows and panels: a row that hides itself when nothing in it is
 * shown, a popup tied to a button, a framed box, a helper that shares out a column's height, and
 * two button helpers. The row, the popup and the height helper watch Qt events and queue their
 * recalculation, so they measure after the event has been dealt with. The resulting changes can
 * cause new layout events, so the height helper writes only values that differ.
 */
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

#include <algorithm>

namespace app {

namespace {

// Counts from the first call, so results are meaningful only against each other and do not jump
// with the system time. As 0 is a valid reading, -1 stands for no time recorded.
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
    // Starts hidden, so an empty mount point takes no room in the layout around it.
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
    // These two events also arrive while the mount point itself is hidden, when plain Show would
    // not, so a child shown later can bring the row back. The call is queued because a widget
    // being deleted is still in the layout at this moment.
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent ||
        event->type() == QEvent::DeferredDelete)
        QMetaObject::invokeMethod(this, &MountPoint::follow, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void MountPoint::follow()
{
    bool any = false;
    // isHidden tells whether the child itself was hidden. isVisible would be false for every child
    // of a hidden row, and the row could never come back.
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
    // Set before the style sheet, whose selector uses this name to keep the border off the
    // content.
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
        // Placed first so that it does not appear somewhere else for a moment, and again after
        // showing, when its size may have changed.
        place();
        show();
        place();
    } else {
        hide();
    }
}

// A popup closed at 1000 ms by a click on the anchor ignores a toggle at 1100 and clears the mark,
// so the next click opens it. A toggle at 1300 is past the 250 ms and opens it directly.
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
    // Centres the popup on the anchor: for an anchor 100 wide and a popup of 240, x is -70.
    const int x = anchor_->width() / 2 - size.width() / 2;
    const QPoint below = anchor_->mapToGlobal(QPoint(x, anchor_->height() + gap));
    const QPoint above = anchor_->mapToGlobal(QPoint(x, -size.height() - gap));
    QPoint at = edge_ == ArrowEdge::bottom ? below : above;
    if (const QScreen* s = anchor_->screen()) {
        const QRect room = s->availableGeometry();
        // Moves above only if there is room above; otherwise the popup stays below and keepInside
        // has the last word.
        if (edge_ == ArrowEdge::bottom && at.y() + size.height() > room.bottom() && above.y() >= room.top())
            at = above;
        if (edge_ == ArrowEdge::top && at.y() < room.top())
            at = below;
        at = keepInside(at, size, room);
    }
    move(at);
}

bool AnchoredPopover::event(QEvent* event)
{
    // The base class handles the event first. The new placing is queued and so measures once this
    // event is over.
    const bool done = QFrame::event(event);
    // A sentence that appears or wraps anew while it is open (an install's outcome) needs a new size:
    // without it the rows overlap and the text is cut.
    if (event->type() == QEvent::LayoutRequest && isVisible())
        QMetaObject::invokeMethod(this, &AnchoredPopover::place, Qt::QueuedConnection);
    return done;
}

void AnchoredPopover::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // Forgets an earlier close, so that it cannot swallow the click meant to close this popup.
    closedAt_ = -1;
    emit shownChanged(true);
}

void AnchoredPopover::hideEvent(QHideEvent* event)
{
    // The time is kept only if the pointer is on the anchor. After a close with the pointer
    // elsewhere, the next click on the anchor opens the popup at once.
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
    // A pen 1 wide centred on half coordinates fills exactly one row of pixels. On whole ones,
    // antialiasing would spread the line over two rows and the outer half would be cut off.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(QColor(255, 255, 255, 26), 1));
    p.setBrush(QColor(255, 255, 255, 15));
    p.drawRoundedRect(box, radius_, radius_);
}

// ---------------------------------------------------------------------------------- IdealHeightKeeper

IdealHeightKeeper::IdealHeightKeeper(QWidget* scroll, QWidget* content, QWidget* column, int floor, QWidget* yielding)
    : QObject(scroll)
    , scroll_(scroll)
    , content_(content)
    , column_(column)
    , floor_(floor)
    , yielding_(yielding)
{
    column_->installEventFilter(this);
    content_->installEventFilter(this);
    scroll_->setMinimumHeight(floor_);
}

bool IdealHeightKeeper::eventFilter(QObject* watched, QEvent* event)
{
    // Queued because a new minimum height set in the middle of a layout pass would disturb that
    // pass. The content's own resizing is not watched, since it is a result of the layout.
    if ((watched == column_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) ||
        (watched == content_ && event->type() == QEvent::LayoutRequest))
        QMetaObject::invokeMethod(this, &IdealHeightKeeper::update, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void IdealHeightKeeper::update()
{
    if (updating_ || !column_->layout())
        return;
    updating_ = true;
    // The larger of the two hints counts, and content that wraps is also asked for its height at
    // the column's width, where it can be taller.
    int ideal = std::max(content_->sizeHint().height(), content_->minimumSizeHint().height());
    if (content_->hasHeightForWidth())
        ideal = std::max(ideal, content_->heightForWidth(column_->width()));
    ideal += scroll_->contentsMargins().top() + scroll_->contentsMargins().bottom();
    // What the other rows need at their minimums: the column's minimum less this row's.
    const int others = column_->layout()->minimumSize().height() - scroll_->minimumHeight();
    // Example: a column of 800 with a layout minimum of 600, of which this row has 200, leaves 400
    // for the others and so 400 of room.
    const int room = column_->height() - others;
    // Below its floor only when the column has no more room (a mode banner on a short screen under a
    // window manager's title bar): then the rows above it would otherwise be pushed into each other.
    const int lowest = std::clamp(room, floor_ * 2 / 3, floor_);
    // With a floor of 150 and an ideal of 300, a room of 400 gives 300 and a room of 120 gives
    // 120. A room of 80 gives 100, because the height does not go below two thirds of the floor.
    const int wanted = std::clamp(room, lowest, std::max(floor_, ideal));
    // Setting a minimum triggers a layout request, which queues this method again. Skipping an
    // equal value is what ends that cycle.
    if (wanted != scroll_->minimumHeight())
        scroll_->setMinimumHeight(wanted);
    if (yielding_)
        yieldHeight(ideal);
    updating_ = false;
}

// Limits the yielding widget's maximum height, so that the scroll area can reach its ideal height
// before the other takes the rest.
void IdealHeightKeeper::yieldHeight(int ideal)
{
    // What the rows other than these two take at the column's width (a wrapping row at its wrapped
    // height, not at the narrowest it could be); the yielding row keeps its padding.
    QLayout* rows = column_->layout();
    const int width = column_->width();
    const QMargins margins = rows->contentsMargins();
    int others = margins.top() + margins.bottom();
    int visible = 0, padding = 0, scrollPadding = 0;
    for (int i = 0; i < rows->count(); ++i) {
        QLayoutItem* item = rows->itemAt(i);
        // Hidden rows are empty items; they take neither height nor spacing.
        if (item->isEmpty())
            continue;
        ++visible;
        QWidget* w = item->widget();
        // The scroll area may sit inside a wrapper that forms the row. The difference in height is
        // the wrapper's padding, which has to be set aside too.
        if (w && (w == scroll_ || w->isAncestorOf(scroll_))) {
            scrollPadding = w->height() - scroll_->height();
            continue;
        }
        if (w && (w == yielding_ || w->isAncestorOf(yielding_))) {
            padding = w->height() - yielding_->height();
            continue;
        }
        others += item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    }
    // Spacing lies between rows, so four visible rows at 8 add 24.
    if (auto* box = qobject_cast<QBoxLayout*>(rows); box && visible > 1)
        others += box->spacing() * (visible - 1);
    // With a column of 900, other rows of 300, paddings of 20 and an ideal of 400, 180 is free. A
    // yielding widget that naturally needs 240 is capped at 180, or at its minimum if that is
    // larger; one that needs 150 gets no cap.
    const int free = column_->height() - others - padding - scrollPadding - std::max(floor_, ideal);
    const int natural = yielding_->hasHeightForWidth() ? yielding_->heightForWidth(yielding_->width())
                                                       : yielding_->sizeHint().height();
    const int cap = free >= natural ? QWIDGETSIZE_MAX : std::max(yielding_->minimumHeight(), free);
    if (cap != yielding_->maximumHeight())
        yielding_->setMaximumHeight(cap);
}

// ---------------------------------------------------------------------------------------------- looks

QString prominentButtonStyle(const QString& name, const QColor& tint)
{
    // The text follows the tint's lightness: near-black on a tint of 0.7, white on one of 0.5.
    const bool light = tint.lightnessF() > 0.55;
    const QString text = light ? QStringLiteral("rgba(0,0,0,220)") : QStringLiteral("white");
    QColor off = tint;
    // The disabled colour is written as rgba because name() leaves the alpha out; 0.35 comes out
    // as 89 of 255. The rules apply only to a button whose object name equals the given name.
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
    // Keeps the button at its hint's size, so a row with spare width does not stretch it.
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

}  // namespace app
