#pragma once
// The wig and the worn beard, glasses and hat on a body: seated from the body's eyes, mouth and wig
// seat instead of the tracked face. Seating functions are plain values (any thread); the drawing
// runs on the frame queue.

#include "facetta/core/FaceChoices.h"
#include "facetta/engine/Stages.h"
#include "facetta/image/Img.h"
#include "facetta/wearables/Accessory.h"
#include "facetta/wearables/Assets.h"
#include "facetta/wearables/HeadWearDrawing.h"

#include <QPointF>

#include <optional>

namespace facetta::bodies {

// The body's face frame and units, in output pixels before the placement's roll.
struct BodyFrame {
    double unit = 0;     // seat width
    double eyeSpan = 0;  // seat width on the eye line
    double eyeLine = 0;  // mean y of the eyes
    double seatTop = 0, seatX = 0;
};

struct WigSwitchValues {
    double fringe = 0.2;  // QV_WIGFRINGE
    double top = 0.1;     // QV_WIGTOP
    bool oldFit = false;  // QV_WIGFIT_OLD
};

// A wig seated on a body: its width W and height H, centre (x, y) before the fit's offsets.
struct BodyWig {
    double W = 0, H = 0, x = 0, y = 0;
    // What the worn items read of it: its top with the fit, and its drawn width.
    double top(const AccessoryFit& fit, double unit) const { return y + fit.dy * unit + H * fit.scale * 0.5; }
    double drawnWidth(const AccessoryFit& fit) const { return W * fit.scale; }
};

// Seats a wig style whose picture is pw × ph. Old fit from the turvel body's seat (capped by the
// style's measured opening); the new fit puts the opening around the body's eyes. None for styles
// without an old fit (none, bald) or an empty picture.
std::optional<BodyWig> seatBodyWig(Wig style, double pw, double ph, const std::optional<WigShape>& shape,
                                   const std::optional<double>& opening, const Body& turvel, const BodyFrame& frame,
                                   const WigSwitchValues& switches);

// What the worn items need of the body.
struct WornOnBody {
    bool noWig = true;
    double wigTop = 0, wigSize = 0;
    QPointF eyeA, eyeB;  // face frame
    QPointF beardAnchor;
    double hatUnit = 0, hatLine = 0;
    double mouthDrop = 0;
    std::optional<MouthEllipse> mouthHole;
};

// Where one worn item sits (face frame) and the unit its box is noted with.
ItemPlace placeOnBody(AccessoryKind kind, const AccessorySeat& seat, double pw, double ph, const WornOnBody& body,
                      const AccessoryFit& fit);

// The drawing on one frame: `canvas` is drawn over in place (within the item's box).
struct WearDraw {
    FrameContext& ctx;
    const FaceFrame& frame;
    image::Img& canvas;
};

// Draws the worn item of one kind; nothing when it is not worn or has no picture or catalogue entry.
void drawWornItem(const WearDraw& draw, AccessoryKind kind, const WornOnBody& body);

// Draws the seated wig with its fit.
void drawBodyWig(const WearDraw& draw, const image::Img& picture, const BodyWig& wig, const AccessoryFit& fit,
                 double unit);

// The wig and the worn items in their order: beard, the wig, glasses, hat.
void dressBody(const WearDraw& draw, const BodyFrame& frame, WornOnBody worn);

// The fit of a kind, the defaults when none is stored.
AccessoryFit fitFor(const FrameContext& ctx, AccessoryKind kind);

// The switches, read once.
const WigSwitchValues& wigSwitches();

}  // namespace facetta::bodies
