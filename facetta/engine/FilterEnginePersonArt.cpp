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
    case Effect::turvel: return "turvel";
    case Effect::orange: return "orange";
    case Effect::banana: return "banana";
    case Effect::broccoli: return "broccoli";
    case Effect::custom: return "custom";
    default: return "";
    }
}

}  // namespace

void FilterEngineImpl::drawPersonArt(const Img& person, Person& who, Img& canvas)
{
    if (!who.placement || !who.lastFace)
        return;
    auto led = who.lead(clock());
    if (!led)
        return;
    Placement p = led->first;
    const Face face = led->second;
    p.size *= settings.shapeScale;
    p.eyeDist *= settings.shapeScale;

    if (effect != Effect::custom) {
        if (settings.shapeNudge != QPointF()) {
            const QPointF nudge = settings.shapeNudge;
            const QPointF off = turned(QPointF(p.size * nudge.x(), p.size * nudge.y()), p.roll);
            p.cx += off.x();
            p.cy += off.y();
            p.ex += off.x();
            p.ey += off.y();
        }
        if (effect != Effect::none && settings.shapeTilt != 0)
            turnPlacement(p, settings.shapeTilt);
    }

    ctx.cur = who;

    if (effect != Effect::none) {
        QPointF c(p.cx, p.cy);
        if (effect == Effect::custom)
            c += turned(QPointF(p.size * settings.faceNudge.x(), p.size * settings.faceNudge.y()), p.roll);
        ctx.noted.note(Thing::face(),
                       QRectF(c.x() - 0.62 * p.size, c.y() - 0.8 * p.size, 1.24 * p.size, 1.6 * p.size), p.size,
                       p.roll, true);
    }

    const FaceStages& S = stages;
    switch (effect) {
    case Effect::none:
        armsUnderHead(p, person, canvas);
        if (headArtWithoutEffect()) {
            ctx.bareMesh.reset();
            ctx.headUnder = false;
            if (S.drawHeadWear)
                S.drawHeadWear(ctx, canvas, who.lastFace ? *who.lastFace : face, p, person);
            if (headModel && !ctx.headUnder && ctx.bareMesh && S.compositeHeadModel)
                S.compositeHeadModel(ctx, canvas, person, *ctx.bareMesh);
        }
        break;
    case Effect::googly:
        if (S.drawBodyEffect)
            S.drawBodyEffect(ctx, person, face, p, bodyName(effect), ctx.artFlip,
                             BodyFlags{true, false, false, false}, canvas);
        break;
    case Effect::turvel:
    case Effect::orange:
    case Effect::banana:
    case Effect::broccoli:
        if (S.drawBodyEffect)
            S.drawBodyEffect(ctx, person, face, p, bodyName(effect), ctx.artFlip,
                             BodyFlags{settings.shapeFace == ShapeFace::googly,
                                       settings.shapeFace == ShapeFace::whole, false, false},
                             canvas);
        break;
    case Effect::custom: {
        const QPointF nudge = settings.faceNudge;
        const QPointF off = turned(QPointF(p.size * nudge.x(), p.size * nudge.y()), p.roll);
        p.cx += off.x();
        p.cy += off.y();
        p.ex += off.x();
        p.ey += off.y();
        if (settings.faceTilt != 0)
            turnPlacement(p, settings.faceTilt);
        if (settings.customFace && S.drawBodyEffect)
            S.drawBodyEffect(ctx, person, face, p, bodyName(effect), ctx.artFlip,
                             BodyFlags{false, false, settings.photoEyes, settings.photoMouth}, canvas);
        break;
    }
    case Effect::lostKitten:
    case Effect::animal: {
        if (S.drawAnimalArms)
            if (auto arms = S.drawAnimalArms(ctx, p))
                image::sourceOver(*arms, canvas, canvas);
        if (S.drawAnimalFace)
            S.drawAnimalFace(ctx, canvas, face, p, person);
        if (S.drawAnimalWear)
            S.drawAnimalWear(ctx, canvas, face, p);
        break;
    }
    }

    who = ctx.cur;
}

void FilterEngineImpl::armsUnderHead(const Placement& placement, const Img& person, Img& canvas)
{
    if (!stages.drawBodylessArms)
        return;
    auto arms = stages.drawBodylessArms(ctx, placement);
    if (!arms)
        return;
    image::sourceOver(*arms, canvas, canvas);
    if (lastMask) {
        // The head comes back over the arms.
        const Img head = headMask(*lastMask, person.extent, placement);
        image::blendWithMask(person, canvas, head, canvas);
    }
}

void FilterEngineImpl::drawPreviewArt(const Person& copy, std::optional<Img>& preview, const Img& person)
{
    if (!preview)
        return;
    Person who = copy;
    ctx.artFlip = wantsArtFlip();
    drawPersonArt(person, who, *preview);
    ctx.artFlip = false;
}

}  // namespace facetta
