#pragma once
// Photo eyes and the talking mouth: bring a still body picture (a fruit body, a custom face) to life
// with the wearer's face. `drawPhotoEyes` moves the picture's brows, shifts its irises with the gaze
// and closes its lids on a blink, wink or smile; `drawPhotoMouth` drops the lower lip and chin and
// opens a mouth hole with a dark inside, a tongue and upper teeth.
//
// The photo-body stage calls them once per frame per photo body, on the frame thread. Positions are
// pixels of the picture drawn on, origin bottom-left, y up. Pure functions of their arguments.

#include "facetta/faces/Face.h"
#include "facetta/image/Img.h"
#include "facetta/wearables/Body.h"

#include <functional>

namespace facetta {

class Person;

// What the eyes read of the tracked person besides the face: the resting eye opening, the gaze, the
// brow lift against its rest and the drawn lid of each picture eye (mesh blink and wink).
struct EyeMotion {
    double eyeOpenRest = 0.27;
    QPointF gazeSteady, gazeRest;
    double browLift = 0;
    // lidShut(eyeA, fallback): how far the picture's left (true) or right eye is shut.
    std::function<double(bool left, double fallback)> lidShut;
    // The mouth's (opening, smile) amounts of the face.
    double openAmount = 0, smile = 0;

    // From the engine's current person and face (the mouth amounts come from the caller).
    static EyeMotion of(const Person& person, const Face& face, double openAmount, double smile);
};

// The picture with brows, gaze and lids drawn for `face`; the same extent as `picture`.
image::Img drawPhotoEyes(const image::Img& picture, const PhotoEyes& eyes, const Face& face, const EyeMotion& motion);
// The same drawn into `picture` itself: only the few areas around the eyes are copied aside.
void drawPhotoEyesInPlace(image::Img& picture, const PhotoEyes& eyes, const Face& face, const EyeMotion& motion);

// The picture with the mouth opened around the level mouth line at height `line`, centred at `cx`,
// for a mouth `size` pixels wide. The picture unchanged when the mouth is (nearly) closed or the size
// is not a positive finite number. The result may reach below the picture by the opening.
image::Img drawPhotoMouth(const image::Img& picture, const Face& face, double cx, double line, double size);
// The same into `result` (not `picture`), whose pixels are reused when its size allows.
void drawPhotoMouthInto(const image::Img& picture, image::Img& result, const Face& face, double cx, double line,
                        double size);

// The blink amount of the picture's lids for a face's eye openings against the resting opening.
double photoBlink(double openA, double openB, double eyeOpenRest);

// A soft lens around the origin, from `down` below to `up` above the corner line at ±halfWidth, soft
// over `soft` at its edge: its alpha at the point (x, y).
double mouthHoleAlpha(double halfWidth, double up, double down, double soft, double x, double y);

// A soft white disc centred at (0, centreY): opaque up to max(radius − soft, 0), clear from radius.
double softDiscAlpha(double centreY, double radius, double soft, double x, double y);

}  // namespace facetta
