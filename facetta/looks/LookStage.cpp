#include "facetta/looks/LookStage.h"

#include "facetta/faces/Inference.h"
#include "facetta/looks/LookRenderer.h"

#include <memory>

namespace facetta {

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

LookStage::LookStage(std::filesystem::path models)
    : models_(std::move(models))
{
}

LookStage::~LookStage() = default;

bool LookStage::drawsOn(const FrameContext& ctx, const StageInput& in) const
{
    // On the bare face only: no effect, no head model worn or on its way.
    return ctx.settings.look != Look::none && in.effect == Effect::none && !ctx.headModel && !ctx.headModelChosen;
}

bool LookStage::process(FrameContext& ctx, const StageInput& in, image::Img& canvas)
{
    if (!renderer_) {
        FrameContext* c = &ctx;  // the engine hands the same context to every call
        runner_ = std::make_unique<EngineMeshRunner>();
        renderer_ = std::make_unique<LookRenderer>(
            [runner = runner_.get(), c]() -> MeshRunner* {
                runner->mesh = c->faceMesh();
                return runner->mesh ? runner : nullptr;
            },
            [models = models_](bool old) {
                const std::filesystem::path folder = models.empty() ? modelFolder() : models;
                return old ? GlamNet::make(loadLookNetwork(folder, "old.onnx"), 1.0, 0.3)
                           : GlamNet::make(loadLookNetwork(folder, "glam.onnx"), std::nullopt, 1.0);
            });
    }
    const EngineSettings& s = ctx.settings;
    LookRenderer::Inputs looks{s.look, s.lookStrength, s.lookMasculine, ctx.clock()};
    renderer_->apply(canvas, in.face, looks, {&ctx.meshMs, &ctx.glamMs});
    return true;
}

void installLookStage(FaceStages& stages, std::filesystem::path models)
{
    stages.add(StagePlace::face, "look", std::make_shared<LookStage>(std::move(models)));
}

}  // namespace facetta
