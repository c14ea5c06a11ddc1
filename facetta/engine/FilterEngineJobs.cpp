// Where the frame process meets the tracking and mask jobs, colour keying and the background stage.
// Frame queue only.
#include "facetta/engine/FilterEngine.h"

#include "facetta/engine/FilterEngineImpl.h"
#include "facetta/image/Geometry.h"
#include "platform/Env.h"

#include <cmath>

namespace facetta {

using image::Img;

namespace {

// The value is read on the first call and kept, so changing the variable later has no effect in a
// running process. Zero or less switches the lead off in leadMask.
double maskLeadFactor()
{
    static const double factor = platform::envNumber("QV_MASK_LEAD", 1.0);
    return factor;
}

}  // namespace

// Builds the job inputs from the settings and the people, steps the jobs once and takes over their
// mask state. The fields are overwritten on each call, so the shift that leadMask puts into
// lastMask lasts one frame and does not add up.
FilterEngineImpl::TrackResult FilterEngineImpl::trackAndMask(const platform::PixelBufferRef& frame,
                                                             FrameTiming& timing)
{
    const EngineSettings& s = settings;
    TrackAndMask::Inputs in;
    in.async = s.asyncTracking;
    in.clock = clock();
    // Once keying has measured a screen colour the key replaces the segmentation.
    in.maskNeeded = roomWantsPersonMask() && !(s.greenScreen && screenRGB);
    in.facesWanted = facesWanted();
    // A tagged person has to be found beside the wearer, so one tag is enough to ask for all
    // faces.
    in.allFaces = !tagging.tagged.empty() || s.showPeople;
    in.pets = s.showPeople;
    // A single tagged pet turns the pet search on even when showPeople is off.
    for (const Tagged& t : tagging.tagged)
        in.pets = in.pets || t.isPet;
    // The copy comes back as maskFrame and is handed to the background stage; with a plate or a
    // background set it is not asked for.
    in.frameCopyWanted = (s.bodyless || s.torso) && !plate && !background;
    if (me.placement)
        in.wearer = tagging.wearerAt;
    for (const Tagged& t : tagging.tagged)
        if (!t.isPet)
            in.hints.push_back({t.anchor, t.size});
    // A hint needs a width even when no face of the wearer is stored, hence the fallback of 40.
    if (in.wearer)
        in.hints.push_back({*in.wearer, me.lastFace ? me.lastFace->faceW : 40.0});
    in.quarter = in.allFaces || !me.placement;

    // The fields copied below are the ones this step leaves behind, so the copies must come after
    // it.
    const TrackAndMask::Output out = jobs->step(frame, in, timing);
    lastMask = jobs->lastMask;
    maskIsNew = jobs->maskIsNew;
    maskFrame = jobs->maskFrame;
    lastMaskAt = jobs->lastMaskAt;
    lastMaskVel = jobs->lastMaskVel;
    trackedFrame = jobs->trackedFrame;
    return TrackResult{out.faces, out.meshes, out.full, out.fresh, out.at};
}

std::optional<FilterEngineImpl::Keyed> FilterEngineImpl::keyScreen(const Img& source, const Img& working)
{
    auto keyed = keying.keyScreen(source, working, ctx.frameIndex, settings.screenColor, settings.keyStrength,
                                  screenRGB);
    if (!keyed)
        return std::nullopt;
    return Keyed{keyed->mask, keyed->picture};
}

void FilterEngineImpl::leadMask()
{
    // A keyed mask is cut from the current picture and does not lag behind it, so only a segmented
    // mask in live mode is pushed.
    if (!settings.asyncTracking || maskLeadFactor() <= 0 || (settings.greenScreen && screenRGB) || !lastMask)
        return;
    const QPointF shift = maskLeadShift(lastMaskVel, clock() - lastMaskAt, maskLeadFactor());
    const int dx = static_cast<int>(std::lround(shift.x() * lastMask->width()));
    const int dy = static_cast<int>(std::lround(shift.y() * lastMask->height()));
    // The shift is in picture fractions: 0.01 of a mask 640 wide is 6.4, rounded to 6 pixels. When
    // both parts round to 0 the mask stays as it is and the warp is saved.
    if (dx != 0 || dy != 0) {
        // Clamp repeats the edge pixels into the strip the shift uncovers, so a person cut off by
        // the picture's edge gets no gap there.
        image::affineTransform(*lastMask, ledMask, image::affineTranslate(dx, dy), &lastMask->extent,
                               image::Edge::Clamp);
        lastMask = ledMask;
    }
}

Img FilterEngineImpl::replaceBackground(const Img& working, const Img& mask, const std::optional<Placement>& head,
                                        bool maskIsNew)
{
    RoomSettings s;
    // The settings borrow pointers to the engine's own pictures, so those must stay in place until
    // the room call returns.
    s.background = background ? &*background : nullptr;
    s.blurBackground = settings.blurBackground;
    s.plate = plate ? &*plate : nullptr;
    s.bodyless = settings.bodyless;
    s.torso = settings.torso != nullptr;
    s.headRides = headRides;
    s.maskTighten = settings.maskTighten;
    s.edgeBlend = settings.edgeBlend;
    s.headMaskScale = settings.headMaskScale;
    s.slideZoom = settings.slideZoom;
    s.slideCentre = settings.slideCentre;
    s.maskFrame = maskFrame ? &*maskFrame : nullptr;
    s.subjectApart = subjectApart;
    s.mirrorBackgroundForPreview = ctx.mirrorBackgroundForPreview;
    s.into = outputTarget ? &*outputTarget : nullptr;
    CutPeople& people = s.people;
    people.headArt = effect != Effect::none || headArtWithoutEffect();
    people.mainOff = mainOff;
    if (const auto lead = me.lead(clock()))
        people.me = lead->first;
    // A tagged person without a placement still counts, at the tag's anchor and size with roll 0.
    for (const Tagged& t : tagging.tagged) {
        if (t.person.placement)
            people.tagged.push_back({QPointF(t.person.placement->cx, t.person.placement->cy),
                                     t.person.placement->size, t.person.placement->roll});
        else
            people.tagged.push_back({t.anchor, t.size, 0});
    }
    for (const Face& f : lastFaces)
        people.faces.push_back({f.center, f.faceW});
    if (me.lastFace)
        people.meSeen = me.lastFace->center;
    // The layers are made when the room stage calls back, from ctx as it is then. The lambdas hold
    // plain pointers to the engine and the stage, so they must not outlive either.
    for (EffectStage* stage : stages.of(StagePlace::room))
        s.extras.push_back([this, stage](const cv::Rect& extent) { return stage->roomLayer(ctx, extent); });

    Img result = room.replaceBackground(working, mask, head, maskIsNew, s);
    subjectFill = room.subjectFill;
    subjectFillFlipped = room.subjectFillFlipped;
    return result;
}

Img FilterEngineImpl::headMask(const Img& mask, const cv::Rect& extent, const Placement& placement)
{
    return BackgroundStage::headMask(mask, extent, placement, settings.headMaskScale);
}

FaceTracker& FilterEngine::tracker()
{
    return *impl_->tracker;
}

std::vector<std::string> FilterEngine::problems() const
{
    std::vector<std::string> out;
    if (!impl_->tracker->available())
        out.push_back(impl_->tracker->unavailableReason());
    if (auto cutOut = Segmentation::shared().problem())
        out.push_back(*cutOut);
    return out;
}

void FilterEngine::resetRoom()
{
    impl_->room.resetRoom();
}

void FilterEngine::sourceJumped()
{
    impl_->jobs->searchNextFrameNow();
    // The smoothing and the lead would carry the people across the jump a few pictures late.
    auto cut = [](Person& p) {
        p.resetPlacement();
        // A default person supplies the filters' starting state, so they begin again just as for
        // someone new.
        const Person fresh;
        p.quick = fresh.quick;
        p.quickFace.reset();
        p.meshF = fresh.meshF;
        p.beardF = fresh.beardF;
    };
    cut(impl_->me);
    for (Tagged& t : impl_->tagging.tagged)
        cut(t.person);
}

void FilterEngine::drainJobs()
{
    impl_->jobs->drain();
}

MaskGovernor FilterEngine::maskGovernor() const
{
    return impl_->jobs->governor();
}

}  // namespace facetta
