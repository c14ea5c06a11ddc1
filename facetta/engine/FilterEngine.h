#pragma once
// The face-filter engine: the one object the application talks to. It takes a camera picture and
// renders the finished output, preview and tall pictures, with every drawing stage in its fixed
// order, and keeps all state that lives from frame to frame (settings, tracked people, the person
// mask and its jobs, the torso and arm state, the fade and the follow crop).
//
// Threads: made (and given its first settings) on the main thread before any picture exists; after
// that every setter, every frame and every reader of frame state runs on the Pipeline's frame queue.
// The track and mask jobs run on the engine's own queues "vantrel.track" and "vantrel.mask"; their
// results are taken under `lock`. `peopleBoxes()` may be read from any thread.
//
// How the Pipeline uses it:
//   auto engine = std::make_unique<FilterEngine>(resourceFolder);   // throws AssetError
//   engine->asyncTracking = true;  engine->setEffect(Effect::turvel); ...   (settings)
//   per frame: engine->loudness = ...; engine->mirrorBackgroundForPreview = ...;
//              if (auto timing = engine->render(cameraBuffer, *outputBuffer)) send(outputBuffer)
//              else drop the frame (it was counted; the buffer holds nothing to send)
//              engine->renderPreview(*previewBuffer)  → false: show the output buffer
//              engine->renderVertical(*tallBuffer, mirrored)

#include "facetta/room/ColourKeying.h"
#include "facetta/core/EngineClock.h"
#include "facetta/faces/Face.h"
#include "facetta/faces/FaceMesh.h"
#include "facetta/faces/FaceTracker.h"
#include "facetta/engine/FullBody.h"
#include "facetta/core/Kinds.h"
#include "facetta/people/Person.h"
#include "facetta/engine/RenderGeometry.h"
#include "facetta/engine/Stages.h"
#include "facetta/people/Tagging.h"
#include "facetta/engine/TrackAndMask.h"
#include "facetta/core/Things.h"
#include "facetta/image/Img.h"
#include "facetta/wearables/Accessory.h"
#include "facetta/wearables/Assets.h"
#include "platform/PixelBuffer.h"

#include <QPointF>
#include <QSizeF>
#include <QTransform>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
class DispatchQueue;
}

namespace facetta {

// A failure to make the engine: the built-in pictures could not be loaded. what() is the reason
// the application shows after "Couldn't load the effect images: ".
class EngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FilterEngineImpl;

class FilterEngine {
public:
    // Loads the built-in pictures from `resources` (the application's resource folder, which also
    // holds the face paints "paint_<name>.png" and the built-in models "model_<name>.glb").
    // Throws EngineError with the loader's description when a picture is missing.
    // `stages`: the drawing stages of the subsystems linked in (empty ones draw nothing).
    explicit FilterEngine(std::filesystem::path resources, FaceStages stages = {});
    ~FilterEngine();
    FilterEngine(const FilterEngine&) = delete;
    FilterEngine& operator=(const FilterEngine&) = delete;

    // ---------------------------------------------------------------- clock
    // Media time while `asyncTracking` is on, else frameIndex / 30.
    double clock() const { return clockSource.now(asyncTracking, frameIndex); }
    EngineClock clockSource;

    // ---------------------------------------------------------------- frame
    // One frame into `output` (any size; the picture is aspect-filled). None when the frame could
    // not be rendered: it is counted in `droppedRenders()` and must not be sent on (the buffer may
    // hold a half-written or older picture). `wig` and `worn` are put back even then.
    std::optional<FrameTiming> render(const platform::PixelBufferRef& source, platform::PixelBuffer& output);
    // The preview picture of the last render when it differs from the output; false (buffer left
    // untouched) when there is none: show the output instead.
    bool renderPreview(platform::PixelBuffer& buffer);
    // The tall strip of the last picture (kept only while `followFace` is on) into a portrait
    // buffer; nothing happens without a last picture. Returns whether it rendered.
    bool renderVertical(platform::PixelBuffer& buffer, bool mirrored);
    std::uint64_t droppedRenders() const { return droppedRenders_; }
    // Where the last frame's time went, milliseconds per stage group (frame queue).
    struct StageTimes {
        double track = 0;    // tracking and mask step
        double eyes = 0;     // eye reading from the face mesh
        double looks = 0;    // look, face paint and keying
        double room = 0;     // background stage
        double body = 0;     // torso or full-length figure
        double art = 0;      // the people's face art
        double compose = 0;  // boxes and the moved subject
    };
    const StageTimes& stageTimes() const { return stageTimes_; }

