#pragma once
// The seating and picture operations of head wear on a live face: where the skull, wig, hat,
// glasses and beard sit in the face frame, and the picture work that makes them sit on the head —
// the bald cap, the beard bend as the mouth opens, the side wrap with its shading, and the mouth
// hole. Plain functions of values: any thread (the engine calls them on the frame queue).
//
// The face frame has its origin at a placement's centre and its axes turned by the placement's
// roll, y up. Pictures are image-kit pictures (bottom-left coordinates, y up).

#include "facetta/core/FaceChoices.h"
#include "facetta/image/Geometry.h"
#include "facetta/image/Img.h"
#include "facetta/wearables/Accessory.h"
#include "facetta/wearables/Body.h"

#include <QPointF>
#include <QRectF>

#include <optional>

namespace facetta {

struct FaceFrame {
    double cx = 0, cy = 0, roll = 0;

    QPointF toFace(QPointF picture) const;
    QPointF toPicture(QPointF face) const;
    // Face frame → picture: turn by the roll, move by the centre.
    image::Affine affine() const;
};

// The smoothed head pose of a mesh, in the face frame.
struct WornPose {
    double sinYaw = 0;
    double kL = 0, kR = 0;  // side ratios of the face, left and right of the lip centre
    QPointF skull;
};

// The head as worn items see it.
struct HeadGeometry {
    QPointF eyeA, eyeB, mid;  // face frame
    double d = 0;             // eye distance
    double eyeAngle = 0;      // of the line eye A → eye B in the face frame
    double s = 0, c = 1;      // sine and cosine of the yaw used
    double E = 0;             // turn-corrected eye distance
    QPointF skull;            // skull centre, face frame
    double kL = 0, kR = 0;    // 0 without a mesh
};

// Without a pose the turn of the face stands in for the yaw (held within ±0.75) and fixed
// proportions place the skull; with one the yaw is held within ±0.85. None when the eyes are 1 pixel
// apart or less, or any value is not finite.
std::optional<HeadGeometry> headGeometry(const FaceFrame& frame, QPointF eyeA, QPointF eyeB, double turn,
                                         const std::optional<WornPose>& pose);

// The skull's width seen at yaw sine s: an ellipse 1.22 eye distances across and 1.5 deep.
double skullWidth(double Es, double s);

// What the old wig fit reads of the turvel body.
struct TurvelSeat {
    double w = 0, h = 0;    // picture size
    double eyeFromTop = 0;  // layout eye y, a fraction from the top
    double seatTop = 0;     // wig seat top, pixels y up
    double seatWidth = 0;
};

// Where the wig sits: drawn width W and height H, centre (x0, y0), face frame.
struct WigPlacement {
    double W = 0, H = 0, x0 = 0, y0 = 0;
};

struct WigSwitches {
    double faceWidth = 1.9;   // QV_WIGFACEW
    double top = 0.1;         // QV_WIGTOP
    double fringeFace = 0.5;  // QV_WIGFRINGE_FACE
    bool oldFit = false;      // QV_WIGFIT_OLD
};

// The wig seat for a style whose picture is pw × ph. None for a style without an old fit (none,
// bald) or an empty picture. `shape` is the style's measured shape, if any; without an opening (or
// with `oldFit`) the old fit is used.
std::optional<WigPlacement> seatWig(Wig style, double pw, double ph, const std::optional<WigShape>& shape,
                                    const TurvelSeat& turvel, const HeadGeometry& g, double Ws, double Es,
                                    const WigSwitches& switches);

// The hat unit U and the hat line h (a hat's lower seat reference): on a fitted wig's top less 0.05
// hat units, never under the skull centre; at the skull centre without a wig.
struct HatLine {
    double U = 0, h = 0;
};
HatLine hatLine(const std::optional<WigPlacement>& wig, const AccessoryFit& wigFit, double U0, QPointF skull);

// A placed item: drawn width before the fit's scale, centre and turn in the face frame, and the
// unit its box is noted with.
struct ItemPlace {
    double width = 0, height = 0;  // height = ph·width/pw
    double x = 0, y = 0, angle = 0;
    double unit = 0;
};
ItemPlace placeHat(const AccessorySeat& seat, double pw, double ph, const HatLine& line, QPointF skull,
                   const AccessoryFit& fit);
ItemPlace placeGlasses(const AccessorySeat& seat, double pw, double ph, const HeadGeometry& g,
                       const AccessoryFit& fit);
ItemPlace placeBeard(const AccessorySeat& seat, double pw, double ph, double B, QPointF anchor,
                     const AccessoryFit& fit);
ItemPlace placeWig(const WigPlacement& wig, double U0, const AccessoryFit& fit);

// A picture of pw × ph at the origin moved into the face frame: centre to the origin, scaled by
// width·scale / max(1, pw), turned, moved to (x, y).
image::Affine itemTransform(double pw, double ph, const ItemPlace& place, double scale);
// The box of a placed item in the picture (unturned, centred on its placed centre).
QRectF itemBox(const FaceFrame& frame, const ItemPlace& place, double scale);

// Places `item` into the picture (face frame then `frame`), clipped to `clip`. Shrinking passes through
// an area-sampled copy first so thin lines do not alias.
void placeItem(const image::Img& item, const image::Affine& toFace, const FaceFrame& frame, const cv::Rect& clip,
               image::Img& out);

// An area-sampled reduction of a built-in picture for drawing it at `scale` of its size: the
// smallest of its halvings still at least the drawn size (the picture itself when it is not shrunk).
// `levelScale` is the reduction's size over the picture's. Reductions are made once per picture and
// kept (a few pictures at a time); the picture's pixels must not change afterwards.
const image::Img& itemLevel(const image::Img& picture, double scale, double& levelScale);

// --- beard bend
// The bend of a beard picture: drop and band in the picture's own pixels. None when the seat has no
// split line or the mouth drop (frame pixels) is 0.5 or less. The drop is held to twice the picture's
// height: the bent picture grows by it.
struct BeardBend {
    double line = 0, band = 0, drop = 0;
};
std::optional<BeardBend> beardBend(const AccessorySeat& seat, double drawnWidth, double scale, double pw, double ph,
                                   double mouthDrop, bool withMouthHole = true);
// Bends a beard picture at the origin; the output covers (0, −drop, pw, ph + drop).
void bendBeard(const image::Img& beard, const BeardBend& bend, image::Img& out);

// --- side wrap
// Squeezes each half of a face-frame beard about the line x = cx by its side's factor, shades a side
// narrowed below 0.75, and turns and moves the result into the picture (clipped to `clip`). An empty
// picture comes back unchanged and unmoved.
void wrapAroundFace(const image::Img& beard, const FaceFrame& frame, double cx, double kL, double kR,
                    const cv::Rect& clip, image::Img& out);

// --- mouth hole
struct MouthEllipse {
    QPointF centre;  // face frame
    double hw = 0, hh = 0;
};
// Clears the beard within 0.72 of the ellipse and fades it back in at its edge (in place).
void cutMouthHole(image::Img& beard, const std::optional<MouthEllipse>& mouth, const FaceFrame& frame);

// --- bald cap
// The forehead colour: the area average of a square 0.28 eye distances wide, 0.5 eye distances above
// the eye midpoint along the face's up direction (picture coordinates). None when the square leaves
// the picture or its alpha is 0.5 or less.
std::optional<Rgb> foreheadColour(const image::Img& frame, QPointF eyeA, QPointF eyeB, double roll);
// Chooses between the cheek tone and the forehead colour: the forehead when its luma lies strictly
// between 0.6 and 1.7 times the cheeks' and their luma-normalised colours are closer than 0.22.
std::optional<Rgb> chooseCapColour(const std::optional<Rgb>& cheek, const std::optional<Rgb>& forehead);
// The stored colour after a measurement: the first is kept as is, later ones move it 0.2 of the way.
Rgb smoothCapColour(const std::optional<Rgb>& stored, const Rgb& measured);

struct CapInputs {
    Rgb colour{};
    QPointF eyeA, eyeB, skull;  // face frame
    double Ws = 0, Es = 0, s = 0;
    AccessoryFit wigFit;
};
// Blends the cap into `canvas` (within its clip box only). Nothing happens when Es is 1 or less or
// a value is not finite.
void drawBaldCap(image::Img& canvas, const FaceFrame& frame, const CapInputs& cap);

// A fit with a value that is not finite counts as the default fit.
AccessoryFit saneFit(const AccessoryFit& fit);

}  // namespace facetta
