#pragma once
// The scheduled visitor: its clip, how often it comes, its fit and opacity, and where it is drawn.

#include "facetta/extras/VisitorClip.h"
#include "facetta/wearables/Accessory.h"

#include <opencv2/core.hpp>

#include <memory>
#include <optional>

namespace facetta {

class Intruder {
public:
    std::shared_ptr<VisitorClip> clip;
    double every = 14;  // seconds between two appearances' starts
    AccessoryFit fit;   // dx, dy in picture widths; tilt in radians
    double opacity = 1;
    // Starts a new schedule with the next drawn frame; otherwise a visitor of the same clip goes on
    // with the running schedule.
    bool restart = true;

    // The rectangle the visitor is drawn in, on a picture `R` (bottom-left coordinates).
    cv::Rect2d area(const cv::Rect2d& R) const;
};

}  // namespace facetta
