/*
 * Places the body picture under the head, decides what it shows and lays it on the canvas.
 * `drawTorso` takes clip and frame from the player, works out which way a pose points and stores
 * the matching head movement in the context, using the transforms from `placeTorso` and
 * `headForNeck`. For poses, the main pass alone advances the cycle; the preview pass reads it and
 * derives its own side from the main one. `installTorsoStage` hooks this into the engine and
 * creates the memories that persist between calls. In the transform products the left factor
 * applies first.
 */
#include "facetta/torso/TorsoStage.h"

#include "facetta/image/Geometry.h"
#include "facetta/image/Parallel.h"
#include "facetta/looks/AnimalFaceStage.h"

#include <QLineF>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace facetta {

namespace {

// QTransform multiplies row vectors, so m21 is the share of y in x. The matrix is therefore
// transposed here and in `qtOf`; swapping m12 and m21 would reverse rotations.
image::Affine affineOf(const QTransform& t)
{
    return image::Affine(t.m11(), t.m21(), t.dx(), t.m12(), t.m22(), t.dy());
}

QTransform qtOf(const image::Affine& a)
{
    return QTransform(a(0, 0), a(1, 0), a(0, 1), a(1, 1), a(0, 2), a(1, 2));
}

QTransform rotation(double radians)
{
    QTransform r;
    r.rotateRadians(radians);
    return r;
}

// Pack point (top-left, y down) → frame picture point (y up).
QPointF up(const TorsoPack& pack, QPointF p)
{
    return {p.x(), pack.frameH - p.y()};
}

// Points at x stay put: with x = 100, 130 goes to 70. Multiplied in before the placement, it
// mirrors within the pack's own frame.
QTransform mirrorAbout(double x)
{
    return QTransform(-1, 0, 0, 1, 2 * x, 0);
}

// The arms, then the body over them, laid in bands of rows on the frame's threads.
void layBodyOverArms(image::Img& canvas, const PaintedArms* arms, const image::AffineOver& body)
{
    // The bands span the rows of both layers, as the arms may reach above or below the body.
    cv::Range rows = body.rows();
    if (arms && !arms->rows().empty())
        rows = rows.empty()
                   ? arms->rows()
                   : cv::Range(std::min(rows.start, arms->rows().start), std::max(rows.end, arms->rows().end));
    struct Job {
        image::Img* canvas;
        const PaintedArms* arms;
        const image::AffineOver* body;
        int y0;
    } job{&canvas, arms, &body, rows.start};
    // Bands have a grain of at least 32 rows, otherwise about four per thread: 720 rows on 4
    // threads give 45.
    const int threads = std::max(1, cv::getNumThreads());
    image::parallelRows(
        rows.size(), std::max(32, rows.size() / (4 * threads)),
        [](int r0, int r1, void* data) {
            // Each band lays its arms before its body and works on its own rows, so the layering
            // holds without the threads waiting for each other.
            const Job& j = *static_cast<const Job*>(data);
            if (j.arms)
                j.arms->lay(*j.canvas, j.y0 + r0, j.y0 + r1);
            j.body->lay(*j.canvas, j.y0 + r0, j.y0 + r1);
        },
        &job);
}

}  // namespace

// Maps the pack picture (y up) to the canvas. If both the pack and the current animal have eyes,
// the body is fitted eye to eye; otherwise its head point goes to the placement's centre.
QTransform placeTorso(const FrameContext& ctx, const TorsoPack& pack, const Placement& p)
{
    const auto animal = currentAnimal(ctx);
    QTransform T0;
    bool seated = false;
    if (pack.eyes && animal) {
        const auto A = animalTransform(*animal->spec, animal->W, animal->H, p);
        const auto eyes = animalEyes(*animal->spec, animal->W, animal->H);
        if (A && eyes) {
            const QTransform a = qtOf(*A);
            const QPointF p1 = up(pack, pack.eyes->first), p2 = up(pack, pack.eyes->second);
            const QPointF q1 = a.map(eyes->first), q2 = a.map(eyes->second);
            // The pack's eye distance is stretched to the animal's: 40 pixels against 80 doubles
            // the body, before the tuning factor. The floor of 1 covers eyes that coincide.
            const double s = QLineF(q1, q2).length() / std::max(1.0, QLineF(p1, p2).length()) *
                             ctx.tuning.animalTorsoScale;
            const QPointF from = (p1 + p2) / 2, to = (q1 + q2) / 2;
            T0 = QTransform::fromTranslate(-from.x(), -from.y()) * QTransform::fromScale(s, s) * rotation(p.roll) *
                 QTransform::fromTranslate(to.x(), to.y());
            seated = true;
        }
    }
    if (!seated) {
        const QPointF h(pack.headX, pack.frameH - pack.headY);
        double s = p.size * ctx.tuning.torsoScale / std::max(1e-6, pack.headW);
        QPointF offset;
        if (animal) {
            // An animal that could not be fitted by its eyes gets its own scale, and the body
            // moves 0.6 eye distances down along the roll. With no roll the offset is (0, -0.6 *
            // eyeDist), y being up.
            s = p.size * 1.5 / std::max(1e-6, pack.headW);
            offset = QPointF(0.6 * p.eyeDist * std::sin(p.roll), -0.6 * p.eyeDist * std::cos(p.roll));
        }
        // The body follows only 0.3 of the head's roll, and a full-length one stands upright.
        T0 = QTransform::fromTranslate(-h.x(), -h.y()) * QTransform::fromScale(s, s) *
             rotation(pack.fullLength ? 0 : 0.3 * p.roll) *
             QTransform::fromTranslate(p.cx + offset.x(), p.cy + offset.y());
    }
    const AccessoryFit& fit = ctx.settings.torsoFit;
    // The fit from the settings comes last and turns about the placement's centre, so scale and
    // tilt leave that point in place. Shifts are in units of the size: dx 0.1 at size 400 moves
    // the body 40 pixels.
    return T0 * QTransform::fromTranslate(-p.cx, -p.cy) * QTransform::fromScale(fit.scale, fit.scale) *
           rotation(fit.tilt) * QTransform::fromTranslate(p.cx + fit.dx * p.size, p.cy + fit.dy * p.size);
}

