#pragma once
// Faces made by the tests: an upright face of a given width around a centre, in picture pixels
// (origin bottom-left), with its parts where a tracker would put them.

#include "facetta/faces/Face.h"

namespace facetta::testing_faces {

inline Face makeFace(QPointF centre, double width = 200, bool pet = false)
{
    Face f;
    const double e = width * 0.2;  // half the eye distance
    const QPointF mid = centre + QPointF(0, width * 0.05);
    f.eyeA = mid - QPointF(e, 0);
    f.eyeB = mid + QPointF(e, 0);
    f.browA = f.eyeA + QPointF(0, width * 0.12);
    f.browB = f.eyeB + QPointF(0, width * 0.12);
    f.eyeW = width * 0.14;
    f.openA = f.openB = 0.3;
    f.gaze = QPointF(0, 0.05);
    f.mouth = centre - QPointF(0, width * 0.3);
    f.mouthW = width * 0.3;
    f.mouthH = width * 0.1;
    f.mouthOpen = 0;
    f.noseTip = centre - QPointF(0, width * 0.1);
    f.chin = centre - QPointF(0, width * 0.55);
    f.faceW = width;
    f.roll = 0;
    f.center = centre;
    f.gapCenter = f.mouth;
    f.turn = 0;
    f.yaw = 0;
    f.isPet = pet;
    return f;
}

}  // namespace facetta::testing_faces
