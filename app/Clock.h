#pragma once

#include <QString>

namespace app {

// Defined with the audio panel (app/audio), which the window links.
// A running time as "m:ss": whole seconds, minutes not wrapped into hours (3725 s is "62:05").
// Below one second, negative or not finite: "0:00".
QString formatClock(double seconds);

}  // namespace app
