#include "facetta/looks/LookStage.h"

#include "facetta/faces/Inference.h"
#include "facetta/looks/LookRenderer.h"

#include <memory>

namespace facetta {

namespace {

// The engine's face-mesh network as the renderer's mesh runner.
class EngineMeshRunner : public MeshRunner {
public:
    FaceMesh* mesh = nullptr;
    std::optional<Mesh> predict(const image::Img& picture, const MeshBox& box) override
    {
        // The network reads the pixel rows; its points are relative to the picture's lower-left corner.
        const QPointF origin(picture.extent.x, picture.extent.y);
        auto found = mesh->predict(picture.px, box.center - origin, box.side, box.angle);
        if (found)
            for (auto& p : found->points)
                p += QVector3D(float(origin.x()), float(origin.y()), 0);
        return found;
    }
    double lastMs() const override { return mesh->lastMs(); }
};

struct LookState {
    EngineMeshRunner runner;
    std::unique_ptr<LookRenderer> renderer;
};

}  // namespace

void installLookStage(FaceStages& stages, std::filesystem::path models)
{
    auto state = std::make_shared<LookState>();
    stages.applyLook = [state, models = std::move(models)](FrameContext& ctx, double strength, image::Img& picture,
                                                           const Face& face, Look look) {
        if (!state->renderer) {
            LookState* s = state.get();
            FrameContext* c = &ctx;  // the engine hands the same context to every call
            state->renderer = std::make_unique<LookRenderer>(
                [s, c]() -> MeshRunner* {
                    s->runner.mesh = c->faceMesh();
                    return s->runner.mesh ? &s->runner : nullptr;
                },
                [models](bool old) {
                    const std::filesystem::path folder = models.empty() ? modelFolder() : models;
                    return old ? GlamNet::make(loadLookNetwork(folder, "old.onnx"), 1.0, 0.3)
                               : GlamNet::make(loadLookNetwork(folder, "glam.onnx"), std::nullopt, 1.0);
                });
        }
        LookRenderer::Inputs in{look, strength, ctx.settings.lookMasculine, ctx.clock()};
        state->renderer->apply(picture, face, in, {&ctx.meshMs, &ctx.glamMs});
    };
}

}  // namespace facetta
