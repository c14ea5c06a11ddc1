/*
 * Makes a floating tool window on first use, keeps it for later shows and stores its frame through
 * Defaults. show() restores that frame or picks a first place, then corrects a first place once
 * the window manager has added its borders. Frame changes start a short timer that stores the
 * geometry, while putting away, closing and destroying a visible panel store it at once. The main
 * window is reached only through the hooks.
 */
#include "app/MiniPanel.h"

#include "app/MiniPanelView.h"
#include "app/ScreenFit.h"
#include "platform/Defaults.h"

#include <QCloseEvent>
#include <QDataStream>
#include <QGuiApplication>
#include <QIODevice>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace app {

namespace {

MiniPanel* sharedPanel = nullptr;

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    // The 0 creates a missing atom, so XCB_ATOM_NONE means the request failed. Each call waits for
    // the X server's answer.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

}  // namespace

// ---------------------------------------------------------------------------- MiniWindow

MiniWindow::MiniWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("miniPanel"));
    setWindowTitle(QStringLiteral("Quillora"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Closing the panel while the main window is hidden brings the main window back, so it must not
    // count as the last window of the app.
    setAttribute(Qt::WA_QuitOnClose, false);
}

void MiniWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // hide() does not pass through here, so putAway() is not taken for a close by the user.
    if (event->isAccepted())
        emit closed();
}

void MiniWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    emit frameChanged();
}

void MiniWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    emit frameChanged();
}

// ---------------------------------------------------------------------------- MiniPanel

MiniPanel::MiniPanel(pipeline::Pipeline& pipeline, platform::Defaults& defaults, Hooks hooks, QObject* parent)
    : QObject(parent)
    , pipeline_(pipeline)
    , defaults_(defaults)
    , hooks_(std::move(hooks))
{
    // The first panel wins; a second one neither replaces it nor, in its destructor, clears it.
    if (!sharedPanel)
        sharedPanel = this;
}

MiniPanel::~MiniPanel()
{
    // The window has no parent, so it is deleted here, and the view and the timer go with it as
    // its children. A panel already hidden had its frame stored by putAway() or closedByUser().
    if (panel_) {
        if (panel_->isVisible())
            saveFrame();
        delete panel_.data();
    }
    if (sharedPanel == this)
        sharedPanel = nullptr;
}

MiniPanel* MiniPanel::shared()
{
    return sharedPanel;
}

void MiniPanel::show()
{
    bool firstPlace = false;
    if (!panel_) {
        make();
        firstPlace = !placeFrame();
    }
    // Hidden and visible windows need different requests, so this runs before show() to set the
    // window's own property and again after it to ask the window manager.
    if (!panel_->isVisible())
        joinAllWorkspaces(panel_);
    panel_->show();
    // The window manager's borders are known once it is shown; the first place keeps them on the screen.
    if (firstPlace)
        keepOnScreen(panel_);
    panel_->raise();
    if (panel_->isVisible())
        joinAllWorkspaces(panel_);
    setShown(true);
}

void MiniPanel::openFromMainWindow()
{
    // Looked up before the panel opens but handed to standIn only afterwards, so the main window
    // leaves once the panel has been shown. With none found, the panel just opens.
    QWidget* main = hooks_.findMainWindow ? hooks_.findMainWindow() : nullptr;
    show();
    if (main && hooks_.standIn)
        hooks_.standIn(main);
}

void MiniPanel::putAway()
{
    if (panel_ && panel_->isVisible()) {
        saveFrame();
        panel_->hide();
    }
    setShown(false);
}

void MiniPanel::make()
{
    auto* window = new MiniWindow;
    panel_ = window;
    window->resize(initialWidth, initialHeight);
    window->setMinimumSize(320, 240);
    auto* box = new QVBoxLayout(window);
    box->setContentsMargins(0, 0, 0, 0);
    view_ = new MiniPanelView(pipeline_, defaults_, {[this] { backToFullWindow(); }}, window);
    box->addWidget(view_);
    view_->applyMinSize();
    saveSoon_ = new QTimer(window);
    saveSoon_->setSingleShot(true);
    saveSoon_->setInterval(400);
    connect(saveSoon_, &QTimer::timeout, this, &MiniPanel::saveFrame);
    // Each change restarts the 400 ms, so a drag is written once, after it stops. The visibility
    // test keeps moves made while placing the hidden panel from starting a save.
    connect(window, &MiniWindow::frameChanged, saveSoon_, [this] {
        if (panel_ && panel_->isVisible())
            saveSoon_->start();
    });
    connect(window, &MiniWindow::closed, this, &MiniPanel::closedByUser);
    // A window manager frames the panel only after it is shown: with its title bar it must still lie
    // on the screen.
    connect(window, &MiniWindow::frameChanged, this, [this] {
        // Acts only when the borders themselves change, so the user may still drag the panel
        // partly off the screen. frame_ is updated before the move is queued, so the move does not
        // set off another round.
        if (!panel_ || !panel_->isVisible() || frameOf(*panel_) == frame_)
            return;
        frame_ = frameOf(*panel_);
        QTimer::singleShot(0, panel_, [panel = panel_] {
            if (panel)
                keepOnScreen(panel);
        });
    });
}

void MiniPanel::backToFullWindow()
{
    // If the hook has already put the panel away, putAway() finds nothing visible and setShown()
    // no change.
    if (hooks_.showMainWindow)
        hooks_.showMainWindow();
    putAway();
}

