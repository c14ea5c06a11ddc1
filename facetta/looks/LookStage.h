#pragma once
// The look stage of the engine: one look renderer per engine, its face-mesh runner the engine's, its
// networks "glam.onnx" and "old.onnx" from the model folder.

#include "facetta/engine/Stages.h"

#include <filesystem>
#include <memory>

namespace facetta {

class EngineMeshRunner;
class LookRenderer;

// The chosen look on the wearer's bare face (no effect, no head model).
class LookStage : public EffectStage {
public:
    // `models`: the folder holding the look networks (facetta::modelFolder() by default).
    explicit LookStage(std::filesystem::path models = {});
    ~LookStage() override;
    bool drawsOn(const FrameContext& ctx, const StageInput& in) const override;
    bool process(FrameContext& ctx, const StageInput& in, image::Img& canvas) override;

private:
    std::filesystem::path models_;
    std::unique_ptr<EngineMeshRunner> runner_;
    std::unique_ptr<LookRenderer> renderer_;
};

// Registers the look stage on the wearer's face.
void installLookStage(FaceStages& stages, std::filesystem::path models = {});

}  // namespace facetta
