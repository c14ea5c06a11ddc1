#include "facetta/core/EngineSwitches.h"

#include "platform/Env.h"

namespace facetta {

EngineSwitches EngineSwitches::read()
{
    EngineSwitches s;
    s.debug = platform::envPresent("QV_DEBUG");
    s.debugEvery = platform::envInteger("QV_DEBUG", defaultDebugEvery);
    s.ringOff = platform::envPresent("QV_RING_OFF");
    s.animalTorsoScale = platform::envNumber("QV_ANIMAL_K", defaultAnimalTorsoScale);
    s.glamDebug = platform::envOnOnlyWhenOne("QV_GLAM_DEBUG");
    s.pointLog = platform::envPresent("QV_POINTLOG");
    s.poseHeadTilt = platform::envNumber("QV_POSE_HEADTILT", 1.0);
    return s;
}

bool EngineSwitches::periodicFrame(std::int64_t frameIndex, std::int64_t every)
{
    if (every == 0)
        return false;  // a period of 0 cannot divide: the periodic lines stay quiet
    // The magnitude in unsigned arithmetic, so the most negative 64-bit value has one too.
    const auto period = every < 0 ? 0 - static_cast<std::uint64_t>(every) : static_cast<std::uint64_t>(every);
    const auto index = frameIndex < 0 ? 0 - static_cast<std::uint64_t>(frameIndex)
                                      : static_cast<std::uint64_t>(frameIndex);
    return index % period == 0;
}

bool EngineSwitches::wearerLog()
{
    return platform::envPresent("QV_WEARERLOG");
}

}  // namespace facetta
