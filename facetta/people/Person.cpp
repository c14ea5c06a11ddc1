/*
 * Turns the raw faces of one person into steadied values for drawing. A seen frame goes through
 * update(), which runs the face through an ordinary and a quick filter bank, feeds the ordinary
 * result to the placement filter and teaches the slow rests of gaze, brows, mouth and eyes. An
 * unseen frame goes to markLost(), which wipes placement and smoothing after the hold time but
 * leaves the rests. lead() reads the latest state and shifts it ahead by the placement filter's
 * velocity.
 */
#include "facetta/people/Person.h"

#include "platform/Env.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace facetta {

namespace {

double length(QPointF v)
{
    return std::hypot(v.x(), v.y());
}

std::array<QPointF*, 8> smoothedPoints(Face& f)
{
    // These point into `f`, so they are valid only while it lives. Their order ties point i to
    // filters 2i and 2i + 1 in smooth().
    return {&f.eyeA, &f.eyeB, &f.browA, &f.browB, &f.mouth, &f.gapCenter, &f.noseTip, &f.chin};
}

// The held value trails the input within a dead zone, so small gaze jitter does not move it.
double trail(double held, double v)
{
    constexpr double zone = 0.015;
    if (std::abs(v - held) <= zone)
        return held;
    // Stops one zone short of the input: held 0.05 and input 0.10 give 0.085.
    return v > held ? v - zone : v + zone;
}

}  // namespace

SmoothingTuning SmoothingTuning::fromEnvironment()
{
    SmoothingTuning s;
    s.quickBeta = platform::envNumber("QV_Q_BETA", s.quickBeta);
    s.quickMin = platform::envNumber("QV_Q_MIN", s.quickMin);
    s.quickSize = platform::envNumber("QV_Q_SIZE", s.quickSize);
    s.quickRoll = platform::envNumber("QV_Q_ROLL", s.quickRoll);
    s.beardBeta = platform::envNumber("QV_BF_BETA", s.beardBeta);
    s.beardMin = platform::envNumber("QV_BF_MIN", s.beardMin);
    return s;
}

const SmoothingTuning& SmoothingTuning::once()
{
    static const SmoothingTuning tuning = fromEnvironment();
    return tuning;
}

FaceSmoother FaceSmoother::ordinary()
{
    FaceSmoother s;
    s.pts.fill(OneEuro(1.0, 0.03, 1.0));
    s.sizes.fill(OneEuro(1.0, 0.05, 1.0));
    s.rollF = OneEuro(1.0, 0.5, 1.0);
    s.openF = OneEuro(1.0, 3.0, 1.0);
    s.turnF = OneEuro(2.0, 1.0, 1.0);
    return s;
}

FaceSmoother FaceSmoother::quick()
{
    const auto& q = SmoothingTuning::once();
    FaceSmoother s;
    s.pts.fill(OneEuro(q.quickMin, q.quickBeta, 1.0));
    s.sizes.fill(OneEuro(q.quickSize, q.quickBeta, 1.0));
    s.rollF = OneEuro(q.quickRoll, 2.0, 1.0);
    s.openF = OneEuro(1.0, 3.0, 1.0);
    s.turnF = OneEuro(2.0, 1.0, 1.0);
    return s;
}

Face FaceSmoother::smooth(const Face& face, double t)
{
    Face out = face;
    auto points = smoothedPoints(out);
    for (std::size_t i = 0; i < points.size(); ++i) {
        QPointF& p = *points[i];
        p = QPointF(pts[2 * i].update(p.x(), t), pts[2 * i + 1].update(p.y(), t));
    }
    out.eyeW = sizes[0].update(face.eyeW, t);
    out.mouthW = sizes[1].update(face.mouthW, t);
    out.mouthH = sizes[2].update(face.mouthH, t);
    out.roll = rollF.update(face.roll, t);
    out.mouthOpen = openF.update(face.mouthOpen, t);
    out.turn = turnF.update(face.turn, t);
    return out;
}

Placement PlacementFilter::update(const Face& f, const std::optional<Placement>& previous, double t)
{
    const QPointF ref = previous ? QPointF(previous->cx, previous->cy) : f.center;
    const double refRoll = previous ? previous->roll : f.roll;
    const QPointF eyeMid = f.eyeMid();

    Placement p;
    p.cx = pos[0].update(f.center.x(), t);
    p.cy = pos[1].update(f.center.y(), t);
    p.ex = pos[2].update(eyeMid.x(), t);
    p.ey = pos[3].update(eyeMid.y(), t);
    p.size = sizeF.update(f.faceW, t);
    p.eyeDist = distF.update(f.eyeDistance(), t);
    // Unwrap against the reference so the smoothed roll never jumps by a whole turn.
    const double a = std::remainder(f.roll - refRoll, 2 * std::numbers::pi);
    // From a reference of 3.1 to a face roll of -3.1 the plain difference is -6.2; the remainder
    // is about 0.083, so the filter gets 3.183.
    p.roll = rollF.update(refRoll + a, t);
    p.vx = p.cx - ref.x();
    p.vy = p.cy - ref.y();
    // Needs a previous placement and over 1 ms between samples, so a repeated time cannot blow up
    // the speed.
    if (previous && lastT && t - *lastT > 0.001) {
        const double dt = t - *lastT;
        velocity += 0.5 * (QPointF(p.vx, p.vy) / dt - velocity);
    }
    lastT = t;
    return p;
}

