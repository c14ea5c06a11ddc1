#pragma once
// The window's look: a dark scheme with the amber accent, and the colours the windows share.

#include "app/tabs/GreenSwitch.h"

#include <QColor>

class QApplication;

namespace app::theme {

inline QColor accent()
{
    return QColor::fromRgbF(0.94f, 0.66f, 0.23f);
}  // the amber tint
inline QColor liveRed()
{
    return QColor::fromRgbF(0.86f, 0.18f, 0.16f);
}  // Record, live badges
inline QColor unattendedRed()
{
    return QColor::fromRgbF(0.84f, 0.20f, 0.13f);
}
inline QColor switchGreen()
{
    return GreenSwitch::onColour();
}

// Fusion style with a dark palette whose highlight is the accent.
void apply(QApplication& app);

}  // namespace app::theme
