#pragma once
// One effect's stage: the engine's single way into the subsystems that draw. A stage keeps its own
// state, follows each new settings value in `configure` and draws one person into a canvas in
// `process`. Stages are registered per effect (the art over a person) or per place in the frame (the
// wearer's face before the room), in `facetta::makeStandardEngine`; the engine runs those of the
// effect it draws, in the order they were added. Frame queue only.

#include "facetta/core/FaceChoices.h"
#include "facetta/faces/Face.h"
#include "facetta/image/Img.h"
#include "facetta/people/Person.h"

#include <optional>

namespace facetta {

class FrameContext;
struct EngineSettings;

// What a stage draws from, besides the context.
struct StageInput {
    Effect effect = Effect::none;  // the effect drawn (it lags the setting while a head model loads)
    const Face& face;              // the face, led to this moment
    const Placement& placement;    // where the art sits, the user's shape fit applied
    const image::Img& person;      // the person picture: the camera with looks and face paint
};

class EffectStage {
public:
    virtual ~EffectStage() = default;

    // A new settings value reached the engine (`ctx.settings` already holds it); `previous` is the
    // value it replaced.
    virtual void configure(FrameContext& ctx, const EngineSettings& previous)
    {
        (void)ctx;
        (void)previous;
    }
    // Whether `process` would draw this frame: the engine makes its picture writable only for a stage
    // that does.
    virtual bool drawsOn(const FrameContext& ctx, const StageInput& in) const
    {
        (void)ctx;
        (void)in;
        return true;
    }
    // Draws over `canvas` for the person `ctx.cur`; returns whether it drew anything.
    virtual bool process(FrameContext& ctx, const StageInput& in, image::Img& canvas) = 0;

    // A stage of the room: its picture in place over `extent` (bottom-left coordinates), which the room
    // lays over itself before the person goes on top; none when nothing shows.
    virtual std::optional<image::Img> roomLayer(FrameContext& ctx, const cv::Rect& extent)
    {
        (void)ctx;
        (void)extent;
        return std::nullopt;
    }
    // Worn items go on the art of `effect` as the settings stand.
    virtual bool takesWear(Effect effect, const EngineSettings& settings) const
    {
        (void)effect;
        (void)settings;
        return false;
    }
    // The art of `effect` is drawn once more, mirrored, for a preview that mirrors the room.
    virtual bool mirrorsForPreview(Effect effect, const EngineSettings& settings) const
    {
        (void)effect;
        (void)settings;
        return false;
    }
};

// Where in the frame stages run besides the per-effect art.
enum class StagePlace {
    face,       // the wearer's face before the room is cut: looks and face paint (the person picture)
    underHead,  // under the head of a person drawn without an effect; the engine lays the head back over
    room,       // the room's company, drawn as layers (`roomLayer`) the room lays over itself
};

}  // namespace facetta