// Moves the head with the neck: the point where the first pose's first neck lies goes to where `k`
// lies, turning about it. For that first neck itself the result is the identity, mirrored or not,
// so the head does not jump when a pose begins. Without poses it is the identity too.
QTransform headForNeck(const TorsoPack& pack, const QTransform& T, const TorsoPack::Neck& k, bool mirrored,
                       double headTilt)
{
    const TorsoPack::Pose* first = pack.firstPose();
    if (!first || first->neck.empty())
        return {};
    const TorsoPack::Neck& k0 = first->neck.front();
    const QPointF R0 = T.map(up(pack, k0.at));
    const QTransform Tp = mirrored ? mirrorAbout(k0.at.x()) * T : T;
    // Only the change of tilt counts. A change of 0.2 with headTilt 0.5 turns by -0.1 radians, and
    // by 0.1 when mirrored, because a mirror reverses the sense of turning.
    double turn = -(k.tilt - k0.tilt) * headTilt;
    if (mirrored)
        turn = -turn;
    const QPointF to = Tp.map(up(pack, k.at));
    return QTransform::fromTranslate(-R0.x(), -R0.y()) * rotation(turn) * QTransform::fromTranslate(to.x(), to.y());
}

void drawTorso(FrameContext& ctx, ArmsMemory& arms, PoseMemory& memory, TorsoPack& pack, image::Img& canvas,
               const Placement& p)
{
    if (!ctx.torsoPlayer)
        return;
    TorsoPlayer& player = *ctx.torsoPlayer;
    const double t = ctx.clock();
    const bool preview = ctx.pointPreviewPass;
    const QTransform T = placeTorso(ctx, pack, p);
    QTransform Tp = T;
    std::string clip;
    int frame = 0;
    bool twin = false;
    const bool ownBackground = ctx.previewOwnBackground;

    std::optional<int> sig;
    if (pack.signature && !pack.poses.empty())
        sig = player.stepSignature(pack, t);
    if (sig) {
        // A signature is not mirrored, so both passes share one head movement. Its neck list needs
        // an entry for each frame index below its count.
        ctx.poseHead = headForNeck(pack, T, pack.signature->neck[std::size_t(*sig)], false, ctx.tuning.poseHeadTilt);
        ctx.poseHeadPV = ctx.poseHead;
        clip = pack.signature->clip;
        frame = *sig;
    } else if (pack.poses.empty()) {
        std::tie(clip, frame) = player.step(pack, t);
    } else {
        const TorsoPack::Neck& k0 = pack.poses.front().neck.front();
        std::optional<bool> side;  // true: the pointer is left of the aim origin
        int index = 0;
        bool mirror = false;
        // Aiming is measured from a point `aimDrop` pack pixels below the first neck.
        const QPointF O = T.map(QPointF(k0.at.x(), pack.frameH - k0.at.y() - pack.aimDrop));
        // The mirrored preview's own picture shows the body where the camera's does, over the room
        // turned round: its pose faces the press as the user sees it, which may be the other side.
        std::optional<bool> previewLeft;
        if (preview && ownBackground)
            if (auto target = pointTarget(ctx))
                previewLeft = ctx.bodyAimT.map(*target).x() < O.x();
        if (!preview) {
            if (auto target = pointTarget(ctx)) {
                const QPointF P = ctx.bodyAimT.map(*target);
                // The absolute x distance gives both sides the same elevation: a target 100 left
                // and 100 above the origin is at pi/4, as it would be on the right.
                const double elevation = std::atan2(P.y() - O.y(), std::abs(P.x() - O.x()));
                const bool left = P.x() < O.x();
                side = left;
                const bool hasLeft = pack.hasLeftPoses();
                double best = 0;
                bool any = false;
                for (int i = 0; i < int(pack.poses.size()); ++i) {
                    // When the pack has left poses, only those of the target's side compete. On
                    // equal angles the earlier pose wins.
                    if (hasLeft && pack.poses[std::size_t(i)].left != left)
                        continue;
                    const double d = std::abs(pack.poses[std::size_t(i)].angle - elevation);
                    if (!any || d < best) {
                        best = d;
                        index = i;
                        any = true;
                    }
                }
                mirror = !hasLeft && left;
            }
            // The new target needs another side or pose than the one raised. Switching at once
            // would make the body jump, so the wish is remembered and the pose lowered; it is
            // taken up when the pose rises again.
            if ((ctx.pointHeld || ctx.pointFresh) && memory.poseFlip && side &&
                (mirror != *memory.poseFlip || index != player.poseIdx) &&
                (player.posePhase == 1 || player.posePhase == 2)) {
                memory.poseTurnWant = std::make_pair(mirror, index);
                player.releasePose(pack, t);
            }
            ctx.pointFresh = false;
        }
        const bool pointing = ctx.settings.presenter && ctx.settings.presenterArms && isPointing(ctx);
        // Without a target, the remembered pose of a turn is used, or else the present one is
        // kept.
        if (!side)
            index = memory.poseTurnWant ? memory.poseTurnWant->second : player.poseIdx;
        int rise = 0;
        std::tie(clip, frame, rise) = player.stepPose(pack, pointing, !preview, index, t);
        const TorsoPack::Pose& pose =
            pack.poses[std::size_t(std::clamp(player.poseIdx, 0, int(pack.poses.size()) - 1))];
        bool flipped = false;
        const TorsoPack::Pose* neckPose = &pose;
        int neckRise = rise;
        // At rest both sides are forgotten, so the next raise chooses afresh.
        if (player.posePhase == 0) {
            memory.poseFlip.reset();
            memory.poseFlipPV.reset();
        } else {
            const bool hasLeft = pack.hasLeftPoses();
            std::optional<bool>& latch = preview ? memory.poseFlipPV : memory.poseFlip;
            // The side is chosen once per raise and kept until rest, or the body would flip
            // whenever the target crossed its middle.
            if (!latch) {
                if (!preview) {
                    const bool w = memory.poseTurnWant ? memory.poseTurnWant->first : false;
                    // A pack with left poses has the side in the pose itself and is not mirrored.
                    // Otherwise the present target decides, and without one the remembered turn
                    // does.
                    latch = hasLeft ? false : (side ? mirror : w);
                    memory.poseTurnWant.reset();
                } else {
                    // Packs with left poses show the twin pose instead of mirroring: the latch then
                    // says whether the twin shows.
                    const bool main = memory.poseFlip.value_or(false);
                    const bool mainLeft = hasLeft ? pose.left : main;
                    // First the latch says whether the preview must differ from the main picture.
                    // Without a target of its own it differs exactly when the preview has its own
                    // background.
                    if (previewLeft)
                        latch = *previewLeft != mainLeft;
                    else
                        latch = ownBackground;
                    // For mirrored packs, "differs" becomes an actual flip. If the main picture is
                    // flipped and the preview also points left, they do not differ, and false !=
                    // true flips the preview too.
                    if (!hasLeft)
                        latch = *latch != main;
                }
            }
            flipped = hasLeft ? false : *latch;
            if (preview && hasLeft && *latch) {
                const int j = pack.twinPoseIndex(player.poseIdx);
                const TorsoPack::Pose& tw = pack.poses[std::size_t(j)];
                const int upMain = pose.up;
                // The twin may rise in a different number of frames, so the height is carried over
                // in proportion: rise 5 of up = 11 becomes rise 10 of up = 21. That is frame 10
                // while raising and 31 while lowering.
                const int riseJ = std::clamp(int(std::lround(double(tw.up - 1) * rise / std::max(1, upMain - 1))), 0,
                                             tw.up - 1);
                frame = frame < upMain ? riseJ : 2 * tw.up - 1 - riseJ;
                clip = tw.clip;
                neckPose = &tw;
                neckRise = riseJ;
                // The twin slot keeps the preview's clip apart from the one playing in the main
                // slot.
                twin = true;
            }
            const auto& neck = neckPose->neck[std::size_t(std::clamp(neckRise, 0, int(neckPose->neck.size()) - 1))];
            const QTransform head = headForNeck(pack, T, neck, flipped, ctx.tuning.poseHeadTilt);
            (preview ? ctx.poseHeadPV : ctx.poseHead) = head;
        }
        // The mirror line runs through the first neck, so the body turns over under the head
        // without sliding sideways.
        if (flipped)
            Tp = mirrorAbout(k0.at.x()) * T;
        if (ctx.tuning.pointLog)
            std::printf("POINT %s t %.2f phase %d idx %d clip %s twin %s spotLeft %s held %d\n",
                        preview ? "pv  " : "call", t, player.posePhase, player.poseIdx, clip.c_str(), "-",
                        side ? (*side ? "true" : "false") : "-", ctx.pointHeld ? 1 : 0);
    }

    const auto picture = pack.frame(clip, frame, twin);
    if (!picture)
        return;
    // A body fills only part of its frame: the clear rest would only be resampled into clear pixels.
    const image::Img body = image::drawnPart(*picture);

    const QRectF grabRect(pack.grab.first, 0, pack.grab.second - pack.grab.first, pack.frameH);
    // For a leaning body this is the upright box around the tilted grab area. It is noted only
    // once there is a picture to draw.
    ctx.noted.note(Thing::torso(), Tp.mapRect(grabRect), p.size, 0, true);

    if (pack.arms) {
        const QPointF L = Tp.map(up(pack, pack.arms->left)), R = Tp.map(up(pack, pack.arms->right));
        ArmsRequest r;
        r.placement = p;
        // The arms take the same share of the roll as the body.
        r.placement.roll = pack.fullLength ? 0 : 0.3 * p.roll;
        r.advance = !ctx.artFlip;
        r.skin = Rgb{pack.arms->skin[0], pack.arms->skin[1], pack.arms->skin[2]};
        r.span = QLineF(L, R).length();
        r.first = L;
        r.second = R;
        r.colour = Rgb{pack.arms->sleeve[0], pack.arms->sleeve[1], pack.arms->sleeve[2]};
        // The body over its arms, band by band in one pass over the rows.
        const auto behind = paintArms(ctx, arms, r, canvas);
        const image::AffineOver over(body, affineOf(Tp), canvas.extent);
        // Without painted arms the body is still laid, through the same bands.
        layBodyOverArms(canvas, behind ? &*behind : nullptr, over);
        if (std::getenv("QV_BODY_FRONT")) {
            r.placement.roll = 0;
            // This second drawing in the same frame must not advance the arms again.
            r.advance = false;
            r.front = true;
            drawArmsOver(ctx, arms, r, canvas);
        }
        return;
    }
    image::affineOverInPlace(body, affineOf(Tp), canvas);
}

