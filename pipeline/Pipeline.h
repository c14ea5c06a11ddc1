#pragma once
// The application's one model object: the picture source, the frame queue "vantrel.frames", the
// face-filter engine, the filter settings and the outputs, restored from the settings store at start.
//
// How the app shell uses it (main thread):
//
//   pipeline::Pipeline model;                       // starts up: settings, folders, engine, cameras
//   QObject::connect(&model, &Pipeline::statusChanged, ...);      // read model.status()
//   QObject::connect(&model, &Pipeline::previewReady, view,
//                    [](const QImage& picture) { ... });          // the preview picture, ~30 a second
//   model.sources().openVideo("/path/clip.mp4");    // a video file as the source (loops)
//   model.sources().selectCamera(model.sources().cameras().front());  // or a camera
//   model.sources().stopSources();                  // "Turn off"
//   model.filters().setEffect(facetta::Effect::googly);  // every setter stores, publishes, tells the engine
//
// Published fields: a getter, a setter and a `…Changed` signal each, changed on the main thread only.
// The Pipeline owns its collaborators and hands them out; the window connects to the one it needs:
// sources() (camera, video file), filters() (choices, fits, undo, selection, tagging), away() (Unattended mode),
// slides() (presenter mode, backgrounds, slides), recording() (the Record button, the vertical cut), live() (going
// live), sound() (the sound mix, the clip, the microphone level), scenes(), animals(), photoFaces().
//
// Threads: every public call on the main thread. The frame queue runs the source pull, the render and
// every hand-off to the engine and the outputs; results come back through queued signals. Each
// collaborator's frame-queue state is its own and is touched on the frame queue only.
//
// The Pipeline's own code: Pipeline.cpp (start-up), PipelineFrames.cpp (render, hand-offs to the frame
// consumers and the preview).

#include "facetta/core/FaceChoices.h"
#include "facetta/core/Look.h"
#include "facetta/core/ScreenColor.h"
#include "facetta/core/ThingBoxes.h"
#include "facetta/extras/ClipPlayer.h"
#include "facetta/people/Tagging.h"
#include "outputs/away/MicMute.h"
#include "pipeline/CutGuide.h"
#include "pipeline/FrameConsumer.h"
#include "pipeline/PipelineTypes.h"
#include "pipeline/sources/CameraSource.h"
#include "platform/PixelBuffer.h"
#include "presenter/SlideFiles.h"
#include "presenter/SlideKeys.h"
#include "presenter/SlideView.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QTimer;

namespace facetta {
class FilterEngine;
struct EngineSettings;
namespace image {
class Img;
}
}  // namespace facetta
namespace platform {
class Defaults;
class DispatchQueue;
class TimerSource;
class PixelBufferPool;
}  // namespace platform
namespace outputs {
class Recorder;
class MicCapture;
class LiveMic;
class LiveStream;
class LoopPlayer;
class VirtualCameraSink;
}  // namespace outputs

namespace pipeline {

class AnimalFaces;
class AwayMode;
class Backgrounds;
class HeldHandOffs;
class LiveSession;
class Torsos;
class MediaPlayer;
class MicLevelMeter;
class PackStore;
class PackStoreScenePacks;
class PipelineScenes;
class PresenterSlides;
class Recording;
class ScenePacks;
class SleepInhibitor;
class SoundMix;
class Sources;
class FilterState;
class PhotoFaces;
class RoomExtras;
class WindowBackgrounds;

// Where finished output pictures go (the virtual camera). send() runs on the frame queue and must not
// block.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void send(const platform::PixelBufferRef& picture) = 0;
};

