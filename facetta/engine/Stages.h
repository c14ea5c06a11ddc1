#pragma once
// What the frame process calls in the subsystems built on top of the engine: looks and faces, worn
// items and bodies, torsos, props and visitors, 3D head models. The engine owns the order in which
// these run and what they are given. Effects come as `EffectStage`s (EffectStage.h), registered per
// effect or per place; the rest are hooks each subsystem fills when it is linked in (an empty hook
// means the subsystem is not there and draws nothing).
//
// Stages and hooks run on the frame queue. They get the engine's `FrameContext`, never the engine:
// what a stage may read this frame (the settings, the people, the person mask, the clock) and the few
// things it writes back (the boxes it drew, the head-model hand-over, pointing, its measures and
// timings). The person being drawn is `context.cur`. Pictures are drawn over in place: `canvas`
// arguments are the engine's own working pictures, never a camera buffer.

#include "facetta/core/ThingBoxes.h"
#include "facetta/engine/EffectStage.h"
#include "facetta/engine/EngineSettings.h"
#include "facetta/faces/Face.h"
#include "facetta/faces/FaceMesh.h"
#include "facetta/image/Img.h"
#include "facetta/people/Person.h"

#include <QPointF>
#include <QSizeF>
#include <QTransform>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace facetta {

class EngineClock;
class FaceMesh;
struct Assets;

// Objects of later subsystems that the engine only holds and hands back to their own stages.
class FacePaint;
class GlamNet;
class HeadModel;
class ModelGPU;
class TorsoPlayer;
struct ArmState;
struct ArmSpots;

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

// What the stages see of the engine. The engine keeps one for its life and hands the same one to
// every hook; during a frame it holds that frame's values, between frames those of the last one.
// Frame queue only.
class FrameContext {
public:
    FrameContext(const EngineSettings& settings, const EngineTuning& tuning, const Assets& assets,
                 const std::filesystem::path& resources, const EngineClock& clockSource, const Person& me,
                 const std::vector<Face>& faces, const std::optional<image::Img>& mask,
                 const std::shared_ptr<FacePaint>& facePaint, const std::shared_ptr<HeadModel>& headModel,
                 std::function<FaceMesh*()> faceMesh);
    FrameContext(const FrameContext&) = delete;
    FrameContext& operator=(const FrameContext&) = delete;

    // ---------------------------------------------------------------- what a stage reads
    const EngineSettings& settings;
    const EngineTuning& tuning;
    const Assets& assets;  // the built-in pictures
    const std::filesystem::path& resources;
    // The engine clock: media time live, frameIndex / 30 offline; read it at the moment of use.
    double clock() const;
    std::int64_t frameIndex = 0;                  // frames processed, this one included
    const Person& me;                             // the wearer
    const std::vector<Face>& faces;               // the faces in use, held ones included
    const std::optional<image::Img>& mask;        // the person mask in use: grey, white on the person
    const std::shared_ptr<FacePaint>& facePaint;  // the loaded face paint
    const std::shared_ptr<HeadModel>& headModel;  // the loaded head model
    std::shared_ptr<TorsoPlayer> torsoPlayer;     // playback of the torso pack
    // The face-mesh network, made on first use (none when its models cannot be loaded).
    FaceMesh* faceMesh() const { return faceMesh_(); }
    // Values the Pipeline writes as they come.
    double loudness = 0;
    std::optional<float> voiceDb;
    bool mirrorBackgroundForPreview = false;
    // The moved person's transform of this frame (identity unless the subject fit moves it).
    QTransform subjectT;
    // The person is drawn apart from the room this frame (moved, or under the preview's own background).
    bool subjectApart = false;
    // The mirrored preview needs its own background: a replacement background and a mask exist.
    bool previewOwnBackground = false;
    // The last rendered source and output sizes (the view the pointer's fractions refer to).
    QSizeF lastSrc{1920, 1080}, lastDst{1920, 1080};

    // ---------------------------------------------------------------- the pass being drawn
    Person cur;  // the person being drawn: stages read and update it
    bool artFlip = false;
    bool drawingMainGhost = false;
    bool pointPreviewPass = false;