std::shared_ptr<ArmsMemory> installTorsoStage(FaceStages& stages)
{
    // The hooks below hold these by shared pointer, so the state lives as long as any hook does,
    // and the returned `arms` is the same object they use.
    auto arms = std::make_shared<ArmsMemory>();
    auto poses = std::make_shared<PoseMemory>();
    installArms(stages, arms);
    stages.torsoFacts = [](const TorsoPack& pack) {
        TorsoFacts f;
        f.name = pack.name;
        f.frameW = pack.frameW;
        f.fullLength = pack.fullLength;
        f.hasArms = pack.arms.has_value();
        f.hasPoses = pack.firstPose() != nullptr;
        f.grab = pack.grab;
        return f;
    };
    // The pose memory is cleared with each new player, because its latched sides and pending turn
    // belong to the old player's cycle.
    stages.makeTorsoPlayer = [poses] {
        *poses = {};
        return std::make_shared<TorsoPlayer>();
    };
    stages.posePhase = [](const TorsoPlayer& player) { return player.posePhase; };
    stages.recordTorso = [](FrameContext& ctx, const Face& face, std::optional<float> voiceDb, double t) {
        if (ctx.torsoPlayer)
            ctx.torsoPlayer->record(face, voiceDb, t);
    };
    stages.drawTorso = [arms, poses](FrameContext& ctx, const TorsoPack& pack, image::Img& canvas,
                                     const Placement& p) {
        // The engine hands over the pack it holds; its playback fields are frame-queue state.
        drawTorso(ctx, *arms, *poses, const_cast<TorsoPack&>(pack), canvas, p);
    };
    stages.placeAnimalFaceOnTorso = [](FrameContext& ctx, const TorsoPack& pack, const Placement& p) {
        return placeTorso(ctx, pack, p);
    };
    // Only raises a request, which `stepSignature` takes up later. It is skipped for packs without
    // a signature, where it would stay pending.
    stages.flexTorso = [](FrameContext& ctx) {
        if (ctx.torsoPlayer && ctx.settings.torso && ctx.settings.torso->signature)
            ctx.torsoPlayer->signatureWanted = true;
    };
    return arms;
}

}  // namespace facetta
