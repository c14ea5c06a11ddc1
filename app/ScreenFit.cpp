#include "app/ScreenFit.h"

#include <algorithm>

namespace app {

QSize fitToRoom(QSize wanted, const QRect& room, const QMargins& frame)
{
    const int w = room.width() - frame.left() - frame.right();
    const int h = room.height() - frame.top() - frame.bottom();
    return {std::max(1, std::min(wanted.width(), w)), std::max(1, std::min(wanted.height(), h))};
}

QPoint keepInside(QPoint at, QSize size, const QRect& room)
{
    int x = std::min(at.x(), room.left() + room.width() - size.width());
    int y = std::min(at.y(), room.top() + room.height() - size.height());
    return {std::max(x, room.left()), std::max(y, room.top())};
}

}  // namespace app
