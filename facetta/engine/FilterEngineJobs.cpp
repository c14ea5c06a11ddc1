// Where the frame process meets the tracking and mask jobs, colour keying and the background stage.
// Frame queue only.
#include "facetta/engine/FilterEngine.h"

#include "facetta/engine/FilterEngineImpl.h"

namespace facetta {

using image::Img;

FilterEngineImpl::TrackResult FilterEngineImpl::trackAndMask(const platform::PixelBufferRef& frame,
                                                             FrameTiming& timing)
{
    FilterEngine& E = e;
    TrackAndMask::Inputs in;
    in.async = E.asyncTracking;
    in.clock = E.clock();
    // Once keying has measured a screen colour the key replaces the segmentation.
    in.maskNeeded = (E.bodyless || E.torso_ || E.background || E.blurBackground || E.intruder || !E.props_.empty()) &&
                    !(E.greenScreen && E.screenRGB);
    in.allFaces = !E.tagging.tagged.empty() || E.showPeople;
    in.pets = E.showPeople;
    for (const Tagged& t : E.tagging.tagged)
        in.pets = in.pets || t.isPet;
    in.frameCopyWanted = (E.bodyless || E.torso_) && !E.plate && !E.background;
    if (E.me.placement)
        in.wearer = E.tagging.wearerAt;
    for (const Tagged& t : E.tagging.tagged)
        if (!t.isPet)
            in.hints.push_back({t.anchor, t.size});
    if (in.wearer)
        in.hints.push_back({*in.wearer, E.me.lastFace ? E.me.lastFace->faceW : 40.0});
    in.quarter = in.allFaces || !E.me.placement;

    TrackAndMask& jobs = *E.jobs_;
    const TrackAndMask::Output out = jobs.step(frame, in, timing);
    E.lastMask = jobs.lastMask;
    E.maskIsNew = jobs.maskIsNew;
    E.maskFrame = jobs.maskFrame;
    E.lastMaskAt = jobs.lastMaskAt;
    E.lastMaskVel = jobs.lastMaskVel;
    E.trackedFrame = jobs.trackedFrame;
    return TrackResult{out.faces, out.meshes, out.full, out.fresh, out.at};
}

std::optional<FilterEngineImpl::Keyed> FilterEngineImpl::keyScreen(const Img& source, const Img& working)
{
    auto keyed = keying.keyScreen(source, working, e.frameIndex, e.screenColor, e.keyStrength, e.screenRGB);
    if (!keyed)
        return std::nullopt;
    return Keyed{keyed->mask, keyed->picture};
}

Img FilterEngineImpl::replaceBackground(const Img& working, const Img& mask, const std::optional<Placement>& head,
                                        bool maskIsNew)
{
    FilterEngine& E = e;
    RoomSettings s;
    s.background = E.background ? &*E.background : nullptr;
    s.blurBackground = E.blurBackground;
    s.plate = E.plate ? &*E.plate : nullptr;
    s.bodyless = E.bodyless;
    s.torso = E.torso_ != nullptr;
    s.maskTighten = E.maskTighten;
    s.edgeBlend = E.edgeBlend;
    s.headMaskScale = E.headMaskScale;
    s.slideZoom = E.slideZoom;
    s.slideCentre = E.slideCentre;
    s.maskFrame = E.maskFrame ? &*E.maskFrame : nullptr;
    s.subjectApart = E.subjectApart;
    s.mirrorBackgroundForPreview = E.mirrorBackgroundForPreview;
    CutPeople& people = s.people;
    people.headArt = E.effect_ != Effect::none || E.headArtWithoutEffect();
    people.mainOff = E.mainOff;
    if (const auto lead = E.me.lead(E.clock()))
        people.me = lead->first;
    for (const Tagged& t : E.tagging.tagged) {
        if (t.person.placement)
            people.tagged.push_back({QPointF(t.person.placement->cx, t.person.placement->cy), t.person.placement->size,
                                     t.person.placement->roll});
        else
            people.tagged.push_back({t.anchor, t.size, 0});
    }
    for (const Face& f : E.lastFaces)
        people.faces.push_back({f.center, f.faceW});
    if (E.stages_.drawProps)
        s.drawProps = [&E](const cv::Rect& extent) { return E.stages_.drawProps(E, extent); };
    if (E.stages_.drawIntruder)
        s.drawIntruder = [&E](const cv::Rect& extent) { return E.stages_.drawIntruder(E, extent); };

    Img result = room.replaceBackground(working, mask, head, maskIsNew, s);
    E.subjectFill = room.subjectFill;
    E.subjectFillFlipped = room.subjectFillFlipped;
    return result;
}

Img FilterEngineImpl::headMask(const Img& mask, const cv::Rect& extent, const Placement& placement)
{
    return BackgroundStage::headMask(mask, extent, placement, e.headMaskScale);
}

void FilterEngine::resetRoom()
{
    impl_->room.resetRoom();
}

void FilterEngine::drainJobs()
{
    jobs_->drain();
}

MaskGovernor FilterEngine::maskGovernor() const
{
    return jobs_->governor();
}

}  // namespace facetta
