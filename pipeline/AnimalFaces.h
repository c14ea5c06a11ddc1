#pragma once
// The installed animal faces: their list with titles and list pictures, the choice of one (stored
// as keys::animalID), its loading on a background queue and hand-over to the engine, deletion, the
// stored choice at start, and the first-start copy of the built-in faces into the face pack folder.
//
// Main thread, except the load itself, which runs on the collaborator's own queue and reports back
// to the main thread. Published fields: a getter and a `…Changed` signal each.

#include "facetta/core/FaceChoices.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace facetta {
class AnimalFace;
}
namespace platform {
class Defaults;
class DispatchQueue;
}  // namespace platform

namespace pipeline {

class AnimalFaces : public QObject {
    Q_OBJECT
public:
    struct Host {
        platform::Defaults* defaults = nullptr;  // required
        std::filesystem::path folder;            // the face pack folder ("Packs/faces")
        // Lists the face names; empty: the faces of `folder`.
        std::function<std::vector<std::string>()> list;
        std::function<facetta::Effect()> effect;
        // Sets the effect through its setter, so its change handler runs with the old one.
        std::function<void(facetta::Effect)> setEffect;
        std::function<void()> restoreShapeFace;
        std::function<void(const QString&)> setStatus;
        // Gives the engine the loaded face (main thread; the hook sends it on to the frame queue).
        std::function<void(std::shared_ptr<facetta::AnimalFace>)> handToEngine;
    };

    explicit AnimalFaces(Host host, QObject* parent = nullptr);
    ~AnimalFaces() override;

    const std::vector<std::string>& animalNames() const { return names_; }
    const std::optional<std::string>& selectedAnimal() const { return selected_; }
    const std::map<std::string, std::string>& animalTitles() const { return titles_; }
    const std::map<std::string, QImage>& animalThumbs() const { return thumbs_; }
    // A listed face's title, or its name capitalised word by word.
    std::string titleOf(const std::string& name) const;

    void reloadAnimals();
    // Chooses a listed face and starts its load; false (nothing happens) for a name not listed.
    bool selectAnimal(const std::string& name);
    // Deletes a listed face's files from the face pack folder; nothing for a name not listed.
    void deleteAnimal(const std::string& name);
    // At start: with the animal effect stored, the stored face is chosen when listed, else the
    // effect becomes none.
    void restoreAtStart();

    // Copies the built-in faces of `builtIn` into `folder` once: a name copied before is never
    // copied again (the user may have deleted it), and an existing file is never replaced. The
    // copied names are remembered under "builtInAnimalFaces".
    static void installBuiltIn(const std::filesystem::path& builtIn, const std::filesystem::path& folder,
                               platform::Defaults& defaults);

    // Waits until every load started so far has finished and reported (tests).
    void waitForLoads();

signals:
    void animalNamesChanged();
    void selectedAnimalChanged();
    void animalTitlesChanged();
    void animalThumbsChanged();

private:
    void setSelected(std::optional<std::string> name);
    void loaded(const std::string& name, std::shared_ptr<facetta::AnimalFace> face, const QString& problem);

    Host host_;
    std::vector<std::string> names_;
    std::optional<std::string> selected_;
    std::map<std::string, std::string> titles_;
    std::map<std::string, QImage> thumbs_;
    std::unique_ptr<platform::DispatchQueue> queue_;
    int pending_ = 0;
};

// "red_panda" → "Red_panda", "big cat" → "Big Cat": the first letter of every blank-separated word
// upper-case, the rest lower-case.
std::string capitalisedWords(const std::string& name);

// The faces that take head wear, as the Pipeline's filter state asks.
std::set<std::string> wearableAnimalFaceNames();

}  // namespace pipeline
