/*
 * Replaces a person's face with a body picture, a built-in one or the wearer's photo, that carries
 * the live eyes and mouth. BodyEffectStage::process turns the settings into flags, finds the body
 * by name and calls drawBodyEffect, which readies the picture, places it, puts the face on it and
 * dresses it. Photo bodies are first changed in a working copy, and the positions that moved come
 * back in PhotoMoves so that the mouth and beard follow. Lengths are either in body picture
 * pixels, with y growing upwards, or in output pixels; place.k and place.kv lead from one to the
 * other. Scratch images are thread_local and reused, so their old content must be overwritten or
 * cleared before use.
 */
#include "facetta/bodies/BodyEffect.h"

#include "facetta/bodies/BodyPlace.h"
#include "facetta/bodies/BodyWear.h"
#include "facetta/bodies/GooglyOnBody.h"
#include "facetta/bodies/PastedFeatures.h"
#include "facetta/image/Colour.h"
#include "facetta/image/Composite.h"
#include "facetta/image/Geometry.h"
#include "facetta/image/Masks.h"
#include "facetta/image/OverInPlace.h"
#include "facetta/people/FaceMeasures.h"
#include "facetta/people/HeadCutout.h"
#include "facetta/wearables/Assets.h"
#include "facetta/wearables/HeadWearDrawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

namespace facetta::bodies {

using namespace facetta::image;

// Tells whether the measured face can drive the drawing. The eye distance, eye width and mouth
// width must be above zero; the rest need only be finite, so a mouthH of 0 passes. One NaN here
// would otherwise spread through every position worked out from it.
bool faceUsable(const Face& f)
{
    const double d = f.eyeDistance();
    const auto finitePoint = [](QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); };
    return std::isfinite(d) && d > 0 && std::isfinite(f.eyeW) && f.eyeW > 0 && std::isfinite(f.mouthW) &&
           f.mouthW > 0 && std::isfinite(f.mouthH) && std::isfinite(f.mouthOpen) && std::isfinite(f.roll) &&
           finitePoint(f.eyeA) && finitePoint(f.eyeB) && finitePoint(f.mouth) && finitePoint(f.browA) &&
           finitePoint(f.browB);
}

// Finds the body for a name, or null when the name is unknown, a built-in picture is empty or no
// custom hook is set. Callers must check for null.
const Body* bodyNamed(const FrameContext& ctx, std::string_view name, const BodyHooks& hooks)
{
    const Assets& a = ctx.assets;
    // A built-in picture that does not decode has no body to draw.
    const auto drawable = [](const Body& b) { return b.image.empty() ? nullptr : &b; };
    if (name == "turvel")
        return drawable(a.turvel());
    if (name == "orange")
        return drawable(a.orange());
    if (name == "banana")
        return drawable(a.banana());
    if (name == "broccoli")
        return drawable(a.broccoli());
    // The hook's answer is not tested for an empty picture here; drawBodyEffect does that and then
    // draws nothing.
    if (name == "custom" && hooks.photo.customBody)
        return hooks.photo.customBody(ctx);
    return nullptr;
}

