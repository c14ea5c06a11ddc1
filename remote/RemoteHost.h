#pragma once
// What the phone remote reads and changes of the application's model: a narrow view of the Pipeline,
// its filter state and its scenes. The app gives `PipelineRemoteHost` (over the real Pipeline); tests
// give a scripted stand-in. Every write runs the model's own change handling (stores, tells the engine).
//
// The parameters the remote shows are the table's rows with a remote control (pipeline/Parameters.h):
// read and written by their `Param`, never one by one here.
//
// Main thread only. `changed` is sent for every change of a field read here.

#include "facetta/core/FaceChoices.h"
#include "pipeline/Parameters.h"
#include "pipeline/Pieces.h"

#include <QImage>
#include <QObject>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace remote {

struct RemoteScene {
    std::string id;
    std::string name;
};

struct RemoteFace {
    std::string id;
    QImage thumb;
};

// The fields the sliders and choices show and write.
struct RemoteFields {
    bool mainOff = false;
    facetta::ShapeFace shapeFace = facetta::ShapeFace::features;
    bool photoEyes = true, photoMouth = true;
    // The face shape's fit and the photo face's (whose size is the shape's).
    pipeline::Fit shape, photoFace;
};

class RemoteHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // ------------------------------------------------------------------ reads
    virtual facetta::Effect effect() const = 0;
    virtual std::optional<std::string> selectedFace() const = 0;
    virtual std::optional<std::string> selectedAnimal() const = 0;
    virtual std::optional<std::string> activeScene() const = 0;
    virtual RemoteFields fields() const = 0;
    virtual pipeline::ParamValue parameter(pipeline::Param p) const = 0;
    // Built-in scenes first.
    virtual std::vector<RemoteScene> scenes() const = 0;
    virtual std::map<std::string, QImage> sceneThumbs() const = 0;
    // Saved photo faces, in their order.
    virtual std::vector<RemoteFace> faces() const = 0;
    virtual std::vector<std::string> animalNames() const = 0;
    virtual std::map<std::string, QImage> animalThumbs() const = 0;
    // The effect pictures of the face pickers; googly's is the turvel picture (eyes are drawn here).
    virtual std::map<facetta::Effect, QImage> effectThumbs() const = 0;
    virtual bool glamourStyleAvailable() const = 0;
    // Whether the preview is shown as in a mirror (the phone's left and right follow it).
    virtual bool previewMirrored() const = 0;

    // ------------------------------------------------------------------ writes
    virtual void applyScene(const std::string& id) = 0;
    virtual void selectFace(const std::string& id) = 0;  // wears it once loaded
    virtual void selectAnimal(const std::string& id) = 0;
    virtual void setEffect(facetta::Effect effect) = 0;
    virtual void allFiltersOff() = 0;
    // The face shape's or the photo face's fit (the filter state's `setFit`).
    virtual void setFit(pipeline::PieceRef piece, pipeline::Fit fit) = 0;
    virtual void setShapeFace(facetta::ShapeFace mode) = 0;
    virtual void setPhotoEyes(bool on) = 0;
    virtual void setPhotoMouth(bool on) = 0;
    // Runs the parameter's change handling (stores, tells the engine).
    virtual void setParameter(pipeline::Param p, pipeline::ParamValue v) = 0;
    virtual void setMainOn(bool on) = 0;
    // Copies the picture into the saved faces and wears it; false when the faces can't take it.
    virtual bool addFace(const std::filesystem::path& picture) = 0;
    virtual void deleteFace(const std::string& id) = 0;

signals:
    void changed();
};

}  // namespace remote
