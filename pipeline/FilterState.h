#pragma once
// The filter state: every filter choice and fit of the Pipeline, stored in the settings store and
// handed to the engine; undo and redo of fits; the selection and direct manipulation of pieces on the
// preview; people tagging; Reset all and placing yourself.
//
// The Pipeline owns one FilterState and hands it out (`Pipeline::filters()`). It reaches the rest of
// the application only through its `Host`: the settings store, the Pipeline's engine settings value
// (changed here and pushed whole to the frame queue), the status line, the clock, and named hooks of
// the subsystems that load assets (bodies, visitors, faces, models, props, backgrounds, scenes).
//
// Published fields: a getter, a setter and a `…Changed` signal. Setters run their change handler on
// every set, also when the value did not change (the handler's storing rule decides what is stored).
// The fits a preview gesture moves (pipeline/Pieces.h) send `fitChanged` instead, held back while
// `gestureQuiet()` is on and sent once per piece at `endGesture`.
//
// Tilts are degrees here and in the store, radians to the engine (`toRadians`, the one conversion).
// Positions are fractions of the true, unmirrored picture, origin top left, y down.
//
// Threads: main thread only, except the tagging jobs, which run on the frame queue through
// `Host::toPeople` and answer on the main thread.

#include "facetta/core/FaceChoices.h"
#include "facetta/core/Look.h"
#include "facetta/core/ScreenColor.h"
#include "facetta/core/ThingBoxes.h"
#include "facetta/engine/EngineSettings.h"
#include "facetta/people/Tagging.h"
#include "pipeline/Choices.h"
#include "pipeline/Parameters.h"
#include "pipeline/Pieces.h"
#include "pipeline/PipelineTypes.h"

#include <QObject>
#include <QPainterPath>
#include <QString>

#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {
class Defaults;
}
namespace facetta {
class FilterEngine;
}

namespace pipeline {

// Degrees (store, fields) to radians (engine).
inline double toRadians(double degrees)
{
    return degrees * 3.14159265358979323846 / 180.0;
}

// What the tagging jobs ask of the engine, on the frame queue. The Pipeline gives an adapter over
// its FilterEngine; tests give a scripted stand-in.
class PeopleEngine {
public:
    virtual ~PeopleEngine() = default;
    virtual facetta::PersonHit personAt(double x, double y) = 0;
    virtual facetta::TagResult toggleTag(double x, double y) = 0;
    virtual bool chooseWearer(double x, double y) = 0;
    virtual int taggedCount() = 0;
    virtual bool mainOff() = 0;
    virtual void setMainOff(bool off) = 0;
    virtual void untagAll() = 0;
    static constexpr int maxTagged = 3;
};

class FilterState : public QObject {
    Q_OBJECT
public:
    using Hand = std::function<void(facetta::FilterEngine&)>;

    // What the filter state uses of the Pipeline and its neighbours. Empty hooks do nothing (their
    // subsystems are not there yet) and empty queries answer the stated default.
    struct Host {
        platform::Defaults* defaults = nullptr;       // required
        facetta::EngineSettings* settings = nullptr;  // required: the Pipeline's copy
        // Hands `settings` whole to the engine on the frame queue, then `also` there; `what` names it.
        std::function<void(const std::string& what, Hand also)> push;
        // Runs `change` with its hand-offs held and sends them as one (`what`); empty: as they come.
        std::function<void(const std::string& what, const std::function<void()>& change)> asOneChange;
        std::function<void(const QString&)> setStatus;
        std::function<QString()> statusText;  // the status line as it reads now
        std::function<double()> now;          // seconds, monotonic; empty: the host clock
        // The frame-queue part of an effect change after the settings (asked: when it was chosen).
        std::function<Hand(facetta::Effect, double asked)> effectOnQueue;
        std::function<bool()> hasSource;
        // Runs `job` on the frame queue with the engine's people side; nothing without an engine.
        std::function<void(std::function<void(PeopleEngine&)> job)> toPeople;
        std::filesystem::path resources;  // the face paints "paint_<name>.png"
        // Whether a choice of a row checked `atChoose` is installed; empty: every id is.
        std::function<bool(ChoiceKind, const std::string& id)> installed;

