// The Pipeline's photo faces: made after the filter state, their list read before the stored choices
// come back, their custom face handed to the engine with the settings.
#include "facetta/engine/EngineSettings.h"
#include "pipeline/FilterState.h"
#include "pipeline/PhotoFaces.h"
#include "pipeline/Pipeline.h"

namespace pipeline {

void Pipeline::makePhotoFaces()
{
    PhotoFaces::Host host;
    host.filters = filters_.get();
    host.setStatus = [this](const QString& text) { setStatus(text); };
    host.toEngine = [this](std::shared_ptr<facetta::CustomFace> face) {
        engineSettings_->customFace = std::move(face);
        pushSettings("customFace");
    };
    photoFaces_ = std::make_unique<PhotoFaces>(facesDir_, std::move(host));
    photoFaces_->reloadFaces();
}

}  // namespace pipeline
