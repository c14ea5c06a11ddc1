// The frame process: for one source picture, every stage of the face filter in its fixed order.
// Frame queue only.
#include "facetta/engine/FilterEngine.h"

#include "facetta/core/EngineSwitches.h"
#include "facetta/engine/FilterEngineImpl.h"
#include "facetta/image/Composite.h"
#include "facetta/image/Geometry.h"
#include "facetta/image/OverInPlace.h"

#include <cstdio>
#include <cstdlib>

namespace facetta {

using image::Img;

namespace {

bool meshEyesTrace()
{
    return std::getenv("QV_MESHEYES") != nullptr;
}

QRectF rectOf(const cv::Rect& r)
{
    return QRectF(r.x, r.y, r.width, r.height);
}

image::Affine affineOf(const QTransform& t)
{
    return image::Affine(t.m11(), t.m21(), t.dx(), t.m12(), t.m22(), t.dy());
}

Img wrap(const platform::PixelBuffer& buffer)
{
    return Img::wrap(const_cast<std::uint8_t*>(buffer.data()), buffer.bytesPerRow(), buffer.width(), buffer.height());
}

// Charges the time since the previous mark to a stage group.
class StageTimer {
public:
    explicit StageTimer(const EngineClock& clock)
        : clock_(clock)
        , mark_(clock.media())
    {
    }
    void charge(double& slot)
    {
        const double now = clock_.media();
        slot += (now - mark_) * 1000;
        mark_ = now;
    }

private:
    const EngineClock& clock_;
    double mark_;
};

}  // namespace

Img& FilterEngineImpl::writable(Img& picture)
{
    if (picture.px.data == work.px.data && !work.empty())
        return picture;
    work.create(picture.extent);
    picture.px.copyTo(work.px);
    picture = work;
    return picture;
}

Img& FilterEngineImpl::canvasFrom(Img& picture, const Img& person)
{
    // The source buffer and the person picture stay as they are: art is drawn on a copy of them.
    if (picture.px.data != person.px.data && picture.px.data != sourceData)
        return picture;
    canvas.create(picture.extent);
    picture.px.copyTo(canvas.px);
    picture = canvas;
    return picture;
}

Img FilterEngineImpl::process(const platform::PixelBufferRef& sourceBuffer, FrameTiming& timing)
{
    Img source = wrap(*sourceBuffer);
    sourceData = source.px.data;
    ++ctx.frameIndex;
    ctx.noted.clear();
    subjectFill.reset();
    subjectFillFlipped.reset();
    pendingPreview.reset();
    ctx.subjectT = QTransform();

    // Nothing to draw: the picture as it came, unless the tall strip still follows the face.
    const EngineSettings& s = settings;
    const bool idle = s.bypass || (effect == Effect::none && !headArtWithoutEffect() && s.look == Look::none &&
                                   !facePaint && !roomWantsPersonMask());
    bool followOnly = false;
    if (idle) {
        if (!followFace)
            return source;
        if (!follow.follows && follow.center)
            return source;
        followOnly = true;
    }

    stageTimes = {};
    StageTimer timer(clockSource);

    const TrackResult track = trackAndMask(sourceBuffer, timing);
    measuredClock = track.at;
    timer.charge(stageTimes.track);

    // Head art without an effect draws on the picture whose faces were measured.
    if (headArtWithoutEffect() && trackedFrame) {
        source = wrap(*trackedFrame);
        sourceData = source.px.data;
    }

    holdLostFaces(track);
    if (s.showPeople)
        tagging.updatePeopleBoxes(peopleView(), effect != Effect::none || !s.worn.empty() || s.wig != Wig::none ||
                                                    tuning.debugMesh || headModel || modelFile);
    const std::optional<Face> wearer = followWearer(track, s.asyncTracking);
    timing.faceFound = wearer.has_value();
    const std::optional<Face> frameFace = wearer ? wearer : me.lastFace;
    if (followOnly)
        return source;

    if (tuning.debug && me.lastFace && EngineSwitches::periodicFrame(ctx.frameIndex, tuning.debugEvery))
        traceWearer();
    readWearerEyes(source);
    timer.charge(stageTimes.eyes);

    const auto lead = me.lead(clock());
    Img working = lookAndPaint(source, lead);
    const Img person = working;

    std::optional<TorsoFacts> torsoFacts;
    if (s.torso && stages.torsoFacts)
        torsoFacts = stages.torsoFacts(*s.torso);
    const bool fullLength = s.torso && lead && torsoFacts && torsoFacts->fullLength;

    subjectApart = subjectMoved() || previewNeedsOwnBackground();
    ctx.subjectApart = subjectApart;
    ctx.previewOwnBackground = previewNeedsOwnBackground();
    ctx.lastSrc = lastSize.src;
    ctx.lastDst = lastSize.dst;
    if (subjectMoved())
        ctx.subjectT = subjectTransform(rectOf(person.extent), s.subjectFit.scale, s.subjectFit.dx, s.subjectFit.dy,
                                        s.subjectFit.tilt);

    // A colour key replaces the person mask once the screen's colour is known.
    if (s.greenScreen && roomWantsPersonMask()) {
        if (auto keyed = keyScreen(source, working)) {
            lastMask = std::move(keyed->mask);
            maskIsNew = true;
            working = std::move(keyed->picture);
        }
    } else {
        screenRGB.reset();
    }
    timer.charge(stageTimes.looks);

    leadMask();
    // While a pose or the signature move carries the head (it did last frame), the room is made
    // without it: the head is laid back where the body's neck has taken it.
    const bool headRode = s.torso && !fullLength && !ctx.poseHead.isIdentity();
    ctx.poseHead = QTransform();
    ctx.poseHeadPV = QTransform();
    ridingHead.reset();
    ridingHeadPV.reset();
    torsoPreview.reset();
    Img room = working;
    if (lastMask) {
        std::optional<Placement> head;
        if (lead && frameFace && !fullLength)
            head = lead->first;
        headRides = headRode;
        room = replaceBackground(working, *lastMask, head, maskIsNew);
        headRides = false;
    }
    timer.charge(stageTimes.room);

    if (!fullLength && s.torso && lead)
        drawHeadTorso(track.fresh, *lead, frameFace, person, room);
    timer.charge(stageTimes.body);

    if (fullLength) {
        Img figure = composeFullBody(*lead, frameFace, track.fresh, person, room);
        timer.charge(stageTimes.body);
        return figure;
    }

    std::optional<Img> preview;
    drawPeopleArt(person, room, preview);
    layRidingHead(room, preview);
    timer.charge(stageTimes.art);

    noteYouBox(person, lead);
    Img result = composeSubject(person, room, preview);
    timer.charge(stageTimes.compose);
    subjectApart = false;
    return result;
}

// A face that full results stop finding stays listed for 15 of them.
void FilterEngineImpl::holdLostFaces(const TrackResult& track)
{
    if (!track.full || !track.fresh)
        return;
    std::vector<Face> faces = track.faces;
    std::vector<int> ages(track.faces.size(), 0);
    for (std::size_t i = 0; i < lastFaces.size() && i < lastFaceAge.size(); ++i) {
        if (lastFaceAge[i] <= 14 && !Tagging::overlapsAny(track.faces, lastFaces[i])) {
            faces.push_back(lastFaces[i]);
            ages.push_back(lastFaceAge[i] + 1);
        }
    }
    lastFaces = std::move(faces);
    lastFaceAge = std::move(ages);
}

std::optional<Face> FilterEngineImpl::followWearer(const TrackResult& track, bool live)
{
    std::optional<Face> wearer;
    if (track.fresh) {
        const PeopleView view = peopleView();
        std::vector<Face> rest = tagging.followTagged(view, track.faces);
        wearer = tagging.pickWearer(view, rest, track.full);
    } else {
        wearer = me.lastFace;
    }

    if (!wearer) {
        if (track.fresh || !live)
            me.markLost(clock(), tuning.holdSeconds);
        if (track.fresh)
            wearerMesh.reset();
        ctx.wearerMesh = wearerMesh;
    } else if (track.fresh || !me.placement) {
        me.update(*wearer, measuredClock);
        if (track.fresh)
            wearerMesh = meshOf(track, *wearer);
        ctx.wearerMesh = wearerMesh;
    }
    return wearer;
}

void FilterEngineImpl::traceWearer() const
{
    const Face& f = *me.lastFace;
    std::printf("turn %.2f yaw %.2f | ", f.turn, f.yaw);
    std::printf("dbg faceW %.0f eyeDist %.0f eyeW %.1f eyeMid %.0f,%.0f chin %.0f,%.0f nose %.0f,%.0f open %.2f "
                "%.2f mouthOpen %.2f gaze %.2f %.2f tagged %d/%d\n",
                f.faceW, f.eyeDistance(), f.eyeW, f.eyeMid().x(), f.eyeMid().y(), f.chin.x(), f.chin.y(),
                f.noseTip.x(), f.noseTip.y(), f.openA, f.openB, f.mouthOpen, f.gaze.x(), f.gaze.y(),
                int(tagging.drawnTagged().size()), tagging.taggedCount());
}

void FilterEngineImpl::readWearerEyes(const Img& source)
{
    std::optional<EyeReading> eyes;
    if (needsEyeState() && me.lastFace) {
        // A search's measurement is read once: read again on the frames that reuse it, one noisy
        // sample would count as the several frames a wink needs.
        if (wearerMesh && wearerMesh == eyesReadFrom)
            return;
        eyes = readEyes(source, *me.lastFace);
    }
    if (eyes && eyes->presence > 0.5) {
        const bool aFirst = eyes->xB > eyes->xA;
        const double first = aFirst ? eyes->openA : eyes->openB;
        const double second = aFirst ? eyes->openB : eyes->openA;
        me.readWink(first, second, clock());
        if (meshEyesTrace())
            std::printf("mesheyes %lld %.3f %.3f wink %d %.2f blink %.2f gaze %.3f %.3f\n",
                        static_cast<long long>(ctx.frameIndex), eyes->openA, eyes->openB, me.wink, me.winkShut,
                        me.meshBlink ? *me.meshBlink : -1.0, me.gazeSteady.x(), me.lastFace->gaze.x());
    } else {
        me.meshBlink.reset();
        if (me.winkSide != 0) {
            me.wink = 0;
            me.winkShut = 0;
            me.winkSide = 0;
        }
    }
}

Img FilterEngineImpl::lookAndPaint(const Img& source, const std::optional<std::pair<Placement, Face>>& lead)
{
    Img working = source;
    if (lead) {
        const StageInput in{effect, lead->second, lead->first, source};
        for (EffectStage* stage : stages.of(StagePlace::face))
            if (stage->drawsOn(ctx, in))
                stage->process(ctx, in, writable(working));
    }
    return working;
}

// The torso anchored to the head, with the user's head back on top of it.
void FilterEngineImpl::drawHeadTorso(bool fresh, const std::pair<Placement, Face>& lead,
                                     const std::optional<Face>& frameFace, const Img& person, Img& room)
{
    if (fresh && me.lastFace && stages.recordTorso)
        stages.recordTorso(ctx, *me.lastFace, ctx.voiceDb, clock());
    const EngineSettings& s = settings;
    const TorsoFacts facts = stages.torsoFacts ? stages.torsoFacts(*s.torso) : TorsoFacts{};
    // Over a replaced background the preview mirrors the room, not the person: a raised pose or arm
    // is drawn again there to face the press as the user sees it.
    const bool mayTurn = s.presenter && previewNeedsOwnBackground() && (facts.hasArms || facts.hasPoses);
    Img& canvas = canvasFrom(room, person);
    if (mayTurn)
        image::copy(canvas, torsoPreviewBuf);
    if (stages.drawTorso)
        stages.drawTorso(ctx, *s.torso, canvas, lead.first);
    const bool armsCase = facts.hasArms && s.presenterArms &&
                          (isPointing() || (stages.previewArmsLifted && stages.previewArmsLifted(ctx)));
    const bool poseCase = facts.hasPoses && ctx.torsoPlayer && stages.posePhase &&
                          stages.posePhase(*ctx.torsoPlayer) != 0;
    if (mayTurn && (armsCase || poseCase) && stages.drawTorso) {
        const std::vector<NotedBox> kept = ctx.noted.entries();
        ctx.pointPreviewPass = true;
        stages.drawTorso(ctx, *s.torso, torsoPreviewBuf, lead.first);
        ctx.pointPreviewPass = false;
        ctx.noted.entries() = kept;
        torsoPreview = torsoPreviewBuf;
    }
    // A 3D head that is the whole head takes the place of the wearer's: their own head is not cut
    // out, or its hair and edges would show around the model.
    const bool modelIsHead = effect == Effect::none && headModel &&
                             !(stages.modelIsHat && stages.modelIsHat(*headModel));
    if (modelIsHead && frameFace && !ctx.poseHead.isIdentity()) {
        ridingHead = Img::clear(person.extent);
        return;
    }
    if (frameFace && lastMask && !modelIsHead) {
        const Img head = headMask(*lastMask, person.extent, lead.first);
        if (!ctx.poseHead.isIdentity()) {
            // The head rides on the pose's neck: cut out here, it takes the wearer's art and is laid
            // over the picture moved once the art is drawn.
            Img layer;
            image::blendWithMask(person, Img::clear(person.extent), head, layer);
            ridingHead = std::move(layer);
            return;
        }
        Img over;
        image::blendWithMask(person, room, head, over);
        room = std::move(over);
        if (torsoPreview) {
            image::blendWithMask(person, *torsoPreview, head, over);
            image::copy(over, torsoPreviewBuf);
            torsoPreview = torsoPreviewBuf;
        }
    }
}

// The head that rides on a pose, with the wearer's art, moved by the pose's head transform over the
// picture and over the preview's own picture.
void FilterEngineImpl::layRidingHead(Img& room, std::optional<Img>& preview)
{
    if (!ridingHead)
        return;
    image::affineTransform(*ridingHead, headMoved, affineOf(ctx.poseHead), &ridingHead->extent);
    image::overInPlace(headMoved, room);
    if (preview) {
        // A torso drawn again for the preview carries the head on its own pose's neck.
        const QTransform& moved = torsoPreview ? ctx.poseHeadPV : ctx.poseHead;
        image::affineTransform(ridingHeadPV ? *ridingHeadPV : *ridingHead, headMoved, affineOf(moved),
                               &ridingHead->extent);
        image::overInPlace(headMoved, *preview);
    }
    ridingHead.reset();
    ridingHeadPV.reset();
}

// The face art of the tagged people and the wearer, and of the preview when it needs its own.
void FilterEngineImpl::drawPeopleArt(const Img& person, Img& room, std::optional<Img>& preview)
{
    const EngineSettings& s = settings;
    if (torsoPreview) {
        image::copy(*torsoPreview, previewCanvas);
        preview = previewCanvas;
    }
    if (!(effect != Effect::none || headArtWithoutEffect() || (s.presenter && s.bodyless)))
        return;
    const bool flip = wantsArtFlip();
    const bool armsPreview = s.presenter && s.presenterArms && previewNeedsOwnBackground() && !flip &&
                             (isPointing() || (stages.previewArmsLifted && stages.previewArmsLifted(ctx)));
    Img& art = canvasFrom(room, person);
    if (flip || armsPreview || torsoPreview) {
        if (!torsoPreview)
            image::copy(art, previewCanvas);
        preview = previewCanvas;
        if (ridingHead) {
            ridingHeadPV.emplace();
            image::copy(*ridingHead, *ridingHeadPV);
        }
    }
    for (Tagged& t : tagging.tagged) {
        const Person before = t.person;
        drawPersonArt(person, t.person, art);
        if (preview)
            drawPreviewArt(before, preview, person);
    }
    const Person meBefore = me;
    ctx.noted.noting = true;
    if (!mainOff)
        drawPersonArt(person, me, ridingHead ? *ridingHead : art);
    ctx.noted.noting = false;
    if (!mainOff) {
        ctx.drawingMainGhost = true;
        ctx.pointPreviewPass = armsPreview;
        drawPreviewArt(meBefore, preview && ridingHeadPV ? ridingHeadPV : preview, person);
        ctx.drawingMainGhost = false;
        ctx.pointPreviewPass = false;
    }
}

// The box of the user over a replacement background.
void FilterEngineImpl::noteYouBox(const Img& person, const std::optional<std::pair<Placement, Face>>& lead)
{
    if (!(background && lastMask && lead))
        return;
    const QRectF E = rectOf(person.extent);
    const Placement& p = lead->first;
    const double minY = E.top(), maxY = E.bottom();
    const QRectF r = QRectF(p.cx - 1.6 * p.size, minY, 3.2 * p.size, std::min(p.cy + 0.95 * p.size, maxY) - minY)
                         .intersected(E);
    // The user's own box counts whenever it is drawn over a background: it is what the preview picks.
    const bool gate = ctx.noted.notingBoxes;
    ctx.noted.notingBoxes = true;
    ctx.noted.note(Thing::you(), r, r.width(), 0, true);
    ctx.noted.notingBoxes = gate;
}

// The moved person over the room left without them, the preview likewise, and the boxes moved along.
Img FilterEngineImpl::composeSubject(const Img& person, const Img& room, const std::optional<Img>& preview)
{
    Img result = room;
    if (subjectApart && subjectFill) {
        image::affineTransform(room, subject, affineOf(ctx.subjectT), &person.extent, image::Edge::Clear);
        image::sourceOver(subject, *subjectFill, composed);
        result = composed;
        if (subjectFillFlipped || preview) {
            const Img* movedPreview = &subject;
            if (preview) {
                image::affineTransform(*preview, previewSubject, affineOf(ctx.subjectT), &person.extent,
                                       image::Edge::Clear);
                movedPreview = &previewSubject;
            }
            image::sourceOver(*movedPreview, subjectFillFlipped ? *subjectFillFlipped : *subjectFill,
                              previewComposed);
            pendingPreview = image::crop(previewComposed, person.extent);
        }
        const double k = transformScale(ctx.subjectT);
        for (NotedBox& n : ctx.noted.entries()) {
            if (!n.mine)
                continue;
            n.rect = ctx.subjectT.mapRect(n.rect);
            if (!(n.thing == Thing::you())) {
                n.unit *= k;
                n.roll += settings.subjectFit.tilt;
            }
        }
    } else if (preview) {
        pendingPreview = image::crop(*preview, person.extent);
    }
    return image::crop(result, person.extent);
}

}  // namespace facetta
