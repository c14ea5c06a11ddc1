// Construction of the engine, and its public surface handing each call to the machinery.
#include "facetta/engine/FilterEngine.h"

#include "facetta/core/EngineSwitches.h"
#include "facetta/core/QtPaintPool.h"
#include "facetta/engine/FilterEngineImpl.h"
#include "facetta/image/Parallel.h"
#include "facetta/room/Segmentation.h"
#include "platform/Env.h"

#include <QThreadPool>

#include <algorithm>
#include <array>

namespace facetta {

namespace {

// QV_WHOLE: four comma-separated numbers for the whole-face cover (top, width, surface, scale).
std::optional<std::array<double, 4>> wholeFromEnv()
{
    const auto text = platform::envText("QV_WHOLE");
    if (!text)
        return std::nullopt;
    std::vector<double> numbers;
    // Pieces that do not parse are skipped, and the count is checked afterwards. "0.9,x,0.3,1.2"
    // leaves three numbers and is ignored as a whole, so the cover never gets a partial set.
    for (const auto& piece : platform::splitList(*text))
        if (auto v = platform::parseNumber(piece))
            numbers.push_back(*v);
    if (numbers.size() != 4)
        return std::nullopt;
    return std::array<double, 4>{numbers[0], numbers[1], numbers[2], numbers[3]};
}

Assets loadAssets(const std::filesystem::path& resources)
{
    try {
        return Assets::load(resources);
    } catch (const AssetError& e) {
        // Turns a failed asset load into the engine's own error type, so that is what leaves the
        // engine's constructor. Other exceptions pass through unchanged.
        throw EngineError(e.what());
    }
}

}  // namespace

// Starts from the defaults in `EngineTuning`; fields not assigned here, such as `holdSeconds` and
// `useMesh`, keep them whatever the environment holds.
EngineTuning EngineTuning::fromEnvironment()
{
    EngineTuning t;
    const EngineSwitches sw = EngineSwitches::read();
    t.debug = sw.debug;
    t.ringOff = sw.ringOff;
    t.debugEvery = sw.debugEvery;
    t.animalTorsoScale = sw.animalTorsoScale;
    t.pointLog = sw.pointLog;
    t.poseHeadTilt = sw.poseHeadTilt;
    if (const auto whole = wholeFromEnv()) {
        t.wholeTop = (*whole)[0];
        t.wholeWidth = (*whole)[1];
        t.wholeSurface = (*whole)[2];
        t.wholeScale = (*whole)[3];
    }
    return t;
}

// `assets` is loaded from the member `resources`, because the parameter has already been moved
// from. Members initialise in the order they are declared, so `resources` must stay declared
// before `assets`. The face-mesh callback captures `this` and calls `faceMesh()` when it is
// invoked, not during construction.
FilterEngineImpl::FilterEngineImpl(std::filesystem::path resourceFolder, FaceStages faceStages)
    : stages(std::move(faceStages))
    , resources(std::move(resourceFolder))
    , assets(loadAssets(resources))
    , tuning(EngineTuning::fromEnvironment())
    , ctx(settings, tuning, assets, resources, clockSource, me, lastFaces, lastMask, facePaint, headModel,
          [this] { return faceMesh(); })
{
    tracker = std::make_unique<FaceTracker>();
    // The job callback holds a plain pointer to the tracker, so the tracker must outlive any job
    // that may still call it. The clock callback captures `this` and asks `clockSource` anew at
    // each call, so the implementation must stay at one address while jobs run.
    jobs = std::make_unique<TrackAndMask>(
        [tracker = tracker.get()](const cv::Mat& frame, bool findAll, bool pets, QPointF near, bool useFirst,
                                  const std::vector<FaceTracker::Hint>& hints, bool quarter) {
            return tracker->track(frame, findAll, pets, near, useFirst, hints, quarter);
        },
        Segmentation::shared(), [this] { return clockSource.media(); });
    // The factory is optional; without one, `ctx.torsoPlayer` is left as it was initialised.
    if (stages.makeTorsoPlayer)
        ctx.torsoPlayer = stages.makeTorsoPlayer();
}

FilterEngine::FilterEngine(std::filesystem::path resources, FaceStages stages)
{
    // OpenCV's loops of the tracking and mask jobs keep to small groups of their own, so the frame's
    // loops do not wait behind them.
    image::installParallelRunner();
    // Qt's painter splits gradient and path fills across its global pool. The engine paints its
    // bitmaps on that pool's threads (paintOnQtPool), where Qt does not split them; kept small, the
    // pool also caps how far a fill painted elsewhere is spread.
    QThreadPool::globalInstance()->setMaxThreadCount(kQtPoolThreads);
    // Made last, so the parallel runner and the pool's limit are in place before the tracker and
    // the jobs exist. Both of those settings stay in force even if this line throws, for example
    // on missing assets.
    impl_ = std::make_unique<FilterEngineImpl>(std::move(resources), std::move(stages));
}

// Defined here, where FilterEngineImpl is a complete type, so the implementation can be destroyed.
FilterEngine::~FilterEngine() = default;

// Accepts a name that can stand as one piece of a file name. Separators of either style and any
// ".." are refused, so "a.b" passes while "a..b" and "a/b" do not. The search for '\0' matters
// because a std::string can hold one in its middle, where C-style file calls would cut the name
// short.
bool isPlainNamePart(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find('\0') != std::string::npos || name.find("..") != std::string::npos)
        return false;
    return true;
}