        // Asset side (backgrounds, bodies, visitors, faces, models, props): hooks and queries.
        std::function<void(bool restart)> applyVisitorFit;               // the intruder to the engine
        std::function<void()> applyModelFit;                             // the model fit to the engine
        std::function<std::optional<PropReach>(const std::string& name)> propReach;  // none: not listed
        std::function<void(const std::string& id, bool wear)> loadFace;  // load a photo face
        std::function<bool(const std::string& id)> faceListed;           // a saved photo face
        std::function<void()> dropPendingFaceLoad;  // the awaited photo face gives way to another effect
        std::function<std::vector<std::string>()> torsoNames;
        std::function<std::vector<std::string>()> animalNames;
        std::function<std::optional<std::string>()> selectedAnimal;
        std::function<std::set<std::string>()> wearableAnimalFaces;
        // Scenes: the active scene, whether a scene id is listed, and applying one (Reset's re-apply).
        std::function<std::optional<std::string>()> activeScene;
        std::function<void(const std::string&)> setActiveScene;
        std::function<bool(const std::string&)> sceneListed;
        std::function<void(const std::string&)> applyScene;
        std::function<void(bool)> peopleModeEnded;  // the interface's Assign switch follows
        // Photo faces: a face was chosen (nothing of it is loaded yet); its neck or hair changed.
        std::function<void(const std::string& id)> faceChosen;
        std::function<void(const std::string& id)> remakeFace;
    };

    // One undo or redo step.
    struct FitSnapshot {
        facetta::Effect effect = facetta::Effect::turvel;
        std::optional<std::string> face;
        std::string torso = "none";
        std::string visitor = "none";
        Fit shape, photoFace;  // the photo face's size is the shape's
        std::map<std::string, std::vector<double>> acc;
        Fit torsoFit, visitorFit, subject;
        std::vector<PlacedProp> props;
        std::string wig = "none";
        std::map<facetta::AccessoryKind, std::string> worn;
        std::map<Param, ParamValue> params;  // the table's rows `inUndo`
        // A 3D model's moves on the adjust panel undo like every other piece's.
        std::map<std::string, facetta::ModelFit> modelFits;
        bool removed = false;
        bool operator==(const FitSnapshot&) const = default;
    };

    struct SizeRange {
        double size, low, high;
    };
    struct TiltRange {
        double tilt, limit;
    };

    explicit FilterState(Host host, QObject* parent = nullptr);
    ~FilterState() override;

    // Reads the stored settings in the start-up's order and hands them to the engine.
    void restore();

    // ------------------------------------------------------------------ the table's parameters
    // Each set stores the value, puts it into the engine settings and hands them over, then sends
    // `parameterChanged` (a single set always; a set of changes for each one that changed). Values
    // of the wrong type, out of their choices or not finite are ignored.
    const ParamValue& value(Param p) const { return values_[static_cast<std::size_t>(p)]; }
    bool flag(Param p) const { return std::get<bool>(value(p)); }
    double number(Param p) const { return std::get<double>(value(p)); }
    const std::string& choiceText(Param p) const { return std::get<std::string>(value(p)); }
    // A choice's case (its text is always one of the row's choices).
    template <class E>
    E choice(Param p) const
    {
        return facetta::fromText<E>(choiceText(p)).value();
    }
    void set(Param p, ParamValue v);
    template <class E>
    requires std::is_enum_v<E>
    void set(Param p, E e) { set(p, ParamValue(std::string(facetta::textValue(e)))); }
    // Several parameters as one change: one engine hand-off.
    void apply(const ParamChanges& changes);

    // ------------------------------------------------------------------ choices (pipeline/Choices.h)
    // The chosen id of a kind: the row's `none` when nothing is chosen.
    std::string chosen(ChoiceKind kind) const;
    // Takes `id`, stores it, hands it to the engine, then sends `choiceChanged` (also when it did not
    // change); the kind's own consequences follow (an effect's body and shape, a model's effect). An
    // effect text that is no effect is ignored; a background not installed becomes "none".
    void choose(ChoiceKind kind, const std::string& id);

