#pragma once
// The engine's torso stage: places the chosen torso pack under the wearer's head, steps its player,
// turns pointing poses toward the presenter's pointer, moves the head with a pose or the signature
// move, fetches the frame, notes the torso's pick box, draws the pack's own arms behind the body and
// lays the body over the picture. Runs on the frame queue, once for the output and, when the engine
// draws the preview apart, once more as the preview pass (which only reads the player).

#include "facetta/engine/Stages.h"
#include "facetta/torso/Arms.h"
#include "facetta/torso/TorsoPack.h"
#include "facetta/torso/TorsoPlayer.h"

#include <QTransform>

#include <memory>
#include <optional>
#include <utility>

namespace facetta {

// The mirroring of the running pose, latched when it leaves rest, and a turn the main pass asked for.
struct PoseMemory {
    std::optional<bool> poseFlip, poseFlipPV;
    std::optional<std::pair<bool, int>> poseTurnWant;
};

// The pack frame → picture transform: seated on the animal face's eyes when both have them, else
// the head spot on the face centre; then the user's torso fit.
QTransform placeTorso(const FrameContext& ctx, const TorsoPack& pack, const Placement& p);
// How the head moves with neck entry k (mirrored about the first pose's first neck point).
QTransform headForNeck(const TorsoPack& pack, const QTransform& T, const TorsoPack::Neck& k, bool mirrored,
                       double headTilt);
// The torso drawn (with its arms) over `canvas`; the canvas unchanged when no frame is ready.
void drawTorso(FrameContext& ctx, ArmsMemory& arms, PoseMemory& poses, TorsoPack& pack, image::Img& canvas,
               const Placement& p);

// Installs the torso hooks, the bodyless and animal arms and the signature request; gives the arm
// state they share, for the arms of the photo bodies.
std::shared_ptr<ArmsMemory> installTorsoStage(FaceStages& stages);

}  // namespace facetta
