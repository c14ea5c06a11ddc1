#pragma once
// The Faces tab on the window's Pipeline: its fields through the filter state and the photo faces, and
// a refresh whenever one of them changes. Main thread.

#include "app/tabs/FacesTab.h"

namespace pipeline {
class Pipeline;
}

namespace app::tabs {

// `adjustFace` selects the face and opens the adjust tray (the window's own).
FacesBinding facesBinding(pipeline::Pipeline& model, std::function<void()> adjustFace = {});

// Rebuilds `tab` when a field it shows changes. `googlyEyes` makes the view laid over the
// "Googly turvel" tile's picture (the window's shared googly eyes); none leaves the picture bare.
void followPipeline(FacesTab& tab, pipeline::Pipeline& model, std::function<QWidget*()> googlyEyes = {});

}  // namespace app::tabs
