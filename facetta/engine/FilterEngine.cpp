// Construction and lifecycle of the engine.
#include "facetta/engine/FilterEngine.h"

#include "facetta/engine/BuiltInBody.h"
#include "facetta/core/EngineSwitches.h"
#include "facetta/room/Segmentation.h"
#include "facetta/engine/FilterEngineImpl.h"
#include "facetta/image/Parallel.h"
#include "platform/Env.h"

#include <QThreadPool>

#include <algorithm>

namespace facetta {

namespace {

// QV_WHOLE: four comma-separated numbers for the whole-face cover (top, width, surface, scale).
std::optional<std::array<double, 4>> wholeFromEnv()
{
    const auto text = platform::envText("QV_WHOLE");
    if (!text)
        return std::nullopt;
    std::vector<double> numbers;
    for (const auto& piece : platform::splitList(*text))
        if (auto v = platform::parseNumber(piece))
            numbers.push_back(*v);
    if (numbers.size() != 4)
        return std::nullopt;
    return std::array<double, 4>{numbers[0], numbers[1], numbers[2], numbers[3]};
}

}  // namespace

FilterEngine::FilterEngine(std::filesystem::path resources, FaceStages stages)
    : stages_(std::move(stages)), resources_(std::move(resources)), impl_(std::make_unique<FilterEngineImpl>(*this))
{
    // OpenCV's loops of the tracking and mask jobs keep to small groups of their own, so the frame's
    // loops do not wait behind them.
    image::installParallelRunner();
    // Qt's painter splits gradient and path fills across the global pool; for the eye-sized
    // pictures the engine draws that costs more than it saves (measured 0.5-0.9 ms per eye on one
    // thread against 1.9-2.8 ms spread). Nothing else in the process uses that pool.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    try {
        assets = Assets::load(resources_);
    } catch (const AssetError& e) {
        throw EngineError(e.what());
    }
    tracker_ = std::make_unique<FaceTracker>();
    jobs_ = std::make_unique<TrackAndMask>(
        [tracker = tracker_.get()](const cv::Mat& frame, bool findAll, bool pets, QPointF near, bool useFirst,
                                   const std::vector<FaceTracker::Hint>& hints, bool quarter) {
            return tracker->track(frame, findAll, pets, near, useFirst, hints, quarter);
        },
        Segmentation::shared(), [this] { return clockSource.media(); });
    if (!stages_.drawBodyEffect)
        stages_.drawBodyEffect = drawBuiltInBody;
    const EngineSwitches sw = EngineSwitches::read();
    debug = sw.debug;
    ringOff = sw.ringOff;
    debugEvery = sw.debugEvery;
    animalTorsoScale = sw.animalTorsoScale;
    if (stages_.makeTorsoPlayer)
        torsoPlayer = stages_.makeTorsoPlayer();
    if (const auto whole = wholeFromEnv()) {
        wholeTop = (*whole)[0];
        wholeWidth = (*whole)[1];
        wholeSurface = (*whole)[2];
        wholeScale = (*whole)[3];
    }
}

FilterEngine::~FilterEngine() = default;

bool isPlainNamePart(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find('\0') != std::string::npos || name.find("..") != std::string::npos)
        return false;
    return true;
}

std::vector<double> FilterEngine::xsAfter(const std::vector<QPointF>& points, const QTransform& t)
{
    std::vector<double> xs;
    xs.reserve(points.size());
    for (const QPointF& p : points)
        xs.push_back(t.map(p).x());
    return xs;
}

}  // namespace facetta

namespace facetta {

bool FilterEngine::previewNeedsOwnBackground() const
{
    return mirrorBackgroundForPreview && background && lastMask;
}

bool FilterEngine::subjectMoved() const
{
    return background && lastMask && !(subjectFit == AccessoryFit{});
}

PeopleView FilterEngine::peopleView()
{
    PeopleView v{me, mainOff, lastFaces};
    v.src = lastSize_.src;
    v.dst = lastSize_.dst;
    v.holdSeconds = holdSeconds;
    v.now = clock();
    v.measuredClock = measuredClock;
    v.frameIndex = frameIndex;
    v.debug = debug;
    return v;
}

PersonHit FilterEngine::personAt(double x, double y)
{
    return tagging.personAt(peopleView(), x, y);
}

TagResult FilterEngine::toggleTag(double x, double y)
{
    PeopleView v = peopleView();
    return tagging.toggleTag(v, x, y);
}

TagResult FilterEngine::toggleAt(double x, double y)
{
    PeopleView v = peopleView();
    return tagging.toggleAt(v, x, y);
}

TagResult FilterEngine::tagAt(double x, double y)
{
    PeopleView v = peopleView();
    return tagging.tagAt(v, x, y);
}

TagResult FilterEngine::setTagAt(bool on, double x, double y)
{
    PeopleView v = peopleView();
    return tagging.setTagAt(v, on, x, y);
}

bool FilterEngine::chooseWearer(double x, double y)
{
    PeopleView v = peopleView();
    return tagging.chooseWearer(v, x, y);
}

void FilterEngineImpl::resetPlacements()
{
    e.me.resetPlacement();
    for (Tagged& t : e.tagging.tagged)
        t.person.resetPlacement();
}

void FilterEngineImpl::forgetPaintMeasures()
{
    e.paintMesh.reset();
    e.paintLum = 0;
}

void FilterEngineImpl::forgetHeadSkin()
{
    e.headSkinGain.reset();
    e.headSkinAt = -1;
}

}  // namespace facetta