bool MiniPanel::placeFrame()
{
    QList<QRect> rooms;
    for (const QScreen* s : QGuiApplication::screens())
        rooms.push_back(s->availableGeometry());
    if (const auto stored = defaults_.data(geometryKey)) {
        const QByteArray geometry(reinterpret_cast<const char*>(stored->data()), qsizetype(stored->size()));
        const auto frame = savedFrame(geometry);
        // A frame left on a screen that is gone now would open the panel where nobody sees it.
        if (frame && frameOnScreens(*frame, rooms) && panel_->restoreGeometry(geometry))
            return true;
    }
    // The panel is not shown yet, so this width may lack the borders; returning false makes show()
    // correct the position afterwards.
    if (const QScreen* main = QGuiApplication::primaryScreen())
        panel_->move(defaultPlace(main->availableGeometry(), panel_->frameGeometry().width()));
    return false;
}

void MiniPanel::saveFrame()
{
    if (!panel_)
        return;
    const QByteArray geometry = panel_->saveGeometry();
    defaults_.set(geometryKey, platform::Defaults::Bytes(geometry.begin(), geometry.end()));
}

void MiniPanel::setShown(bool on)
{
    if (shown_ == on)
        return;
    shown_ = on;
    emit shownChanged(on);
}

void MiniPanel::closedByUser()
{
    saveFrame();
    setShown(false);
    // The signal comes from inside the close event, with the panel still on the screen, so the
    // main window is brought back on a later turn of the event loop.
    if (hooks_.mainWindowHidden && hooks_.mainWindowHidden() && hooks_.showMainWindow)
        QTimer::singleShot(0, this, [this] {
            if (hooks_.showMainWindow)
                hooks_.showMainWindow();
        });
}

std::optional<QRect> MiniPanel::savedFrame(const QByteArray& geometry)
{
    // The layout QWidget::saveGeometry writes: a magic number, its version, then the outer frame.
    QDataStream in(geometry);
    // saveGeometry() writes with this fixed stream version, so reading must use the same one.
    // Short or empty data sets the stream status, which the test below turns into none.
    in.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    QRect frame;
    in >> magic >> major >> minor >> frame;
    if (in.status() != QDataStream::Ok || magic != 0x1D9D0CB || major < 1 || major > 3 || !frame.isValid())
        return std::nullopt;
    return frame;
}

bool MiniPanel::frameOnScreens(const QRect& frame, const QList<QRect>& screens)
{
    // The title strip (the part one drags) must be reachable.
    const QRect title(frame.left(), frame.top(), frame.width(), std::min(frame.height(), 30));
    for (const QRect& room : screens) {
        // Parts seen on different screens are not added up. On a screen spanning x 0 to 1919, a
        // panel 320 wide at x 1850 shows 70 pixels and passes; at x 1880 it shows 40 and fails.
        const QRect seen = title.intersected(room);
        if (seen.width() >= std::min(title.width(), 60) && seen.height() >= std::min(title.height(), 10))
            return true;
    }
    return false;
}

QPoint MiniPanel::defaultPlace(const QRect& screenRoom, int width)
{
    // In a free area 1920 wide starting at x 0, a frame 320 wide goes to 1600 and one 200 wide to
    // 1650. x() + width() is used because QRect::right() is one pixel less.
    return {screenRoom.x() + screenRoom.width() - std::max(defaultRight, width), screenRoom.y() + defaultTop};
}

QRect MiniPanel::keptInside(const QRect& frame, const QRect& room)
{
    // Left and top come last so that they win when the frame is too large: 2000 wide at x 0 in a
    // room 1920 wide first moves to -80, then back to 0.
    QRect out = frame;
    if (out.right() > room.right())
        out.moveRight(room.right());
    if (out.bottom() > room.bottom())
        out.moveBottom(room.bottom());
    if (out.left() < room.left())
        out.moveLeft(room.left());
    if (out.top() < room.top())
        out.moveTop(room.top());
    return out;
}

void MiniPanel::keepOnScreen(QWidget* panel)
{
    const QScreen* screen = panel->screen() ? panel->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect frame = panel->frameGeometry();
    const QRect kept = keptInside(frame, screen->availableGeometry());
    if (kept != frame)
        panel->move(panel->pos() + (kept.topLeft() - frame.topLeft()));
}

// ---------------------------------------------------------------------------- X11

void joinAllWorkspaces(QWidget* window)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* c = x11->connection();
    // winId() creates the native window if there is none yet, so this works before the first show.
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
    const xcb_atom_t sticky = internAtom(c, "_NET_WM_STATE_STICKY");
    if (state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE)
        return;
    if (!window->isVisible()) {
        // Before mapping the hint is the window's own property; Qt keeps it when it adds its own.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
        bool present = false;
        if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
            present = std::find(atoms, atoms + count, sticky) != atoms + count;
        }
        std::free(reply);
        // Appending keeps the states already listed, and the test avoids a second entry.
        if (!present)
            xcb_change_property(c, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &sticky);
    } else {
        // A mapped window asks the window manager (the standard client message to the root window).
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        if (!screen)
            return;
        // Zeroed so that data32[2], a second state to change, stays none.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = state;
        event.data.data32[0] = 1;  // add
        event.data.data32[1] = sticky;
        event.data.data32[3] = 1;  // an ordinary application
        xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }
    // xcb buffers requests; this sends them now instead of with whatever comes next.
    xcb_flush(c);
}

}  // namespace app
