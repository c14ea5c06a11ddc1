#pragma once
// Keeping windows and popups on the screen: a window never opens larger than the screen's free area
// (what panels and docks leave), and a popup is moved the least it takes to lie wholly inside it.
// Pure functions over rectangles, so the window, the popups and the tests share one rule.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace app {

// `wanted` (a window's inner size) made no larger than `room` less the window's `frame`; never below
// 1 × 1.
QSize fitToRoom(QSize wanted, const QRect& room, const QMargins& frame = {});

// Where a box of `size` wanted at `at` goes so that it lies inside `room`: moved back from the right
// and bottom edges first, then from the left and top ones (a box larger than the room keeps its top
// left corner in it).
QPoint keepInside(QPoint at, QSize size, const QRect& room);

}  // namespace app