namespace {

// The skin a body's face is brought to: the body's own, or `fallback` for a body without one.
std::optional<Tone> bodySkin(const Body& body, const std::optional<Tone>& fallback)
{
    if (body.skin)
        return Tone((*body.skin)[0], (*body.skin)[1], (*body.skin)[2]);
    return fallback;
}

// googly and custom are left out: neither takes the ring tint that drawBodyEffect gives the plain
// built-in bodies.
bool isBuiltInEffect(Effect e)
{
    return e == Effect::turvel || e == Effect::orange || e == Effect::banana || e == Effect::broccoli;
}

// Stretches the part of `pic` below `line` vertically by `factor` about the line, over the picture.
void stretchBelow(Img& pic, double line, double factor)
{
    const cv::Rect e = pic.extent;
    // y grows upwards, so the part below the line runs from e.y up to the row the line passes
    // through: a line at 40.3 gives 41. A line under the whole picture leaves nothing to stretch.
    const int top = std::min(e.y + e.height, static_cast<int>(std::floor(line + 1)));
    if (top <= e.y)
        return;
    thread_local Img part, stretched, out;
    copy(crop(pic, cv::Rect(e.x, e.y, e.width, top - e.y)), part);
    affineTransform(part, stretched,
                    image::affineChain(
                        {affineTranslate(0, -line), affineScale(1, factor), affineTranslate(0, line)}));
    sourceOver(stretched, pic, out);
    // The swap hands the old pixels to the scratch image, which saves copying the result back.
    std::swap(pic, out);
}

// The photo body's own moves before placing: the smile, the open jaw and the mouth.
struct PhotoMoves {
    // All positions are in picture pixels and already include the moves done to the pixels.
    // photoMouthAt means something only when photoMouth is set.
    double mouthY = 0;
    std::optional<double> referenceLine, chin;
    bool photoMouth = false;
    QPointF photoMouthAt;
};

// Changes `pic` in place and returns where the mouth, reference line and chin ended up. Each
// stretch of the pixels is paired with the same sum on these positions; changing one without the
// other would pull the pasted mouth or beard off the picture. The body must have a stretchLine,
// which is read without a test once the chin is stretched.
PhotoMoves movePhotoBody(FrameContext& ctx, const Body& body, const BodyPlace& place, const Face& face, bool faceOk,
                         bool photoMouthFlag, const PhotoFaceHooks& hooks, double mouthBox, Img& pic)
{
    PhotoMoves out;
    out.mouthY = place.mouth.y();
    if (body.mouthHalf)
        out.referenceLine = place.mouth.y() + *body.mouthHalf;
    out.chin = body.chinY;
    // Without a usable face the picture stays as it is and the resting positions are returned.
    if (!faceOk)
        return out;
    const MouthExpression expr = mouthExpression(face, ctx.cur.mouthWRest);

    // The cheeks swell under the eyes as the wearer smiles.
    if (expr.smile > 0.02) {
        const double d = std::abs(place.eyeB.x() - place.eyeA.x());
        thread_local Img bumped;
        // With eyes at (100, 300) and (200, 300), d is 100 and the bumps sit at (90, 250) and
        // (210, 250) with radius 45. The second reads the first one's result and writes back to
        // `pic`, so both end up there.
        bumpDistortion(pic, bumped, {place.eyeA.x() - 0.1 * d, place.eyeA.y() - 0.5 * d}, 0.45 * d, 0.1 * expr.smile);
        bumpDistortion(bumped, pic, {place.eyeB.x() + 0.1 * d, place.eyeB.y() - 0.5 * d}, 0.45 * d, 0.1 * expr.smile);
    }

    // The jaw opens with the mouth: everything below the eyes moves down.
    const double L = 1 + 0.03 * expr.open;
    const double e = (place.eyeA.y() + place.eyeB.y()) / 2;
    // The same sum as in stretchBelow, with the same 1.001 threshold, so positions move exactly
    // when the pixels do. With the eyes at 300 and L = 1.03, a mouth at 200 moves to 197.
    const auto m = [&](double y) { return L > 1.001 ? e - L * (e - y) : y; };
    if (L > 1.001)
        stretchBelow(pic, e, L);
    out.mouthY = m(out.mouthY);
    if (out.referenceLine)
        out.referenceLine = m(*out.referenceLine);
    if (out.chin)
        out.chin = m(*out.chin);

    // Without the flag, the hook or either measure, the code goes on to the chin stretch below and
    // the mouth is pasted later.
    if (photoMouthFlag && body.mouthW && body.chinY && hooks.drawPhotoMouth) {
        out.photoMouth = true;
        if (body.mouthCorners) {
            // The corners are stored for the resting picture, but its jaw has already been
            // stretched, so they go through m as well.
            const QPointF a(body.mouthCorners->first.x(), m(body.mouthCorners->first.y()));
            const QPointF b(body.mouthCorners->second.x(), m(body.mouthCorners->second.y()));
            const QPointF c = (a + b) / 2;
            const double angle = std::atan2(b.y() - a.y(), b.x() - a.x());
            const double span = std::hypot(b.x() - a.x(), b.y() - a.y());
            out.photoMouthAt = c;
            // For a tilted mouth the picture is turned until the corners are level, drawn on and
            // turned back. The turn is about c, so c is the right centre in the turned picture
            // too. Below 0.01 radians the two resamplings, which soften the picture, are skipped.
            if (std::abs(angle) > 0.01) {
                thread_local Img turned, back;
                const Affine about = image::affineChain(
                    {affineTranslate(-c.x(), -c.y()), affineRotate(-angle), affineTranslate(c.x(), c.y())});
                affineTransform(pic, turned, about);
                hooks.drawPhotoMouth(ctx, turned, face, c, span / 0.98);
                affineTransform(turned, back, affineInverse(about));
                std::swap(pic, back);
            } else {
                hooks.drawPhotoMouth(ctx, pic, face, c, span / 0.98);
            }
        } else {
            const QPointF p = body.mouthSeam.value_or(place.mouth);
            out.photoMouthAt = QPointF(p.x(), m(p.y()));
            hooks.drawPhotoMouth(ctx, pic, face, out.photoMouthAt, *body.mouthW);
        }
        // A mouth drawn into the picture needs no room made for it, so the chin stretch is passed
        // over.
        return out;
    }

    // Otherwise the chin stretches to make room for the pasted mouth.
    const double h = place.h;
    // stretchLine is a fraction counted from the top, while y counts from the bottom: at 0.7 of a
    // height of 400 the line is at y = 120, before the jaw's move.
    const double s = std::round(m(std::round((1 - *body.layout.stretchLine) * h)));
    const double D = s - out.mouthY;
    // The height the pasted mouth needs, taken into picture pixels by dividing by kv, then
    // compared with the distance D from the line down to the mouth. The test on D keeps a zero or
    // negative distance out of the division.
    double Y = mouthBox * 0.85 * body.layout.featureK / place.kv;
    if (D > 1)
        Y /= D;
    // Half of the missing room is made, up to 1.3: a need of 1.4 times D stretches by 1.2, a need
    // of 2 would give 1.5 and is held at 1.3, and a need below 1 stretches nothing.
    const double Z = std::min(1.3, 1 + (std::max(1.0, Y) - 1) * 0.5);
    if (Z > 1.001) {
        stretchBelow(pic, s, Z);
        const auto z = [&](double y) { return s - Z * (s - y); };
        // With the line at 120, the mouth at 80 and Z = 1.2, the mouth goes to 72; the reference
        // line and chin follow the same rule.
        out.mouthY = s - Z * D;
        if (out.referenceLine)
            out.referenceLine = z(*out.referenceLine);
        if (out.chin)
            out.chin = z(*out.chin);
    }
    return out;
}

// What places `level`, a kept reduction of `pic`, where `T` places pic.
Affine throughLevel(const Img& pic, const Img& level, const Affine& T)
{
    // Pixels of the level are first scaled to the size of `pic` and shifted to its origin, then go
    // through T. A level 250 wide for a picture 1000 wide is scaled by 4.
    return affineThen(image::affineChain({affineScale(double(pic.width()) / std::max(1, level.width()),
                                                      double(pic.height()) / std::max(1, level.height())),
                                          affineTranslate(pic.extent.x, pic.extent.y)}),
                      T);
}

// Places a picture through `T` into `out`, clipped to `clip`; immutable pictures go through their
// kept reductions when shrunk a lot.
void placePicture(const Img& pic, bool immutable, const Affine& T, const cv::Rect& clip, Img& out)
{
    // The square root of the determinant is the mean scale of T. The absolute value is needed
    // because a mirrored placing has a negative determinant.
    const double k = std::sqrt(std::abs(T(0, 0) * T(1, 1) - T(0, 1) * T(1, 0)));
    const FaceFrame none{0, 0, 0};
    // Working copies are kept out: their pixels change from frame to frame, so a kept reduction
    // would show an older one.
    if (immutable && k < 0.5) {
        double levelScale = 1;
        const Img& level = itemLevel(pic, k, levelScale);
        placeItem(level, throughLevel(pic, level, T), none, clip, out);
        return;
    }
    placeItem(pic, T, none, clip, out);
}

// What a built-in picture's resampling can take from each of its rows, worked out once per picture.
const std::vector<cv::Range>& keptReach(const Img& pic)
{
    struct Kept {
        cv::Mat keep;  // holds the picture's memory, so its address names it while it is here
        std::vector<cv::Range> reach;
    };
    thread_local std::map<const void*, Kept> kept;
    auto it = kept.find(pic.px.data);
    if (it == kept.end() || it->second.keep.size() != pic.px.size()) {
        // Clearing at 64 entries bounds the memory but ends every reference handed out before.
        // layStraight passes such an address to AffineOver, so lay that one down before asking for
        // another picture's reach.
        if (kept.size() >= 64)
            kept.clear();
        it = kept.insert_or_assign(pic.px.data, Kept{pic.px, sourceReach(pic)}).first;
    }
    return it->second.reach;
}

// A built-in picture laid straight over the canvas through `T`, as placePicture then overInPlace would
// lay it, skipping what its clear parts would cover. None where placing would shrink it through a
// picture made for the frame.
std::optional<AffineOver> layStraight(const Img& pic, const Affine& T, const cv::Rect& clip)
{
    const double k = std::sqrt(std::abs(T(0, 0) * T(1, 1) - T(0, 1) * T(1, 0)));
    // Written as !(k > 0) so that NaN is refused along with zero.
    if (pic.empty() || !(k > 0) || !std::isfinite(k))
        return std::nullopt;
    double levelScale = 1;
    const Img& level = itemLevel(pic, k, levelScale);
    Affine t = T;
    if (&level != &pic)
        t = throughLevel(pic, level, T);
    // What counts is the shrinking still left after the reduction. T at 0.2 with a quarter-size
    // level leaves 0.8 and can be laid straight; with a half-size level it leaves 0.4, and the
    // caller falls back to placePicture.
    if (std::sqrt(std::abs(t(0, 0) * t(1, 1) - t(0, 1) * t(1, 0))) < 0.5)
        return std::nullopt;
    return AffineOver(level, t, clip, &keptReach(level));
}

}  // namespace

