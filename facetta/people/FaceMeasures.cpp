/*
 * Turns measurements of camera faces and drawn pictures into mouth amounts, tones and gains.
 * `skinGain` and `faceSkin` follow one pattern: when `due`, they stamp the frame in the person,
 * measure, and blend a success into the stored value, which they return on the frames between.
 */
#include "facetta/people/FaceMeasures.h"

#include "facetta/wearables/Body.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace facetta {

namespace {

std::optional<Tone> measured(const image::Img& picture, QPointF eyeA, QPointF eyeB)
{
    const auto m = measureSkinTone(picture, false, eyeA, eyeB);
    if (!m)
        return std::nullopt;
    const Tone t((*m)[0], (*m)[1], (*m)[2]);
    // A NaN or infinity blended into a stored skin would stay there through the later steps.
    if (!std::isfinite(t[0]) || !std::isfinite(t[1]) || !std::isfinite(t[2]))
        return std::nullopt;
    return t;
}

bool due(std::int64_t at, std::int64_t frameIndex)
{
    // A negative `at` means no attempt yet; after one at frame 10 the next falls at 16.
    return at < 0 || frameIndex - at >= 6;
}

}  // namespace

double smoothstep01(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

MouthExpression mouthExpression(const Face& face, const std::optional<double>& mouthWRest)
{
    MouthExpression e;
    // Openings of 0.05 or less give 0, 0.2 gives 0.5, and 0.35 or more gives 1.
    e.open = smoothstep01((face.mouthOpen - 0.05) / 0.3);
    // With a resting width of 100, a width of 130 gives 0.5 on a closed mouth, and 0.25 when
    // `open` is 0.5.
    if (mouthWRest)
        e.smile = (1 - e.open) * smoothstep01((face.mouthW / std::max(1.0, *mouthWRest) - 1.15) / 0.3);
    return e;
}

Tone cachedTone(std::map<std::string, Tone>& cache, const std::string& name, const image::Img& picture, QPointF eyeA,
                QPointF eyeB, bool debug)
{
    if (const auto it = cache.find(name); it != cache.end())
        return it->second;
    Tone tone = kDefaultBodyTone;
    // A black patch has no colour to recolour toward; it would only divide by zero later.
    if (const auto m = measured(picture, eyeA, eyeB); m && toneLuminance(*m) > 0.001)
        tone = *m;
    // The default is stored too, so a picture that could not be measured is not tried again under
    // this name.
    cache.emplace(name, tone);
    if (debug)
        std::printf("tone %s %.2f %.2f %.2f\n", name.c_str(), tone[0], tone[1], tone[2]);
    return tone;
}

Tone nextSkinGain(const std::optional<Tone>& stored, const Tone& target, const Tone& measuredTone)
{
    Tone gain;
    for (int c = 0; c < 3; ++c)
        gain[c] = std::clamp(target[c] / std::max(0.01f, measuredTone[c]), 0.5f, 2.0f);
    if (!stored)
        return gain;
    // A stored 1.0 and a new 2.0 give 1.3, which damps jumps between measurements.
    return *stored + 0.3f * (gain - *stored);
}

std::optional<Tone> skinGain(Person& who, std::int64_t frameIndex, const image::Img& source, const Face& face,
                             const std::optional<Tone>& target, bool debug)
{
    if (!target)
        return std::nullopt;
    if (due(who.skinAt, frameIndex)) {
        // Stamped before measuring, so a failed attempt also waits six frames while the earlier
        // gain stays in use.
        who.skinAt = frameIndex;
        if (const auto mine = measured(source, face.eyeA, face.eyeB)) {
            who.skinGain = nextSkinGain(who.skinGain, *target, *mine);
            if (debug) {
                const Tone& g = *who.skinGain;
                std::printf("skin target %.2f %.2f %.2f mine %.2f %.2f %.2f gain %.2f %.2f %.2f\n", (*target)[0],
                            (*target)[1], (*target)[2], (*mine)[0], (*mine)[1], (*mine)[2], g[0], g[1], g[2]);
            }
        }
    }
    return who.skinGain;
}

Tone faceSkin(Person& who, std::int64_t frameIndex, const image::Img& source, const Face& face)
{
    if (due(who.faceSkinAt, frameIndex)) {
        who.faceSkinAt = frameIndex;
        if (const auto mine = measured(source, face.eyeA, face.eyeB))
            who.faceSkin = who.faceSkin ? Tone(*who.faceSkin + 0.3f * (*mine - *who.faceSkin)) : *mine;
    }
    return who.faceSkin.value_or(kDefaultFaceSkin);
}

}  // namespace facetta
