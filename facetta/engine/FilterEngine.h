#pragma once
// The face-filter engine: the one object the application talks to. It takes a camera picture and
// renders the finished output, preview and tall pictures, with every drawing stage in its fixed
// order, and keeps all state that lives from frame to frame (tracked people, the person mask and its
// jobs, the torso and arm state, the fade and the follow crop) behind this small surface.
//
// Threads: made (and given its first settings) on the main thread before any picture exists; after
// that every call, every frame and every reader of frame state runs on the Pipeline's frame queue.
// The track and mask jobs run on the engine's own queues "vantrel.track" and "vantrel.mask".
// `peopleBoxes()` may be read from any thread.
//
// How the Pipeline uses it:
//   auto engine = std::make_unique<FilterEngine>(resourceFolder);   // throws EngineError
//   FilterEngine::Settings settings;  settings.asyncTracking = true;  settings.effect = ...;
//   engine->setSettings(settings);                  (again, whole, whenever a setting changes)
//   per frame: engine->setMirrorBackgroundForPreview(...);
//              if (auto timing = engine->render(cameraBuffer, *outputBuffer)) send(outputBuffer)
//              else drop the frame (it was counted; the buffer holds nothing to send)
//              engine->renderPreview(*previewBuffer)  → false: show the output buffer
//              engine->renderVertical(*tallBuffer, mirrored)

#include "facetta/core/EngineClock.h"
#include "facetta/core/FaceChoices.h"
#include "facetta/core/ThingBoxes.h"
#include "facetta/engine/EngineSettings.h"
#include "facetta/engine/RenderGeometry.h"
#include "facetta/engine/Stages.h"
#include "facetta/image/Img.h"
#include "facetta/people/Tagging.h"
#include "platform/PixelBuffer.h"

#include <QPointF>
#include <QSizeF>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class DispatchQueue;
}

namespace facetta {

class FaceTracker;
struct MaskGovernor;

// A failure to make the engine: the built-in pictures could not be loaded. what() is the reason
// the application shows after "Couldn't load the effect images: ".
class EngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FilterEngineImpl;

// The built-in head models of `folder`: the <name> of each "model_<name>.glb", sorted. Any thread.
std::vector<std::string> builtInModelNamesIn(const std::filesystem::path& folder);

class FilterEngine {
public:
    using Settings = EngineSettings;

    // Loads the built-in pictures from `resources` (the application's resource folder, which also
    // holds the face paints "paint_<name>.png" and the built-in models "model_<name>.glb").
    // Throws EngineError with the loader's description when a picture is missing.
    // `stages`: the drawing stages of the subsystems linked in (empty ones draw nothing).
    explicit FilterEngine(std::filesystem::path resources, FaceStages stages = {});
    ~FilterEngine();
    FilterEngine(const FilterEngine&) = delete;
    FilterEngine& operator=(const FilterEngine&) = delete;

    // ---------------------------------------------------------------- settings
    const Settings& settings() const;
    // Takes the whole value. Fields that changed run their reactions: a new effect restarts people's
    // smoothing (switching to none while a head model loads is held back until the load hands back),
    // a new paint or model is loaded, a new torso pack restarts its player, presenter (arms) off
    // resets the arms and pointing, new props are told to their stage.
    void setSettings(const Settings& settings);
    // The switches read when the engine was made, and the debug overrides.
    const EngineTuning& tuning() const;
    void setTuning(const EngineTuning& tuning);
    // Where loaded head models are handed back (none: at once, on the caller's thread) and who is
    // told of the load's progress and result.
    struct ModelLoading {
        platform::DispatchQueue* modelQueue = nullptr;
        std::function<void(const std::string&, double)> onModelProgress;
        std::function<void(std::optional<HeadModelCounts>)> onModel;
    };
    void setModelLoading(ModelLoading loading);

    // ---------------------------------------------------------------- values written as they come
    // Apart from the settings: these come from the frame queue and the microphone, not from choices.
    void setMirrorBackgroundForPreview(bool on);
    void setLoudness(double loudness);
    void setVoiceDb(std::optional<float> db);
    // The learned empty room and the replacement background picture.
    void setPlate(std::optional<image::Img> plate);
    void setBackground(std::optional<image::Img> picture);
    bool hasBackground() const;

    // ---------------------------------------------------------------- clock
    // Media time while `asyncTracking` is on, else frameIndex / 30.
    double clock() const;
    std::int64_t frameIndex() const;
    // Tests and tools drive live time with their own source; an empty source restores the host clock.
    void setMediaClock(EngineClock::Source source);