class Pipeline : public QObject {
    Q_OBJECT
public:
    // Everything the start-up would otherwise take from the system; tests replace parts.
    struct Options {
        platform::Defaults* defaults = nullptr;  // null: the standard store
        std::filesystem::path appData;           // empty: $XDG_DATA_HOME/Quillora
        std::filesystem::path resources;         // empty: the built-in art folder
        // Makes the engine; may throw (the text after "Couldn't load the effect images: ").
        std::function<std::unique_ptr<facetta::FilterEngine>(const std::filesystem::path&)> makeEngine;
        std::unique_ptr<FrameSink> sink;        // null: the virtual camera
        std::unique_ptr<CameraSystem> cameras;  // null: V4L2
        bool cameraAuthorised = true;           // Linux: the device opens or says why not
        bool inhibitSleep = true;               // the freedesktop inhibit over D-Bus
        bool playSound = true;                  // video sound on the chosen output
        // Called on the main thread for every value handed to the engine: "direct:<what>" during the
        // start-up's writes, "queue:<what>" for a hand-off sent to the frame queue.
        std::function<void(const std::string&)> engineHandOffs;
        // Lists the torso packs and the animal faces that stored choices are checked against at
        // start. The packs' own loader fills it when it lands; empty: none are listed.
        std::function<void(std::vector<std::string>& torsoNames, std::vector<std::string>& animalNames)> listPacks;
        ScenePacks* scenePacks = nullptr;  // null: no pack catalogue (built-in scenes apply without packs)
        // Plays the stacked-alpha videos of visitors and props; empty: the standard clip video player.
        facetta::ClipPlayerMaker makeClipPlayer;
    };

    explicit Pipeline(QObject* parent = nullptr);
    explicit Pipeline(Options options, QObject* parent = nullptr);
    ~Pipeline() override;

    static constexpr const char* startStatus = "Pick a source: your camera, or a video file to try the filters.";

    // ------------------------------------------------------------------ status and sources
    const QString& status() const { return status_; }
    void setStatus(const QString& text);
    // The camera and video sources and their intake (pipeline/Sources.h).
    Sources& sources() { return *sources_; }
    const Sources& sources() const { return *sources_; }

    // ------------------------------------------------------------------ render state
    FrameStats& stats() { return stats_; }
    ImportProgress& importing() { return importing_; }
    bool hasEngine() const { return engineMade_; }
    bool propsVideoWaiting() const { return propsVideoWaiting_; }
    bool busy() const;  // the anti-sleep inhibit was asked for

    // One more output for the made pictures, fed after those already there. Main thread.
    void addFrameConsumer(std::unique_ptr<FrameConsumer> consumer);

    // ------------------------------------------------------------------ collaborators
    // Unattended mode: the loop, the microphones and the away mix (pipeline/AwayMode.h).
    AwayMode& away() { return *away_; }
    // Recording: the Record button, the vertical choice and its guide, the microphone question
    // (pipeline/Recording.h).
    Recording& recording() { return *recording_; }
    const Recording& recording() const { return *recording_; }
    // Going live: the stream, its microphone and its state (pipeline/LiveSession.h).
    LiveSession& live() { return *live_; }
    const LiveSession& live() const { return *live_; }
    // The sound mix, the sound clip and the microphone level (pipeline/SoundMix.h).
    SoundMix& sound() { return *sound_; }
    const SoundMix& sound() const { return *sound_; }
    // Presenter mode, the Backgrounds folder's list, the slides and the background video
    // (pipeline/PresenterSlides.h).
    PresenterSlides& slides() { return *slides_; }
    const PresenterSlides& slides() const { return *slides_; }

    // ------------------------------------------------------------------ filter state
    // Every filter choice and fit, undo, selection and tagging (pipeline/FilterState.h).
    FilterState& filters() { return *filters_; }
    const FilterState& filters() const { return *filters_; }
    // The people boxes of Assign mode (fractions of the picture, origin top left, green where `on`);
    // none while Assign mode is off or without an engine. Read under the engine's own lock.
    std::optional<std::vector<facetta::PersonBox>> peopleBoxes() const;
    // The user's photo faces: the list, adding, choosing, deleting (pipeline/PhotoFaces.h).
    PhotoFaces& photoFaces() { return *photoFaces_; }