    // ------------------------------------------------------------------ settings (published)
    facetta::Effect effect() const { return effect_; }
    void setEffect(facetta::Effect effect);
    const std::string& paint() const { return paint_; }
    // False (nothing changes) for a name that is not empty and not in paintNames().
    bool setPaint(const std::string& name);
    facetta::Wig wig() const { return wig_; }
    void setWig(facetta::Wig wig);
    const std::map<facetta::AccessoryKind, std::string>& worn() const { return worn_; }
    void setWorn(std::map<facetta::AccessoryKind, std::string> worn);
    facetta::AccessoryKind accKind() const { return accKind_; }
    void setAccKind(facetta::AccessoryKind kind);
    facetta::ShapeFace shapeFace() const { return shapeFace_; }
    void setShapeFace(facetta::ShapeFace mode);
    bool photoEyes() const { return photoEyes_; }
    void setPhotoEyes(bool on);
    bool photoMouth() const { return photoMouth_; }
    void setPhotoMouth(bool on);
    double faceExposure() const { return faceExposure_; }
    double faceWarmth() const { return faceWarmth_; }
    double faceTan() const { return faceTan_; }
    enum class Tone { exposure, warmth, tan };
    void setFaceTone(Tone which, double value);
    bool roomPromptDismissed() const { return roomPromptDismissed_; }
    void setRoomPromptDismissed(bool on);

    // ------------------------------------------------------------------ asset-side fields
    const std::string& torso() const { return torso_; }
    void setTorso(const std::string& name);
    const std::string& visitor() const { return visitor_; }
    void setVisitor(const std::string& name);
    double neck() const { return neck_; }
    void setNeck(double value);
    double hair() const { return hair_; }
    void setHair(double value);
    const std::optional<std::string>& selectedFace() const { return selectedFace_; }
    // Wears a saved photo face: restores its per-face values, stores "faceID", asks for the load.
    void selectFace(const std::string& id, bool wearWhenLoaded);
    // No photo face is chosen any more (its file was deleted); "faceID" is forgotten.
    void clearSelectedFace();
    const std::string& model() const { return model_; }
    void setModel(const std::string& name);
    // Model name → ModelFit as stored under "modelFits".
    const std::map<std::string, facetta::ModelFit>& modelFits() const { return modelFits_; }
    void setModelFit(const std::string& name, const facetta::ModelFit& fit);
    // The start-up's stored model: set without its change handler (the models load it).
    void restoreModel(const std::string& name);
    // A removed model's fit goes, and the fits are stored.
    void forgetModelFit(const std::string& name);

    // ------------------------------------------------------------------ gesture-published fits
    // Any piece's fit (pipeline/Pieces.h). A worn item of another kind than `accKind` gives its stored
    // fit; a prop index past the placed list gives the default fit.
    Fit fit(PieceRef piece) const;
    // Stores the fit as its kind keeps it, hands it to the engine and sends `fitChanged` (held back
    // while a gesture runs; a 3D model's sends `modelFitsChanged`). The values are taken as given:
    // callers clamp them to the row's limits. Setting a worn item of another kind first makes it the
    // `accKind`; a prop index past the list changes nothing.
    void setFit(PieceRef piece, Fit fit);
    // The piece a thing on the preview stands for: the face is the model, the photo face or the
    // shape, by what is worn; a worn item's index is its accessory kind.
    PieceRef pieceOf(const facetta::Thing& thing) const;
    const std::vector<PlacedProp>& props() const { return props_; }
    // The placed list itself (added, removed, reordered): stored once, handed over once.
    void setProps(std::vector<PlacedProp> props);

    // The gesture bracket of the preview.
    bool gestureQuiet() const { return gesture_.quiet(); }
    void beginGesture() { gesture_.begin(); }
    // refreshUndoState, then the held notice once.
    void endGesture();

    // ------------------------------------------------------------------ restores and keys
    void restoreShapeNudge();
    void restoreShapeFace();
    void restoreAccessoryFit();
    void sendAccessoryFits();
    std::string shapeFaceKey() const;
    std::optional<std::string> accessoryFitKey(facetta::AccessoryKind kind) const;
    std::optional<std::string> wornItem(facetta::AccessoryKind kind) const;
    std::optional<std::vector<double>> storedAccessoryFit(const std::string& key) const;
    std::array<double, 4> savedAccessoryFit(facetta::AccessoryKind kind) const;
    bool canWearAccessories() const;
    static std::map<std::string, std::string> wornToText(const std::map<facetta::AccessoryKind, std::string>& worn);
    // The face paints of the resource folder, sorted; made once.
    const std::vector<std::string>& paintNames() const;
    std::string storedPaint() const;

