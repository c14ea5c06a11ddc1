#pragma once
// What a rendered frame does while a scene change's fade waits for its clock: the new look comes in
// once the scene's loads have reached the engine and its video background has a first picture, but
// not before 0.1 s, and at 1.2 s whatever is still missing. Pure: the frame path applies it.

namespace pipeline {

enum class SceneFadeStep {
    wait,        // nothing this frame
    swapIn,      // the staged background and blur go to the engine, then the fade clock starts
    startClock,  // the fade clock starts (nothing was staged)
};

inline constexpr double sceneFadeEarliest = 0.1;  // seconds after the fade began
inline constexpr double sceneFadeLatest = 1.2;

// `elapsed`: seconds since the fade began; `loadsPending`: content loads still in flight;
// `bgStaged`: a background waits for the fade; `bgPending`: its video has not given a picture yet.
inline SceneFadeStep sceneFadeStep(double elapsed, int loadsPending, bool bgStaged, bool bgPending)
{
    if (!(elapsed > sceneFadeEarliest))
        return SceneFadeStep::wait;
    const SceneFadeStep ready = bgStaged ? SceneFadeStep::swapIn : SceneFadeStep::startClock;
    if (loadsPending <= 0 && !(bgStaged && bgPending))
        return ready;
    return elapsed > sceneFadeLatest ? ready : SceneFadeStep::wait;
}

}  // namespace pipeline