    const std::optional<std::string>& activeScene() const;

    // ------------------------------------------------------------------ scenes
    // The saved and built-in scenes, their thumbnails and the active scene (PipelineScenes.h).
    PipelineScenes& scenes();
    // Frame queue: the engine fades from the last pictures while a scene's settings arrive.
    void beginSceneFade();
    // Runs `change` with the engine's hand-offs held, then sends them as one (`what`): the engine
    // gets its settings once.
    void asOneChange(const std::string& what, const std::function<void()>& change);

    // ------------------------------------------------------------------ assets
    // The content packs: catalogue, list pictures, installs (pipeline/PackStore.h).
    PackStore& packs() { return *packs_; }
    const std::vector<std::string>& torsoNames() const { return torsoNames_; }
    const std::vector<std::string>& animalNames() const { return animalNames_; }
    // The installed animal faces, their choice and loading (pipeline/AnimalFaces.h).
    AnimalFaces& animals() { return *animals_; }
    // The animated torsos: their list, the chosen one's load and its signature move (pipeline/Torsos.h).
    Torsos& torsos() { return *torsos_; }
    // The props and visitors: their lists, placing, making props, the visitor's walk (pipeline/RoomExtras.h).
    RoomExtras& roomExtras() { return *roomExtras_; }
    // Application data + "Packs/faces": where animal faces are listed from.
    std::filesystem::path facesPackFolder() const { return appData_ / "Packs" / "faces"; }
    const std::string& selectedBackground() const { return selectedBackground_; }
    // The last background chosen other than "none" (stored "lastBackground"; "blur" before any):
    // what a background switch turns on.
    const std::string& lastBackground() const { return lastBackground_; }
    // `forScene`: while a scene fade runs, the change waits for the fade clock (frame path).
    void selectBackground(const std::string& id, bool onlyWhenChanged, bool forScene = false);
    const std::vector<std::string>& mineModels() const { return mineModels_; }
    const std::map<std::string, std::string>& mineLabels() const { return mineLabels_; }
    const std::map<std::string, std::int64_t>& modelDetails() const { return modelDetails_; }

    // Folders in the application's data folder.
    const std::filesystem::path& appData() const { return appData_; }
    const std::filesystem::path& resources() const { return resources_; }  // the built-in art
    const std::filesystem::path& scenesDir() const { return scenesDir_; }
    const std::filesystem::path& backgroundsDir() const { return backgroundsDir_; }
    const std::filesystem::path& facesDir() const { return facesDir_; }

    // ------------------------------------------------------------------ frame road (frame queue)
    // Sends `work` to the frame queue with the engine, when there is one.
    void toEngine(const std::string& what, std::function<void(facetta::FilterEngine&)> work);
    // Runs every block queued so far on the frame queue and waits (for tests and shutdown).
    void drainFrameQueue();
    // A content load (a body, a visitor) that a scene change waits for: raised when the load
    // starts, lowered once its result has been handed to the engine. Main thread; counted on the
    // frame queue after the hand-offs queued before.
    void raiseLoadsPending();
    void lowerLoadsPending();
    // Hands one source picture to the render (frame queue).
    void deliverFrame(const platform::PixelBufferRef& picture);
    // Renders `picture` as one delivered source picture, whatever the away mix does (frame queue).
    void renderSource(const platform::PixelBufferRef& picture);
    // For the collaborators: the frame queue "vantrel.frames" and the settings store.
    platform::DispatchQueue& frameQueue() { return *queue_; }
    facetta::FilterEngine* engineOnQueue() { return engine_.get(); }  // frame queue; null without one
    platform::Defaults& defaults() const { return *defaults_; }
    // The engine's settings as the main thread last chose them; pushSettings hands them over whole,
    // `also` running after them on the frame queue.
    facetta::EngineSettings& engineSettings() { return *engineSettings_; }
    void pushSettings(const std::string& what, std::function<void(facetta::FilterEngine&)> also = {});

