// The frame process: for one source picture, every stage of the face filter in its fixed order.
// Frame queue only.
#include "facetta/engine/FilterEngine.h"

#include "facetta/core/EngineSwitches.h"
#include "facetta/engine/FilterEngineImpl.h"
#include "facetta/image/Composite.h"
#include "facetta/image/Geometry.h"
#include "platform/Env.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace facetta {

using image::Img;

namespace {

double maskLeadFactor()
{
    static const double factor = platform::envNumber("QV_MASK_LEAD", 1.0);
    return factor;
}

bool meshEyesTrace()
{
    return std::getenv("QV_MESHEYES") != nullptr;
}

bool noPreviewCache()
{
    static const bool off = std::getenv("QV_NO_PV_CACHE") != nullptr;
    return off;
}

QRectF rectOf(const cv::Rect& r)
{
    return QRectF(r.x, r.y, r.width, r.height);
}

image::Affine affineOf(const QTransform& t)
{
    return image::Affine(t.m11(), t.m21(), t.dx(), t.m12(), t.m22(), t.dy());
}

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

Img FilterEngine::process(const platform::PixelBufferRef& sourceBuffer, FrameTiming& timing)
{
    FilterEngineImpl& I = *impl_;

    // 1. Start of frame.
    Img source = Img::wrap(sourceBuffer->data(), sourceBuffer->bytesPerRow(), sourceBuffer->width(),
                           sourceBuffer->height());
    I.sourceData = source.px.data;
    ++frameIndex;
    noted.clear();
    subjectFill.reset();
    subjectFillFlipped.reset();
    pendingPreview_.reset();
    subjectT = QTransform();

    // 2. Idle test.
    const bool idle = bypass || (effect_ == Effect::none && !headArtWithoutEffect() && look == Look::none &&
                                 !facePaint_ && !bodyless && !torso_ && !background && !blurBackground &&
                                 !intruder && props_.empty());
    bool followOnly = false;
    if (idle) {
        if (!followFace_)
            return source;
        if (!follow_.follows && follow_.center)
            return source;
        followOnly = true;
    }

    // Stage timer: each mark charges the time since the previous one to a stage group.
    stageTimes_ = {};
    double mark = clockSource.media();
    auto charge = [&](double& slot) {
        const double now = clockSource.media();
        slot += (now - mark) * 1000;
        mark = now;
    };

    // 3. Tracking and mask step.
    FilterEngineImpl::TrackResult track = I.trackAndMask(sourceBuffer, timing);
    measuredClock = track.at;
    charge(stageTimes_.track);

    // 4. Head art without an effect draws on the picture whose faces were measured.
    if (headArtWithoutEffect() && trackedFrame)
    {
        source = Img::wrap(trackedFrame->data(), trackedFrame->bytesPerRow(), trackedFrame->width(),
                           trackedFrame->height());
        I.sourceData = source.px.data;
    }

    // 5. Face hold: a face that full results stop finding stays listed for 15 of them.
    if (track.full && track.fresh) {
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

    // 6. Boxes for the assign mode.
    if (showPeople)
        tagging.updatePeopleBoxes(peopleView(), effect_ != Effect::none || !worn.empty() || wig != Wig::none ||
                                                    debugMesh || headModel_ || modelFile_);

    // 7. The wearer's face.
    std::optional<Face> wearer;
    if (track.fresh) {
        const PeopleView view = peopleView();
        std::vector<Face> rest = tagging.followTagged(view, track.faces);
        wearer = tagging.pickWearer(view, rest, track.full);
    } else {
        wearer = me.lastFace;
    }
    timing.faceFound = wearer.has_value();

    // 8. Own person.
    if (!wearer) {
        if (track.fresh || !asyncTracking)
            me.markLost(clock(), holdSeconds);
        if (track.fresh)
            I.wearerMesh.reset();
    } else if (track.fresh || !me.placement) {
        me.update(*wearer, measuredClock);
        if (track.fresh)
            I.wearerMesh = FilterEngineImpl::meshOf(track, *wearer);
    }
    const std::optional<Face> frameFace = wearer ? wearer : me.lastFace;

    // 9. Follow-only mode ends here.
    if (followOnly)
        return source;

    // 10. Debug trace.
    if (debug && me.lastFace && EngineSwitches::periodicFrame(frameIndex, debugEvery)) {
        const Face& f = *me.lastFace;
        std::printf("turn %.2f yaw %.2f | ", f.turn, f.yaw);
        std::printf("dbg faceW %.0f eyeDist %.0f eyeW %.1f eyeMid %.0f,%.0f chin %.0f,%.0f nose %.0f,%.0f open %.2f "
                    "%.2f mouthOpen %.2f gaze %.2f %.2f tagged %d/%d\n",
                    f.faceW, f.eyeDistance(), f.eyeW, f.eyeMid().x(), f.eyeMid().y(), f.chin.x(), f.chin.y(),
                    f.noseTip.x(), f.noseTip.y(), f.openA, f.openB, f.mouthOpen, f.gaze.x(), f.gaze.y(),
                    int(tagging.drawnTagged().size()), tagging.taggedCount());
    }

    // 11. Eye reading from the mesh.
    std::optional<FilterEngineImpl::EyeReading> eyes;
    if (needsEyeState() && me.lastFace)
        eyes = I.readEyes(source, *me.lastFace);
    if (eyes && eyes->presence > 0.5) {
        const bool aFirst = eyes->xB > eyes->xA;
        const double first = aFirst ? eyes->openA : eyes->openB;
        const double second = aFirst ? eyes->openB : eyes->openA;
        me.readWink(first, second, clock());
        if (meshEyesTrace())
            std::printf("mesheyes %lld %.3f %.3f wink %d %.2f blink %.2f gaze %.3f %.3f\n",
                        static_cast<long long>(frameIndex), eyes->openA, eyes->openB, me.wink, me.winkShut,
                        me.meshBlink ? *me.meshBlink : -1.0, me.gazeSteady.x(), me.lastFace->gaze.x());
    } else {
        me.meshBlink.reset();
        if (me.winkSide != 0) {
            me.wink = 0;
            me.winkShut = 0;
            me.winkSide = 0;
        }
    }

    charge(stageTimes_.eyes);

    // 12. Lead.
    const auto lead = me.lead(clock());

    // 13. Look and face paint: the person picture.
    Img working = source;
    if (lead) {
        if (look != Look::none && effect_ == Effect::none && !headModel_ && !modelFile_ && stages_.applyLook)
            stages_.applyLook(*this, lookStrength, I.writable(working), lead->second, look);
        if (facePaint_ && stages_.applyPaint)
            stages_.applyPaint(*this, I.writable(working), lead->second);
    }
    const Img person = working;

    // 14. Full-length flag.
    std::optional<TorsoFacts> torsoFacts;
    if (torso_ && stages_.torsoFacts)
        torsoFacts = stages_.torsoFacts(*torso_);
    const bool fullLength = torso_ && lead && torsoFacts && torsoFacts->fullLength;

    // 15. Subject transform.
    subjectApart = subjectMoved() || previewNeedsOwnBackground();
    if (subjectMoved())
        subjectT = subjectTransform(rectOf(person.extent), subjectFit.scale, subjectFit.dx, subjectFit.dy,
                                    subjectFit.tilt);

    // 16. Keying.
    const bool noRoomWork =
        !bodyless && !torso_ && !background && !blurBackground && !intruder && props_.empty();
    if (greenScreen && !noRoomWork) {
        if (auto keyed = I.keyScreen(source, working)) {
            lastMask = std::move(keyed->mask);
            maskIsNew = true;
            working = std::move(keyed->picture);
        }
    } else {
        screenRGB.reset();
    }

    charge(stageTimes_.looks);

    // 17. Mask lead: push an old mask ahead along its own motion.
    if (asyncTracking && maskLeadFactor() > 0 && (!greenScreen || !screenRGB) && lastMask) {
        const QPointF shift = maskLeadShift(lastMaskVel, clock() - lastMaskAt, maskLeadFactor());
        const int dx = static_cast<int>(std::lround(shift.x() * lastMask->width()));
        const int dy = static_cast<int>(std::lround(shift.y() * lastMask->height()));
        if (dx != 0 || dy != 0) {
            image::affineTransform(*lastMask, I.ledMask, image::affineTranslate(dx, dy), &lastMask->extent,
                                   image::Edge::Clamp);
            lastMask = I.ledMask;
        }
    }

    // 18. Background stage.
    Img room = working;
    if (lastMask) {
        std::optional<Placement> head;
        if (lead && frameFace && !fullLength)
            head = lead->first;
        room = I.replaceBackground(working, *lastMask, head, maskIsNew);
    }

    charge(stageTimes_.room);

    // 19. Head-anchored torso.
    if (!fullLength && torso_ && lead) {
        if (track.fresh && me.lastFace && stages_.recordTorso)
            stages_.recordTorso(*this, *me.lastFace, voiceDb, clock());
        if (stages_.drawTorso)
            stages_.drawTorso(*this, *torso_, I.canvasFrom(room, person), lead->first);
        if (frameFace && lastMask) {
            // The user's head comes back on top of the torso.
            const Img head = I.headMask(*lastMask, person.extent, lead->first);
            Img over;
            image::blendWithMask(person, room, head, over);
            room = std::move(over);
        }
    }

    charge(stageTimes_.body);

    // 20. Full-length body.
    if (fullLength) {
        Img figure = I.composeFullBody(*lead, frameFace, track.fresh, person, room);
        charge(stageTimes_.body);
        return figure;
    }

    // 21. Face art of the people.
    std::optional<Img> preview;
    if (effect_ != Effect::none || headArtWithoutEffect() || (presenter_ && bodyless)) {
        const bool flip = wantsArtFlip();
        const bool armsPreview = presenter_ && presenterArms_ && previewNeedsOwnBackground() && !flip &&
                                 (isPointing() || (stages_.previewArmsLifted && stages_.previewArmsLifted(*this)));
        Img& canvas = I.canvasFrom(room, person);
        if (flip || armsPreview) {
            image::copy(canvas, I.previewCanvas);
            preview = I.previewCanvas;
        }
        for (Tagged& t : tagging.tagged) {
            const Person before = t.person;
            I.drawPersonArt(person, t.person, canvas);
            if (preview)
                I.drawPreviewArt(before, preview, person);
        }
        const Person meBefore = me;
        noted.noting = true;
        if (!mainOff)
            I.drawPersonArt(person, me, canvas);
        noted.noting = false;
        if (!mainOff) {
            drawingMainGhost = true;
            pointPreviewPass = armsPreview;
            I.drawPreviewArt(meBefore, preview, person);
            drawingMainGhost = false;
            pointPreviewPass = false;
        }
    }

    charge(stageTimes_.art);

    // 22. The `you` box.
    const QRectF E = rectOf(person.extent);
    if (background && lastMask && lead) {
        const Placement& p = lead->first;
        const double minY = E.top(), maxY = E.bottom();
        const QRectF r = QRectF(p.cx - 1.6 * p.size, minY, 3.2 * p.size, std::min(p.cy + 0.95 * p.size, maxY) - minY)
                             .intersected(E);
        noted.note(Thing::you(), r, r.width(), 0, true);
    }

    // 23. Composition and end.
    Img result = room;
    if (subjectApart && subjectFill) {
        Img& subject = I.subject;
        image::affineTransform(room, subject, affineOf(subjectT), &person.extent, image::Edge::Clear);
        image::sourceOver(subject, *subjectFill, I.composed);
        result = I.composed;
        if (subjectFillFlipped || preview) {
            const Img* movedPreview = &subject;
            if (preview) {
                image::affineTransform(*preview, I.previewSubject, affineOf(subjectT), &person.extent,
                                       image::Edge::Clear);
                movedPreview = &I.previewSubject;
            }
            image::sourceOver(*movedPreview, subjectFillFlipped ? *subjectFillFlipped : *subjectFill, I.previewComposed);
            pendingPreview_ = image::crop(I.previewComposed, person.extent);
        }
        const double k = transformScale(subjectT);
        for (NotedBox& n : noted.entries()) {
            if (!n.mine)
                continue;
            n.rect = subjectT.mapRect(n.rect);
            if (!(n.thing == Thing::you())) {
                n.unit *= k;
                n.roll += subjectFit.tilt;
            }
        }
    } else if (preview) {
        pendingPreview_ = image::crop(*preview, person.extent);
    }
    charge(stageTimes_.compose);
    (void)noPreviewCache;  // our pictures are eager: the moved subject is computed once and reused
    subjectApart = false;
    return image::crop(result, person.extent);
}

}  // namespace facetta