    // ---------------------------------------------------------------- frame
    // One frame into `output` (any size; the picture is aspect-filled). None when the frame could
    // not be rendered: it is counted in `droppedRenders()` and must not be sent on (the buffer may
    // hold a half-written or older picture).
    std::optional<FrameTiming> render(const platform::PixelBufferRef& source, platform::PixelBuffer& output);
    // The preview picture of the last render when it differs from the output; false (buffer left
    // untouched) when there is none: show the output instead.
    bool renderPreview(platform::PixelBuffer& buffer);
    // One more render of `source` as if no head model were worn (what a saved scene gives, since
    // scenes carry no head model); renderPreview then gives its preview. None while a fade runs:
    // a second render would move the fade on.
    std::optional<FrameTiming> renderWithoutHead(const platform::PixelBufferRef& source,
                                                 platform::PixelBuffer& output);
    // The tall strip of the last picture (kept only while `followFace` is on) into a portrait
    // buffer; nothing happens without a last picture. Returns whether it rendered.
    bool renderVertical(platform::PixelBuffer& buffer, bool mirrored);
    std::uint64_t droppedRenders() const;
    // Where the last frame's time went, milliseconds per stage group (frame queue).
    struct StageTimes {
        double track = 0;    // tracking and mask jobs
        double eyes = 0;     // eye reading from the face mesh
        double looks = 0;    // look, face paint and keying
        double room = 0;     // background stage
        double body = 0;     // torso or full-length figure
        double art = 0;      // the people's face art
        double compose = 0;  // boxes and the moved subject
    };
    const StageTimes& stageTimes() const;

    // What the last frame left: the boxes of its pieces, its preview picture, its sizes.
    const std::vector<ThingBox>& things() const;
    const std::optional<image::Img>& previewImage() const;
    struct LastSize {
        QSizeF src{1920, 1080};
        QSizeF dst{1920, 1080};
    };
    const LastSize& lastSize() const;
    // Props whose clips are not ready yet (the props stage counts them).
    int propsWaiting() const;

    // ---------------------------------------------------------------- fades
    static constexpr double fadeSeconds = 0.25;
    void beginFade(const platform::PixelBufferRef& output, const platform::PixelBufferRef& preview);
    bool isFading() const;
    bool fadeWaiting() const;
    double fadeElapsed() const;
    void startFadeClock();

    // ---------------------------------------------------------------- follow crop and tall strip
    bool followFace() const;
    void setFollowFace(bool on);
    bool verticalFollows() const;
    void setVerticalFollows(bool on);
    void setVerticalCenter(double x);
    double verticalCenter() const;
    const VerticalCut& follow() const;
    int sourceRowsShown() const;

    // ---------------------------------------------------------------- what the settings led to
    // The effect drawn: the setting's, except while a switch to none waits for a head model.
    Effect effect() const;
    std::optional<Effect> effectAfterModel() const;
    std::shared_ptr<FacePaint> facePaint() const;
    // The head-model file in use (from `model` or `modelFile`, whichever changed last).
    const std::optional<std::filesystem::path>& modelFile() const;
    // Loads the current model file again even though it did not change.
    void reloadModel();
    std::shared_ptr<HeadModel> headModel() const;
    int modelGen() const;
    int headModelGen() const;
    std::optional<ModelFit> suggestedFit() const;
    std::pair<std::optional<std::string>, bool> modelRig() const;
    // The built-in head models of the resource folder (`builtInModelNamesIn`).
    std::vector<std::string> builtInModelNames() const;
    // Pointing of the presenter (x, y: fractions of the view); the pointing stage records the release.
    const std::optional<QPointF>& pointAt() const;
    void setPointAt(std::optional<QPointF> point);
    bool isPointing() const;
    // The user let go: the arms keep pointing at the last spot for a moment, then drop.
    void releasePoint();
    // The torso plays its signature move (when it has one) as soon as no pose is up.
    void flex();

    // ---------------------------------------------------------------- people
    // The wearer as the last frame left it.
    const Person& wearer() const;
    // The user's own face art is off (tagging can switch it too).
    bool mainOff() const;
    void setMainOff(bool off);
    // Point operations of the preview (x, y: fractions of the view, y from the top).
    PersonHit personAt(double x, double y);
    TagResult toggleTag(double x, double y);
    TagResult toggleAt(double x, double y);
    TagResult tagAt(double x, double y);
    TagResult setTagAt(bool on, double x, double y);
    bool chooseWearer(double x, double y);
    void untagAll();
    void resetWearer();
    int taggedCount() const;
    // Any thread.
    std::vector<PersonBox> peopleBoxes() const;

    // ---------------------------------------------------------------- face finding and the jobs
    FaceTracker& tracker();
    // Sentences for the user about parts that cannot run here: the face models missing or unreadable,
    // then the person cut-out given up. Empty while everything runs.
    std::vector<std::string> problems() const;
    // Forget the room learned behind the user (the Pipeline queues it when the source stops).
    void resetRoom();
    // The next picture does not follow the last (a video started again or was sought): its faces are
    // found in it before it is drawn, and nobody's motion before it carries over. Frame queue.
    void sourceJumped();
    // Waits until the track and mask jobs in flight have finished (tools and tests).
    void drainJobs();
    // The mask jobs' speed governor (a copy).
    MaskGovernor maskGovernor() const;

    // ---------------------------------------------------------------- engine rules others use
    // Whether the current effect takes head wear.
    bool canWear() const;
    // The effect is none and something is still worn on the head.
    bool headArtWithoutEffect() const;
    // The mirrored preview needs its own background: a replacement background and a mask exist.
    bool previewNeedsOwnBackground() const;
    // The x coordinates of the points after the transform, in order.
    static std::vector<double> xsAfter(const std::vector<QPointF>& points, const QTransform& t);

private:
    friend class FilterEngineImpl;
    friend class EngineSeam;
    std::unique_ptr<FilterEngineImpl> impl_;
};

// Whether `name` may become part of a file name in the resource folder: not empty, no path
// separators, no "..", no NUL.
bool isPlainNamePart(const std::string& name);

}  // namespace facetta
