/*
 * Seats the wig and the worn items in the body's upright face frame, y up, and draws them over the
 * canvas. dressBody seats the wig before anything is drawn, because its top and drawn width decide
 * where a hat sits. The wig and the items then take the same path: a reduction of the picture is
 * chosen, placed into a per-thread buffer, its box noted, and the result laid over the canvas. The
 * context's notingKind names the item for as long as that takes.
 */
#include "facetta/bodies/BodyWear.h"

#include "facetta/bodies/BodyPlace.h"
#include "facetta/image/OverInPlace.h"
#include "platform/Env.h"

#include <algorithm>
#include <cmath>

namespace facetta::bodies {

using image::Img;

const WigSwitchValues& wigSwitches()
{
    static const WigSwitchValues values{wigFringeSwitch(), wigTopSwitch(), platform::envPresent("QV_WIGFIT_OLD")};
    return values;
}

AccessoryFit fitFor(const FrameContext& ctx, AccessoryKind kind)
{
    const auto it = ctx.settings.fits.find(kind);
    return it == ctx.settings.fits.end() ? AccessoryFit{} : saneFit(it->second);
}

std::optional<BodyWig> seatBodyWig(Wig style, double pw, double ph, const std::optional<WigShape>& shape,
                                   const std::optional<double>& opening, const Body& t, const BodyFrame& f,
                                   const WigSwitchValues& sw)
{
    // Needed by the new fit too: a style without an old fit gets no wig even when its shape is
    // measured.
    const std::optional<WigOldFit> old = wigOldFit(style);
    if (!old || !(pw > 0) || !(ph > 0) || !(t.seat.width > 0))
        return std::nullopt;
    BodyWig wig;
    if (shape && shape->open && *shape->open > 0 && !sw.oldFit) {
        // The opening covers 0.92 of the body's width at the eyes: eyeSpan 100 and open 0.5 give W
        // 184, so an opening 92 wide. The x shift then brings the opening's centre, rather than
        // the picture's, onto seatX.
        wig.W = 0.92 * f.eyeSpan / *shape->open;
        wig.x = f.seatX + (0.5 - shape->openX) * wig.W;
        const double fringe = wigFringeFactor(style).value_or(1.0);
        // The higher of two tops wins: one holds the fringe above the eye line, the other clears
        // the seat top. shape->fringe is a fraction of the wig's width, hence the factor W.
        const double top = std::max(f.eyeLine + sw.fringe * fringe * f.eyeSpan + shape->fringe * wig.W,
                                    f.seatTop + sw.top * f.unit);
        wig.H = ph * wig.W / pw;
        wig.y = top - wig.H / 2;
        return wig;
    }
    const double a = old->width, b = old->lift;
    // Heights of the wig's top on the turvel body, over its eyes and over its seat top, in turvel
    // seat widths; multiplying by f.unit carries them to this body. With b -0.05, t.h 600 and seat
    // width 200, dTop is 0.15, or 15 pixels at unit 100.
    const double dEye = (t.seat.top - b * t.h - (1 - t.layout.eyeA.y()) * t.h) / t.seat.width;
    const double dTop = -b * t.h / t.seat.width;
    wig.W = a * t.w / t.seat.width * f.unit;
    if (opening && *opening > 0)
        wig.W = std::min(wig.W, 0.92 * f.eyeSpan / *opening);
    wig.x = f.seatX;
    const double top = std::max(f.eyeLine + dEye * f.unit, f.seatTop + dTop * f.unit);
    wig.H = ph * wig.W / pw;
    wig.y = top - wig.H / 2;
    return wig;
}

ItemPlace placeOnBody(AccessoryKind kind, const AccessorySeat& seat, double pw, double ph, const WornOnBody& b,
                      const AccessoryFit& fit)
{
    ItemPlace p;
    const double d = std::hypot(b.eyeB.x() - b.eyeA.x(), b.eyeB.y() - b.eyeA.y());
    const QPointF mid = (b.eyeA + b.eyeB) / 2;
    const double aspect = ph / std::max(1.0, pw);
    switch (kind) {
    case AccessoryKind::hat: {
        // A wide wig enlarges and lifts the hat: hatUnit 100 and wigSize 150 give U 120, and the
        // line is then at most 6 below the wig's top.
        const double U = b.noWig ? b.hatUnit : std::max(b.hatUnit, 0.8 * b.wigSize);
        const double line = b.noWig ? b.hatLine : std::max(b.hatLine, b.wigTop - 0.05 * U);
        p.width = seat.width * U;
        p.height = aspect * p.width;
        p.x = mid.x() + fit.dx * U;
        // Without an offset the hat's lower edge sits seat.y units below the line, so a taller
        // picture grows upwards.
        p.y = line - seat.y * U + p.height / 2 + fit.dy * U;
        p.angle = fit.tilt;
        p.unit = U;
        break;
    }
    case AccessoryKind::glasses:
        p.width = seat.width * d;
        p.height = aspect * p.width;
        p.x = mid.x() + fit.dx * d;
        // seat.y is the fraction from the picture's top that lies on the eyes: height 40 and
        // seat.y 0.3 put the centre 8 below them.
        p.y = mid.y() - (0.5 - seat.y) * p.height + fit.dy * d;
        p.angle = std::atan2(b.eyeB.y() - b.eyeA.y(), b.eyeB.x() - b.eyeA.x()) + fit.tilt;
        p.unit = d;
        break;
    case AccessoryKind::beard:
        p.width = seat.width * d;
        p.height = aspect * p.width;
        p.x = b.beardAnchor.x() + fit.dx * d;
        p.y = b.beardAnchor.y() + (seat.y - 0.5) * p.height + fit.dy * d;
        p.angle = fit.tilt;
        p.unit = d;
        break;
    case AccessoryKind::wig: break;
    }
    return p;
}

namespace {

// The reduction of a built-in picture fit for its drawn size and its map into the face frame.
const Img& levelFor(const Img& pic, const ItemPlace& place, double scale, image::Affine& toFace)
{
    const double pw = pic.width(), ph = pic.height();
    double levelScale = 1;
    const Img& level = itemLevel(pic, place.width * scale / std::max(1.0, pw), levelScale);
    // The level's pixels are first stretched back to the full picture's size, which itemTransform
    // is given: a 200 pixel level of an 800 pixel picture is scaled by 4.
    toFace = image::affineThen(image::affineScale(pw / std::max(1, level.width()), ph / std::max(1, level.height())),
                               itemTransform(pw, ph, place, scale));
    return level;
}

void note(const WearDraw& draw, AccessoryKind kind, const ItemPlace& place, double scale)
{
    if (draw.frame.cx == 0 && draw.frame.cy == 0)
        return;
    draw.ctx.noted.note(Thing::wear(kind), itemBox(draw.frame, place, scale), place.unit, draw.frame.roll, true);
}

}  // namespace

void drawWornItem(const WearDraw& draw, AccessoryKind kind, const WornOnBody& body)
{
    const FrameContext& ctx = draw.ctx;
    const auto w = ctx.settings.worn.find(kind);
    if (w == ctx.settings.worn.end())
        return;
    const std::string id = std::string(textValue(kind)) + "_" + w->second;
    const Img* pic = ctx.assets.accessory(id);
    const AccessoryEntry* entry = AccessoryLibrary::find(id);
    if (!pic || !entry)
        return;
    draw.ctx.notingKind = kind;
    const AccessoryFit fit = fitFor(ctx, kind);
    const Img& picture = *pic;
    const ItemPlace place = placeOnBody(kind, entry->seat, picture.width(), picture.height(), body, fit);
    thread_local Img placed, bent;
    image::Affine toFace;
    const Img& level = levelFor(picture, place, fit.scale, toFace);
    const Img* source = &level;
    if (kind == AccessoryKind::beard) {
        // Bent at the size it is drawn, in that level's own pixels.
        if (const auto bend = beardBend(entry->seat, place.width, fit.scale, level.width(), level.height(),
                                        body.mouthDrop, body.mouthHole.has_value())) {
            bendBeard(level, *bend, bent);
            if (!bent.empty())
                source = &bent;
        }
    }
    placeItem(*source, toFace, draw.frame, draw.canvas.extent, placed);
    note(draw, kind, place, fit.scale);
    // Cut from the beard's own layer before it is laid down, so the mouth already on the canvas
    // shows through.
    if (kind == AccessoryKind::beard)
        cutMouthHole(placed, body.mouthHole, draw.frame);
    image::overInPlace(placed, draw.canvas);
    draw.ctx.notingKind.reset();
}

void drawBodyWig(const WearDraw& draw, const Img& picture, const BodyWig& wig, const AccessoryFit& fit, double unit)
{
    draw.ctx.notingKind = AccessoryKind::wig;
    ItemPlace place;
    place.width = wig.W;
    place.height = wig.H;
    // Offsets count in the same unit as in BodyWig::top, which keeps the hat's line in step with
    // the wig as drawn.
    place.x = wig.x + fit.dx * unit;
    place.y = wig.y + fit.dy * unit;
    place.angle = fit.tilt;
    place.unit = unit;
    thread_local Img placed;
    image::Affine toFace;
    const Img& level = levelFor(picture, place, fit.scale, toFace);
    placeItem(level, toFace, draw.frame, draw.canvas.extent, placed);
    note(draw, AccessoryKind::wig, place, fit.scale);
    image::overInPlace(placed, draw.canvas);
    draw.ctx.notingKind.reset();
}

void dressBody(const WearDraw& draw, const BodyFrame& frame, WornOnBody worn)
{
    const FrameContext& ctx = draw.ctx;
    const Assets& A = ctx.assets;
    const AccessoryFit wigFit = fitFor(ctx, AccessoryKind::wig);
    std::optional<BodyWig> wig;
    const Img* wigPicture = nullptr;
    const Wig style = ctx.settings.wig;
    if (const WigPicture* picture = A.wig(style)) {
        wigPicture = &picture->image;
        // The old fit's proportions refer to the turvel body, so its shape is passed whichever
        // body is being dressed.
        wig = seatBodyWig(style, wigPicture->width(), wigPicture->height(), picture->shape, picture->opening,
                          A.turvelShape(), frame, wigSwitches());
    }
    worn.noWig = !wig;
    if (wig) {
        worn.wigTop = wig->top(wigFit, frame.unit);
        worn.wigSize = wig->drawnWidth(wigFit);
    }
    const auto drawWig = [&] {
        if (wig && wigPicture)
            drawBodyWig(draw, *wigPicture, *wig, wigFit, frame.unit);
    };
    if (ctx.settings.worn.empty()) {
        drawWig();
        return;
    }
    for (AccessoryKind kind : {AccessoryKind::beard, AccessoryKind::glasses, AccessoryKind::hat}) {
        drawWornItem(draw, kind, worn);
        // Tied to the beard's turn, not to a beard being worn: drawWornItem returns quietly
        // without one and the wig still goes on.
        if (kind == AccessoryKind::beard)
            drawWig();
    }
}

}  // namespace facetta::bodies