// Draws one body with its face and wear onto `canvas`. `stored` is never changed, and `memory` may
// be null, in which case body tones are not kept between calls. The canvas stays as it was when
// the body cannot be placed, its picture is empty or it falls outside the canvas.
void drawBodyEffect(FrameContext& ctx, const Img& source, const Face& faceIn, const Placement& placement,
                    const Body& stored, bool mirrored, BodyFlags flags, Img& canvas, const BodyHooks& hooks,
                    BodyMemory* memory)
{
    const EngineSettings& S = ctx.settings;
    const EngineTuning& tuning = ctx.tuning;
    Person& who = ctx.cur;
    const Effect effect = S.effect;
    const std::string effectName(textValue(effect));
    const bool photoBody = stored.layout.stretchLine.has_value();
    const bool photoEyes = flags.photoEyes && stored.eyes && hooks.photo.drawPhotoEyes;

    // The mirror image: bodies whose picture changes per frame are flipped for real; the built-in
    // pictures stay as they are and the flip goes into the placing.
    Body body;
    bool flipInPlacing = false;
    if (mirrored && (photoBody || photoEyes)) {
        body = stored.mirrored();
    } else if (mirrored) {
        // Mirroring a shell without pixels flips just the measures. The picture is put back
        // unflipped, so it keeps the memory address by which keptReach knows it; a fresh flipped
        // copy per frame would be worked out anew each time.
        Body shell = stored;
        shell.image = Img();
        body = shell.mirrored();
        body.image = stored.image;
        flipInPlacing = true;
    } else {
        body = stored;
    }
    const std::optional<BodyPlace> placed0 = placeBody(body, placement);
    if (!placed0 || body.image.empty())
        return;
    const BodyPlace& place = *placed0;

    Face face = faceIn;
    const bool faceOk = faceUsable(face);
    const double fK = body.layout.featureK;
    // Both mouth sizes are 0 for an unusable face, so later sums need no test of their own.
    // mouthBox has a floor of a quarter of the width: a mouth 40 wide and 4 high counts as 10
    // high.
    const double open = faceOk ? std::max(0.0, tuning.debugMouthOpen.value_or(face.mouthOpen) * face.mouthW) : 0.0;
    const double mouthBox = faceOk ? std::max(face.mouthH, 0.25 * face.mouthW) : 0.0;

    // The picture to place: the body's own, or a working copy the photo body changes.
    thread_local Img work;
    // Whether this points at `work` is used below as the sign that the pixels belong to this frame
    // alone.
    const Img* picture = &body.image;
    bool photoEyesDrawn = false;
    if (photoEyes && faceOk) {
        copy(body.image, work);
        hooks.photo.drawPhotoEyes(ctx, work, *body.eyes, face);
        picture = &work;
        photoEyesDrawn = true;
    }
    PhotoMoves moves;
    moves.mouthY = place.mouth.y();
    if (photoBody) {
        // Copying again after the photo eyes were drawn would wipe them out. They go in first so
        // that the bumps and stretches carry them along.
        if (picture != &work) {
            copy(body.image, work);
            picture = &work;
        }
        moves = movePhotoBody(ctx, body, place, face, faceOk, flags.photoMouth, hooks.photo, mouthBox, work);
    }

    // Placing.
    const Affine toOutput = flipInPlacing ? affineThen(Affine(-1, 0, place.w, 0, 1, 0), place.T) : place.T;
    thread_local Img placedBody;
    // Googly eyes draw nothing that needs the body apart: a built-in body is laid straight over the
    // canvas, and the eyes and mouth over it there.
    std::optional<AffineOver> laid;
    if (flags.googly && picture != &work)
        laid = layStraight(*picture, toOutput, canvas.extent);
    if (laid) {
        if (laid->extent().empty())
            return;
    } else {
        placePicture(*picture, picture != &work, toOutput, canvas.extent, placedBody);
        if (placedBody.empty())
            return;
    }

    // The arms go under the body, in the passes that note boxes or draw the main ghost.
    std::optional<Img> arms;
    if ((ctx.noted.noting || ctx.drawingMainGhost) && S.presenter && body.arms && hooks.arms)
        arms = hooks.arms(ctx, placement, ctx.noted.noting && !ctx.artFlip, place.toOutput(body.arms->left),
                          place.toOutput(body.arms->right), body.arms->tone);
    Img laidArea;
    // A body laid straight reaches the canvas here, so its arms must go down just before it.
    // Otherwise the arms wait until the target is known.
    if (laid) {
        if (arms)
            image::overInPlace(*arms, canvas);
        affineOverInPlace(*laid, canvas);
        laidArea = crop(canvas, laid->extent());
    }
    // In the straight case nothing copies this area back later, so it has to share its pixels with
    // the canvas for the eyes and mouth to show.
    Img& bodyArea = laid ? laidArea : placedBody;

    // The face, by mode.
    const double angle = placement.roll - (effect == Effect::custom ? S.faceTilt : 0.0);
    std::optional<Tone> photoGain;
    if (photoBody && faceOk)
        photoGain = skinGain(who, ctx.frameIndex, source, face, bodySkin(body, std::nullopt), tuning.debug);
    const auto toneOfBody = [&] {
        // Measured once per name on the body as stored (not its mirror image).
        std::map<std::string, Tone> once;
        // Measured on the unmirrored picture with unmirrored eye points, so one kept tone serves
        // both directions.
        return cachedTone(memory ? memory->tones : once, effectName, stored.image,
                          layoutPoint(stored.layout.eyeA, stored.w, stored.h),
                          layoutPoint(stored.layout.eyeB, stored.w, stored.h), tuning.debug);
    };

    const double ms = mouthScale(photoBody, body.mouthW, who.mouthWRest, place.k, fK);
    // mouthY, referenceLine and chin are in picture pixels after the moves, while open and
    // mouthBox are in the face's pixels; featureK and kv join the two scales.
    MouthTargetInput mt;
    mt.mouthY = moves.mouthY;
    mt.referenceLine = moves.referenceLine;
    mt.chin = moves.chin;
    mt.open = open;
    mt.mouthBox = mouthBox;
    mt.featureK = fK;
    mt.kv = place.kv;
    mt.scale = ms;
    const MouthTarget mouth = mouthTarget(mt);
    if (tuning.debug && !mouth.plainRule && mouth.squash < 0.999)
        std::printf("squash %.2f frame %lld\n", mouth.squash, static_cast<long long>(ctx.frameIndex));
    if (tuning.debug && photoBody && body.mouthW && who.mouthWRest && ctx.frameIndex % 30 == 0)
        std::printf("mouth scale %.2f (picture %.0f px, own %.0f px)\n", ms, place.k * *body.mouthW,
                    *who.mouthWRest * fK);

    bool mouthPasted = false;
    // One of three faces goes on: the whole head cut out, googly eyes with a pasted mouth, or
    // pasted eyes and mouth. The whole head and pasted features go into placedBody, which is
    // filled because straight laying is tried only for googly; process never sets both flags.
    if (faceOk) {
        FeatureInput in{source, face, place};
        in.angle = angle;
        in.featureK = fK;
        in.photoBody = photoBody;
        in.photoGain = photoGain;
        in.mouth = mouth;
        in.mouthScale = ms;
        in.open = open;
        in.mouthBox = mouthBox;
        in.browLift = tuning.debugBrowLift.value_or(who.browLift(face));
        if (flags.whole) {
            HeadCutoutInput head{source, face};
            head.surface = tuning.wholeSurface;
            head.greatestWidth = body.seat.eyeWidth * place.k;
            head.eyeA = place.toOutput(place.eyeA);
            head.eyeB = place.toOutput(place.eyeB);
            head.mouth = place.toOutput(place.mouth);
            head.tone = toneOfBody();
            head.widthCap = true;
            const WholeHead whole{tuning.wholeTop, tuning.wholeWidth, tuning.wholeSurface, tuning.wholeScale};
            compositeHeadCutout(head, whole, who, ctx.frameIndex, placedBody);
        } else if (flags.googly) {
            const double r = 0.23 * placement.size;
            std::optional<Tone> lidTone;
            if (effect != Effect::turvel && effect != Effect::googly)
                lidTone = toneOfBody();
            // The pupils are moved before the pair is drawn, so this frame shows their new place.
            // Their state lives in the person and carries on from frame to frame.
            moveGooglyPupils(who.googly, placement.vx, placement.vy, r);
            const QPointF atA = place.toOutput(place.eyeA), atB = place.toOutput(place.eyeB);
            const auto lids = googlyLids(who, googlyLid(who, face), atA, atB);
            drawGooglyPair(who.googly, lidTone, r, placement.roll, atA, atB, lids, bodyArea);
            in.pasteEyes = false;
            in.pasteMouth = !moves.photoMouth;
            pasteFeatures(in, bodyArea);
            mouthPasted = in.pasteMouth;
        } else {
            if (isBuiltInEffect(effect) && !tuning.ringOff) {
                // The ring takes 60% of the skin gain: a channel gain of 1.5 becomes 1.3, and 1
                // stays 1. A body without its own skin colour uses its measured tone.
                if (const auto g = skinGain(who, ctx.frameIndex, source, face, bodySkin(body, toneOfBody()),
                                            tuning.debug))
                    in.ringGain = Tone(1 + 0.6f * ((*g)[0] - 1), 1 + 0.6f * ((*g)[1] - 1), 1 + 0.6f * ((*g)[2] - 1));
            }
            in.pasteEyes = !photoEyesDrawn;
            in.pasteMouth = !moves.photoMouth;
            pasteFeatures(in, placedBody);
            mouthPasted = in.pasteMouth;
        }
    }

    // The picture the wear is drawn into: the canvas itself, or for photo bodies a layer that takes
    // the face's colour settings with everything on it.
    const bool colourStage = photoBody &&
                             (std::abs(S.faceExposure) > 0.01 || std::abs(S.faceWarmth) > 0.01 || S.faceTan > 0.01);
    thread_local Img layer;
    Img* target = &canvas;
    // This never meets a body laid straight: a photo body is drawn from `work`, which rules that
    // out, so the whole body can still go into the layer.
    if (colourStage) {
        // The margin leaves room for wear that sticks out of the body: a size of 100 adds 150
        // pixels on each side, cut off at the canvas edge.
        const int grow = static_cast<int>(std::ceil(1.5 * placement.size));
        const cv::Rect room = cv::Rect(placedBody.extent.x - grow, placedBody.extent.y - grow,
                                       placedBody.extent.width + 2 * grow, placedBody.extent.height + 2 * grow) &
                              canvas.extent;
        layer.create(room);
        // The layer is reused between frames, so old pixels would show through wherever nothing
        // new is drawn.
        layer.px.setTo(cv::Scalar::all(0));
        target = &layer;
    }
    if (!laid) {
        if (arms)
            image::overInPlace(*arms, *target);
        image::overInPlace(placedBody, *target);
    }

    // Dressing.
    BodyFrame frame;
    // Widths are scaled by k and heights by kv, and the seat is measured from place.C. A seat top
    // at 380 with C at 200 and kv 0.5 gives 90.
    frame.unit = place.k * body.seat.width;
    frame.eyeSpan = place.k * body.seat.eyeWidth;
    frame.eyeLine = (place.toFace(place.eyeA).y() + place.toFace(place.eyeB).y()) / 2;
    frame.seatTop = place.kv * (body.seat.top - place.C.y());
    frame.seatX = place.k * (body.seat.x - place.C.x());
    WornOnBody worn;
    worn.eyeA = place.toFace(place.eyeA);
    worn.eyeB = place.toFace(place.eyeB);
    worn.hatUnit = frame.unit;
    worn.hatLine = frame.seatTop;
    if (moves.photoMouth) {
        worn.beardAnchor = place.toFace(moves.photoMouthAt);
        if (body.mouthW && faceOk) {
            const double z = std::max(0.75, 0.6 * std::max(0.0, face.mouthOpen) * *body.mouthW);
            // The beard's drop fades in as z goes from 2% to 8% of the mouth width, so a nearly
            // closed mouth does not make it twitch. For a width of 100, mouthOpen 0.01 gives z = 1
            // and no drop, while 0.2 gives z = 12 and the full 12 * kv.
            worn.mouthDrop = place.kv * z * smoothstep01((z - 0.02 * *body.mouthW) / (0.06 * *body.mouthW));
        }
    } else {
        // Half the opening, divided by kv because mouth.y is in picture pixels: open 20 with fK 1
        // and kv 0.5 raises the anchor by 20 there.
        const double raise = mouth.plainRule ? 0.5 * open * fK / place.kv : 0.0;
        worn.beardAnchor = place.toFace(QPointF(place.mouth.x(), mouth.y + raise));
        worn.mouthDrop = 0.85 * open * fK;
    }
    if (mouthPasted) {
        const double squash = mouth.squash < 0.999 ? mouth.squash : 1.0;
        // The hole follows the pasted mouth's size. mouthBox is at least a quarter of the width,
        // so 0.62 of it is at least 0.155 of the width; the 0.14 floor therefore takes over only
        // once squash falls below about 0.9.
        worn.mouthHole = MouthEllipse{place.toFace(QPointF(place.mouth.x(), mouth.y)), 0.5 * face.mouthW * fK * ms,
                                      fK * ms * std::max(0.62 * mouthBox * squash, 0.14 * face.mouthW)};
    }
    const FaceFrame ff{placement.cx, placement.cy, placement.roll};
    // Must come after the body is in the target, since the wear is drawn over it.
    dressBody(WearDraw{ctx, ff, *target}, frame, worn);

    if (colourStage) {
        // The settings work on the layer once the wear is on it, and before it is laid down, so
        // the canvas behind keeps its colours. A faceWarmth of 0.5 gives a target of 5750.
        if (std::abs(S.faceExposure) > 0.01 || std::abs(S.faceWarmth) > 0.01) {
            exposureAdjust(layer, layer, float(S.faceExposure));
            temperatureAndTint(layer, layer, {6500, 0}, {float(6500 - 1500 * S.faceWarmth), 0});
        }
        if (S.faceTan > 0.01)
            tanned(layer, S.faceTan, layer);
        image::overInPlace(layer, canvas);
    }
}

