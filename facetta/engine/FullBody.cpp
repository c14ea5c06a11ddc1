// The full-length body: the user's head on a whole figure standing in the room. Frame queue only.
#include "facetta/engine/FilterEngine.h"

#include "facetta/engine/FilterEngineImpl.h"
#include "facetta/image/Composite.h"
#include "facetta/image/Geometry.h"

#include <cmath>

namespace facetta {

using image::Img;

namespace {

image::Affine affineOf(const QTransform& t)
{
    return image::Affine(t.m11(), t.m21(), t.dx(), t.m12(), t.m22(), t.dy());
}

}  // namespace

// The head layer moved by the head transform over the body picture, the pair moved by the body
// transform over the room; then the tagged people's art.
static void composeFigure(FilterEngineImpl& I, const Img& body, const QTransform& headT, const Img& headLayer,
                          const QTransform& bodyT, const Img& room, const Img& person, Img& out)
{
    FilterEngine& E = I.e;
    Img figure;
    if (headLayer.empty()) {
        figure = body;
    } else if (headT.isIdentity()) {
        image::sourceOver(headLayer, body, I.figure);
        figure = I.figure;
    } else {
        image::affineTransform(headLayer, I.headMoved, affineOf(headT));
        image::sourceOver(I.headMoved, body, I.figure);
        figure = I.figure;
    }
    Img placed;
    if (!figure.empty()) {
        image::affineTransform(figure, I.figurePlaced, affineOf(bodyT), &room.extent);
        placed = I.figurePlaced;
    }
    if (placed.empty())
        image::copy(room, out);
    else
        image::sourceOver(placed, room, out);
    if (E.effect() != Effect::none || E.headArtWithoutEffect())
        for (Tagged& t : E.tagging.tagged)
            I.drawPersonArt(person, t.person, out);
}

Img FilterEngineImpl::composeFullBody(const std::pair<Placement, Face>& lead, const std::optional<Face>& frameFace,
                                      bool fresh, const Img& person, Img& room)
{
    FilterEngine& E = e;
    const FaceStages& S = E.stages_;
    const TorsoPack& torso = *E.torso_;
    const TorsoFacts facts = S.torsoFacts ? S.torsoFacts(torso) : TorsoFacts{};
    const Placement& p = lead.first;
    const double now = E.clock();

    // 1. Talking and gestures follow the voice and the mouth.
    if (fresh && E.me.lastFace && S.recordTorso)
        S.recordTorso(E, *E.me.lastFace, E.voiceDb, now);

    // 2 to 5. Layout.
    FullBodyInput in;
    in.cx = p.cx;
    in.cy = p.cy;
    in.size = p.size;
    in.roll = p.roll;
    in.torsoT = S.placeAnimalFaceOnTorso ? S.placeAnimalFaceOnTorso(E, torso, p) : QTransform();
    in.frameW = facts.frameW;
    in.personMinY = person.extent.y;
    in.personH = person.extent.height;
    in.clock = now;
    in.pack = facts.name;
    const FullBodyLayout layout = layoutFullBody(in, E.bodyHome);
    const QTransform& bodyT = layout.bodyT;
    E.bodyAimT = bodyT.inverted();

    // 6. Head layer: the user's head cut out with the head mask.
    Img headLayer;
    if (frameFace && E.lastMask) {
        const Img head = headMask(*E.lastMask, person.extent, p);
        headLayer = Img::clear(person.extent);
        image::blendWithMask(person, headLayer, head, headLayerBuf);
        headLayer = headLayerBuf;
    }

    // 7. The own person's art on the head layer.
    E.modelCentre.reset();
    E.noted.notingBoxes = true;
    if (!E.mainOff && (E.effect_ != Effect::none || E.headArtWithoutEffect() || (E.presenter_ && E.bodyless))) {
        if (headLayer.empty()) {
            headLayerBuf = Img::clear(person.extent);
            headLayer = headLayerBuf;
        }
        drawPersonArt(person, E.me, headLayer);
    }
    E.noted.notingBoxes = false;

    // 8. The body frame.
    E.poseHead = QTransform();
    E.poseHeadPV = QTransform();
    Img body = Img::clear(person.extent);
    if (S.drawTorso)
        S.drawTorso(E, torso, body, p);

    // 9. The preview's own body frame, when arms or poses must face the mirrored preview.
    std::optional<Img> previewBody;
    const bool armsCase = facts.hasArms && E.presenter_ && E.presenterArms_ && E.previewNeedsOwnBackground() &&
                          (E.isPointing() || (S.previewArmsLifted && S.previewArmsLifted(E)));
    const bool poseCase = facts.hasPoses && E.presenter_ && E.previewNeedsOwnBackground() && E.torsoPlayer &&
                          S.posePhase && S.posePhase(*E.torsoPlayer) != 0;
    if ((armsCase || poseCase) && S.drawTorso) {
        const std::vector<NotedBox> kept = E.noted.entries();
        Img pv = Img::clear(person.extent);
        E.pointPreviewPass = true;
        S.drawTorso(E, torso, pv, p);
        E.pointPreviewPass = false;
        E.noted.entries() = kept;
        previewBody = pv;
    }

    // 10. The figure over the room, with the tagged people's art.
    composeFigure(*this, body, E.poseHead, headLayer, bodyT, room, person, scene);

    // 11. Boxes move with the figure.
    const double k = layout.k * layout.fit;
    const bool withRoom = E.background && E.lastMask;
    const double subjectK = transformScale(E.subjectT);
    for (NotedBox& n : E.noted.entries()) {
        if (!n.mine || n.thing == Thing::you())
            continue;
        n.rect = bodyT.mapRect(n.rect);
        n.unit *= k;
        n.roll += layout.lean;
        if (withRoom) {
            n.rect = E.subjectT.mapRect(n.rect);
            n.unit *= subjectK;
            n.roll += E.subjectFit.tilt;
        }
    }
    if (withRoom) {
        const std::vector<double> xs =
            FilterEngine::xsAfter({QPointF(facts.grab.first, 0), QPointF(facts.grab.second, 0)}, in.torsoT);
        const double lo = std::min(xs[0], xs[1]), hi = std::max(xs[0], xs[1]);
        QRectF r(lo, layout.bodyBottom, hi - lo, layout.headTop - layout.bodyBottom);
        r = E.subjectT.mapRect(bodyT.mapRect(r));
        E.noted.dropYouBoxes();
        E.noted.note(Thing::you(), r, person.extent.width, 0, true);
    }

    // 12. The moved subject over its room, and the preview.
    Img result;
    if (E.subjectApart && E.subjectFill) {
        image::affineTransform(scene, subject, affineOf(E.subjectT), &person.extent);
        if (E.subjectFillFlipped || previewBody) {
            const Img* pvSubject = &subject;
            if (previewBody) {
                composeFigure(*this, *previewBody, facts.hasPoses ? E.poseHeadPV : QTransform(), headLayer, bodyT,
                              room, person, previewComposed);
                image::affineTransform(previewComposed, previewSubject, affineOf(E.subjectT), &person.extent);
                pvSubject = &previewSubject;
            }
            image::sourceOver(*pvSubject, E.subjectFillFlipped ? *E.subjectFillFlipped : *E.subjectFill,
                              previewCanvas);
            E.pendingPreview_ = image::crop(previewCanvas, person.extent);
        }
        image::sourceOver(subject, *E.subjectFill, composed);
        result = image::crop(composed, person.extent);
    } else {
        result = image::crop(scene, person.extent);
    }
    E.bodyAimT = QTransform();
    E.subjectApart = false;
    return result;
}

}  // namespace facetta
