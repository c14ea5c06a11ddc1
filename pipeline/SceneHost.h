#pragma once
// What scenes need beyond the filter state, and the pack store the built-in animal scene downloads
// from. Scenes read the current choices, fits and parameters from the filter state to capture them,
// and write them back through it (which stores, publishes and hands to the engine) to apply one. The
// Pipeline provides both; tests give a real filter state on a test host and scripted packs.
// Main thread.

#include <QImage>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Defaults;
}

namespace pipeline {

class FilterState;

class SceneHost {
public:
    virtual ~SceneHost() = default;

    // The settings store: the per-item dictionaries a scene copies and merges, and "activeScene".
    virtual platform::Defaults& store() = 0;
    // The choices, fits and parameters a scene captures and sets.
    virtual FilterState& filters() = 0;

    // The picture the preview shows now (unmirrored); null before the first frame.
    virtual QImage previewPicture() const = 0;
    // What the preview would show now without the worn head model, later, for `done` (a null
    // picture when it could not be made).
    virtual void pictureWithoutHead(std::function<void(QImage)> done) = 0;

    // What is installed: a scene's names are checked against these lists.
    enum class Listed { faces, animals, torsos, visitors, props, backgrounds };
    virtual std::vector<std::string> installed(Listed what) const = 0;
    // Lists the animal faces or the backgrounds again (a pack came in).
    virtual void reload(Listed what) = 0;

    // Sends the scene fade to the frame queue, ahead of every hand-off `change` queues, then runs the
    // scene's setters as one change: the engine gets the result once, and a background chosen in it
    // waits for the fade's clock.
    virtual void applyAsScene(const std::function<void()>& change) = 0;
    // A photo face is worn once loaded (the photo faces load it).
    virtual void selectFace(const std::string& id, bool wearWhenLoaded) = 0;
    // The animal face chosen (or stored) and choosing one; only a listed one loads.
    virtual std::optional<std::string> selectedAnimal() const = 0;
    virtual void selectAnimal(const std::string& id) = 0;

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
