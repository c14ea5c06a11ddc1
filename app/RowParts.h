#pragma once
// Small pieces the main window's rows share: a place in a row that stays hidden until another part of
// the app mounts its widget there, a popup anchored to the button that opens it, the framed box the
// switches and the devices menus sit in, and the filled button look. Main thread.

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string_view>

class QAbstractButton;
class QHBoxLayout;
class QPushButton;

namespace app {

// A place in a row for a widget another feature builds. Hidden while empty; once a widget is mounted
// it shows exactly while that widget is not hidden, so a mounted widget that hides itself (a button
// shown only in one mode) leaves no gap in the row.
class MountPoint : public QWidget {
    Q_OBJECT
public:
    explicit MountPoint(const QString& name, QWidget* parent = nullptr);
    // Takes `widget` (reparented) after any mounted before it.
    void mount(QWidget* widget);
    bool empty() const { return count_ == 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    QHBoxLayout* line_;
    int count_ = 0;
};

// A popup frame attached to its anchor button: under the button when the arrow sits on the button's
// bottom edge, above it otherwise, moved the least it takes to stay on the screen. A click outside
// closes it; a click on the anchor while it shows closes it too (and does not reopen it).
class AnchoredPopover : public QFrame {
    Q_OBJECT
public:
    enum class ArrowEdge { top, bottom };
    AnchoredPopover(QAbstractButton* anchor, ArrowEdge edge, QWidget* content, int padding = 16);

    // Shows or closes it.
    void setShown(bool on);
    // What the anchor's click does: open, or close when it was just closed by that same click.
    void toggle();
    void place();

signals:
    void shownChanged(bool shown);

protected:
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    QPointer<QAbstractButton> anchor_;
    ArrowEdge edge_;
    qint64 closedAt_ = -1;  // ms on the monotonic clock, when a click outside closed it
};

// A horizontal box filled white at 6 % on a rounded rectangle with a 1-point white outline at 10 %.
class FramedBox : public QWidget {
    Q_OBJECT
public:
    FramedBox(int spacing, QMargins padding, qreal radius, QWidget* parent = nullptr);
    QHBoxLayout* line() const { return line_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* line_;
    qreal radius_;
};

// Keeps a scrolling row at the height of its content while its column has room, letting it shrink
// (and scroll) down to `floor` only as far as the column's other rows need at their own minimums.
// `yielding` (a picture kept at its aspect ratio, say) gives up height first, down to its own minimum:
// its maximum height is lowered so the scrolling row gets its content's height. Re-checked whenever
// the column resizes or the content asks for another height.
class IdealHeightKeeper : public QObject {
    Q_OBJECT
public:
    IdealHeightKeeper(QWidget* scroll, QWidget* content, QWidget* column, int floor, QWidget* yielding = nullptr);
    void update();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void yieldHeight(int ideal);
    QWidget* scroll_;
    QWidget* content_;
    QWidget* column_;
    int floor_;
    QWidget* yielding_;
    bool updating_ = false;
};

// The filled ("prominent") look in `tint` for the button named `name`; dark text on light tints.
QString prominentButtonStyle(const QString& name, const QColor& tint);

// A push button with a title and a symbol from the icon table.
QPushButton* iconButton(const QString& title, std::string_view symbol, QWidget* parent);

}  // namespace app
