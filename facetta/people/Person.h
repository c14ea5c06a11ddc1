#pragma once
// One person the engine follows over time (the wearer, the current person, each tagged bystander):
// the face smoothed with One Euro filters, where the person's face art goes (`Placement`) with its
// speed, the learned resting eye opening, brow height, mouth width and gaze, the wink and blink
// reading with its lids and brows, the googly pupils, and per-person caches of other stages.
// A person is forgotten (placement and smoothing wiped) after a hold time without a face; the
// learned rests survive for the life of the record.
//
// Times are seconds of the engine clock (`FilterEngine::clock()`): media time live, frame index / 30
// offline. Person values belong to the engine's frame queue.

#include "facetta/faces/Face.h"
#include "facetta/people/Googly.h"
#include "facetta/people/OneEuro.h"

#include <QPointF>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace facetta {

// Tuning of the quick smoother and of the beard filters, from developer switches (numbers).
struct SmoothingTuning {
    double quickBeta = 0.05;  // QV_Q_BETA
    double quickMin = 2;      // QV_Q_MIN
    double quickSize = 4;     // QV_Q_SIZE
    double quickRoll = 4;     // QV_Q_ROLL
    double beardBeta = 0.1;   // QV_BF_BETA
    double beardMin = 1;      // QV_BF_MIN

    // The switches as the environment has them now (absent or unreadable: the defaults above).
    static SmoothingTuning fromEnvironment();
    // Read once per process, on first use. Any thread.
    static const SmoothingTuning& once();
};

// One Euro banks over a face. Fields not smoothed pass through (openA, openB, gaze, faceW, center,
// yaw, isPet).
struct FaceSmoother {
    std::array<OneEuro, 16> pts;   // x, y of eyeA, eyeB, browA, browB, mouth, gapCenter, noseTip, chin
    std::array<OneEuro, 3> sizes;  // eyeW, mouthW, mouthH
    OneEuro rollF;
    OneEuro openF;  // mouthOpen
    OneEuro turnF;

    static FaceSmoother ordinary();
    // Quicker to follow (tuned by the QV_Q_* switches).
    static FaceSmoother quick();

    Face smooth(const Face& face, double t);
};

// Where and how large a person's face art is drawn.
struct Placement {
    double cx = 0, cy = 0;  // smoothed face centre
    double ex = 0, ey = 0;  // smoothed eye midpoint
    double size = 0;        // smoothed face width
    double eyeDist = 0;     // smoothed eye distance
    double roll = 0;        // smoothed roll, continuous across ±π
    double vx = 0, vy = 0;  // how far (cx, cy) moved since the previous placement, pixels
};

struct PlacementFilter {
    std::array<OneEuro, 4> pos{OneEuro(1.0, 0.05, 1.0), OneEuro(1.0, 0.05, 1.0), OneEuro(1.0, 0.05, 1.0),
                               OneEuro(1.0, 0.05, 1.0)};  // centre x, y; eye midpoint x, y
    OneEuro sizeF{1.0, 0.02, 1.0};
    OneEuro distF{1.0, 0.02, 1.0};
    OneEuro rollF{1.0, 0.5, 1.0};
    std::optional<double> lastT;
    QPointF velocity;  // smoothed speed of (cx, cy), pixels per second

    Placement update(const Face& smoothed, const std::optional<Placement>& previous, double t);
};

struct Person {
    struct Openings {
        double l = 0, r = 0;  // left and right eye of the picture
    };

    std::optional<Placement> placement;
    PlacementFilter placer;
    double measuredAt = 0;
    FaceSmoother smoother = FaceSmoother::ordinary();
    std::optional<Face> lastFace;
    FaceSmoother quick = FaceSmoother::quick();
    std::optional<Face> quickFace;
    // Kept for the wearables, which smooth their mesh head pose and beard with them.
    std::array<OneEuro, 5> meshF{OneEuro(3.0, 0.6, 1.0), OneEuro(3.0, 0.6, 1.0), OneEuro(3.0, 0.6, 1.0),
                                 OneEuro(3.0, 0.6, 1.0), OneEuro(3.0, 0.6, 1.0)};
    std::array<OneEuro, 3> beardF = beardFilters();
    int lost = 0;                     // frames in a row without the person
    std::optional<double> lostSince;  // time the current loss began
    GooglyState googly;
    QPointF gazeRest{0, 0.05};  // slow average of the gaze
    double eyeOpenRest = 0.27;  // learned resting eye opening
    std::optional<double> lowEyesSince;

    // Wink and blink reading.
    std::optional<Openings> winkRest;  // usual openings
    int wink = 0;                      // wink in force: 0 none, -1 the picture's left eye, +1 the right
    double winkShut = 0;               // eased shut amount of the winking eye
    int winkSide = 0;                  // side `winkShut` applies to; stays while it fades out
    int winkCand = 0;                  // candidate side of the last frames
    int winkRun = 0;                   // frames in a row with that candidate
    int winkFrame = 0;                 // readings so far
    int bothLowAt = -100;              // reading of the last blink without a wink
    int winkOpenRun = 0;               // readings in a row with the winking eye open again
    std::optional<double> winkSince;   // time the current wink began
    double winkRunAt = 0;              // time the current candidate began
    double winkRatio = 1.0;            // learned usual ratio of left to right opening
    double winkLogAt = 0;              // time of the last periodic log line
    std::optional<double> meshBlink;   // 0 open .. 1 shut

    QPointF gazeSmooth{0, 0.05};  // fast average of the gaze
    QPointF gazeSteady{0, 0.05};  // steady gaze for drawing
    QPointF gazeHold{0, 0.05};    // gaze after the dead zone
    std::array<OneEuro, 2> gazeF{OneEuro(0.3, 10.0, 1.0), OneEuro(0.3, 10.0, 1.0)};
    std::optional<double> browRest;  // learned resting brow height ratio

    // Colour measures the face and wearable renderers cache per person (frame index, -1 before the first).
    std::optional<Tone> skinGain;
    std::int64_t skinAt = -1;
    std::optional<Tone> faceSkin;
    std::int64_t faceSkinAt = -1;
    std::optional<Tone> capSkin;
    std::int64_t capSkinAt = -1;
    std::optional<double> mouthWRest;  // learned width of the closed mouth
    // The animal face's eased mouth-sheet opening and wide-eye amount, each person their own.
    double animalMouthEase = 0;
    double animalWideEase = 0;

    // The person was seen in this frame with raw face `raw`.
    void update(const Face& raw, double t);
    // The person was not seen in this frame. Returns the seconds lost so far, or 0 once the loss
    // outlasted `hold` and the placement and smoothing were wiped.
    double markLost(double t, double hold);
    // Forget the placement, ordinary smoothing and googly pupils (new effect or new wearer).
    void resetPlacement();
    // What to draw now: the placement and last face, led ahead by up to 0.1 s of motion when the
    // person moves faster than 60 px/s. None until the person has both.
    std::optional<std::pair<Placement, Face>> lead(double t) const;

    // One wink/blink reading from the mesh: x and z are the lid openings (gap over width) of the
    // picture's left and right eye.
    void readWink(double x, double z, double t);
    // How far the drawn lid of eye A (the picture's left eye) or eye B is shut, 0..1; `fallback` is
    // used when the mesh gave no blink value.
    double lidShut(bool eyeA, double fallback) const;
    // Relative brow lift of `face` against the learned rest; 0 without one. Positive: raised.
    double browLift(const Face& face) const;

private:
    static std::array<OneEuro, 3> beardFilters();
};

}  // namespace facetta