namespace {

// googly shares turvel's picture. Other effects give an empty name, which bodyNamed answers with
// null, so process returns false.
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

BodyEffectStage::BodyEffectStage(BodyHooks hooks)
    : hooks_(std::move(hooks))
{
}

// False means there was no body to use. True means one was found and handed on, even if
// drawBodyEffect then drew nothing, for instance because it lay outside the canvas.
bool BodyEffectStage::process(FrameContext& ctx, const StageInput& in, Img& canvas)
{
    const EngineSettings& s = ctx.settings;
    BodyFlags flags;
    if (in.effect == Effect::googly) {
        flags.googly = true;
    } else if (in.effect == Effect::custom) {
        if (!s.customFace)
            return false;
        flags.photoEyes = s.photoEyes;
        flags.photoMouth = s.photoMouth;
    } else {
        flags.googly = s.shapeFace == ShapeFace::googly;
        flags.whole = s.shapeFace == ShapeFace::whole;
    }
    const Body* body = bodyNamed(ctx, bodyName(in.effect), hooks_);
    if (!body)
        return false;
    // memory_ outlives the frame, which is what lets a body's tone be measured once and reused.
    drawBodyEffect(ctx, in.person, in.face, in.placement, *body, ctx.artFlip, flags, canvas, hooks_, &memory_);
    return true;
}

void installBodyEffect(FaceStages& stages, BodyHooks hooks)
{
    // The six effects share a single stage object and so a single memory_; its tones are kept
    // apart by the effect's name.
    stages.addEffect({Effect::googly, Effect::turvel, Effect::orange, Effect::banana, Effect::broccoli,
                      Effect::custom},
                     "photo body", std::make_shared<BodyEffectStage>(std::move(hooks)));
}

}  // namespace facetta::bodies
