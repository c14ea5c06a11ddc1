#pragma once
// Keeping windows and popups on the screen: a window never opens larger than the screen's free area
// (what panels and docks leave), and a popup is moved the least it takes to lie wholly inside it.
// Pure functions over rectangles, so the window, the popups and the tests share one rule. And sheets
// shown over their window: above it and with the focus, also under a window manager.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

class QWidget;

namespace app {

// `wanted` (a window's inner size) made no larger than `room` less the window's `frame`; never below
// 1 × 1.
QSize fitToRoom(QSize wanted, const QRect& room, const QMargins& frame = {});

// Where a box of `size` wanted at `at` goes so that it lies inside `room`: moved back from the right
// and bottom edges first, then from the left and top ones (a box larger than the room keeps its top
// left corner in it).
QPoint keepInside(QPoint at, QSize size, const QRect& room);

// The window frame around `window` as the window manager drew it (none before it is known).
QMargins frameOf(const QWidget& window);

// Shows `sheet` (a window with a parent) above its parent's window and gives it the focus. While the
// parent's window is not on screen yet, it waits for it: a window manager stacks a sheet above its
// parent only when the parent was already managed when the sheet came. `shown` runs once it is shown.
void presentSheet(QWidget* sheet, std::function<void()> shown = {});
// Hides `sheet`, also one still waiting for its parent.
void withdrawSheet(QWidget* sheet);

}  // namespace app
