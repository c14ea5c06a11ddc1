#pragma once
// The engine's animal-face stages: the animal (or lost-kitten) face drawn over a person, animated
// with them (flexing sides, mouth, brows, gaze, lids), and the head wear the wearable faces take.
// The drawing runs on the frame queue; the helpers below are plain functions of their values.

#include "facetta/engine/Stages.h"
#include "facetta/image/Geometry.h"
#include "facetta/looks/AnimalFace.h"

#include <QPointF>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>

class QPainter;

namespace facetta {

// The faces that take head wear.
const std::set<std::string>& wearableAnimalFaces();

// The face being drawn: its description and picture.
struct AnimalView {
    const AnimalSpec* spec = nullptr;
    const image::Img* image = nullptr;
    double W = 0, H = 0;
    const AnimalFace* face = nullptr;  // null for the lost kitten
};
std::optional<AnimalView> currentAnimal(const FrameContext& ctx);

// The eye points in pixels of the face picture (y up); none when the description has no two
// finite eye points.
std::optional<std::pair<QPointF, QPointF>> animalEyes(const AnimalSpec& spec, double W, double H);
// Face picture → frame: the animal's eye midpoint `down` eye distances below the person's eye point
// along the face's down direction, its eyes `spacing` eye distances apart, turned with the face.
std::optional<image::Affine> animalTransform(const AnimalSpec& spec, double W, double H, const Placement& p);

// The flex animation's schedule, shared by everyone the engine draws.
struct FlexClock {
    double next = 0;    // when the next flex may start; 0 before the first call
    double start = -1;  // when the running flex started; −1 when none runs
};
// A uniform number in [0, 1) from 53 random bits.
double uniform53(std::mt19937_64& random);
// The flex sheet frame showing at time t (0 when none). `debug` picks a frame by fraction instead.
int flexFrame(FlexClock& clock, int n, double t, std::optional<double> debug, const std::function<double()>& uniform);

// How the mouth opens on a face.
enum class MouthMeans { sheet, stretch, fade, jaw };
MouthMeans mouthMeans(const AnimalView& view, bool animalEffect);
// The mouth sheet frame for an eased opening (0 and below: none; the face's own mouth shows).
int mouthSheetFrame(double ease, int n);
// A whole number of frames or columns read from a description, or none when it is not finite or
// is out of the range a sheet can have.
std::optional<int> sheetCount(double v);

// The eased wide-eye amount after one call: opens at once, closes by at most 0.06 a call.
double nextWideEase(double ease, double bf, double loudness, const std::optional<Numbers>& loud);
// The drawn lid's lower edge for a closure c of an eye at y with radius ry.
double lidEdge(double eyeY, double ry, double c);
// How far the eye content slides with the gaze (x, y), in pixels of the face picture.
QPointF gazeShift(QPointF steadyMinusRest, double rx, double ry, bool artFlip);

// An open cartoon mouth w wide and h deep; the origin is the middle of its top edge.
image::Img openMouthPicture(double w, double h);
// Paints that mouth with bitmap coordinates y up (the painter must already map y up).
void paintOpenMouth(QPainter& painter, double cx, double w, double T, double h);

// Per-engine state of the stage: the flex schedule and its random source, which tests replace.
struct AnimalStageState {
    FlexClock flex;
    std::mt19937_64 random{std::random_device{}()};
    std::function<double()> uniform;    // empty: uniform53 of `random`
    std::map<std::string, Tone> tones;  // the whole-face pictures' skin tones, measured once per face
};

// Draws the current animal face over one person into `canvas`; nothing for other effects, an
// animal effect without a loaded face. The whole-face shape lays the head cut-out on the placed picture.
void drawAnimalFace(FrameContext& ctx, AnimalStageState& state, image::Img& canvas, const Face& face,
                    const Placement& placement, const image::Img& source);
// Draws the wig, beard, glasses and hat on a wearable animal face.
void drawAnimalWear(FrameContext& ctx, image::Img& canvas, const Face& face, const Placement& placement);

// The stage of the animal faces and the lost kitten: the face, then the worn items on the faces
// that take them.
class AnimalFaceStage : public EffectStage {
public:
    explicit AnimalFaceStage(std::shared_ptr<AnimalStageState> state = {});
    bool process(FrameContext& ctx, const StageInput& in, image::Img& canvas) override;
    // Only the two turvel faces take worn items.
    bool takesWear(Effect effect, const EngineSettings& settings) const override;
    bool mirrorsForPreview(Effect effect, const EngineSettings& settings) const override;

private:
    std::shared_ptr<AnimalStageState> state_;
};

// Registers the animal face stage for the animal and lost-kitten effects.
void installAnimalFaceStage(FaceStages& stages, std::shared_ptr<AnimalStageState> state = {});

}  // namespace facetta