    // ---------------------------------------------------------------- fades
    static constexpr double fadeSeconds = 0.25;
    void beginFade(const platform::PixelBufferRef& output, const platform::PixelBufferRef& preview);
    bool isFading() const { return fadeFrom.has_value(); }
    bool fadeWaiting() const { return fadeFrom.has_value() && !fadeStart; }
    double fadeElapsed() const { return clock() - fadeBegan; }
    void startFadeClock();

    // ---------------------------------------------------------------- follow crop and tall strip
    bool followFace() const { return followFace_; }
    void setFollowFace(bool on);
    bool verticalFollows() const { return verticalFollows_; }
    void setVerticalFollows(bool on);
    void setVerticalCenter(double x);
    double verticalCenter() const { return verticalCenter_; }
    const VerticalCut& follow() const { return follow_; }
    int sourceRowsShown() const;

    // ---------------------------------------------------------------- settings with reactions
    Effect effect() const { return effect_; }
    // Restarts people's smoothing when the effect really changes; switching to none while a head
    // model loads is held back until the load hands back.
    void setEffect(Effect effect);
    std::optional<Effect> effectAfterModel() const { return effectAfterModel_; }

    const std::optional<std::string>& paint() const { return paint_; }
    // Loads "paint_<name>.png" from the resource folder; a name that is not a plain file name part
    // (empty, "/", "..", or a file that is not there) gives no face paint.
    void setPaint(std::optional<std::string> name);

    const std::optional<std::string>& model() const { return model_; }
    // A built-in model name sets `modelFile` to "model_<name>.glb" in the resource folder; names
    // that are not plain file name parts give no model file.
    void setModel(std::optional<std::string> name);
    const std::optional<std::filesystem::path>& modelFile() const { return modelFile_; }
    void setModelFile(std::optional<std::filesystem::path> file);
    void reloadModel();
    const ModelFit& modelFit() const { return modelFit_; }
    void setModelFit(const ModelFit& fit);
    std::optional<ModelFit> suggestedFit() const;
    std::pair<std::optional<std::string>, bool> modelRig() const;

    const std::vector<std::shared_ptr<Prop>>& props() const { return props_; }
    void setProps(std::vector<std::shared_ptr<Prop>> props);
    const std::shared_ptr<TorsoPack>& torso() const { return torso_; }
    void setTorso(std::shared_ptr<TorsoPack> pack);

    bool presenterArms() const { return presenterArms_; }
    void setPresenterArms(bool on);
    bool presenter() const { return presenter_; }
    void setPresenter(bool on);
    const std::optional<QPointF>& pointAt() const { return pointAt_; }
    void setPointAt(std::optional<QPointF> point);
    bool isPointing() const;

    // ---------------------------------------------------------------- plain settings
    // Looks and face effects
    std::shared_ptr<CustomFace> customFace;
    std::shared_ptr<AnimalFace> animalFace;
    bool photoEyes = true;
    bool photoMouth = true;
    ShapeFace shapeFace = ShapeFace::features;
    Look look = Look::none;
    double lookStrength = 1.0;
    bool lookMasculine = false;
    QPointF faceNudge;   // in face sizes
    QPointF shapeNudge;  // in face sizes
    double faceTilt = 0;
    double faceExposure = 0, faceWarmth = 0, faceTan = 0;
    double shapeScale = 1.0;
    double shapeTilt = 0;
    double loudness = 0;
    // Worn items
    Wig wig = Wig::none;
    std::map<AccessoryKind, std::string> worn;
    // Head models
    std::optional<int> modelSlimTo;
    platform::DispatchQueue* modelQueue = nullptr;  // where loaded models are handed back
    std::optional<std::filesystem::path> modelKeepDir;
    std::function<void(const std::string&, double)> onModelProgress;
    std::function<void(std::optional<HeadModelCounts>)> onModel;
    // People
    bool mainOff = false;
    bool showPeople = false;
    bool asyncTracking = false;
    // Room, mask and keying
    bool bodyless = false;
    double slideZoom = 1.0;
    QPointF slideCentre{0.5, 0.5};
    std::optional<image::Img> plate;
    std::optional<image::Img> background;
    bool blurBackground = false;
    std::shared_ptr<Intruder> intruder;
    int propsWaiting = 0;
    double headMaskScale = 1.0;
    double maskTighten = 0.35;
    double edgeBlend = 0.5;
    bool greenScreen = false;
    ScreenColor screenColor = ScreenColor::auto_;
    double keyStrength = 0.5;
    // Torso
    std::optional<float> voiceDb;
    // Framing and output
    bool bypass = false;
    AccessoryFit subjectFit;  // the cut-out person: dx, dy fractions of the picture width
    AccessoryFit torsoFit;
    std::map<AccessoryKind, AccessoryFit> fits;
    bool mirrorBackgroundForPreview = false;