    // ------------------------------------------------------------------ undo
    FitSnapshot fitSnapshot() const;
    void applyFitSnapshot(const FitSnapshot& step);
    void markUndo(bool coalesce = false, bool removed = false);
    void undo();
    void redo();
    void refreshUndoState();
    bool canUndo() const { return canUndo_; }
    bool canRedo() const { return canRedo_; }
    static constexpr std::size_t undoLimit = 60;

    // ------------------------------------------------------------------ selection and picking
    const std::optional<facetta::Thing>& selectedThing() const { return selectedThing_; }
    void setSelectedThing(std::optional<facetta::Thing> thing);  // plain set, then the outline
    void select(std::optional<facetta::Thing> thing);
    void toggleSelection(const facetta::Thing& thing);
    std::vector<facetta::ThingBox> thingsAt(double x, double y) const;
    bool pickThing(double x, double y);
    void cycleSelection(double x, double y);
    bool onlyYouAt(double x, double y) const;
    std::optional<facetta::ThingBox> selectedBox() const;
    // The frame path's boxes of one shown frame; refreshes lastSeen, thingsShown and the outline.
    void showThings(std::vector<facetta::ThingBox> boxes);
    void updateThings();
    bool isPresent(const facetta::Thing& thing) const;
    const std::vector<facetta::ThingBox>& things() const { return things_; }
    const std::vector<facetta::Thing>& thingsShown() const { return thingsShown_; }
    // The outline of the selection in points of a preview of `size`, origin top left (Qt's), before
    // the mirror: the box, four 10-point corner squares, a 24-point line up and a 14-point circle.
    QPainterPath outlinePath(QSizeF size) const;
    void updateOutline();

    // ------------------------------------------------------------------ moving, sizing, turning
    void dragSelected(double dx, double dy);
    void scaleSelected(double factor);
    void rotateSelected(double radians);
    std::optional<SizeRange> selectedSize() const;
    std::optional<TiltRange> selectedTilt() const;
    // The fit the adjust panel's figure shows for a thing: a prop, the visitor and you show the default.
    Fit fitValues(const facetta::Thing& thing) const;
    bool modelWorn() const;
    bool removeSelected();
    void removePlacedProp(int index);
    // Where a prop stands when it is placed new or put back by Reset, at the k-th of the nine places
    // along the floor: (x, y), its whole frame and the path it walks inside the picture, its feet
    // clear of the chips along the preview's bottom edge.
    std::pair<double, double> propStart(const std::string& name, int k, double size, double walk) const;
    static constexpr double propStartY = 0.2;
    void resetPositions(std::optional<std::vector<facetta::Thing>> list = std::nullopt);
    void resetFigure();

    // ------------------------------------------------------------------ Reset all, yourself, filters off
    void resetAll();
    void placeSubject(int side);
    void allFiltersOff();
    void setMainOn(bool on);
    bool mainOff() const { return mainOff_; }

    // ------------------------------------------------------------------ people tagging
    bool peopleMode() const { return peopleMode_; }
    void setPeopleMode(bool on);  // then applyPeopleMode
    void applyPeopleMode();
    double assignEndedAt() const { return assignEndedAt_; }
    // Escape or a click outside ends Assign mode (stamped, so the switch does not turn it on again).
    void endAssignMode();
    void assignPersonAt(double x, double y);
    void tagPersonAt(double x, double y);
    void untagAll();
    int taggedCount() const { return taggedCount_; }

signals:
    void parameterChanged(pipeline::Param p);
    // After a choice is stored and handed to the engine; `before`: the id it replaced.
    void choiceChanged(pipeline::ChoiceKind kind, const std::string& before);
    void effectChanged();
    void paintChanged();
    void wigChanged();
    void wornChanged();
    void accKindChanged();
    void shapeFaceChanged();
    void photoEyesChanged();
    void photoMouthChanged();
    void faceToneChanged();
    void roomPromptDismissedChanged();
    void torsoChanged();
    void visitorChanged();
    void neckChanged();
    void hairChanged();
    void selectedFaceChanged();
    void modelChanged();
    void modelFitsChanged();
    // A piece's fit, once per piece and gesture while one runs (props: also the list, `allProps`).
    void fitChanged(pipeline::PieceRef piece);
    // The same at every write, also during a gesture: for the owners that hand a piece to the engine.
    void fitWritten(pipeline::PieceRef piece);
    void selectedThingChanged();
    void thingsShownChanged();
    void outlineChanged();  // redraw the outline (outlinePath)
    void canUndoChanged();
    void canRedoChanged();
    void peopleModeChanged();
    void taggedCountChanged();
    void mainOffChanged();

private:
    platform::Defaults& store() const { return *host_.defaults; }
    facetta::EngineSettings& settings() const { return *host_.settings; }
    void push(const std::string& what, Hand also = {});
    void asOne(const std::string& what, const std::function<void()>& change);
    void letPickFirstGo();
    void status(const QString& text);
    // A sentence of Assign mode: it goes when the mode ends.
    void assignStatus(const QString& text);
    double now() const;
    void fitNotice(PieceRef piece);

