#pragma once
// The wearer's own eyes, brows and mouth on a body: soft cuts of the camera picture pasted at the
// body's eye and mouth points, scaled by the body's feature size. On the built-in bodies the eyes are
// cut tightly with dark brows drawn above them from the body's own colours, and the outer ring of the
// mouth takes the body's skin; without the ring the cuts are wide and take the wearer's brows along.
// Frame queue only.

#include "facetta/bodies/BodyPlace.h"
#include "facetta/faces/Face.h"
#include "facetta/image/Img.h"
#include "facetta/people/Googly.h"

#include <QPointF>

#include <optional>

namespace facetta::bodies {

// A soft elliptic cut: half axes and softness.
struct Cut {
    double rx = 0, ry = 0, q = 0;
    bool operator==(const Cut&) const = default;
};

// How an eye is cut and pasted: tight (with a ring gain) around the eye itself, pasted 1.35 times
// the feature size; wide around the point a third of the way to the brow, at the feature size.
struct EyeCut {
    Cut cut;
    double scale = 1;
    bool atEye = true;  // cut centred on the eye, else on the point toward the brow
};
EyeCut eyeCut(bool tight, double eyeW, double featureK);

// The mouth's cut: wider and crisper on the built-in bodies, softer on photo bodies.
Cut mouthCut(bool photoBody, double mouthW, double mouthBox);
// The inner core pasted over a ring-tinted mouth.
Cut mouthCoreCut(double mouthW, double mouthBox);

// The pasted mouth's scale: 1, except on a photo body with a mouth width once the person's resting
// mouth width is known (above 1): the body's mouth over the wearer's, held to 0.7..1.45.
double mouthScale(bool photoBody, const std::optional<double>& bodyMouthW, const std::optional<double>& mouthWRest,
                  double k, double featureK);

// Where the pasted mouth goes (body pixels y) and how much it is squashed vertically.
struct MouthTarget {
    double y = 0;
    double squash = 1;
    bool plainRule = true;  // dropped by its opening (the beard anchor is raised by half of it)
};
struct MouthTargetInput {
    double mouthY = 0;                    // the body's mouth y after the body's stretches
    std::optional<double> referenceLine;  // photo bodies with a half mouth height: mouth y + that, stretched
    std::optional<double> chin;           // stretched chin y
    double open = 0;                      // opening in camera pixels, at least 0
    double mouthBox = 0;
    double featureK = 1, kv = 1, scale = 1;
};
MouthTarget mouthTarget(const MouthTargetInput& in);

// The brows drawn above tight-cut eyes: the pasted eye's width u, how far above the eye centre the
// brow sits (0.28 u lowered … 0.84 u raised) and the inward tilt of a frown (up to 0.3 radians).
struct BrowShape {
    double u = 0, rise = 0, frown = 0;
};
BrowShape browShape(double lift, double eyeW, double featureK);

struct FeatureInput {
    const image::Img& source;
    const Face& face;
    const BodyPlace& place;
    double angle = 0;  // placing angle (the placement's roll, less the face tilt on custom faces)
    double featureK = 1;
    bool photoBody = false;
    bool pasteEyes = true;   // features mode without photo eyes
    bool pasteMouth = true;  // features and googly modes without the photo mouth
    std::optional<Tone> ringGain, photoGain;
    double browLift = 0;
    MouthTarget mouth;
    double mouthScale = 1;
    double open = 0, mouthBox = 0;
};

// Pastes the eyes (with brows after tight cuts) and the mouth into `layer` (only the boxes they cover).
void pasteFeatures(const FeatureInput& in, image::Img& layer);

}  // namespace facetta::bodies
