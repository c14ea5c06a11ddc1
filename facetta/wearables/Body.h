#pragma once
// Still bodies: the layout of a body picture, where a wig sits on it, where its arms start, and the
// body value the photo-body effect draws. Plain values: any thread.
//
// Two coordinate forms: a layout is fractions of the picture with y from the TOP; measured points
// (seat, photo eyes, mouth points, arm spots) are picture pixels with y UP from the bottom row.

#include "facetta/image/Img.h"

#include <QPointF>

#include <array>
#include <optional>
#include <utility>

class QImage;

namespace facetta {

using Rgb = std::array<float, 3>;

// The hand-set layout of a body picture (fractions, y from the top; widths in picture widths).
struct BodyLayout {
    QPointF center;      // placed on the person's placement centre
    QPointF eyeA, eyeB;  // A is the eye on the left of the picture
    QPointF mouth;
    double faceW = 0;                   // the body is scaled so that this width matches the person's face
    double featureK = 1;                // scale of the wearer's pasted eyes and mouth
    bool shadow = false;                // the picture gets a baked drop shadow
    double length = 1;                  // extra vertical scale of the placed body
    bool wigAtForehead = false;         // the wig seat's top is set above the eyes instead of scanned
    std::optional<double> stretchLine;  // photo bodies only: below it the body stretches

    bool operator==(const BodyLayout&) const = default;
};

// Where a wig sits on a body (or animal-face) picture, in its pixels, y up.
struct WigSeat {
    double x = 0;         // horizontal centre
    double top = 0;       // y of the top of the head
    double width = 0;     // head width half-way between the eye line and `top`
    double eyeWidth = 0;  // silhouette width on the eye line

    bool operator==(const WigSeat&) const = default;

    // Measures the picture's silhouette (alpha above 128 counts as solid). With `scan` the head
    // top is the first solid row above the eyes near their midpoint; without it the top lies
    // `aboveEyes` face widths above the eye line. The top is kept within 0.3 … 1.6 face widths
    // above the eyes and both widths within 0.8 … 2.4 face widths.
    static WigSeat measure(const QImage& picture, const BodyLayout& layout, double aboveEyes, bool scan);
};

// The measured shape of a wig picture, in fractions of its WIDTH.
struct WigShape {
    double fringe = 0;           // top of the picture to the crown's lower edge at the centre
    std::optional<double> open;  // widest transparent gap under the fringe (the face opening)
    double openX = 0.5;          // centre of that gap; 0.5 without one

    bool operator==(const WigShape&) const = default;

    static WigShape measure(const QImage& picture);
};

// The painted eyes of a photo body, in body pixels (y up).
struct PhotoEyes {
    QPointF eyeA, eyeB, browA, browB;
    double eyeW = 0;
    double open = 0;
    double roll = 0;

    bool operator==(const PhotoEyes&) const = default;
};

// The shoulders (picture pixels, y up) and arm colour of a picture.
struct ArmSpots {
    QPointF left, right;
    Rgb tone{0.8f, 0.65f, 0.45f};

    bool operator==(const ArmSpots&) const = default;

    // Measured on the row just below the fraction `y` of the picture's height (from the top); none
    // when that row has no opaque span.
    static std::optional<ArmSpots> find(const QImage& picture, double y);
};

// One still body, built once and then copied by value.
struct Body {
    image::Img image;     // with its baked shadow when the layout asks for one
    double w = 0, h = 0;  // pixel size of the picture without shadow
    BodyLayout layout;
    WigSeat seat;
    // Filled only on bodies made from a user's photo.
    std::optional<PhotoEyes> eyes;
    std::optional<Rgb> skin;
    std::optional<double> mouthHalf;
    std::optional<double> chinY;
    std::optional<double> mouthW;
    std::optional<QPointF> mouthSeam;
    std::optional<std::pair<QPointF, QPointF>> mouthCorners;
    std::optional<ArmSpots> arms;

    // The body flipped left to right (about the picture's width).
    Body mirrored() const;
};

// The skin colour (RGB 0..1) of a picture, averaged on two cheek patches below the eyes (eye
// points in the picture's coordinates, y up). With `pickBrighter` a patch in shadow is left out.
// None when neither patch lies wholly inside the picture or is opaque enough.
std::optional<Rgb> measureSkinTone(const image::Img& picture, bool pickBrighter, QPointF eyeA, QPointF eyeB);

}  // namespace facetta
