/*
 * Turns a number of seconds into clock text, capping huge values so that the conversion to an
 * integer stays defined.
 */
#include "app/Clock.h"

#include <cmath>

namespace app {

QString formatClock(double seconds)
{
    long long whole = 0;
    if (std::isfinite(seconds) && seconds >= 1)
        whole = seconds >= 9e15 ? 9'000'000'000'000'000LL : static_cast<long long>(std::floor(seconds));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace app
