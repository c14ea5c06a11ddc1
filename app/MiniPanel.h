#pragma once
// The mini window: a small floating panel that can stand in for the main window during a call. One per
// process, made on the first show and kept; it floats above other windows, joins every workspace on
// X11 (on Wayland the compositor decides), never takes the focus when shown, and keeps its frame under
// "miniPanel". Main thread.

#include <QByteArray>
#include <QObject>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

class QTimer;

namespace pipeline {
class Pipeline;
}
namespace platform {
class Defaults;
}

namespace app {

class MiniPanelView;

// The panel's window: a tool window that reports its close and frame changes.
class MiniWindow : public QWidget {
    Q_OBJECT
public:
    explicit MiniWindow(QWidget* parent = nullptr);

signals:
    void closed();
    void frameChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

class MiniPanel : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Brings back the main window this panel stands in for (and puts the panel away).
        std::function<void()> showMainWindow;
        // The panel currently stands in for a hidden main window.
        std::function<bool()> mainWindowHidden;
        // The main window on screen, if any, and how the panel takes its place (remember it, hide it).
        std::function<QWidget*()> findMainWindow;
        std::function<void(QWidget* main)> standIn;
    };
    MiniPanel(pipeline::Pipeline& pipeline, platform::Defaults& defaults, Hooks hooks, QObject* parent = nullptr);
    ~MiniPanel() override;

    // The process's one mini window, while its owner lives (none in a process without the app shell).
    static MiniPanel* shared();

    static constexpr const char* geometryKey = "miniPanel";
    static constexpr int initialWidth = 280, initialHeight = 420;
    // The first placement: this far left of the free area's right edge and below its top.
    static constexpr int defaultRight = 270, defaultTop = 20;

    bool shown() const { return shown_; }
    // Opens the panel (making it on first use) and brings it to the front without activating it.
    void show();
    // The main window's way in: shows the panel and, when the main window is found, hides it.
    void openFromMainWindow();
    // Takes the panel off the screen; it is kept for the next show.
    void putAway();
    // The panel, once made.
    MiniWindow* panel() const { return panel_; }
    MiniPanelView* view() const { return view_; }
    // Stores the panel's frame now (also done on every move and resize, a moment later).
    void saveFrame();
    // The content's way back: brings the main window forward, then puts the panel away.
    void backToFullWindow();

    // The frame a "miniPanel" value describes (the window's outer frame), or none when it is unreadable.
    static std::optional<QRect> savedFrame(const QByteArray& geometry);
    // A saved frame is used when its title strip lies on one of the screens' free areas.
    static bool frameOnScreens(const QRect& frame, const QList<QRect>& screens);
    // Where the panel's top-left corner goes the first time: `defaultRight` left of the free area's right
    // edge, or further left when the panel (its outer frame `width` wide) would not fit there.
    static QPoint defaultPlace(const QRect& screenRoom, int width = 0);
    // `frame` (the outer frame) moved the least way that puts it wholly inside `room`; a frame larger
    // than the room keeps its top-left corner in it.
    static QRect keptInside(const QRect& frame, const QRect& room);
    // Moves a shown panel wholly onto the screen it is on.
    static void keepOnScreen(QWidget* panel);

signals:
    void shownChanged(bool shown);

private:
    void make();
    // Restores the saved frame (true) or puts the panel in its first place (false).
    bool placeFrame();
    void setShown(bool on);
    void closedByUser();

    pipeline::Pipeline& pipeline_;
    platform::Defaults& defaults_;
    Hooks hooks_;
    QPointer<MiniWindow> panel_;
    MiniPanelView* view_ = nullptr;
    QTimer* saveSoon_ = nullptr;
    bool shown_ = false;
    QMargins frame_;  // the window manager's frame the panel was last kept on the screen with
};

// Asks the window manager to keep `window` on every workspace (X11; elsewhere nothing happens).
void joinAllWorkspaces(QWidget* window);

}  // namespace app
