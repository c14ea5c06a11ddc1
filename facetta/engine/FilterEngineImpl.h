#pragma once
// The engine's machinery behind FilterEngine's surface, shared by its own .cpp files: the settings
// and what they led to, the people, the tracking and mask state of the frame, the stages' context,
// the render's memory and the scratch pictures that keep the frame path free of allocations.
// Frame queue only unless a field says otherwise. Everything is private to the engine's surface
// (`FilterEngine`); the engine's own tests reach the little they set up through `EngineSeam`.

#include "facetta/engine/FilterEngine.h"

#include "facetta/engine/FullBody.h"
#include "facetta/engine/TrackAndMask.h"
#include "facetta/faces/FaceMesh.h"
#include "facetta/faces/FaceTracker.h"
#include "facetta/people/Person.h"
#include "facetta/people/Tagging.h"
#include "facetta/room/BackgroundReplacement.h"
#include "facetta/room/ColourKeying.h"
#include "facetta/wearables/Assets.h"

#include <atomic>
#include <future>
#include <memory>

namespace facetta {

class FilterEngineImpl {
public:
    FilterEngineImpl(std::filesystem::path resources, FaceStages stages);

private:
    friend class FilterEngine;
    friend class EngineSeam;

    double clock() const { return clockSource.now(settings.asyncTracking, ctx.frameIndex); }

    // ---------------------------------------------------------------- set at construction
    FaceStages stages;
    const std::filesystem::path resources;
    Assets assets;
    EngineClock clockSource;
    // Hand-backs from other threads (loaded head models) hold this weakly: once the engine is gone
    // they do nothing.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    // ---------------------------------------------------------------- settings and their reactions
    EngineSettings settings;
    EngineTuning tuning;
    FilterEngine::ModelLoading modelLoading;

    void applySettings(const EngineSettings& next);
    // The effect drawn (it lags the setting while a switch to none waits for a head model).
    Effect effect = Effect::turvel;
    std::optional<Effect> effectAfterModel;
    void setEffect(Effect effect);
    void applyHeldEffect();
    std::shared_ptr<FacePaint> facePaint;
    void loadPaint();
    std::optional<std::filesystem::path> modelFile;
    void setModelFile(std::optional<std::filesystem::path> file);
    void loadHeadModel();
    void applyModelFit();
    ModelFit wornFit;
    int modelGen = 0, headModelGen = 0;
    std::shared_ptr<HeadModel> headModel;
    // Loads still reading; their futures wait for them when the engine goes (they use nothing of it).
    std::vector<std::future<void>> modelLoads;
    // Effect or wearer change: people's placements and smoothing start afresh.
    void resetPlacements();

    // ---------------------------------------------------------------- rules of the settings
    bool canWear() const;
    bool headArtWithoutEffect() const;
    // The room's work takes the person mask: cut-outs, torsos, backgrounds, blur and the room extras.
    // The one place that decides it (a measured key colour then stands in for the mask).
    bool roomWantsPersonMask() const;
    // Whether anything of the frame reads the faces: false while only the room's own work is on (a
    // blur, props, a visitor, a colour key), whose pictures no face changes.
    bool facesWanted() const;
    bool previewNeedsOwnBackground() const;
    // The person is moved by the user's subject fit over a replacement background.
    bool subjectMoved() const;
    bool wantsArtFlip() const;
    bool needsEyeState() const;
    bool isPointing() const;

    // ---------------------------------------------------------------- people
    Person me;  // the wearer
    bool mainOff = false;
    std::vector<Face> lastFaces;   // faces of the last result plus held ones
    std::vector<int> lastFaceAge;  // full results since each of lastFaces was seen
    double measuredClock = 0;      // time the faces in use were measured
    Tagging tagging;               // tagged people, the wearer's place and the bystanders
    // The fields the people operations read, lent for one call.
    PeopleView peopleView();

    // ---------------------------------------------------------------- room pictures
    std::optional<image::Img> plate;
    std::optional<image::Img> background;

