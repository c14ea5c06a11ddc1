/*
 * Turns recorded measurements of the face and voice into a clip name and a frame index. `record`
 * keeps short histories and the times since which an expression has held; `chooseEvent` reads
 * them, and `step` asks it whenever the running clip may be left. Packs with poses go through
 * `stepPose` instead, a four-phase cycle that `releasePose` can cut short, and `stepSignature`
 * starts only while that cycle is at rest. Frames are computed from elapsed time and not counted
 * per call, so skipped or repeated calls leave the speed unchanged.
 */
#include "facetta/torso/TorsoPlayer.h"

#include "facetta/torso/TorsoPack.h"

#include <QLineF>

#include <algorithm>
#include <cmath>

namespace facetta {

namespace {

double dist(QPointF a, QPointF b)
{
    return QLineF(a, b).length();
}

// Remembers when a condition began: the time is set once and survives until the condition fails,
// so t minus it is how long the condition has held without a break.
template <class T>
void keepSince(std::optional<T>& since, bool on, double t)
{
    if (!on)
        since.reset();
    else if (!since)
        since = t;
}

}  // namespace

int TorsoPlayer::choose(int n)
{
    if (n <= 1)
        return 0;
    // The clamp keeps a replaced `pick` within the valid indices whatever it returns.
    if (pick)
        return std::clamp(pick(n), 0, n - 1);
    return std::uniform_int_distribution<int>(0, n - 1)(random_);
}

void TorsoPlayer::record(const Face& face, std::optional<float> voiceDb, double t)
{
    mouth.push_back({t, face.mouthOpen});
    std::erase_if(mouth, [t](const Sample& s) { return t - s.t > 0.8; });
    if (voiceDb) {
        const double level = *voiceDb;
        // The mean covers earlier levels only, as the new one is pushed afterwards. With a mean of
        // 10, a level of 19 is a burst and 17 is not; a level with no history is never one.
        double sum = 0;
        int n = 0;
        for (const Sample& s : voice)
            if (t - s.t < 1.5) {
                sum += s.v;
                ++n;
            }
        if (n > 0 && level > 14 && level - sum / n > 8)
            burstAt = t;
        voice.push_back({t, level});
        std::erase_if(voice, [t](const Sample& s) { return t - s.t > 1.5; });
        keepSince(loudSince, level > 24, t);
    }
    // Measuring in eye distances keeps a face that comes closer from reading as raised brows or a
    // smile. The floor of 1 avoids dividing by zero.
    const double d = std::max(1.0, dist(face.eyeA, face.eyeB));
    const double lift = (dist(face.eyeA, face.browA) + dist(face.eyeB, face.browB)) / 2 / d;
    // The first frame is its own rest. Later the rest moves 2% towards each unraised lift and
    // stands still while the brows are up, or a long raise would become the new normal and end
    // itself.
    const double browR = browRest.value_or(lift);
    if (lift > 1.15 * browR) {
        if (!surprisedSince)
            surprisedSince = t;
    } else {
        surprisedSince.reset();
        browRest = browR + (lift - browR) * 0.02;
    }
    const double width = face.mouthW / d;
    const double smileR = smileRest.value_or(width);
    if (width > 1.12 * smileR) {
        if (!happySince)
            happySince = t;
    } else {
        happySince.reset();
        // The resting width is learnt only with the mouth nearly closed, because opening it
        // changes its width.
        if (face.mouthOpen < 0.08)
            smileRest = smileR + (width - smileR) * 0.02;
    }
    keepSince(tiltedSince, std::abs(face.roll) > 0.2, t);
}

bool TorsoPlayer::isTalking() const
{
    if (!voice.empty() && voice.back().v > 10)
        return true;
    if (mouth.empty())
        return false;
    // Movement counts, not openness: a mouth that stays open has no spread between its lowest and
    // highest sample.
    auto [lo, hi] = std::minmax_element(mouth.begin(), mouth.end(),
                                        [](const Sample& a, const Sample& b) { return a.v < b.v; });
    return hi->v - lo->v > 0.05;
}

bool TorsoPlayer::canPlay(const std::string& c, const TorsoPack& pack, double t) const
{
    if (!pack.clips.count(c))
        return false;
    // The three seconds run from the start of the last play, not from its end.
    auto it = lastEvent.find(c);
    return t - (it == lastEvent.end() ? -10.0 : it->second) > 3;
}

std::optional<std::string> TorsoPlayer::chooseEvent(const TorsoPack& pack, double t)
{
    // Reactions are tried in a fixed order, and one that is missing from the pack or still blocked
    // by `canPlay` falls through to the next. The hold times stop a one-frame flicker from
    // triggering a clip.
    if (((tiltedSince && t - *tiltedSince >= 0.5) || (surprisedSince && t - *surprisedSince >= 0.3)) &&
        canPlay("shrug", pack, t))
        return "shrug";
    if (((happySince && t - *happySince >= 0.4) || (loudSince && t - *loudSince >= 0.3)) &&
        canPlay("celebrate", pack, t))
        return "celebrate";
    if (t - burstAt < 0.6 && canPlay("point", pack, t))
        return "point";
    if (!isTalking())
        return std::nullopt;
    std::vector<std::string> talk;
    for (const char* c : {"explain", "count"})
        if (pack.clips.count(c))
            talk.push_back(c);
    std::vector<std::string> candidates;
    if (talk.size() == 2) {
        candidates = talk;
    } else if (pack.clips.count("point")) {
        candidates = talk;
        candidates.push_back("point");
    } else if (talk.size() == 1) {
        candidates = talk;
    } else {
        for (const auto& [name, c] : pack.clips)
            if (name != "idle")
                candidates.push_back(name);
    }
    if (candidates.empty())
        return std::nullopt;
    // Dropping the previous gesture prevents a repeat. The names are distinct, so at least one
    // remains; "explain" and "count" simply alternate.
    if (candidates.size() > 1)
        std::erase(candidates, lastTalk);
    const std::string chosen = candidates[std::size_t(choose(int(candidates.size())))];
    lastTalk = chosen;
    return chosen;
}

std::pair<std::string, int> TorsoPlayer::step(const TorsoPack& pack, double t)
{
    const int count = pack.clipCount(clip);
    // A negative start counts as a finished clip, so the first call chooses at once. At 24 fps,
    // half a second after the start is frame 12.
    const int f = start < 0 ? count : int(std::trunc((t - start) * pack.fps));
    if (pack.activity) {
        if (f < count)
            return {clip, f};
        std::vector<std::string> names;
        for (const auto& [name, c] : pack.clips)
            names.push_back(name);
        if (names.size() >= 2)
            std::erase(names, clip);
        if (!names.empty())
            clip = names[std::size_t(choose(int(names.size())))];
        start = t;
        return {clip, 0};
    }
    bool mayEnd = f >= count;
    // Idle may also be left at its exit frames, which lets a reaction begin before the loop ends;
    // other clips play out.
    if (!mayEnd && clip == "idle") {
        auto it = pack.exits.find("idle");
        mayEnd = it != pack.exits.end() && it->second.count(f);
    }
    if (!mayEnd)
        return {clip, f};
    if (auto event = chooseEvent(pack, t)) {
        clip = *event;
        lastEvent[clip] = t;
        start = t;
        return {clip, 0};
    }
    // At an exit frame without an event, idle carries on instead of restarting.
    if (f < count)
        return {clip, f};
    if (pack.clips.count("idle"))
        clip = "idle";
    else if (!pack.clips.empty())
        clip = pack.clips.begin()->first;
    start = t;
    return {clip, 0};
}

// Frames 0 to up - 1 of a pose clip raise it and up to 2 * up - 1 lower it. The rise index gives
// the height in either half: with up = 10, frames 3 and 16 both have rise 3. `up` must be at least
// 1 for the clamps to have a valid range.
std::tuple<std::string, int, int> TorsoPlayer::stepPose(const TorsoPack& pack, bool pointing, bool advance, int index,
                                                        double t)
{
    if (pack.poses.empty())
        return {"idle", 0, 0};
    const int last = int(pack.poses.size()) - 1;
    // The pose changes only at rest; a new index in mid-movement would jump into another clip.
    if (advance && posePhase == 0 && (pointing || poseAgain))
        poseIdx = std::clamp(index, 0, last);
    poseIdx = std::clamp(poseIdx, 0, last);
    const TorsoPack::Pose& pose = pack.poses[std::size_t(poseIdx)];
    const int up = pose.up;
    const double fps = pack.fps;
    const int r = std::clamp(int(std::trunc((t - poseAt) * fps)), 0, up - 1);
    // Lowering runs at double speed when the pose is to rise again. Only an advancing call may end
    // it; a reading call stays on the last frame.
    auto lowering = [&](bool endTest) -> std::optional<std::tuple<std::string, int, int>> {
        const double k = poseAgain ? 2 : 1;
        const int g = std::max(0, int(std::trunc((t - poseAt) * fps * k)));
        if (endTest && up + g >= 2 * up) {
            posePhase = 0;
            return std::make_tuple(std::string("idle"), 0, 0);
        }
        const int frame = std::min(2 * up - 1, up + g);
        return std::make_tuple(pose.clip, frame, 2 * up - 1 - frame);
    };
    if (!advance) {
        switch (posePhase) {
        case 1: return {pose.clip, r, r};
        case 2: return {pose.clip, up - 1, up - 1};
        case 3: return *lowering(false);
        default: return {"idle", 0, 0};
        }
    }
    if (pointing)
        poseLast = t;
    if (posePhase == 0) {
        if (!pointing && !poseAgain)
            return {"idle", 0, 0};
        posePhase = 1;
        poseAt = t;
        poseAgain = false;
        // Set here too, so a pose that rises again without pointing still gets its six seconds up.
        poseLast = t;
    }
    if (posePhase == 1) {
        if (int(std::trunc((t - poseAt) * fps)) >= up - 1) {
            posePhase = 2;
            return {pose.clip, up - 1, up - 1};
        }
        const int r1 = std::clamp(int(std::trunc((t - poseAt) * fps)), 0, up - 1);
        return {pose.clip, r1, r1};
    }
    if (posePhase == 2) {
        if (pointing || t - poseLast < 6)
            return {pose.clip, up - 1, up - 1};
        posePhase = 3;
        poseAt = t;
    }
    return *lowering(true);
}

void TorsoPlayer::releasePose(const TorsoPack& pack, double t)
{
    if ((posePhase != 1 && posePhase != 2) || pack.poses.empty())
        return;
    const int idx = std::clamp(poseIdx, 0, int(pack.poses.size()) - 1);
    const int up = pack.poses[std::size_t(idx)].up;
    const int r = std::clamp(int(std::trunc((t - poseAt) * pack.fps)), 0, up - 1);
    const int c = posePhase == 2 ? up - 1 : r;
    posePhase = 3;
    poseAgain = true;
    // Back-dates the lowering so it starts at the present height. With up = 10 and rise 3, six
    // frames are skipped at double speed, which gives frame 16, again rise 3.
    poseAt = t - double(up - 1 - c) / (2 * pack.fps);
}

std::optional<int> TorsoPlayer::stepSignature(const TorsoPack& pack, double t)
{
    if (!pack.signature)
        return std::nullopt;
    const TorsoPack::Signature& sig = *pack.signature;
    // A request made during a pose or another signature stays pending until both are over.
    if (signatureWanted && !signatureAt && posePhase == 0) {
        signatureAt = t;
        signatureWanted = false;
    }
    if (!signatureAt)
        return std::nullopt;
    int v = std::max(0, int(std::trunc((t - *signatureAt) * pack.fps)));
    // Frame `hold` is stretched by w frames. With hold 10, 2 s and 24 fps, w is 48: counts 11 to
    // 58 show frame 10, and 59 shows 11.
    const int w = int(std::trunc(sig.holdFor * pack.fps));
    if (v > sig.hold)
        v = v > sig.hold + w ? v - w : sig.hold;
    if (v < sig.count)
        return v;
    signatureAt.reset();
    return std::nullopt;
}

}  // namespace facetta
