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

// The catalogue's face packs as the window offers them (its download tiles); empty: none offered.
struct FacePackTiles {
    // Names (ids less "face_") of the catalogue's face packs, in catalogue order.
    std::function<std::vector<std::string>()> packNames;
    // The download tile of the pack "face_" + name while it is not installed; none otherwise.
    std::function<std::optional<GridTile>(const std::string& name)> tileFor;
    // The download tiles of the other face packs not installed (after the installed animal faces).
    std::function<std::vector<GridTile>()> offered;
    // An installed face was deleted: its pack is offered again.
    std::function<void()> deleted;
};

// Rebuilds `tab` when a field it shows changes. `googlyEyes` makes the view laid over the
// "Googly turvel" tile's picture (the window's shared googly eyes); none leaves the picture bare.
void followPipeline(FacesTab& tab, pipeline::Pipeline& model, std::function<QWidget*()> googlyEyes = {},
                    FacePackTiles packs = {});

}  // namespace app::tabs