// Keeps the points' order, so result i belongs to point i; an empty list gives an empty result.
std::vector<double> FilterEngine::xsAfter(const std::vector<QPointF>& points, const QTransform& t)
{
    std::vector<double> xs;
    xs.reserve(points.size());
    for (const QPointF& p : points)
        xs.push_back(t.map(p).x());
    return xs;
}

// ------------------------------------------------------------------ settings and live values

const EngineSettings& FilterEngine::settings() const
{
    // A reference to the engine's own value, not a snapshot; copy it to compare settings before
    // and after a change.
    return impl_->settings;
}
void FilterEngine::setSettings(const Settings& settings)
{
    // Goes through `applySettings` instead of a plain assignment, because changed fields have
    // reactions to run.
    impl_->applySettings(settings);
}
const EngineTuning& FilterEngine::tuning() const
{
    return impl_->tuning;
}
void FilterEngine::setTuning(const EngineTuning& tuning)
{
    // A plain replacement: unlike `setSettings`, it runs no reactions here.
    impl_->tuning = tuning;
}
void FilterEngine::setModelLoading(ModelLoading loading)
{
    impl_->modelLoading = std::move(loading);
}

void FilterEngine::setMirrorBackgroundForPreview(bool on)
{
    // This and the setters that follow write straight into the engine's state. They bypass
    // `applySettings`, so calling them often does not set off settings reactions.
    impl_->ctx.mirrorBackgroundForPreview = on;
}
void FilterEngine::setLoudness(double loudness)
{
    impl_->ctx.loudness = loudness;
}
void FilterEngine::setVoiceDb(std::optional<float> db)
{
    impl_->ctx.voiceDb = db;
}
void FilterEngine::setPlate(std::optional<image::Img> plate)
{
    impl_->plate = std::move(plate);
}
void FilterEngine::setBackground(std::optional<image::Img> picture)
{
    // An empty optional takes the picture away again, and `hasBackground` then returns false.
    impl_->background = std::move(picture);
}
bool FilterEngine::hasBackground() const
{
    return impl_->background.has_value();
}

double FilterEngine::clock() const
{
    return impl_->clock();
}
std::int64_t FilterEngine::frameIndex() const
{
    return impl_->ctx.frameIndex;
}
void FilterEngine::setMediaClock(EngineClock::Source source)
{
    // The job clock made in the constructor reads this same `clockSource`, so a new source reaches
    // the tracking and mask jobs too.
    impl_->clockSource.setMediaSource(std::move(source));
}

// ------------------------------------------------------------------ what the last frame left

std::uint64_t FilterEngine::droppedRenders() const
{
    return impl_->droppedRenders;
}
const FilterEngine::StageTimes& FilterEngine::stageTimes() const
{
    return impl_->stageTimes;
}
const std::vector<ThingBox>& FilterEngine::things() const
{
    // Like `previewImage` and `lastSize`, this refers to the engine's own storage; copy it to keep
    // it beyond the next frame.
    return impl_->things;
}
const std::optional<image::Img>& FilterEngine::previewImage() const
{
    return impl_->previewImage;
}
const FilterEngine::LastSize& FilterEngine::lastSize() const
{
    return impl_->lastSize;
}
int FilterEngine::propsWaiting() const
{
    return impl_->ctx.propsWaiting;
}

