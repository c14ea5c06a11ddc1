#pragma once
// Puts the look stage into the engine's stages: one look renderer per engine, its face-mesh runner
// the engine's, its networks "glam.onnx" and "old.onnx" from the model folder.

#include "facetta/engine/Stages.h"

#include <filesystem>

namespace facetta {

// `models`: the folder holding the look networks (facetta::modelFolder() by default).
void installLookStage(FaceStages& stages, std::filesystem::path models = {});

}  // namespace facetta
