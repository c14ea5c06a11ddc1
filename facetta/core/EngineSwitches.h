#pragma once
// Developer switches of the face-filter engine, read from the process environment.
//
// `EngineSwitches::read()` is called once when a `FilterEngine` is made; its values become the engine's
// tuning (`EngineTuning`: `debug`, `debugEvery`, `ringOff`, `animalTorsoScale`) and the look networks'
// debug values.
// `wearerLog()` is looked up anew on every call. None of them changes what a user sees unless set.
//   QV_DEBUG       presence: console debug lines; its value as a whole number: period of the periodic
//                  lines (default 40; 0 means never; a negative period works like its absolute value)
//   QV_RING_OFF    presence: photo-body effects leave out their skin-tone colour gain
//   QV_ANIMAL_K    number, default 0.7: scale of an animated body under an animal face
//   QV_GLAM_DEBUG  on only when "1": debug values of the look networks
//   QV_WEARERLOG   presence, read on every call: one wearer-choice line per tracking result
//   QV_POINTLOG    presence: the torso drawing's pointing trace
//   QV_POSE_HEADTILT number, default 1: how much of the head's tilt the torso's pose follows
// Any thread.

#include <cstdint>

namespace facetta {

struct EngineSwitches {
    static constexpr std::int64_t defaultDebugEvery = 40;
    static constexpr double defaultAnimalTorsoScale = 0.7;

    bool debug = false;
    std::int64_t debugEvery = defaultDebugEvery;
    bool ringOff = false;
    double animalTorsoScale = defaultAnimalTorsoScale;
    bool glamDebug = false;
    bool pointLog = false;
    double poseHeadTilt = 1;

    // The switches as the environment has them now.
    static EngineSwitches read();

    // Whether the periodic debug lines are written in this frame: frames whose index is a multiple of
    // `every`. A period of 0 never writes them; a negative one counts like its absolute value.
    static bool periodicFrame(std::int64_t frameIndex, std::int64_t every);
    bool periodicFrame(std::int64_t frameIndex) const { return periodicFrame(frameIndex, debugEvery); }

    // QV_WEARERLOG, looked up on every call.
    static bool wearerLog();
};

}  // namespace facetta