// ------------------------------------------------------------------ what the settings led to

Effect FilterEngine::effect() const
{
    // The effect the engine is drawing, which can lag behind `settings().effect` while a head
    // model loads.
    return impl_->effect;
}
std::optional<Effect> FilterEngine::effectAfterModel() const
{
    return impl_->effectAfterModel;
}
std::shared_ptr<FacePaint> FilterEngine::facePaint() const
{
    return impl_->facePaint;
}
const std::optional<std::filesystem::path>& FilterEngine::modelFile() const
{
    // Held apart from `settings().modelFile`, so the two can differ.
    return impl_->modelFile;
}
std::shared_ptr<HeadModel> FilterEngine::headModel() const
{
    return impl_->headModel;
}
int FilterEngine::modelGen() const
{
    return impl_->modelGen;
}
int FilterEngine::headModelGen() const
{
    return impl_->headModelGen;
}
const std::optional<QPointF>& FilterEngine::pointAt() const
{
    return impl_->ctx.pointAt;
}
bool FilterEngine::isPointing() const
{
    return impl_->isPointing();
}
bool FilterEngine::canWear() const
{
    return impl_->canWear();
}
bool FilterEngine::headArtWithoutEffect() const
{
    return impl_->headArtWithoutEffect();
}
bool FilterEngine::previewNeedsOwnBackground() const
{
    return impl_->previewNeedsOwnBackground();
}

// ------------------------------------------------------------------ people

const Person& FilterEngine::wearer() const
{
    return impl_->me;
}
bool FilterEngine::mainOff() const
{
    return impl_->mainOff;
}
void FilterEngine::setMainOff(bool off)
{
    impl_->mainOff = off;
}

// Gathers what `Tagging` needs to match a position to a person. It is built anew for each call, so
// the sizes, clock and frame index are those of the moment. `faceAges` points into this object, so
// the view must not be kept after the call it was made for.
PeopleView FilterEngineImpl::peopleView()
{
    PeopleView v{me, mainOff, lastFaces};
    v.faceAges = &lastFaceAge;
    v.src = lastSize.src;
    v.dst = lastSize.dst;
    v.holdSeconds = tuning.holdSeconds;
    // Read once, so everything judged through this view shares one time.
    v.now = clock();
    v.measuredClock = measuredClock;
    v.frameIndex = ctx.frameIndex;
    v.debug = tuning.debug;
    return v;
}

PersonHit FilterEngine::personAt(double x, double y)
{
    return impl_->tagging.personAt(impl_->peopleView(), x, y);
}

TagResult FilterEngine::toggleTag(double x, double y)
{
    // The position goes on unchanged; the view carries the last frame's `src` and `dst` sizes
    // along with it.
    PeopleView v = impl_->peopleView();
    return impl_->tagging.toggleTag(v, x, y);
}

TagResult FilterEngine::toggleAt(double x, double y)
{
    PeopleView v = impl_->peopleView();
    return impl_->tagging.toggleAt(v, x, y);
}

TagResult FilterEngine::tagAt(double x, double y)
{
    PeopleView v = impl_->peopleView();
    return impl_->tagging.tagAt(v, x, y);
}

TagResult FilterEngine::setTagAt(bool on, double x, double y)
{
    PeopleView v = impl_->peopleView();
    return impl_->tagging.setTagAt(v, on, x, y);
}

bool FilterEngine::chooseWearer(double x, double y)
{
    PeopleView v = impl_->peopleView();
    return impl_->tagging.chooseWearer(v, x, y);
}

void FilterEngine::untagAll()
{
    // No position has to be matched here, so no view is built; the same holds for `resetWearer`.
    impl_->tagging.untagAll();
}
void FilterEngine::resetWearer()
{
    impl_->tagging.resetWearer();
}
int FilterEngine::taggedCount() const
{
    return impl_->tagging.taggedCount();
}
std::vector<PersonBox> FilterEngine::peopleBoxes() const
{
    return impl_->tagging.peopleBoxes();
}

// Covers the wearer and the tagged people. The list itself is not altered, so everyone tagged
// stays tagged. The loop must take references, since resetting copies would leave the stored
// people as they were.
void FilterEngineImpl::resetPlacements()
{
    me.resetPlacement();
    for (Tagged& t : tagging.tagged)
        t.person.resetPlacement();
}

}  // namespace facetta
