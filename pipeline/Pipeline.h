#pragma once
// The application's one model object: the picture source, the frame queue "vantrel.frames", the
// face-filter engine, the filter settings and the outputs, restored from the settings store at start.
//
// How the app shell uses it (main thread):
//
//   pipeline::Pipeline model;                       // starts up: settings, folders, engine, cameras
//   QObject::connect(&model, &Pipeline::statusChanged, ...);      // read model.status()
//   QObject::connect(&model.frames(), &FrameRoad::previewReady, view,
//                    [](const QImage& picture) { ... });          // the preview picture, ~30 a second
//   model.sources().openVideo("/path/clip.mp4");    // a video file as the source (loops), or a camera
//   model.sources().stopSources();                  // "Turn off"
//   model.filters().setEffect(facetta::Effect::googly);  // every setter stores, publishes, tells the engine
//
// The Pipeline owns its collaborators and hands them out; the window connects to the one it needs: sources()
// (camera, video file), frames() (render, outputs, preview), filters() (choices, fits, undo, selection, tagging),
// away() (Unattended mode), slides() (presenter mode, slides), recording() (the Record button, the vertical cut),
// live() (going live), sound() (the sound mix, the clip, the microphone level), scenes(), animals(), photoFaces(),
// models() (3D heads). Published fields: a getter and a `…Changed` signal each, changed on the main thread only.
//
// Threads: every public call on the main thread. The frame queue runs the source pull, the render and
// every hand-off to the engine and the outputs; results come back through queued signals. Each
// collaborator's frame-queue state is its own and is touched on the frame queue only.
//
// The Pipeline's own code: Pipeline.cpp (start-up and the engine's hand-offs), PipelineFilters.cpp (the
// filter state's host and the background choice).

#include "facetta/core/FaceChoices.h"
#include "facetta/core/Look.h"
#include "facetta/core/ScreenColor.h"
#include "facetta/extras/ClipPlayer.h"
#include "facetta/people/Tagging.h"
#include "outputs/away/MicMute.h"
#include "pipeline/CutGuide.h"
#include "pipeline/FrameConsumer.h"
#include "pipeline/PipelineTypes.h"
#include "pipeline/sources/CameraSource.h"
#include "presenter/SlideFiles.h"
#include "presenter/SlideKeys.h"
#include "presenter/SlideView.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace facetta {
class FilterEngine;
struct EngineSettings;
}  // namespace facetta
namespace platform {
class Defaults;
class DispatchQueue;
}  // namespace platform

namespace pipeline {

class AnimalFaces;
class AwayMode;
class Backgrounds;
class FrameRoad;
class HeldHandOffs;
class HeadModels;
class LiveSession;
class Torsos;
class PackStore;
class PackStoreScenePacks;
class PipelineSceneBridge;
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
    // The render, the frame consumers, the preview and the scene fade's staging (pipeline/FrameRoad.h).
    FrameRoad& frames() { return *frames_; }
    const FrameRoad& frames() const { return *frames_; }

    ImportProgress& importing() { return importing_; }
    bool hasEngine() const { return engineMade_; }
    bool busy() const;  // the anti-sleep inhibit was asked for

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

    // ------------------------------------------------------------------ scenes
    // The saved and built-in scenes, their thumbnails and the active scene (PipelineScenes.h).
    PipelineScenes& scenes() { return *scenes_; }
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
    // The chosen background (the filter state's choice, pipeline/Choices.h).
    std::string selectedBackground() const;
    // The last background chosen other than "none" (stored "lastBackground"; "blur" before any):
    // what a background switch turns on.
    const std::string& lastBackground() const { return lastBackground_; }
    // Chooses a background; one chosen while a scene is applied waits for the scene fade's clock
    // (frame path).
    void selectBackground(const std::string& id, bool onlyWhenChanged);
    // The 3D head models: own models, the worn one's load, the busts' downloads (pipeline/HeadModels.h).
    HeadModels& models() { return *models_; }
    const HeadModels& models() const { return *models_; }