    // ---------------------------------------------------------------- face finding, mask, jobs
    std::unique_ptr<FaceTracker> tracker;
    // Declared after the tracker: its destructor waits for running jobs that use the tracker.
    std::unique_ptr<TrackAndMask> jobs;
    // Taken from the jobs at the start of each frame.
    std::optional<image::Img> lastMask;     // the person mask in use: grey, white on the person
    bool maskIsNew = false;                 // this frame took a mask no earlier frame used
    std::optional<image::Img> maskFrame;    // half-size copy of the frame the mask was made from
    double lastMaskAt = 0;                  // engine time of the mask's frame
    QPointF lastMaskVel;                    // motion of the mask centre, picture fractions per second
    platform::PixelBufferRef trackedFrame;  // the frame whose faces are in use
    std::optional<cv::Vec3d> screenRGB;     // the measured keying colour (r, g, b, 0..1)
    ColourKeying keying;
    BackgroundStage room;
    std::unique_ptr<FaceMesh> faceMeshNet;
    bool faceMeshTried = false;
    // The face-mesh network, made on first use (none when its models cannot be loaded; not retried).
    FaceMesh* faceMesh();

    // ---------------------------------------------------------------- what the stages see
    FrameContext ctx;

    // ---------------------------------------------------------------- the frame process
    image::Img process(const platform::PixelBufferRef& source, FrameTiming& timing);

    struct TrackResult {
        std::vector<Face> faces;
        std::vector<std::shared_ptr<const Mesh>> meshes;  // per human face, as `TrackAndMask::Output`
        bool full = false;                                // the faces come from a full search
        bool fresh = false;                               // a search result no earlier frame has used
        double at = 0;                                    // engine time the faces were measured
    };
    TrackResult trackAndMask(const platform::PixelBufferRef& frame, FrameTiming& timing);
    // Faces a full search stops finding stay listed for 15 full results.
    void holdLostFaces(const TrackResult& track);
    // The wearer's face of this frame; `me` follows it (or counts it lost).
    std::optional<Face> followWearer(const TrackResult& track, bool live);
    void traceWearer() const;
    // Winks and blinks of the wearer from the mesh's lids.
    void readWearerEyes(const image::Img& source);

    // ---- eye openness from the face mesh
    struct EyeReading {
        double openA = 0, openB = 0;  // lid gap over eye width of the mesh's two eyes
        double xA = 0, xB = 0;        // sums of each eye's corner x (which one is the picture's left)
        double presence = 0;
    };
    // From the mesh the search measured the wearer's face from (`wearerMesh`); only when the search
    // gave none does the mesh network run here, on `source` around `face`.
    std::optional<EyeReading> readEyes(const image::Img& source, const Face& face);
    // The search's mesh of `face` (a face of `track`), or none.
    static std::shared_ptr<const Mesh> meshOf(const TrackResult& track, const Face& face);
    // The mesh of the face `me.lastFace` was last updated from; none when that search had none.
    std::shared_ptr<const Mesh> wearerMesh;
    // The search's mesh the eyes were last read from: each measurement is read once.
    std::shared_ptr<const Mesh> eyesReadFrom;

    // ---- keying, background and head masks
    struct Keyed {
        image::Img mask, picture;
    };
    std::optional<Keyed> keyScreen(const image::Img& source, const image::Img& working);
    // Pushes an old mask ahead along its own motion (live mode).
    void leadMask();
    image::Img replaceBackground(const image::Img& working, const image::Img& mask,
                                 const std::optional<Placement>& head, bool maskIsNew);
    // The mask (scaled to `extent`) limited to one soft head ellipse at the placement.
    image::Img headMask(const image::Img& mask, const cv::Rect& extent, const Placement& placement);

