// Winks, blinks, lids and brows of a person, read from the face mesh's two eye openings.
#include "facetta/people/Person.h"

#include "platform/Env.h"
#include "platform/Log.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace facetta {

namespace {

// Wink lines go to the "faces" log as debug lines, and also to standard output while QV_MESHEYES is set.
void winkLog(const QString& line)
{
    const QByteArray text = line.toUtf8();
    platform::log(platform::Category::faces, platform::Level::debug,
                  std::string_view(text.constData(), std::size_t(text.size())));
    if (platform::envPresent("QV_MESHEYES")) {
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

// The usual opening moves up fast when the eye opens wide, slowly when a little wider, and drifts
// down slowly otherwise.
double nextRest(double rest, double v)
{
    if (v > 1.5 * rest)
        return rest * 1.08;
    if (v > rest)
        return rest * 1.016;
    return rest * 0.996;
}

QString num(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

}  // namespace

void Person::readWink(double x, double z, double t)
{
    if (!winkRest) {
        winkRest = Openings{x, z};
        return;
    }
    const double l = winkRest->l, r = winkRest->r;
    const double gl = x / std::max(l, 0.02);
    const double gr = z / std::max(r, 0.02);
    const double l2 = nextRest(l, x);
    const double r2 = nextRest(r, z);

    const double q = x / std::max(z, 0.01);
    if (gl > 0.75 && gr > 0.75)
        winkRatio += 0.02 * (q - winkRatio);
    const double m = q / std::max(winkRatio, 0.1);

    int o = 0;
    if (gl < 0.75 && m < 0.55)
        o = -1;
    else if (m > 1 / 0.55 && gr < 0.75)
        o = 1;

    winkFrame += 1;
    if (wink == 0 && gl < 0.5 && gr < 0.5)
        bothLowAt = winkFrame;

    const bool sameCandidate = o == winkCand;
    if (sameCandidate) {
        winkRun += 1;
    } else {
        winkCand = o;
        winkRun = 1;
        winkRunAt = t;
    }

    if (sameCandidate && winkRun >= 3 && wink == 0 && o != 0) {
        // Right after a blink a wink must last longer, so a blink's uneven reopening is no wink.
        const bool blinkJustBefore = !(winkFrame - bothLowAt > winkRun + 4);
        const double needed = blinkJustBefore ? 0.13 : 0.06;
        if (t - winkRunAt >= needed) {
            wink = winkSide = o;
            winkSince = t;
            winkOpenRun = 0;
            const double eye = o == -1 ? gl : gr;
            const double other = o == -1 ? gr : gl;
            winkLog(QStringLiteral("wink %1 on (eye %2, other %3, ratio %4)")
                        .arg(o == -1 ? QStringLiteral("left") : QStringLiteral("right"), num(eye, 2), num(other, 2),
                             num(m, 2)));
        }
    }

    double target = 0;
    if (wink != 0) {
        const bool open = wink == -1 ? (gl > 0.75 || m > 0.75) : (gr > 0.75 || m < 1 / 0.75);
        bool ended = false;
        if (open) {
            winkOpenRun += 1;
            if (winkOpenRun >= 2) {
                wink = 0;
                winkSince.reset();
                winkLog(QStringLiteral("wink off"));
                ended = true;
            }
        } else {
            winkOpenRun = 0;
        }
        if (!ended) {
            target = 1;
            if (winkSince && t - *winkSince > 4) {
                wink = 0;
                winkSince.reset();
                winkRatio = q;
                winkLog(QStringLiteral("wink held 4 s: dropped, ratio re-learned"));
                target = 0;
            }
        }
    }
    winkShut += 0.55 * (target - winkShut);

    // Both eyes must close for a blink: the more open eye decides.
    const double s = std::clamp((std::max(gl, gr) - 0.35) / 0.3, 0.0, 1.0);
    meshBlink = 1 - s * s * (3 - 2 * s);

    if (platform::envText("QV_MESHEYES") == std::optional<std::string>("2")) {
        std::printf("blinkdbg x %.2f z %.2f rest %.3f %.3f -> %.2f\n", gl, gr, l2, r2, *meshBlink);
        std::fflush(stdout);
    }

    if (target == 0 && winkShut < 0.02) {
        winkShut = 0;
        winkSide = 0;
    }

    if (t - winkLogAt > 5) {
        winkLogAt = t;
        winkLog(QStringLiteral("wink read: usual %1 %2, now %3 %4, ratio %5")
                    .arg(num(l2, 3), num(r2, 3), num(gl, 2), num(gr, 2), num(winkRatio, 2)));
    }

    winkRest = Openings{l2, r2};
}

double Person::lidShut(bool eyeA, double fallback) const
{
    const double v = meshBlink.value_or(fallback);
    if (winkSide == 0)
        return v;
    const bool winking = (eyeA && winkSide == -1) || (!eyeA && winkSide == 1);
    // The open eye's blink value is damped while the other eye winks.
    return winking ? std::max(winkShut, v) : v * (1 - winkShut);
}

double Person::browLift(const Face& f) const
{
    if (!browRest || !(*browRest > 0))
        return 0;
    const double b = (std::hypot(f.browA.x() - f.eyeA.x(), f.browA.y() - f.eyeA.y()) +
                      std::hypot(f.browB.x() - f.eyeB.x(), f.browB.y() - f.eyeB.y())) /
                     2 / std::max(1.0, f.eyeDistance());
    return b / *browRest - 1;
}

}  // namespace facetta
