#include "facetta/standard/StandardEngine.h"

#include "facetta/bodies/BodyEffect.h"
#include "facetta/extras/RoomExtrasStage.h"
#include "facetta/heads/HeadStages.h"
#include "facetta/headwear/HeadWearStage.h"
#include "facetta/looks/AnimalFaceStage.h"
#include "facetta/looks/CustomFace.h"
#include "facetta/looks/FacePaint.h"
#include "facetta/looks/LookStage.h"
#include "facetta/looks/PhotoFeatures.h"
#include "facetta/people/FaceMeasures.h"
#include "facetta/torso/TorsoStage.h"

#include <utility>

namespace facetta {

namespace {

// A custom face's body is drawn by the body effect with the photo's own eyes and mouth brought to life.
bodies::BodyHooks photoBodyHooks(const std::shared_ptr<ArmsMemory>& arms)
{
    bodies::BodyHooks hooks;
    // The bodies point with the same arms as the torso and the hidden presenter.
    hooks.arms = [arms](FrameContext& ctx, const Placement& p, bool advance, QPointF a, QPointF b, const Rgb& tone) {
        return bodyArms(ctx, *arms, p, advance, a, b, tone);
    };
    hooks.photo.customBody = [](const FrameContext& ctx) -> const Body* {
        return ctx.settings.customFace ? &ctx.settings.customFace->body : nullptr;
    };
    hooks.photo.drawPhotoEyes = [](FrameContext& ctx, image::Img& picture, const PhotoEyes& eyes, const Face& face) {
        const auto expression = mouthExpression(face, ctx.cur.mouthWRest);
        const auto motion = EyeMotion::of(ctx.cur, face, expression.open, expression.smile);
        drawPhotoEyesInPlace(picture, eyes, face, motion);
    };
    hooks.photo.drawPhotoMouth = [](FrameContext&, image::Img& picture, const Face& face, QPointF mouth,
                                    double width) {
        thread_local image::Img out;  // the two buffers trade places frame by frame
        drawPhotoMouthInto(picture, out, face, mouth.x(), mouth.y(), width);
        std::swap(picture, out);
    };
    return hooks;
}

}  // namespace

std::unique_ptr<FilterEngine> makeStandardEngine(const std::filesystem::path& resources)
{
    FaceStages stages;
    // The head model's stages first: the worn items take the place of its bare-mesh stage and draw
    // the model under them through its stage.
    // The face paint measures the face light and its mesh; the head model shades by that light and the
    // worn items seat on that mesh.
    const auto faceLight = std::make_shared<FaceLight>();
    const auto headModel = heads::installHeadStages(stages, faceLight);
    HeadModelHooks headHooks;
    headHooks.isHat = [](const HeadModel& model) { return heads::headModelIsHat(model); };
    headHooks.composite = [headModel](FrameContext& ctx, image::Img& canvas, const image::Img& frame,
                                      const Mesh& mesh) { headModel->composite(ctx, canvas, frame, mesh); };
    installHeadWear(stages, std::move(headHooks), faceLight);
    installLookStage(stages);
    installPaintStage(stages, faceLight);
    const auto arms = installTorsoStage(stages);
    bodies::installBodyEffect(stages, photoBodyHooks(arms));
    installAnimalFaceStage(stages);
    installRoomExtras(stages);
    return std::make_unique<FilterEngine>(resources, std::move(stages));
}

}  // namespace facetta
