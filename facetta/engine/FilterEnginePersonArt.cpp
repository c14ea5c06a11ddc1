// Each person's face art: the effect dispatch, bodyless presenter arms and the preview passes.
// Frame queue only.
#include "facetta/engine/FilterEngine.h"

#include "facetta/engine/FilterEngineImpl.h"
#include "facetta/image/Composite.h"

#include <cmath>

namespace facetta {

using image::Img;

namespace {

QPointF turned(QPointF v, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    return {c * v.x() - s * v.y(), s * v.x() + c * v.y()};
}

// The eye midpoint turned about the centre by `angle`, and the roll with it.
void turnPlacement(Placement& p, double angle)
{
    const QPointF e = turned(QPointF(p.ex - p.cx, p.ey - p.cy), angle);
    p.ex = p.cx + e.x();
    p.ey = p.cy + e.y();
    p.roll += angle;
}

const char* bodyName(Effect effect)
{
    switch (effect) {
    case Effect::googly:
    case Effect::turvel:
        return "turvel";
    case Effect::orange:
        return "orange";
    case Effect::banana:
        return "banana";
    case Effect::broccoli:
        return "broccoli";
    case Effect::custom:
        return "custom";
    default:
        return "";
    }
}

}  // namespace

void FilterEngineImpl::drawPersonArt(const Img& person, Person& who, Img& canvas)
{
    FilterEngine& E = e;
    if (!who.placement || !who.lastFace)
        return;
    auto led = who.lead(E.clock());
    if (!led)
        return;
    Placement p = led->first;
    const Face face = led->second;
    p.size *= E.shapeScale;
    p.eyeDist *= E.shapeScale;

    const Effect effect = E.effect_;
    if (effect != Effect::custom) {
        if (E.shapeNudge != QPointF()) {
            const QPointF off = turned(QPointF(p.size * E.shapeNudge.x(), p.size * E.shapeNudge.y()), p.roll);
            p.cx += off.x();
            p.cy += off.y();
            p.ex += off.x();
            p.ey += off.y();
        }
        if (effect != Effect::none && E.shapeTilt != 0)
            turnPlacement(p, E.shapeTilt);
    }

    E.cur = who;

    if (effect != Effect::none) {
        QPointF c(p.cx, p.cy);
        if (effect == Effect::custom)
            c += turned(QPointF(p.size * E.faceNudge.x(), p.size * E.faceNudge.y()), p.roll);
        E.noted.note(Thing::face(), QRectF(c.x() - 0.62 * p.size, c.y() - 0.8 * p.size, 1.24 * p.size, 1.6 * p.size),
                     p.size, p.roll, true);
    }

    const FaceStages& S = E.stages_;
    switch (effect) {
    case Effect::none:
        armsUnderHead(p, person, canvas);
        if (E.headArtWithoutEffect()) {
            E.bareMesh.reset();
            E.headUnder = false;
            if (S.drawHeadWear)
                S.drawHeadWear(E, canvas, who.lastFace ? *who.lastFace : face, p, person);
            if (E.headModel_ && !E.headUnder && E.bareMesh && S.compositeHeadModel)
                S.compositeHeadModel(E, canvas, person, *E.bareMesh);
        }
        break;
    case Effect::googly:
        if (S.drawBodyEffect)
            S.drawBodyEffect(E, person, face, p, bodyName(effect), E.artFlip, BodyFlags{true, false, false, false},
                             canvas);
        break;
    case Effect::turvel:
    case Effect::orange:
    case Effect::banana:
    case Effect::broccoli:
        if (S.drawBodyEffect)
            S.drawBodyEffect(E, person, face, p, bodyName(effect), E.artFlip,
                             BodyFlags{E.shapeFace == ShapeFace::googly, E.shapeFace == ShapeFace::whole, false, false},
                             canvas);
        break;
    case Effect::custom: {
        const QPointF off = turned(QPointF(p.size * E.faceNudge.x(), p.size * E.faceNudge.y()), p.roll);
        p.cx += off.x();
        p.cy += off.y();
        p.ex += off.x();
        p.ey += off.y();
        if (E.faceTilt != 0)
            turnPlacement(p, E.faceTilt);
        if (E.customFace && S.drawBodyEffect)
            S.drawBodyEffect(E, person, face, p, bodyName(effect), E.artFlip,
                             BodyFlags{false, false, E.photoEyes, E.photoMouth}, canvas);
        break;
    }
    case Effect::lostKitten:
    case Effect::animal: {
        if (S.drawAnimalArms)
            if (auto arms = S.drawAnimalArms(E, p))
                image::sourceOver(*arms, canvas, canvas);
        if (S.drawAnimalFace)
            S.drawAnimalFace(E, canvas, face, p, person);
        if (S.drawAnimalWear)
            S.drawAnimalWear(E, canvas, face, p);
        break;
    }
    }

    who = E.cur;
}

void FilterEngineImpl::armsUnderHead(const Placement& placement, const Img& person, Img& canvas)
{
    if (!e.stages_.drawBodylessArms)
        return;
    auto arms = e.stages_.drawBodylessArms(e, placement);
    if (!arms)
        return;
    image::sourceOver(*arms, canvas, canvas);
    if (e.lastMask) {
        // The head comes back over the arms.
        const Img head = headMask(*e.lastMask, person.extent, placement);
        image::blendWithMask(person, canvas, head, canvas);
    }
}

void FilterEngineImpl::drawPreviewArt(const Person& copy, std::optional<Img>& preview, const Img& person)
{
    if (!preview)
        return;
    Person who = copy;
    e.artFlip = e.wantsArtFlip();
    drawPersonArt(person, who, *preview);
    e.artFlip = false;
}

}  // namespace facetta
