#pragma once
// What the frame process calls in the subsystems built on top of the engine: looks and faces, worn
// items and bodies, torsos, props and visitors, 3D head models. The engine owns the order in which
// these stages run and what they are given; each subsystem installs its stages into the engine's
// `stages` when it is linked in (an empty hook means the stage is not there and draws nothing).
//
// Hooks run on the frame queue, inside FilterEngine::process; they read and update engine state
// through the engine reference (the person being drawn is `engine.cur`). Pictures are drawn over in
// place: `canvas` arguments are the engine's own working pictures, never a camera buffer.

#include "facetta/core/Look.h"
#include "facetta/faces/Face.h"
#include "facetta/image/Img.h"

#include <QPointF>
#include <QTransform>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace facetta {

class FilterEngine;
struct Placement;
struct Mesh;

// Objects of later subsystems that the engine only holds and hands back to their own stages.
class CustomFace;
class AnimalFace;
class FacePaint;
class GlamNet;
class HeadModel;
class ModelGPU;
class TorsoPack;
class TorsoPlayer;
class Intruder;
struct Prop;
struct ArmState;
struct ArmSpots;

// The user's fit of a 3D head model: scale 1, everything else 0 by default.
struct ModelFit {
    double scale = 1, dx = 0, dy = 0, dz = 0, turn = 0, tip = 0, tilt = 0, bright = 0, warm = 0, colour = 0, tan = 0;
    int mouth = 0;
    bool operator==(const ModelFit&) const = default;
};

// The flags of a photo-body drawing (the effect decides them).
struct BodyFlags {
    bool googly = false, whole = false, photoEyes = false, photoMouth = false;
};

// What the frame process reads of a torso pack.
struct TorsoFacts {
    std::string name;
    double frameW = 0;
    bool fullLength = false;
    bool hasArms = false;
    bool hasPoses = false;  // the pack's first pose exists
    std::pair<double, double> grab{0, 0};
};

// A head-model load request: what the load works with (the engine makes it, the heads subsystem
// reads the file).
struct HeadModelLoad {
    std::filesystem::path file;
    std::filesystem::path prepared;   // the prepared file beside the model
    std::filesystem::path thumbnail;  // the file with its extension replaced by "png"
    std::filesystem::path resources;
    bool inKeepFolder = false;
    std::optional<int> slimTo;
    std::function<void(const std::string&, double)> progress;
};

struct HeadModelCounts {
    int file = 0;   // triangles in the file
    int drawn = 0;  // triangles drawn
};

struct FaceStages {
    // --- looks and faces
    std::function<void(FilterEngine&, double strength, image::Img& picture, const Face&, Look)> applyLook;
    std::function<std::shared_ptr<FacePaint>(const std::filesystem::path& png)> loadFacePaint;
    std::function<void(FilterEngine&, image::Img& picture, const Face&)> applyPaint;
    std::function<void(FilterEngine&, image::Img& canvas, const Face&, const Placement&, const image::Img& person)>
        drawAnimalFace;
    std::function<void(FilterEngine&, image::Img& canvas, const Face&, const Placement&)> drawAnimalWear;
    std::function<std::string(const AnimalFace&)> animalName;
    std::function<bool(const AnimalFace&)> animalTakesWear;

    // --- worn items, bodies, arms
    std::function<void(FilterEngine&, image::Img& canvas, const Face&, const Placement&, const image::Img& person)>
        drawHeadWear;
    // The photo-body effects (turvel, googly, orange, banana, broccoli, custom). `body` is the engine's
    // built-in body of that name, or the custom face's; `mirrored` asks for the body flipped.
    std::function<void(FilterEngine&, const image::Img& person, const Face&, const Placement&, std::string_view body,
                       bool mirrored, BodyFlags, image::Img& canvas)>
        drawBodyEffect;
    std::function<std::optional<image::Img>(FilterEngine&, const Placement&)> drawBodylessArms;
    std::function<std::optional<image::Img>(FilterEngine&, const Placement&)> drawAnimalArms;
    // The arm states of output and preview back to rest (lift 0, side 1, no aim); and whether the
    // preview's arms are lifted (either lift above 0.01).
    std::function<void(FilterEngine&)> resetArmStates;
    std::function<bool(const FilterEngine&)> previewArmsLifted;

    // --- torsos
    std::function<TorsoFacts(const TorsoPack&)> torsoFacts;
    std::function<std::shared_ptr<TorsoPlayer>()> makeTorsoPlayer;
    std::function<int(const TorsoPlayer&)> posePhase;
    std::function<void(FilterEngine&, const Face&, std::optional<float> voiceDb, double time)> recordTorso;
    std::function<void(FilterEngine&, const TorsoPack&, image::Img& canvas, const Placement&)> drawTorso;
    std::function<QTransform(FilterEngine&, const TorsoPack&, const Placement&)> placeAnimalFaceOnTorso;

    // --- room extras (drawn by the background stage)
    std::function<std::optional<image::Img>(FilterEngine&, const cv::Rect& extent)> drawProps;
    std::function<std::optional<image::Img>(FilterEngine&, const cv::Rect& extent)> drawIntruder;
    std::function<void(FilterEngine&)> propsChanged;

    // --- 3D head models
    std::function<void(FilterEngine&, image::Img& canvas, const image::Img& person, const Mesh&)> compositeHeadModel;
    // Reads (and on a first import prepares and saves) a model; none when it cannot be read. Runs on
    // a worker thread: it must touch nothing of the engine.
    std::function<std::shared_ptr<HeadModel>(const HeadModelLoad&)> loadHeadModel;
    std::function<void(HeadModel&, const ModelFit&)> applyModelFit;
    std::function<HeadModelCounts(const HeadModel&)> modelCounts;
    std::function<std::optional<ModelFit>(const HeadModel&)> suggestedFit;
    // (rig text, hard) for a model imported from its file in this load; none otherwise.
    std::function<std::pair<std::optional<std::string>, bool>(const HeadModel&)> modelRig;
};

}  // namespace facetta
