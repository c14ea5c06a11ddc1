#pragma once
// Command-line tools draw offscreen unless told otherwise: without this, a tool started over ssh, from
// a script or in a CI job with no display aborts in Qt's platform plugin before it reads its arguments.
// A QT_QPA_PLATFORM already set (xcb, wayland, …) is kept. Call before the application object is made.

#include <QByteArray>
#include <QtGlobal>

namespace quillora::tools {

inline void drawOffscreenUnlessTold()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

}  // namespace quillora::tools
