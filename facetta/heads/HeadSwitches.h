#pragma once
// Developer switches of the head models (process environment, names beginning QV_). Most are read once
// per process on first use; the ones marked "each time" are read again at every use.

#include <optional>
#include <string>
#include <vector>

namespace facetta::heads {

struct Switches {
    bool modelMaps = true;                     // QV_MODEL_MAPS: normal and metal-roughness maps are read
    bool poseRaw = false;                      // QV_POSE_RAW
    bool poseLog = false;                      // QV_POSE_LOG
    bool headRigid = false;                    // QV_HEAD_RIGID
    bool bendRaw = false;                      // QV_BEND_RAW
    float bendSpan = 0.05f, bendLeast = 0.1f;  // QV_BEND
    std::optional<float> shapeHold, jawHoldDegrees, lidHold, stretchOpen;
    float jawGain = 1.15f;    // QV_JAW_GAIN
    float lidAround = 1.8f;   // QV_LID_AROUND
    float hingeShade = 0.3f;  // QV_HINGE_SHADE
    float teethGrow = 0.6f, cornerGrow = 0.04f;
    float mapAmb = 0.62f, mapDif = 0.46f;
    long long modelBig = 250000;  // QV_MODEL_BIG
    bool mouthMade = false;       // QV_MOUTH_MADE
    bool modelProf = false;       // QV_MODEL_PROF
    bool jitLog = false;          // QV_JIT_LOG
};

// Read once, thread-safe.
const Switches& switches();
// Read now (for tests and for the switches read each time).
Switches readSwitches();
float modelPicFactor();  // QV_MODEL_PIC, each frame, default 2
bool headFrameOnly();    // QV_HEAD_FRAME_ONLY, each time
// A switch's list of comma-separated numbers (C locale); empty when any item is not a finite number.
std::vector<double> numberList(const std::string& text);

}  // namespace facetta::heads
