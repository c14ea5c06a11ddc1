/*
 * Steps the filter once per sample: the smoothed speed sets the cutoff, which sets how far the
 * output moves.
 */
#include "facetta/people/OneEuro.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace facetta {

namespace {
double alpha(double cutoff, double dt)
{
    const double r = 2 * std::numbers::pi * cutoff * dt;
    // Below 1 for a positive cutoff, so a step cannot overshoot.
    return r / (r + 1);
}
}  // namespace

double OneEuro::update(double v, double now)
{
    if (!x) {
        x = v;
        t = now;
        return v;
    }
    const double dt = std::max(0.001, now - t);
    t = now;
    dx += alpha(dCutoff, dt) * ((v - *x) / dt - dx);
    const double cutoff = minCutoff + beta * std::abs(dx);
    *x += alpha(cutoff, dt) * (v - *x);
    return *x;
}

}  // namespace facetta
