#pragma once
// Two-way values over the filter state for the fit sliders of the Adjust panel and the setup tabs:
// one field of the worn head model's fit, one field of any piece's fit, a prop's walk, and the
// mirrored form of a horizontal value (shown and taken with its sign flipped while the preview is
// mirrored).
// Main thread.

#include "facetta/engine/EngineSettings.h"
#include "pipeline/PlacedProp.h"

#include <functional>

namespace pipeline {
class FilterState;
}

namespace app {

struct DoubleBinding {
    std::function<double()> get;
    std::function<void(double)> set;
};

// The worn model's fit (scale 1 and all else 0 while it has none): reading gives the field, writing
// stores the changed fit for the model, which hands it to the engine and stores every fit. The one
// place the panel's model rows reach the model fit.
DoubleBinding modelFitBinding(pipeline::FilterState& filters, double facetta::ModelFit::*field);

// One value of a piece's fit: writing sets the whole fit with that value changed.
DoubleBinding fitBinding(pipeline::FilterState& filters, pipeline::PieceRef piece, double pipeline::Fit::*field);

// A placed prop's value; 0 and no write for an index outside the list.
DoubleBinding propBinding(pipeline::FilterState& filters, int index, double pipeline::Fit::*field);

// A prop's walk, 0 without one or outside the list.
double propWalkValue(const pipeline::FilterState& filters, int index);

// `b` negated while "mirrorPreview" is on, the setting read afresh on every read and write.
DoubleBinding mirroredBinding(const pipeline::FilterState& filters, DoubleBinding b);

}  // namespace app
