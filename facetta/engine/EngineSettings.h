#pragma once
// The engine's settings as one value, and the fixed values the application never writes.
//
// `EngineSettings` is what the user chose: the Pipeline keeps its own copy on the main thread, changes
// it and hands it over whole (`FilterEngine::setSettings`, on the frame queue). The engine compares
// the new value with the one it has and runs the reactions of the fields that changed (a new effect
// restarts people's smoothing, a new paint or model is loaded, ...). Plain data: copyable and
// comparable; the subsystems' objects (faces, packs, props) are shared and compare by identity.
//
// `EngineTuning` holds the values read from developer switches when the engine is made, and the
// debug overrides; tools and tests may replace them.

#include "facetta/core/FaceChoices.h"
#include "facetta/core/Look.h"
#include "facetta/core/ModelDrawing.h"
#include "facetta/core/ScreenColor.h"
#include "facetta/wearables/Accessory.h"

#include <QPointF>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace facetta {

class CustomFace;
class AnimalFace;
class TorsoPack;
class Intruder;
struct Prop;

// The user's fit of a 3D head model: scale 1, everything else 0 by default.
struct ModelFit {
    double scale = 1, dx = 0, dy = 0, dz = 0, turn = 0, tip = 0, tilt = 0, bright = 0, warm = 0, colour = 0, tan = 0;
    int mouth = 0;
    bool operator==(const ModelFit&) const = default;
};

struct EngineSettings {
    // Looks and face effects
    Effect effect = Effect::turvel;
    std::shared_ptr<CustomFace> customFace;
    std::shared_ptr<AnimalFace> animalFace;
    bool photoEyes = true;
    bool photoMouth = true;
    ShapeFace shapeFace = ShapeFace::features;
    Look look = Look::none;
    double lookStrength = 1.0;
    bool lookMasculine = false;
    std::optional<std::string> paint;  // face paint "paint_<name>.png" of the resource folder
    QPointF faceNudge;                 // in face sizes
    QPointF shapeNudge;                // in face sizes
    double faceTilt = 0;
    double faceExposure = 0, faceWarmth = 0, faceTan = 0;
    double shapeScale = 1.0;
    double shapeTilt = 0;
    // Worn items
    Wig wig = Wig::none;
    std::map<AccessoryKind, std::string> worn;
    std::map<AccessoryKind, AccessoryFit> fits;
    // Head models: a built-in `model` name stands for "model_<name>.glb" of the resource folder;
    // `modelFile` names any file. Whichever changed last is loaded.
    std::optional<std::string> model;
    std::optional<std::filesystem::path> modelFile;
    std::optional<int> modelSlimTo;
    std::optional<std::filesystem::path> modelKeepDir;
    ModelFit modelFit;
    ModelDrawing modelDrawing = ModelDrawing::automatic;
    // People
    bool showPeople = false;
    bool asyncTracking = false;  // live mode: jobs on their own queues, media-time clock
    // Room, mask and keying
    bool bodyless = false;
    double slideZoom = 1.0;
    QPointF slideCentre{0.5, 0.5};
    bool blurBackground = false;
    std::shared_ptr<Intruder> intruder;
    std::vector<std::shared_ptr<Prop>> props;
    double headMaskScale = 1.0;
    double maskTighten = 0.35;
    double edgeBlend = 0.5;
    bool greenScreen = false;
    ScreenColor screenColor = ScreenColor::auto_;
    double keyStrength = 0.5;
    // Torso and presenter
    std::shared_ptr<TorsoPack> torso;
    AccessoryFit torsoFit;
    bool presenterArms = true;
    bool presenter = false;
    // Framing
    bool bypass = false;
    AccessoryFit subjectFit;  // the cut-out person: dx, dy fractions of the picture width

    bool operator==(const EngineSettings&) const = default;
};

struct EngineTuning {
    double holdSeconds = 1.5;  // how long a lost person keeps its smoothing
    double torsoScale = 0.95;
    double animalTorsoScale = 0.7;  // QV_ANIMAL_K
    bool debug = false;             // QV_DEBUG
    std::int64_t debugEvery = 40;   // QV_DEBUG's number
    bool ringOff = false;           // QV_RING_OFF
    bool pointLog = false;          // QV_POINTLOG, for the torso's pointing
    double poseHeadTilt = 1;        // QV_POSE_HEADTILT, for the torso's pose
    bool debugMesh = false;
    bool useMesh = true;
    std::optional<double> debugMouthOpen, debugBrowLift, debugLid, debugFlex;
    // The whole-face cover of the photo bodies (QV_WHOLE: four numbers in this order).
    double wholeTop = 0.9, wholeWidth = 0.48, wholeSurface = 0.3, wholeScale = 1.2;

    // The values of the developer switches as the environment has them now.
    static EngineTuning fromEnvironment();
};

}  // namespace facetta