    struct FrameCounters {
        std::uint64_t rendered = 0;   // pictures the engine rendered and handed on
        std::uint64_t dropped = 0;    // no engine, no buffer, failed render
        std::uint64_t delivered = 0;  // pictures that reached the render
    };
    FrameCounters frameCounters() const;  // any thread

    // The developer performance run (QV_PERF is "1", read once): one sample per rendered frame and
    // the count of pictures put on the preview. Both stay empty otherwise.
    struct PerfSample {
        double start = 0;   // host seconds when the frame's work began
        double ms = 0;      // the whole frame's cost
        double engine = 0;  // the filter engine's part of it
    };
    static bool perfRun();
    std::vector<PerfSample> perfTimes() const;  // any thread, a copy
    void clearPerfTimes();                      // any thread
    int perfShown() const { return perfShown_; }

    // The virtual camera's sink when the Pipeline sends there (its `connected` feeds the Settings
    // dot); null when another sink was given.
    outputs::VirtualCameraSink* virtualCamera() const;
    // Where background pictures and videos are listed from (pipeline/PresenterSlides.h).
    using SavedBackground = presenter::BackgroundFile;
    // Links, windows, the live players and the empty room (pipeline/Backgrounds.h).
    Backgrounds& backgroundState() { return *bgState_; }
    // The window backgrounds and the live window capture (pipeline/WindowBackgrounds.h).
    WindowBackgrounds& windows() { return *windows_; }
    const WindowBackgrounds& windows() const { return *windows_; }

signals:
    void statusChanged();
    void propsVideoWaitingChanged();
    void selectedBackgroundChanged();
    // A finished preview picture (main thread). The image shares the pooled pixels, which stay valid
    // while any copy of the image lives; `followCentre` is the tall strip's centre while it follows.
    void previewReady(const QImage& picture, std::optional<double> followCentre);

private:
    // The start-up's phases, in the order startUp runs them.
    void startUp();
    void makeFolders();
    void makeFrameRoad();
    void makeEngine();
    // Fills `torsoNames` and `animalNames` through the options' `listPacks`.
    void reloadPackLists();
    void restoreChoices();
    void makeScenes();
    void direct(const std::string& what);
    void assertMain() const;
    // Sets a published field and sends its signal when the value really changed. Main thread.
    template <class T>
    bool change(T& field, T value, void (Pipeline::*signal)())
    {
        assertMain();
        if (field == value)
            return false;
        field = std::move(value);
        emit(this->*signal)();
        return true;
    }

    // frame road
    void renderFrame(const platform::PixelBufferRef& source);
    // renderFrame's steps, in order
    void stepSceneFade(facetta::FilterEngine& engine);
    void logFrameTime(facetta::FilterEngine& engine, double ms);
    void countFrameMade(double now);
    void feedConsumers(facetta::FilterEngine& engine, const platform::PixelBufferRef& output,
                       const platform::PixelBufferRef& preview, bool mirror);
    void reportFrame(facetta::FilterEngine& engine, double ms);
    platform::PixelBufferPool* tallPoolFor(int width, int height);
    void makeConsumers();
    void showPreview(const platform::PixelBufferRef& picture, std::optional<double> followCentre);

    Options options_;
    platform::Defaults* defaults_ = nullptr;
    std::filesystem::path appData_, scenesDir_, backgroundsDir_, facesDir_, resources_;

    // main thread: published
    QString status_ = startStatus;
    bool propsVideoWaiting_ = false;
    FrameStats stats_;
    ImportProgress importing_;

    bool torsoHasSignature_ = false;
    std::vector<std::string> torsoNames_, animalNames_;
    std::string selectedBackground_ = "none";
    std::string lastBackground_ = "blur";
    std::vector<std::string> mineModels_;
    std::map<std::string, std::string> mineLabels_;
    std::map<std::string, std::int64_t> modelDetails_;

