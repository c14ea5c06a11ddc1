#pragma once
// What scenes need of the filter state, and the pack store the built-in animal scene downloads
// from. Scenes read the current choices to capture them, and write them back through the ordinary
// setters (which store, publish and hand to the engine) to apply one. The Pipeline provides both;
// tests put scripted ones in their place. Main thread.

#include "facetta/core/FaceChoices.h"
#include "facetta/core/Look.h"
#include "pipeline/Parameters.h"
#include "pipeline/PlacedProp.h"

#include <QImage>
#include <QString>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Defaults;
}

namespace pipeline {

class SceneHost {
public:
    virtual ~SceneHost() = default;

    // The settings store: the per-item dictionaries a scene copies and merges, and "activeScene".
    virtual platform::Defaults& store() = 0;

    // ---- the current choices (capture)
    virtual facetta::Effect effect() const = 0;
    virtual std::optional<std::string> selectedFace() const = 0;
    virtual std::optional<std::string> selectedAnimal() const = 0;
    virtual facetta::Wig wig() const = 0;
    virtual std::map<facetta::AccessoryKind, std::string> worn() const = 0;
    // The key a worn item's fit is stored under in "accessoryFits"; none when nothing of that kind
    // is worn (or the custom effect has no photo face).
    virtual std::optional<std::string> accessoryFitKey(facetta::AccessoryKind kind) const = 0;
    virtual std::string torso() const = 0;
    virtual std::string selectedBackground() const = 0;
    virtual std::string visitor() const = 0;
    virtual ParamValue parameter(Param p) const = 0;
    virtual std::vector<PlacedProp> props() const = 0;
    virtual std::array<double, 4> subjectFit() const = 0;  // size, x, y, tilt in degrees
    // The picture the preview shows now (unmirrored); null before the first frame.
    virtual QImage previewPicture() const = 0;
    // A 3D head model is worn as the face (scenes don't carry it).
    virtual bool headModelWorn() const = 0;
    // What the preview would show now without the worn head model, later, for `done` (a null
    // picture when it could not be made).
    virtual void pictureWithoutHead(std::function<void(QImage)> done) = 0;

    // ---- what is installed (a scene's names are checked against these)
    virtual std::vector<std::string> faceIds() const = 0;
    virtual std::vector<std::string> animalNames() const = 0;
    virtual std::vector<std::string> torsoNames() const = 0;
    virtual std::vector<std::string> visitorNames() const = 0;
    virtual std::vector<std::string> propNames() const = 0;
    virtual std::vector<std::string> backgroundIds() const = 0;

    // ---- applying, in the order a scene calls them
    // Sends the scene fade to the frame queue, ahead of every hand-off the setters below queue.
    virtual void beginSceneFade() = 0;
    // Runs the scene's setters as one change: the engine gets the result once.
    virtual void asOneChange(const std::function<void()>& change) { change(); }
    virtual void selectFace(const std::string& id, bool wearWhenLoaded) = 0;
    virtual void selectAnimal(const std::string& id) = 0;
    // Sets the effect and runs its change handler with the previous one, then restores the shape
    // offset of the new effect.
    virtual void setEffect(facetta::Effect effect) = 0;
    virtual void setWig(facetta::Wig wig) = 0;
    virtual void setWorn(std::map<facetta::AccessoryKind, std::string> worn) = 0;
    virtual void setTorso(const std::string& name) = 0;
    // The scene's parameters as one change.
    virtual void applyParameters(const ParamChanges& changes) = 0;
    virtual void setVisitor(const std::string& name) = 0;
    virtual void setProps(std::vector<PlacedProp> props) = 0;  // and stores them
    virtual void setSubjectFit(double size, double x, double y, double tiltDegrees) = 0;
    // `forScene`: while the scene fade runs, the frame path holds the new background back until
    // the fade clock starts.
    virtual void selectBackground(const std::string& id, bool onlyWhenChanged, bool forScene) = 0;
    // Turns every filter off (effect, look, paint, model, wig, worn, torso, floating head, visitor,
    // props, tagged people, own filter on, background "none" selected again).
    virtual void turnFiltersOff() = 0;
    virtual void reloadAnimals() = 0;
    virtual void reloadBackgrounds() = 0;

    virtual void setStatus(const QString& text) = 0;
};

// The pack store as the built-in animal scene sees it.
class ScenePacks {
public:
    struct File {
        std::string path;  // relative; installed under its last component
        std::int64_t size = 0;
    };
    struct Pack {
        std::string id, kind, title;
        std::vector<File> files;
        std::vector<File> oldFiles;  // an older file list that still counts as installed
    };
    virtual ~ScenePacks() = default;
    virtual std::vector<Pack> catalog() const = 0;  // in catalogue order
    virtual bool inProgress(const std::string& packId) const = 0;
    // The folder a pack of `kind` installs into (created when missing).
    virtual std::filesystem::path folderFor(const std::string& kind) = 0;
    // Downloads and checks the pack; `done` runs on the main thread with the outcome. Does nothing
    // (and never calls `done`) while the pack is already downloading.
    virtual void install(const std::string& packId, std::function<void(bool)> done) = 0;
    // The sentence of the last failed download.
    virtual QString failure() const = 0;
};

}  // namespace pipeline
