/*
 * Reaches through the engine to its implementation so that single pieces of frame state can be set
 * up and read. Getters that return references point into the live engine: a write through a
 * non-const one changes the engine itself, and the reference ends with it. `setMask` puts a mask
 * in place with its motion and age, after which `leadMask` can be run on it alone.
 */
#include "facetta/engine/EngineSeam.h"

#include "facetta/engine/FilterEngineImpl.h"

namespace facetta {

FrameContext& EngineSeam::context(FilterEngine& engine)
{
    return engine.impl_->ctx;
}

const FrameContext& EngineSeam::context(const FilterEngine& engine)
{
    return engine.impl_->ctx;
}

Person& EngineSeam::wearer(FilterEngine& engine)
{
    return engine.impl_->me;
}

Tagging& EngineSeam::tagging(FilterEngine& engine)
{
    return engine.impl_->tagging;
}

BackgroundStage& EngineSeam::room(FilterEngine& engine)
{
    return engine.impl_->room;
}

void EngineSeam::setWearerMesh(FilterEngine& engine, std::shared_ptr<const Mesh> mesh)
{
    engine.impl_->wearerMesh = std::move(mesh);
}

void EngineSeam::readWearerEyes(FilterEngine& engine, const image::Img& source)
{
    engine.impl_->readWearerEyes(source);
}

bool EngineSeam::faceMeshTried(const FilterEngine& engine)
{
    return engine.impl_->faceMeshTried;
}

void EngineSeam::setMask(FilterEngine& engine, image::Img mask, QPointF velocity, double age)
{
    FilterEngineImpl& I = *engine.impl_;
    I.lastMask = std::move(mask);
    I.lastMaskVel = velocity;
    // Back-dated on the engine's own clock: at 10.0 s, an age of 0.2 gives 9.8.
    I.lastMaskAt = I.clock() - age;
}

const std::optional<image::Img>& EngineSeam::mask(const FilterEngine& engine)
{
    return engine.impl_->lastMask;
}

void EngineSeam::leadMask(FilterEngine& engine)
{
    engine.impl_->leadMask();
}

}  // namespace facetta
