#pragma once
// The engine's head-wear stage: a 3D head, the bald cap, the beard, the wig, the glasses and the hat
// on one tracked face, seated by the face and, when the mesh finds it, by the head pose of the mesh.
// Frame queue only.

#include "facetta/engine/Stages.h"
#include "facetta/faces/FaceLight.h"

#include <QImage>

#include <functional>
#include <optional>

namespace facetta {

// What the stage needs of a loaded 3D head model. Both are optional: without `isHat` every model
// counts as a head; without `composite` no model is drawn under the wear.
struct HeadModelHooks {
    // A hat-type model is drawn over all the wear by the engine, not under it.
    std::function<bool(const HeadModel&)> isHat;
    std::function<void(FrameContext&, image::Img& canvas, const image::Img& frame, const Mesh&)> composite;
};

// The worn items on the wearer drawn with no effect.
class HeadWearStage : public EffectStage {
public:
    explicit HeadWearStage(HeadModelHooks heads = {}, std::shared_ptr<const FaceLight> light = {});
    bool process(FrameContext& ctx, const StageInput& in, image::Img& canvas) override;

private:
    HeadModelHooks heads_;
    std::shared_ptr<const FaceLight> light_;
};

// Registers the worn items' stage for the art without an effect, under "head wear" (in the place of
// a stage of that name already there). `light`: the face paint's measures, whose mesh the items
// seat on while a paint is worn.
void installHeadWear(FaceStages& stages, HeadModelHooks heads = {}, std::shared_ptr<const FaceLight> light = {});

// Draws what is worn on one face into `canvas`. `frame` is the unfiltered frame the mesh reads.
void drawHeadWear(FrameContext& ctx, image::Img& canvas, const Face& face, const Placement& placement,
                  const image::Img& frame, const HeadModelHooks& heads = {}, const FaceLight* light = nullptr);

// The mesh to seat the wear with: the face paint's mesh of this frame, or the face search's own mesh,
// when its eye midpoint lies within 0.7 eye distances of the face's; otherwise the mesh network's
// result when its presence is above 0.5. None without `useMesh`.
std::optional<Mesh> meshForWear(FrameContext& ctx, const Face& face, const image::Img& frame,
                                const FaceLight* light = nullptr);

// The developer mesh overlay: the face oval, the centre line and key corners, and every point
// coloured by its depth, drawn into `target` (same size as the frame, top row first).
void drawMeshOverlay(QImage& target, const Mesh& mesh, double eyeDistance);

}  // namespace facetta