    // The change handlers.
    // Stores and feeds one parameter; its own consequences (status line, prompts); true when it changed.
    bool assign(Param p, const ParamValue& v);
    void applyEffect(facetta::Effect previous);
    // Stores what changed of the face shape's or the photo face's fit since `before`.
    void storeFaceFit(PieceKind kind, const Fit& before);
    void applyFaceTones(bool changed);
    void applyAccessoryFit(bool changed);
    void applyTorsoFit(bool changed);
    void applyVisitorFit(bool restart);
    void applySubjectFit();
    void storeModelFits();
    void storePerFaceValue(double value, double previous, const char* key);
    void followEffectWithBody();
    void chooseBackground(const std::string& id);
    void turnEverythingOff();  // allFiltersOff without its status line
    void resetEverything();    // resetAll without its status line
    void applyFitSteps(const FitSnapshot& step);

    void storeProps();

    // What a drag, pinch, turn or Reset acts on: the selection's piece, none when it is gone.
    std::optional<PieceRef> selectedPiece() const;
    void resetThing(const facetta::Thing& thing);
    void tagReply(int code, int count, bool off, bool assign);

    Host host_;
    GestureQuiet gesture_;

    facetta::Effect effect_ = facetta::Effect::turvel;
    std::vector<ParamValue> values_;  // by Param, from the rows' defaults
    std::string paint_;
    facetta::Wig wig_ = facetta::Wig::none;
    std::map<facetta::AccessoryKind, std::string> worn_;
    facetta::AccessoryKind accKind_ = facetta::AccessoryKind::wig;
    facetta::ShapeFace shapeFace_ = facetta::ShapeFace::features;
    bool photoEyes_ = true, photoMouth_ = true;
    double faceExposure_ = 0, faceWarmth_ = 0, faceTan_ = 0;
    bool roomPromptDismissed_ = false;

    std::string torso_ = "none", visitor_ = "none", background_ = "none";
    std::optional<std::string> torsoBeforeAnimal_;
    double neck_ = 0, hair_ = 0;
    std::optional<std::string> selectedFace_;
    std::string model_;
    std::map<std::string, facetta::ModelFit> modelFits_;

    Fit torsoFit_, visitorFit_, subject_, acc_;
    std::vector<PlacedProp> props_;
    Fit shape_, photoFace_;  // the size is shape_'s for both
    std::vector<PieceRef> heldFits_;  // sent when the gesture ends

    bool restoringAcc_ = false, restoringShapeNudge_ = false, restoringNudge_ = false;
    bool restoringTorsoFit_ = false, restoringVisitorFit_ = false;

    std::vector<FitSnapshot> undoStack_, redoStack_;
    double lastMark_ = -1e300;
    bool canUndo_ = false, canRedo_ = false;

    std::optional<facetta::Thing> selectedThing_;
    std::vector<facetta::ThingBox> things_;
    std::unordered_map<facetta::Thing, facetta::ThingBox> lastSeen_;
    std::vector<facetta::Thing> thingsShown_;

    bool peopleMode_ = false, mainOff_ = false;
    int taggedCount_ = 0;
    double assignEndedAt_ = -1e300;
    std::optional<QString> assignSaid_;  // the last sentence Assign mode put on the status line
    QString statusBeforeAssign_;
};

}  // namespace pipeline
