#pragma once
// The head models' stages of the filter engine: reading a model on the loading thread, placing the
// user's fit, and laying the drawn model over each wearer's picture.

#include "facetta/engine/Stages.h"
#include "facetta/faces/FaceLight.h"
#include "facetta/heads/HeadModel.h"
#include "facetta/heads/ModelGPU.h"
#include "facetta/image/Img.h"

namespace facetta::heads {

// The head model laid over the wearer drawn with no effect, on the wearer's bare face mesh (measured
// by the stage before it). One renderer choice per engine, made on the first head drawn (most
// sessions never wear one).
class HeadModelStage : public EffectStage {
public:
    // `light`: the face light it shades the model by, shared with the face paint (its own when none).
    explicit HeadModelStage(std::shared_ptr<FaceLight> light = {});
    bool process(FrameContext& ctx, const StageInput& in, image::Img& canvas) override;
    // Lays the model over `canvas` for one wearer, as `compositeHeadModel`.
    bool composite(FrameContext& ctx, image::Img& canvas, const image::Img& person, const Mesh& mesh);

private:
    ModelRendererChoice renderers_;
    std::shared_ptr<FaceLight> light_;
};

// Measures the wearer's bare face mesh for the model when a model is worn (the worn items' stage does
// that when it is linked in).
class BareMeshStage : public EffectStage {
public:
    bool process(FrameContext& ctx, const StageInput& in, image::Img& canvas) override;
};

// Fills the head-model hooks of `stages` and registers, for the art without an effect, the bare-mesh
// stage under "head wear" (the worn items' stage takes its place when installed after) and the
// model's stage under "head model". Returns the model's stage.
std::shared_ptr<HeadModelStage> installHeadStages(FaceStages& stages, std::shared_ptr<FaceLight> light = {});

// Lays the model over `canvas` for one wearer (`camera`: that wearer's picture, `mesh`: their tracked
// face mesh), drawn on the renderer `renderers` picks by the settings (none: the processor). Returns
// whether a model was drawn. The model is shaded by `light` (measured into it when no paint is worn;
// measured afresh without one).
bool compositeHeadModel(FrameContext& ctx, image::Img& canvas, const image::Img& camera, const Mesh& mesh,
                        ModelRendererChoice* renderers = nullptr, FaceLight* light = nullptr);

// The colour steps of the user's fit on a premultiplied RGBA picture (rows top first).
void colourByFit(std::uint8_t* rgba, int w, int h, const ModelFit& fit);

// Pastes the wearer's own mouth (from `camera`, around mesh points 61, 291, 0 and 17) into the drawn
// model's opened mouth: scaled to the model's `mouthSpot`, shown through its `mouthOpening` mask and
// only where the model is (`rgba`: the drawn model, premultiplied, rows top first). Nothing happens
// without the spot, the mask, a full mesh, or for a wearer's mouth narrower than 4 pixels. Under
// QV_MODEL_PROF every 30th frame (by `frameIndex`) prints a "PASTE " line of the measures.
void pasteWearersMouth(std::uint8_t* rgba, const HeadModel::Drawn& drawn, const HeadModel& model,
                       const image::Img& camera, std::span<const vec3> mesh, std::int64_t frameIndex);

// Brightness factor of the model's colours from the measured face brightness (0: not measured).
float lightFromFaceLum(double paintLum);

// Whether a model counts as a hat (no face of its own) for the worn items that sit on a head.
bool headModelIsHat(const HeadModel& model);

}  // namespace facetta::heads