    // ---------------------------------------------------------------- built-in pictures, face finding
    Assets assets;
    FaceTracker& tracker() { return *tracker_; }

    // ---------------------------------------------------------------- people
    Person me;   // the wearer
    Person cur;  // the person being drawn (the drawing stages read and update it)
    std::vector<Face> lastFaces;       // faces of the last result plus held ones
    std::vector<int> lastFaceAge;      // full results since each of lastFaces was seen
    double measuredClock = 0;          // time the faces in use were measured

    Tagging tagging;  // tagged people, the wearer's place and the bystanders
    // The engine fields the people operations read, lent for one call.
    PeopleView peopleView();
    // Point operations of the preview (x, y: fractions of the view, y from the top).
    PersonHit personAt(double x, double y);
    TagResult toggleTag(double x, double y);
    TagResult toggleAt(double x, double y);
    TagResult tagAt(double x, double y);
    TagResult setTagAt(bool on, double x, double y);
    bool chooseWearer(double x, double y);
    void untagAll() { tagging.untagAll(); }
    void resetWearer() { tagging.resetWearer(); }
    int taggedCount() const { return tagging.taggedCount(); }
    // Any thread.
    std::vector<PersonBox> peopleBoxes() const { return tagging.peopleBoxes(); }

    // ---------------------------------------------------------------- person mask and tracking
    // Written by the tracking and mask step at the start of each frame (frame queue).
    std::optional<image::Img> lastMask;  // the person mask in use: grey, white on the person
    bool maskIsNew = false;              // this frame took a mask no earlier frame used
    std::optional<image::Img> maskFrame; // half-size copy of the frame the mask was made from
    double lastMaskAt = 0;               // engine time of the mask's frame
    QPointF lastMaskVel;                 // motion of the mask centre, picture fractions per second
    platform::PixelBufferRef trackedFrame;  // the frame whose faces are in use
    std::optional<cv::Vec3d> screenRGB;  // the measured keying colour (r, g, b, 0..1)
    // Forget the room learned behind the user (the Pipeline queues it when the source stops).
    void resetRoom();
    // Waits until the track and mask jobs in flight have finished (tools and tests).
    void drainJobs();
    // The mask jobs' speed governor (a copy).
    MaskGovernor maskGovernor() const;

    // ---------------------------------------------------------------- engine values the app reads
    std::int64_t frameIndex = 0;
    double holdSeconds = 1.5;
    double torsoScale = 0.95;
    double animalTorsoScale = 0.7;
    bool debug = false;
    bool ringOff = false;
    std::int64_t debugEvery = 40;
    bool debugMesh = false;
    bool useMesh = true;
    std::optional<double> debugMouthOpen, debugBrowLift, debugLid, debugFlex;
    double wholeTop = 0.9, wholeWidth = 0.48, wholeSurface = 0.3, wholeScale = 1.2;
    std::vector<double> paintMs, modelMs, meshMs, glamMs;
    // Measures of the paint and head-model stages, forgotten when their picture or model changes.
    std::optional<Mesh> paintMesh;  // the face paint's mesh of this frame
    double paintLum = 0;
    std::int64_t paintLumAt = 0;
    std::optional<Tone> headSkinGain;
    std::int64_t headSkinAt = -1;
    std::map<std::string, Tone> toneCache;  // skin tones kept by the photo-body effects
    const std::vector<ThingBox>& things() const { return things_; }
    const std::optional<image::Img>& previewImage() const { return previewImage_; }
    struct LastSize {
        QSizeF src{1920, 1080};
        QSizeF dst{1920, 1080};
    };
    const LastSize& lastSize() const { return lastSize_; }
    std::shared_ptr<FacePaint> facePaint() const { return facePaint_; }
    std::shared_ptr<HeadModel> headModel() const { return headModel_; }
    int modelGen() const { return modelGen_; }
    int headModelGen() const { return headModelGen_; }

