#pragma once
// One Euro filter: a low-pass filter whose cutoff rises with the signal's speed, so slow jitter is
// smoothed hard while fast moves follow with little lag. Times are seconds of the engine clock.
// A plain value; owned by whoever smooths with it.

#include <optional>

namespace facetta {

struct OneEuro {
    double minCutoff = 1.0;
    double beta = 0.0;
    double dCutoff = 1.0;
    std::optional<double> x;  // last output; none before the first sample
    double dx = 0;            // smoothed derivative
    double t = 0;             // time of the last sample

    OneEuro() = default;
    OneEuro(double minCutoff, double beta, double dCutoff)
        : minCutoff(minCutoff)
        , beta(beta)
        , dCutoff(dCutoff)
    {
    }

    // One step with value v at time `now`; the first sample passes through unchanged. Two samples at
    // the same time count as 1 ms apart.
    double update(double v, double now);
};

}  // namespace facetta
