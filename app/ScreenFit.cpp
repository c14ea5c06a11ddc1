/*
 * Fits window and popup rectangles into a screen area and shows sheets above their parent window.
 * presentSheet either shows the sheet at once or leaves it to a WhenExposed object until the
 * parent's window is exposed; both ways end in showOnTop. A property on the sheet records whether
 * a wait is still wanted, so withdrawSheet can call one off without knowing the waiting object.
 */
#include "app/ScreenFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace app {

QSize fitToRoom(QSize wanted, const QRect& room, const QMargins& frame)
{
    // The frame comes off first because `wanted` is an inner size: a 1920 × 1080 room under a
    // 30-high title bar leaves 1050, so 2000 × 1000 becomes 1920 × 1000.
    const int w = room.width() - frame.left() - frame.right();
    const int h = room.height() - frame.top() - frame.bottom();
    return {std::max(1, std::min(wanted.width(), w)), std::max(1, std::min(wanted.height(), h))};
}

QPoint keepInside(QPoint at, QSize size, const QRect& room)
{
    // Left plus width, since QRect::right() is one less than the true edge. A box 300 wide at 1700
    // in a room from 0 to 1920 moves to 1620.
    int x = std::min(at.x(), room.left() + room.width() - size.width());
    int y = std::min(at.y(), room.top() + room.height() - size.height());
    return {std::max(x, room.left()), std::max(y, room.top())};
}

QMargins frameOf(const QWidget& window)
{
    const QRect outer = window.frameGeometry(), inner = window.geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

namespace {

constexpr const char* pending = "quilloraSheetPending";

void showOnTop(QWidget* sheet, const std::function<void()>& shown)
{
    sheet->setProperty(pending, false);
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
    if (shown)
        shown();
}

// Shows the sheet once its parent's window is exposed, then goes.
class WhenExposed : public QObject {
public:
    WhenExposed(QWindow* parent, QWidget* sheet, std::function<void()> shown)
        : QObject(parent)
        , sheet_(sheet)
        , shown_(std::move(shown))
    {
        parent->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            // Removed at once, so a second expose before the queued call runs does not queue
            // another.
            watched->removeEventFilter(this);
            // After the window's own handling of the expose: it is on screen then.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // The sheet may have been destroyed or withdrawn since the expose.
                    if (sheet_ && sheet_->property(pending).toBool())
                        showOnTop(sheet_, shown_);
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        // The event is only watched; the window still has to handle it.
        return false;
    }

private:
    QPointer<QWidget> sheet_;
    std::function<void()> shown_;
};

}  // namespace

void presentSheet(QWidget* sheet, std::function<void()> shown)
{
    if (!sheet)
        return;
    QWidget* parent = sheet->parentWidget() ? sheet->parentWidget()->window() : nullptr;
    QWindow* handle = parent ? parent->windowHandle() : nullptr;
    // Only an X window manager stacks by when the parent was managed; elsewhere the sheet comes at once.
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    if (!x11 || !parent || !parent->isVisible() || !handle || handle->isExposed()) {
        showOnTop(sheet, shown);
        return;
    }
    if (sheet->property(pending).toBool())
        return;  // already waiting
    sheet->setProperty(pending, true);
    new WhenExposed(handle, sheet, std::move(shown));
}

void withdrawSheet(QWidget* sheet)
{
    if (!sheet)
        return;
    sheet->setProperty(pending, false);
    sheet->hide();
}

}  // namespace app