    // ---- drawing
    // The source picture, copied into `work` the first time a stage draws on it.
    image::Img& writable(image::Img& picture);
    // A picture stages may draw on: `picture` itself unless it is the source buffer or the person
    // picture, else a copy in `canvas`.
    image::Img& canvasFrom(image::Img& picture, const image::Img& person);
    const std::uint8_t* sourceData = nullptr;  // pixels of this frame's source buffer
    // The look and the face paint on the wearer's face: the person picture.
    image::Img lookAndPaint(const image::Img& source, const std::optional<std::pair<Placement, Face>>& lead);
    void drawHeadTorso(bool fresh, const std::pair<Placement, Face>& lead, const std::optional<Face>& frameFace,
                       const image::Img& person, image::Img& room);
    void drawPeopleArt(const image::Img& person, image::Img& room, std::optional<image::Img>& preview);
    void layRidingHead(image::Img& room, std::optional<image::Img>& preview);
    void noteYouBox(const image::Img& person, const std::optional<std::pair<Placement, Face>>& lead);
    image::Img composeSubject(const image::Img& person, const image::Img& room,
                              const std::optional<image::Img>& preview);
    void drawPersonArt(const image::Img& person, Person& who, image::Img& canvas);
    void armsUnderHead(const Placement& placement, const Face& face, const image::Img& person, image::Img& canvas);
    void drawPreviewArt(const Person& copy, std::optional<image::Img>& preview, const image::Img& person);
    image::Img composeFullBody(const std::pair<Placement, Face>& lead, const std::optional<Face>& frameFace,
                               bool fresh, const image::Img& person, image::Img& room);
    void composeFigure(const image::Img& body, const QTransform& headT, const image::Img& headLayer,
                       const QTransform& bodyT, const image::Img& room, const image::Img& person, image::Img& out);

    // Set during a frame.
    std::optional<BodyHome> bodyHome;
    bool subjectApart = false;
    bool headRides = false;  // the room is made while a pose carries the head elsewhere
    std::optional<image::Img> subjectFill, subjectFillFlipped;
    std::optional<image::Img> pendingPreview;
    FilterEngine::StageTimes stageTimes;

    // ---------------------------------------------------------------- the render's memory
    bool followFace = false;
    bool verticalFollows = false;
    VerticalCut follow;
    double verticalCenter = 0.5;
    std::vector<ThingBox> things;
    FilterEngine::LastSize lastSize;
    std::optional<image::Img> lastImage, lastPreviewImage, previewImage;
    // The old pictures of a fade, kept with the buffers they wrap.
    std::optional<image::Img> fadeFrom, fadeFromPreview;
    platform::PixelBufferRef fadeFromBuffer, fadeFromPreviewBuffer;
    double fadeBegan = 0;
    std::optional<double> fadeStart;
    std::atomic<std::uint64_t> droppedRenders{0};

    // Scratch pictures of the frame path, reused from frame to frame.
    image::Img work;           // the working picture once a stage draws on it
    image::Img scaled;         // the output picture scaled to the output size
    image::Img sized;          // a picture brought to the source size for the renders
    image::Img previewScaled;  // the preview picture scaled to the output size
    image::Img previewOut;     // the (faded) preview of the last render
    image::Img fadeCopy;       // an old fade picture that aliased the output buffer
    image::Img canvas;         // the room picture once art is drawn on it
    image::Img ledMask;        // the person mask pushed ahead along its motion
    // During a render whose output is the picture's size: the output buffer, where the room stage
    // composes the picture so that it needs no copy into it.
    std::optional<image::Img> outputTarget;
    image::Img previewCanvas;                                         // the preview picture of the art passes
    image::Img subject, composed, previewSubject, previewComposed;    // the moved person
    image::Img scene, figure, headMoved, figurePlaced, headLayerBuf;  // the full-length figure
    // The head cut out while a pose moves it, with the wearer's art (and the preview's own art).
    std::optional<image::Img> ridingHead, ridingHeadPV;
    // The torso drawn again for the mirrored preview's own picture, when its pose or arms face the
    // other way; the art passes go on from it.
    std::optional<image::Img> torsoPreview;
    image::Img torsoPreviewBuf;
};

}  // namespace facetta