    // ---------------------------------------------------------------- pointing
    // `pointAt` comes from FilterEngine::setPointAt; the pointing stage records the release.
    std::optional<QPointF> pointAt;
    bool pointHeld = false;
    bool pointFresh = false;
    std::optional<double> pointReleased;

    // ---------------------------------------------------------------- what stages write
    NotedBoxes noted;  // the boxes drawn this frame
    std::optional<AccessoryKind> notingKind;
    int propsWaiting = 0;  // props whose clips are not ready yet
    QTransform bodyAimT, poseHead, poseHeadPV;
    std::optional<QPointF> modelCentre;
    bool headUnder = false;
    std::optional<Mesh> bareMesh;  // the face mesh the head-wear stage measured, for the head model
    // The face search's own mesh of the wearer from its last fresh search, when it made one.
    std::shared_ptr<const Mesh> wearerMesh;

    // A head model file is chosen: its model is worn, or on its way.
    bool headModelChosen = false;

    // ---------------------------------------------------------------- kept from frame to frame
    // Stage timings in milliseconds, appended by the stages.
    std::vector<double> paintMs, modelMs, meshMs, glamMs;

private:
    const EngineClock& clockSource_;
    std::function<FaceMesh*()> faceMesh_;
};

struct FaceStages {
    // ---------------------------------------------------------------- effect stages
    // Adds `stage` to the art of `effects`, after the stages already there; a stage added earlier
    // under the same `name` is replaced in its place instead.
    void addEffect(std::initializer_list<Effect> effects, const std::string& name,
                   std::shared_ptr<EffectStage> stage);
    void add(StagePlace place, const std::string& name, std::shared_ptr<EffectStage> stage);
    // The stages of one effect, or of one place, in their order.
    std::vector<EffectStage*> of(Effect effect) const;
    std::vector<EffectStage*> of(StagePlace place) const;
    // Every stage once, in the order added.
    std::vector<EffectStage*> all() const;
    // The stage added under `name`, or none.
    EffectStage* named(const std::string& name) const;

    // ---------------------------------------------------------------- hooks not yet stages
    // --- face paint
    std::function<std::shared_ptr<FacePaint>(const std::filesystem::path& png)> loadFacePaint;

    // --- arms
    // Whether the preview's arms are lifted (either lift above 0.01).
    std::function<bool(const FrameContext&)> previewArmsLifted;

    // --- torsos
    std::function<TorsoFacts(const TorsoPack&)> torsoFacts;
    std::function<std::shared_ptr<TorsoPlayer>()> makeTorsoPlayer;
    std::function<int(const TorsoPlayer&)> posePhase;
    std::function<void(FrameContext&, const Face&, std::optional<float> voiceDb, double time)> recordTorso;
    std::function<void(FrameContext&, const TorsoPack&, image::Img& canvas, const Placement&)> drawTorso;
    std::function<QTransform(FrameContext&, const TorsoPack&, const Placement&)> placeAnimalFaceOnTorso;
    // The user asked for the torso's signature move.
    std::function<void(FrameContext&)> flexTorso;

    // --- 3D head models
    // Reads (and on a first import prepares and saves) a model; none when it cannot be read. Runs on
    // a worker thread: it must touch nothing of the engine.
    std::function<std::shared_ptr<HeadModel>(const HeadModelLoad&)> loadHeadModel;
    std::function<void(HeadModel&, const ModelFit&)> applyModelFit;
    std::function<HeadModelCounts(const HeadModel&)> modelCounts;
    std::function<std::optional<ModelFit>(const HeadModel&)> suggestedFit;
    // A hat sits on the wearer's own head; any other model is the whole head.
    std::function<bool(const HeadModel&)> modelIsHat;
    // (rig text, hard) for a model imported from its file in this load; none otherwise.
    std::function<std::pair<std::optional<std::string>, bool>(const HeadModel&)> modelRig;

private:
    struct Entry {
        std::string name;
        std::vector<Effect> effects;
        std::optional<StagePlace> place;
        std::shared_ptr<EffectStage> stage;
    };
    void put(Entry entry);
    std::vector<Entry> entries_;
};

}  // namespace facetta
