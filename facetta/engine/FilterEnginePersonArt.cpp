// Each person's face art: the effect dispatch, bodyless presenter arms and the preview passes.
// Frame queue only.
#include "facetta/engine/FilterEngine.h"

#include "facetta/engine/FilterEngineImpl.h"
#include "facetta/image/Composite.h"

#include <cmath>

namespace facetta {

using image::Img;

namespace {

// With y pointing up a positive angle turns anticlockwise: (1, 0) by a quarter turn gives (0, 1).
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

}  // namespace

// Stages work on the copy in ctx.cur, so each exit after that copy is made must write it back to
// `who`, or the state they changed is lost for the next frame.
void FilterEngineImpl::drawPersonArt(const Img& person, Person& who, Img& canvas)
{
    if (!who.placement || !who.lastFace)
        return;
    auto led = who.lead(clock());
    if (!led)
        return;
    Placement p = led->first;
    const Face face = led->second;
    // Only the lengths scale; the centre and the eye midpoint keep their positions. The offsets
    // below use the scaled size.
    p.size *= settings.shapeScale;
    p.eyeDist *= settings.shapeScale;

    if (effect != Effect::custom) {
        if (settings.shapeNudge != QPointF()) {
            const QPointF nudge = settings.shapeNudge;
            // The nudge is a fraction of the head size along the head's own axes: size 200 and
            // nudge (0.1, 0) move it 20 pixels, sideways at roll 0 and along y at a quarter turn.
            const QPointF off = turned(QPointF(p.size * nudge.x(), p.size * nudge.y()), p.roll);
            p.cx += off.x();
            p.cy += off.y();
            p.ex += off.x();
            p.ey += off.y();
        }
        // The tilt follows the nudge, so the nudge keeps to the head's own roll and the eyes turn
        // about the moved centre.
        if (effect != Effect::none && settings.shapeTilt != 0)
            turnPlacement(p, settings.shapeTilt);
    }

    ctx.cur = who;

    if (effect != Effect::none) {
        // The custom effect's nudge reaches `p` only further down, so the box adds it here. At
        // size 200 the box is 248 by 320 around that centre.
        QPointF c(p.cx, p.cy);
        if (effect == Effect::custom)
            c += turned(QPointF(p.size * settings.faceNudge.x(), p.size * settings.faceNudge.y()), p.roll);
        ctx.noted.note(Thing::face(),
                       QRectF(c.x() - 0.62 * p.size, c.y() - 0.8 * p.size, 1.24 * p.size, 1.6 * p.size), p.size,
                       p.roll, true);
    }

    if (effect == Effect::none) {
        armsUnderHead(p, face, person, canvas);
        if (!headArtWithoutEffect()) {
            who = ctx.cur;
            return;
        }
        ctx.bareMesh.reset();
        ctx.headUnder = false;
    } else if (effect == Effect::custom) {
        const QPointF nudge = settings.faceNudge;
        const QPointF off = turned(QPointF(p.size * nudge.x(), p.size * nudge.y()), p.roll);
        p.cx += off.x();
        p.cy += off.y();
        p.ex += off.x();
        p.ey += off.y();
        if (settings.faceTilt != 0)
            turnPlacement(p, settings.faceTilt);
    }
    // Head art without an effect seats on the face as last measured, not as led.
    const Face& drawnFace = effect == Effect::none && who.lastFace ? *who.lastFace : face;
    const StageInput in{effect, drawnFace, p, person};
    for (EffectStage* stage : stages.of(effect))
        stage->process(ctx, in, canvas);

    who = ctx.cur;
}

void FilterEngineImpl::armsUnderHead(const Placement& placement, const Face& face, const Img& person, Img& canvas)
{
    bool drawn = false;
    const StageInput in{effect, face, placement, person};
    // The call stands before `|| drawn` so that each stage runs; the other way round, the first
    // one to draw would stop the rest.
    for (EffectStage* stage : stages.of(StagePlace::underHead))
        drawn = stage->process(ctx, in, canvas) || drawn;
    if (drawn && lastMask) {
        // The head comes back over the arms.
        const Img head = headMask(*lastMask, person.extent, placement);
        image::blendWithMask(person, canvas, head, canvas);
    }
}

void FilterEngineImpl::drawPreviewArt(const Person& copy, std::optional<Img>& preview, const Img& person)
{
    if (!preview)
        return;
    // The pass works on a copy, so what its stages change in the person is dropped and the real
    // one is not advanced twice in a frame.
    Person who = copy;
    ctx.artFlip = wantsArtFlip();
    drawPersonArt(person, who, *preview);
    ctx.artFlip = false;
}

}  // namespace facetta
