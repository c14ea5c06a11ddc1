#include "facetta/engine/Stages.h"

#include "facetta/core/EngineClock.h"

namespace facetta {

FrameContext::FrameContext(const EngineSettings& settings, const EngineTuning& tuning, const Assets& assets,
                           const std::filesystem::path& resources, const EngineClock& clockSource, const Person& me,
                           const std::vector<Face>& faces, const std::optional<image::Img>& mask,
                           const std::shared_ptr<FacePaint>& facePaint, const std::shared_ptr<HeadModel>& headModel,
                           std::function<FaceMesh*()> faceMesh)
    : settings(settings)
    , tuning(tuning)
    , assets(assets)
    , resources(resources)
    , me(me)
    , faces(faces)
    , mask(mask)
    , facePaint(facePaint)
    , headModel(headModel)
    , clockSource_(clockSource)
    , faceMesh_(std::move(faceMesh))
{
}

double FrameContext::clock() const
{
    return clockSource_.now(settings.asyncTracking, frameIndex);
}

}  // namespace facetta
