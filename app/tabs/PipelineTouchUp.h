#pragma once
// The Touch up section on the window's Pipeline: its look fields, whether a face is on, and a refresh
// whenever one of them changes; slider drags and resets go into the filter state's undo history.
// Main thread.

#include "app/tabs/TouchUpSection.h"

namespace pipeline {
class Pipeline;
}

namespace app::tabs {

TouchUpBinding touchUpBinding(pipeline::Pipeline& model);

// Rebuilds `section` when the look, its strength or style, or the face effect changes.
void followPipeline(TouchUpSection& section, pipeline::Pipeline& model);

}  // namespace app::tabs