    // Folders in the application's data folder.
    const std::filesystem::path& appData() const { return appData_; }
    const std::filesystem::path& resources() const { return resources_; }  // the built-in art
    const std::filesystem::path& scenesDir() const { return scenesDir_; }
    const std::filesystem::path& backgroundsDir() const { return backgroundsDir_; }
    const std::filesystem::path& facesDir() const { return facesDir_; }

    // ------------------------------------------------------------------ the engine's hand-offs
    // Sends `work` to the frame queue with the engine, when there is one.
    void toEngine(const std::string& what, std::function<void(facetta::FilterEngine&)> work);
    // Runs every block queued so far on the frame queue and waits (for tests and shutdown).
    void drainFrameQueue();
    // For the collaborators: the frame queue "vantrel.frames" and the settings store.
    platform::DispatchQueue& frameQueue() { return *queue_; }
    facetta::FilterEngine* engineOnQueue() { return engine_.get(); }  // frame queue; null without one
    platform::Defaults& defaults() const { return *defaults_; }
    // The engine's settings as the main thread last chose them; pushSettings hands them over whole,
    // `also` running after them on the frame queue.
    facetta::EngineSettings& engineSettings() { return *engineSettings_; }
    void pushSettings(const std::string& what, std::function<void(facetta::FilterEngine&)> also = {});

    // Links, windows, the live players and the empty room (pipeline/Backgrounds.h).
    Backgrounds& backgroundState() { return *bgState_; }
    // The window backgrounds and the live window capture (pipeline/WindowBackgrounds.h).
    WindowBackgrounds& windows() { return *windows_; }
    const WindowBackgrounds& windows() const { return *windows_; }

signals:
    void statusChanged();
    void selectedBackgroundChanged();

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
    void showBackground(const std::string& before);
    void direct(const std::string& what);
    void assertMain() const;

    Options options_;
    platform::Defaults* defaults_ = nullptr;
    std::filesystem::path appData_, scenesDir_, backgroundsDir_, facesDir_, resources_;

    // main thread: published
    QString status_ = startStatus;
    ImportProgress importing_;

    std::vector<std::string> torsoNames_, animalNames_;
    bool applyingScene_ = false;  // a scene's choices are being applied (PipelineSceneBridge)
    std::string lastBackground_ = "blur";

    // main thread: the pack store outlives the scenes that fetch packs through it
    std::unique_ptr<PackStore> packs_;
    std::unique_ptr<PackStoreScenePacks> scenePacks_;
    // main thread: the head models fetch through the pack store, so they go first
    std::unique_ptr<HeadModels> models_;
    void makeHeadModels(const std::vector<std::string>& mineModels,
                        const std::map<std::string, std::string>& mineLabels,
                        const std::map<std::string, std::int64_t>& modelDetails);
    // main thread: scenes; the bridge outlives the scenes that use it
    friend class PipelineSceneBridge;
    std::unique_ptr<PipelineSceneBridge> sceneBridge_;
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
    std::unique_ptr<SleepInhibitor> inhibitor_;
    bool engineMade_ = false;

    // The engine and the pools: made at start, then used on the frame queue only. The engine's
    // settings as the main thread last chose them; every change hands them over whole.
    std::unique_ptr<facetta::EngineSettings> engineSettings_;
    std::unique_ptr<HeldHandOffs> held_;  // while one change is under way
    std::unique_ptr<facetta::FilterEngine> engine_;

    std::unique_ptr<Sources> sources_;
    std::unique_ptr<FrameRoad> frames_;
    std::unique_ptr<SoundMix> sound_;
    std::unique_ptr<AwayMode> away_;
    std::unique_ptr<Recording> recording_;
    std::unique_ptr<LiveSession> live_;

    // A developer check of the recording and stream roads (QV_RECORD_TEST, QV_LIVE_TEST).
    void scheduleLiveTest();

    std::unique_ptr<PhotoFaces> photoFaces_;  // its workers finish before the filter state goes
    // Built before the slides, whose list takes in the links and windows.
    std::unique_ptr<Backgrounds> bgState_;
    std::unique_ptr<WindowBackgrounds> windows_;
    void makeBackgroundState();
    std::unique_ptr<PresenterSlides> slides_;

    // Declared last: destroyed first, after its blocks ran, while the engine still exists.
    std::unique_ptr<platform::DispatchQueue> queue_;
};

}  // namespace pipeline
