#pragma once
// Which clip of the chosen torso pack plays and which of its frames shows, frame by frame: talking
// makes the body gesture ("explain", "count"), a tilted head or raised brows make it shrug, a smile
// or a loud voice makes it celebrate, a sudden loud burst makes it point, and between these it
// idles. Packs with pointing poses raise and lower a pose while the presenter points; packs with a
// signature move play it when asked. Plain state kept by the engine; times are engine-clock seconds.
// Frame queue only.

#include "facetta/faces/Face.h"

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace facetta {

class TorsoPack;

class TorsoPlayer {
public:
    struct Sample {
        double t = 0;
        double v = 0;
    };

    // One frame of the wearer's face and the voice level (dB; none without a level).
    void record(const Face& face, std::optional<float> voiceDb, double t);
    // (clip, frame) for packs without poses.
    std::pair<std::string, int> step(const TorsoPack& pack, double t);
    // (clip, frame, rise index) for packs with poses; `advance` false only reads the state.
    std::tuple<std::string, int, int> stepPose(const TorsoPack& pack, bool pointing, bool advance, int index,
                                               double t);
    // Starts lowering a raised pose so that it can rise again (a turn).
    void releasePose(const TorsoPack& pack, double t);
    // The signature frame showing at t, or none (then normal playback goes on).
    std::optional<int> stepSignature(const TorsoPack& pack, double t);

    bool isTalking() const;
    std::optional<std::string> chooseEvent(const TorsoPack& pack, double t);
    bool canPlay(const std::string& clip, const TorsoPack& pack, double t) const;

    // Uniform choice among n (0 … n - 1); tests may replace it.
    std::function<int(int)> pick;

    std::string clip = "idle";
    double start = -1;
    std::string lastTalk;
    std::map<std::string, double> lastEvent;
    std::vector<Sample> mouth, voice;
    std::optional<double> browRest, smileRest;
    std::optional<double> surprisedSince, tiltedSince, happySince, loudSince;
    double burstAt = -10;
    int posePhase = 0;  // 0 rest, 1 raising, 2 up, 3 lowering
    double poseAt = 0, poseLast = 0;
    bool poseAgain = false;
    int poseIdx = 0;
    bool signatureWanted = false;
    std::optional<double> signatureAt;

private:
    int choose(int n);
    std::mt19937 random_{std::random_device{}()};
};

}  // namespace facetta