    // ---------------------------------------------------------------- for the drawing stages
    // (frame queue; read by the hooks of the later subsystems)
    bool artFlip = false;
    bool drawingMainGhost = false;
    bool pointPreviewPass = false;
    bool pointHeld = false;
    bool pointFresh = false;
    std::optional<double> pointReleased;
    NotedBoxes noted;
    std::optional<AccessoryKind> notingKind;
    std::shared_ptr<TorsoPlayer> torsoPlayer;
    QTransform bodyAimT, poseHead, poseHeadPV;
    std::optional<BodyHome> bodyHome;
    std::optional<QPointF> modelCentre;
    bool headUnder = false;
    std::optional<Mesh> bareMesh;  // the face mesh the head-wear stage measured, for the head model
    QTransform subjectT;
    bool subjectApart = false;
    std::optional<image::Img> subjectFill, subjectFillFlipped;
    const FaceStages& stages() const { return stages_; }
    const std::filesystem::path& resources() const { return resources_; }

    // The face-mesh network, made on first use (none when its models cannot be loaded; not retried).
    FaceMesh* faceMesh();

    // Whether the current effect takes head wear.
    bool canWear() const;
    // The effect is none and something is still worn on the head.
    bool headArtWithoutEffect() const;
    // The mirrored preview needs its own background: a replacement background and a mask exist.
    bool previewNeedsOwnBackground() const;
    // The person is moved by the user's subject fit over a replacement background.
    bool subjectMoved() const;
    bool wantsArtFlip() const;
    bool needsEyeState() const;
    static std::vector<double> xsAfter(const std::vector<QPointF>& points, const QTransform& t);

private:
    friend class FilterEngineImpl;

    // Frame process and its parts (FilterEngineFrame.cpp, FullBody.cpp).
    image::Img process(const platform::PixelBufferRef& source, FrameTiming& timing);

    void loadHeadModel();
    void applyHeldEffect();

    FaceStages stages_;
    std::filesystem::path resources_;
    std::unique_ptr<FilterEngineImpl> impl_;
    std::unique_ptr<FaceTracker> tracker_;
    // Declared after the tracker: its destructor waits for running jobs that use the tracker.
    std::unique_ptr<TrackAndMask> jobs_;

    Effect effect_ = Effect::turvel;
    std::optional<Effect> effectAfterModel_;
    std::optional<std::string> paint_;
    std::shared_ptr<FacePaint> facePaint_;
    std::optional<std::string> model_;
    std::optional<std::filesystem::path> modelFile_;
    ModelFit modelFit_, wornFit_;
    int modelGen_ = 0, headModelGen_ = 0;
    std::shared_ptr<HeadModel> headModel_;
    std::vector<std::shared_ptr<Prop>> props_;
    std::shared_ptr<TorsoPack> torso_;
    bool presenterArms_ = true;
    bool presenter_ = false;
    std::optional<QPointF> pointAt_;

    bool followFace_ = false;
    bool verticalFollows_ = false;
    VerticalCut follow_;
    double verticalCenter_ = 0.5;
    std::vector<ThingBox> things_;
    LastSize lastSize_;
    std::optional<image::Img> lastImage_, lastPreviewImage_, previewImage_, pendingPreview_;
    // The old pictures of a fade, kept with the buffers they wrap.
    std::optional<image::Img> fadeFrom, fadeFromPreview;
    platform::PixelBufferRef fadeFromBuffer_, fadeFromPreviewBuffer_;
    double fadeBegan = 0;
    std::optional<double> fadeStart;
    std::atomic<std::uint64_t> droppedRenders_{0};
    StageTimes stageTimes_;
};

// Whether `name` may become part of a file name in the resource folder: not empty, no path
// separators, no "..", no NUL.
bool isPlainNamePart(const std::string& name);

}  // namespace facetta
