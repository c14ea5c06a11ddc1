#pragma once
// One face measured in one picture, and the landmark regions it is measured from.
//
// Coordinates: every point is in pixels of the analysed picture at its full size, origin at the
// bottom-left corner, y growing upwards; angles are radians. The "face frame" is the picture frame
// moved to the eye midpoint and turned by -roll, so that the eye line is horizontal (y still up).
// Value types: safe to copy across threads.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace facetta {

// Landmark regions of one face, as the face finder reports them. Points are normalised to the whole
// picture (0..1 on both axes, origin bottom-left, y up); `Face::fromLandmarks` scales them to pixels.
// "left" and "right" are only labels of the finder; the eye with the smaller mean x becomes `eyeA`.
struct FaceLandmarks {
    QRectF boundingBox;  // normalised, same frame as the points
    std::vector<QPointF> leftEye, rightEye;
    std::vector<QPointF> leftEyebrow, rightEyebrow;
    std::vector<QPointF> leftPupil, rightPupil;
    std::vector<QPointF> outerLips, innerLips;
    std::vector<QPointF> nose;
    std::vector<QPointF> faceContour;
    std::optional<double> yaw;  // radians, when the finder estimates it
};

// The head points of an animal, in pixels of the picture (bottom-left origin) with a confidence 0..1.
struct PetHeadPoints {
    QPointF leftEye, rightEye, nose;
    double leftEyeConfidence = 0, rightEyeConfidence = 0, noseConfidence = 0;
};

struct Face {
    QPointF eyeA;       // centre of the eye on the left of the picture
    QPointF eyeB;       // centre of the other eye
    QPointF browA;      // brow on the eyeA side
    QPointF browB;      // brow on the eyeB side
    double eyeW = 0;    // mean eye width in the face frame, pixels
    double openA = 0;   // eye A height / width (bare height when the width is <= 1 px)
    double openB = 0;   // the same for eye B
    QPointF gaze;       // mean pupil offset from its eye centre in the face frame / eyeW; (0,0) if a pupil is missing
    QPointF mouth;      // mean of the outer-lip points
    double mouthW = 0;  // outer-lip width in the face frame
    double mouthH = 0;  // outer-lip height in the face frame
    double mouthOpen = 0;  // inner-lip height / max(1, mouthW); 0 with fewer than 3 inner points
    QPointF noseTip;
    QPointF chin;        // lowest contour point in the face frame
    double faceW = 0;    // contour width in the face frame
    double roll = 0;     // atan2 of the eye line eyeA -> eyeB
    QPointF center;      // face centre, just below the eye line
    QPointF gapCenter;   // centre of the gap between the inner lips
    double turn = 0;     // sideways head turn, -1..1
    double yaw = 0;      // radians; 0 when the finder gives none, always 0 for pets
    bool isPet = false;  // made from an animal's head points

    double eyeDistance() const;
    QPointF eyeMid() const;

    // A copy with every point field moved by v; sizes, ratios, angles and gaze unchanged.
    Face offset(QPointF v) const;

    // A face from landmark regions found in a picture of the given size (pixels). yaw 0, isPet false.
    // None when either eye region or the outer lips have fewer than 3 points.
    static std::optional<Face> fromLandmarks(const FaceLandmarks& landmarks, QSizeF pictureSize);

    // A pet face from three head points. None when the weakest point has confidence <= 0.3 or the
    // eyes are 6 pixels apart or less.
    static std::optional<Face> petFace(const PetHeadPoints& head);

    bool operator==(const Face&) const = default;
};

}  // namespace facetta