    QImage lastPreviewPicture_;  // what the preview shows now (scene thumbnails)

    // main thread: the pack store outlives the scenes that fetch packs through it
    std::unique_ptr<PackStore> packs_;
    std::unique_ptr<PackStoreScenePacks> scenePacks_;
    // main thread: scenes; the bridge outlives the scenes that use it
    class SceneBridge;
    friend class SceneBridge;
    std::unique_ptr<SceneBridge> sceneBridge_;
    std::unique_ptr<PipelineScenes> scenes_;
    std::unique_ptr<AnimalFaces> animals_;
    std::unique_ptr<Torsos> torsos_;
    void makeAnimalFaces();
    void makeTorsos();
    std::unique_ptr<RoomExtras> roomExtras_;
    void makeRoomExtras();

    // main thread: owned services
    std::unique_ptr<FilterState> filters_;
    void makeFilterState();
    void makePhotoFaces();
    std::unique_ptr<FrameSink> sink_;
    std::unique_ptr<SleepInhibitor> inhibitor_;
    bool engineMade_ = false;

    // The engine and the pools: made at start, then used on the frame queue only. The engine's
    // settings as the main thread last chose them; every change hands them over whole.
    std::unique_ptr<facetta::EngineSettings> engineSettings_;
    std::unique_ptr<HeldHandOffs> held_;  // while one change is under way
    std::unique_ptr<facetta::FilterEngine> engine_;
    std::unique_ptr<platform::PixelBufferPool> pool_;
    std::vector<std::unique_ptr<platform::PixelBufferPool>> tallPools_;  // one per tall size asked for
    // The outputs, in the order they get each picture: the virtual camera, the recorder, the stream.
    std::vector<std::unique_ptr<FrameConsumer>> consumers_;

    std::unique_ptr<Sources> sources_;

    // frame queue only
    struct FrameState;
    std::unique_ptr<FrameState> frame_;
    std::unique_ptr<SoundMix> sound_;
    std::unique_ptr<AwayMode> away_;
    std::unique_ptr<Recording> recording_;
    std::unique_ptr<LiveSession> live_;

    // A developer check of the recording and stream roads (QV_RECORD_TEST, QV_LIVE_TEST).
    void scheduleLiveTest();

    mutable std::mutex countersLock_;
    FrameCounters counters_;  // guarded by countersLock_
    // The newest picture for the preview. Only one hand-off to the main thread is under way at a
    // time, so a busy main thread holds at most two output buffers and the virtual camera goes on.
    struct PreviewHandoff {
        platform::PixelBufferRef picture;
        std::optional<double> followCentre;
        std::vector<facetta::ThingBox> boxes;
    };
    std::mutex previewLock_;
    std::optional<PreviewHandoff> previewWaiting_;  // guarded by previewLock_
    bool previewPosted_ = false;                    // guarded by previewLock_
    void handOffPreview(PreviewHandoff next);       // frame queue
    void notePerf(double start, double engineMs);   // frame queue
    mutable std::mutex perfLock_;
    std::vector<PerfSample> perfTimes_;  // guarded by perfLock_
    int perfShown_ = 0;                  // main thread

    std::unique_ptr<PhotoFaces> photoFaces_;  // its workers finish before the filter state goes
    // Built before the slides, whose list takes in the links and windows.
    std::unique_ptr<Backgrounds> bgState_;
    std::unique_ptr<WindowBackgrounds> windows_;
    void makeBackgroundState();
    std::unique_ptr<PresenterSlides> slides_;
    // Frame queue: a live background's picture, to the engine or held for a scene's fade.
    void showLiveBackground(facetta::FilterEngine& engine, facetta::image::Img picture);

    // Declared last: destroyed first, after its blocks ran, while the engine still exists.
    std::unique_ptr<platform::DispatchQueue> queue_;
};

}  // namespace pipeline
