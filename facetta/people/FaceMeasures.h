#pragma once
// The colour and expression measures the face-drawing effects share (bodies, animal faces): how
// open and how wide the wearer's mouth is, the skin tone of a drawn picture (measured once per
// name), and the smoothed gain that turns the camera face's skin into a target skin. Frame queue
// only (they update the person).

#include "facetta/faces/Face.h"
#include "facetta/image/Img.h"
#include "facetta/people/Person.h"

#include <QPointF>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace facetta {

// t²(3 − 2t) on t held to 0..1.
double smoothstep01(double t);

// Luminance as the body colouring weighs it.
inline double toneLuminance(const Tone& c)
{
    return 0.3 * c[0] + 0.6 * c[1] + 0.1 * c[2];
}

// The tone a drawn picture gets when its cheeks cannot be measured.
inline const Tone kDefaultBodyTone{0.72f, 0.56f, 0.36f};
// The camera face's skin before it has been measured.
inline const Tone kDefaultFaceSkin{0.6f, 0.45f, 0.38f};

// How far the mouth is open (0..1) and how much it smiles (0..1): the smile is the width beyond
// 15 % over the resting width, eased up to 45 %, and fades out as the mouth opens. No smile before
// the resting width is known.
struct MouthExpression {
    double open = 0, smile = 0;
};
MouthExpression mouthExpression(const Face& face, const std::optional<double>& mouthWRest);

// The skin tone of `picture` at its cheeks below the two eyes, measured the first time `name` is
// asked for and kept in `cache` afterwards. A picture whose cheeks are clear, or black, keeps the
// default tone.
Tone cachedTone(std::map<std::string, Tone>& cache, const std::string& name, const image::Img& picture, QPointF eyeA,
                QPointF eyeB, bool debug = false);

// One step of the smoothed gain: per channel target / max(0.01, measured) held to 0.5..2, taken
// as is the first time and moved 0.3 of the way afterwards.
Tone nextSkinGain(const std::optional<Tone>& stored, const Tone& target, const Tone& measured);

// The gain toward the `target` skin, re-measured on the camera face every 6 frames; none while the
// face has never been measured or without a target.
std::optional<Tone> skinGain(Person& who, std::int64_t frameIndex, const image::Img& source, const Face& face,
                             const std::optional<Tone>& target, bool debug = false);

// The camera face's skin, re-measured every 6 frames and smoothed like the gain; the default skin
// before the first measurement.
Tone faceSkin(Person& who, std::int64_t frameIndex, const image::Img& source, const Face& face);

}  // namespace facetta
