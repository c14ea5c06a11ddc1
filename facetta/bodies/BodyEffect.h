#pragma once
// The photo-body effect: one tracked person drawn as a still body (the turvel, orange, banana or
// broccoli body, or the body cut from a custom face's photo) with the person's face on it — their
// own eyes, brows and mouth pasted on, googly eyes with their mouth, or the whole head blended in —
// then dressed in the wig and worn items. Bodies from a photo also smile, open their jaw and take the
// face's exposure, warmth and tan. Frame queue only.

#include "facetta/engine/Stages.h"
#include "facetta/faces/Face.h"
#include "facetta/image/Img.h"
#include "facetta/people/Person.h"
#include "facetta/wearables/Body.h"

#include <QPointF>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace facetta::bodies {

// What the custom faces bring to the effect. All optional: without `customBody` the custom effect
// draws nothing; without the photo eyes or mouth the wearer's own are pasted instead.
struct PhotoFaceHooks {
    // The body cut from the loaded custom face's photo (the engine's `customFace`); null without one.
    std::function<const Body*(const FrameContext&)> customBody;
    // Paints the photo's own eyes and brows onto `picture` (body pixels, y up), animated by the face.
    std::function<void(FrameContext&, image::Img& picture, const PhotoEyes&, const Face&)> drawPhotoEyes;
    // Opens the photo's own mouth on `picture` at `mouth` with `width` (body pixels, y up).
    std::function<void(FrameContext&, image::Img& picture, const Face&, QPointF mouth, double width)> drawPhotoMouth;
};

// The pointing arms, drawn under the body: the placement, whether this drawing moves the arm state on,
// the two shoulders in output pixels and the arm colour. None when no arm is raised.
using DrawArms = std::function<std::optional<image::Img>(FrameContext&, const Placement&, bool advance,
                                                         QPointF shoulderA, QPointF shoulderB, const Rgb& tone)>;

struct BodyHooks {
    PhotoFaceHooks photo;
    DrawArms arms;
};

// The flags of a photo-body drawing (the effect decides them).
struct BodyFlags {
    bool googly = false, whole = false, photoEyes = false, photoMouth = false;
};

// What the effect keeps from frame to frame: the skin tone of each body, measured once per name on
// the body as stored.
struct BodyMemory {
    std::map<std::string, Tone> tones;
};

// Draws the body effect of one person over `canvas`. `body` is already the body to draw; `mirrored`
// asks for it flipped left to right. Without `memory` the body's tone is measured anew.
void drawBodyEffect(FrameContext& ctx, const image::Img& source, const Face& face, const Placement& placement,
                    const Body& body, bool mirrored, BodyFlags flags, image::Img& canvas, const BodyHooks& hooks = {},
                    BodyMemory* memory = nullptr);

// The body the engine names ("turvel", "orange", "banana", "broccoli", or "custom" through the hooks).
const Body* bodyNamed(const FrameContext& ctx, std::string_view name, const BodyHooks& hooks);

// The stage of the photo-body effects (turvel, googly, orange, banana, broccoli, custom): the
// effect's body, with the flags the effect and the settings give, mirrored in the preview's own pass.
class BodyEffectStage : public EffectStage {
public:
    explicit BodyEffectStage(BodyHooks hooks);
    bool process(FrameContext& ctx, const StageInput& in, image::Img& canvas) override;

private:
    BodyHooks hooks_;
    BodyMemory memory_;
};

// Registers the body effect stage for the photo-body effects.
void installBodyEffect(FaceStages& stages, BodyHooks hooks = {});

// A face whose eyes, eye width or mouth are not finite sizes above 0 cannot be cut from.
bool faceUsable(const Face& face);

}  // namespace facetta::bodies
