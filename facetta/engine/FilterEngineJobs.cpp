// The tracking and mask step at the start of every frame. Frame queue (the jobs it starts run on
// the engine's track and mask queues).
#include "facetta/engine/FilterEngine.h"

#include "facetta/engine/FilterEngineImpl.h"
#include "platform/HostClock.h"

namespace facetta {

using image::Img;

FilterEngineImpl::TrackResult FilterEngineImpl::trackAndMask(const platform::PixelBufferRef& frame,
                                                             FrameTiming& timing)
{
    FilterEngine& E = e;
    const double t0 = E.clockSource.media();
    const double now = E.clock();
    const bool allFaces = !E.tagging.tagged.empty() || E.showPeople;
    bool pets = E.showPeople;
    for (const Tagged& t : E.tagging.tagged)
        pets = pets || t.isPet;
    std::optional<QPointF> wearerPoint;
    if (E.me.placement)
        wearerPoint = E.tagging.wearerAt;
    std::vector<FaceTracker::Hint> hints;
    for (const Tagged& t : E.tagging.tagged)
        if (!t.isPet)
            hints.push_back({t.anchor, t.size});
    if (wearerPoint)
        hints.push_back({*wearerPoint, E.me.lastFace ? E.me.lastFace->faceW : 40.0});
    const bool quarter = allFaces || !E.me.placement;

    const cv::Mat picture(frame->height(), frame->width(), CV_8UC4, frame->data(), frame->bytesPerRow());
    const FaceTracker::Result found = E.tracker().track(picture, allFaces, pets, wearerPoint.value_or(QPointF()),
                                                        !wearerPoint, hints, quarter);
    TrackResult r;
    r.faces = found.faces;
    r.full = found.full;
    r.fresh = true;
    r.at = now;
    E.trackedFrame = frame;
    E.lastMask.reset();
    E.maskIsNew = true;
    E.maskFrame.reset();
    timing.trackMs = (E.clockSource.media() - t0) * 1000;
    return r;
}

std::optional<FilterEngineImpl::Keyed> FilterEngineImpl::keyScreen(const Img&, const Img&)
{
    return std::nullopt;
}

Img FilterEngineImpl::replaceBackground(const Img& working, const Img&, const std::optional<Placement>&, bool)
{
    return working;
}

Img FilterEngineImpl::headMask(const Img& mask, const cv::Rect&, const Placement&)
{
    return mask;
}

}  // namespace facetta