std::array<OneEuro, 3> Person::beardFilters()
{
    const auto& q = SmoothingTuning::once();
    const OneEuro f(q.beardMin, q.beardBeta, 1.0);
    return {f, f, f};
}

void Person::update(const Face& raw, double t)
{
    lost = 0;
    lostSince.reset();

    const Face s = smoother.smooth(raw, t);
    lastFace = s;
    quickFace = quick.smooth(raw, t);

    // The face centre and width pass the smoother unfiltered, so the placement filter is their
    // only smoothing; roll is smoothed by both.
    placement = placer.update(s, placement, t);
    measuredAt = t;

    // Gaze: a slow rest, a fast average, and a steady value held within a dead zone.
    const QPointF g = s.gaze;
    gazeRest += 0.03 * (g - gazeRest);
    gazeSmooth += 0.45 * (g - gazeSmooth);
    const double gx = gazeF[0].update(g.x(), t);
    const double gy = gazeF[1].update(g.y(), t);
    gazeHold = QPointF(trail(gazeHold.x(), gx), trail(gazeHold.y(), gy));
    gazeSteady += 0.35 * (gazeHold - gazeSteady);

    // Brow height; a raised brow does not teach the rest.
    const double b = (length(s.browA - s.eyeA) + length(s.browB - s.eyeB)) / 2 / std::max(1.0, s.eyeDistance());
    // Measured in eye distances, so the face's size in the picture cancels out. With a rest of
    // 0.50, readings from 0.54 up are ignored and lower ones move it by 3 % of the gap.
    if (!browRest)
        browRest = b;
    else if (b < 1.08 * *browRest)
        *browRest += 0.03 * (b - *browRest);

    // Width of the closed mouth.
    if (s.mouthOpen < 0.06) {
        if (!mouthWRest)
            mouthWRest = s.mouthW;
        else
            *mouthWRest += 0.05 * (s.mouthW - *mouthWRest);
    }

    // Resting eye opening; it follows eyes that stay narrow for over half a second.
    const double e = (s.openA + s.openB) / 2;
    // With the starting rest of 0.27, openings above 0.189 count as normal. Narrower ones must
    // last unbroken for over 0.5 s before they pull the rest down, so a short blink does not teach
    // it.
    if (e > 0.7 * eyeOpenRest) {
        eyeOpenRest += 0.03 * (e - eyeOpenRest);
        lowEyesSince.reset();
    } else if (!lowEyesSince) {
        lowEyesSince = t;
    } else if (t - *lowEyesSince > 0.5) {
        eyeOpenRest = std::max(0.05, eyeOpenRest + 0.15 * (e - eyeOpenRest));
    }
}

double Person::markLost(double t, double hold)
{
    lost += 1;
    if (!lostSince)
        lostSince = t;
    // Past the hold, lostSince stays set, so further calls wipe again and return 0 until update()
    // sees the person.
    if (t - *lostSince <= hold)
        return t - *lostSince;
    placement.reset();
    lastFace.reset();
    quickFace.reset();
    smoother = FaceSmoother::ordinary();
    quick = FaceSmoother::quick();
    placer = PlacementFilter{};
    return 0;
}

void Person::resetPlacement()
{
    // lastFace stays, yet lead() gives nothing until the next update() sets a placement.
    placement.reset();
    googly = GooglyState{};
    smoother = FaceSmoother::ordinary();
    placer = PlacementFilter{};
}

std::optional<std::pair<Placement, Face>> Person::lead(double t) const
{
    if (!placement || !lastFace)
        return std::nullopt;
    // A person at 300 px/s measured 0.05 s ago is drawn 15 px further on; the cap limits the shift
    // to 30 px at that speed.
    const double tau = std::min(0.1, t - measuredAt);
    if (length(placer.velocity) > 60 && tau > 0) {
        const QPointF d = placer.velocity * tau;
        Placement p = *placement;
        p.cx += d.x();
        p.cy += d.y();
        p.ex += d.x();
        p.ey += d.y();
        return std::make_pair(p, lastFace->offset(d));
    }
    return std::make_pair(*placement, *lastFace);
}

}  // namespace facetta
