#pragma once
// Photo faces: pictures of people the user adds, kept as files in the "Faces" folder, each with a
// 320 × 320 list picture in "FaceThumbs"; choosing one loads it as a `CustomFace` off the main thread,
// hands it to the engine and, when asked, wears it (effect "custom"). Changing the neck or hair
// amount remakes the worn face in the background. The per-face settings live in the filter state
// (its `selectFace` restores them and calls back here through its host's `loadFace`).
//
// Threads: everything here runs on the main thread; loads, remakes and missing list pictures run on
// the object's own worker pool and come back through queued calls. Late results are judged by the
// chosen id and the remake counter.

#include <QImage>
#include <QObject>
#include <QRectF>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QThreadPool;

namespace facetta {
class CustomFace;
}

namespace pipeline {

class FilterState;

class PhotoFaces : public QObject {
    Q_OBJECT
public:
    struct SavedFace {
        std::string id;             // the file name in the Faces folder
        std::filesystem::path url;  // the file
        QImage thumb;               // 320 × 320
    };

    struct Host {
        FilterState* filters = nullptr;  // required: selectedFace, neck, hair, effect
        std::function<void(const QString&)> setStatus;
        // Hands the engine its custom face (none takes it off), on the frame queue.
        std::function<void(std::shared_ptr<facetta::CustomFace>)> toEngine;
        // Loads or remakes a face; empty: the real ones. `load` throws with a sentence.
        std::function<facetta::CustomFace(const std::filesystem::path&, double neck, double hair)> load;
        std::function<facetta::CustomFace(const facetta::CustomFace&, double neck, double hair)> remake;
        // Face boxes in a still (normalised, origin bottom-left); empty: BlazeFace.
        std::function<std::vector<QRectF>(const QImage&)> detectFaces;
        // Runs a job off the main thread; empty: the object's worker pool.
        std::function<void(std::function<void()>)> background;
        // A file's creation date for the list's order; empty: `creationDate`.
        std::function<std::optional<double>(const std::filesystem::path&)> dateOf;
    };

    PhotoFaces(std::filesystem::path facesDir, Host host, QObject* parent = nullptr);
    ~PhotoFaces() override;

    const std::vector<SavedFace>& faces() const { return faces_; }
    const std::filesystem::path& facesDir() const { return facesDir_; }
    std::filesystem::path thumbsDir() const;
    std::shared_ptr<facetta::CustomFace> loadedFace() const { return loadedFace_; }
    const std::optional<std::string>& pendingFaceLoad() const { return pendingFaceLoad_; }

    // Rebuilds `faces` from the folder, oldest file first. Missing list pictures are made on the
    // worker; the list is rebuilt again when they are ready.
    void reloadFaces();
    // The list picture of one face file, made and stored when missing (any thread); none when the file
    // is not a readable picture.
    std::optional<QImage> faceThumb(const std::filesystem::path& file) const;
    // Copies a picture into the folder as a new face, lists it and wears it once loaded.
    void addFace(const std::filesystem::path& file);
    // Chooses a listed face (the filter state restores its settings); nothing for an unknown id.
    void selectFace(const std::string& id, bool wear);
    void deleteFace(const std::string& id);
    static bool hasFace(const std::vector<SavedFace>& list, const std::string& id);
    bool hasFace(const std::string& id) const { return hasFace(faces_, id); }

    // --- the filter state's hooks
    void faceChosen(const std::string& id);                // a face was chosen: nothing is loaded yet
    void loadPhotoFace(const std::string& id, bool wear);  // the choice's load
    void remakeFace(const std::string& id);                // neck or hair changed
    void dropPendingFaceLoad() { pendingFaceLoad_.reset(); }

    // The list's creation date of a file: birth time when the file system keeps it, else the last
    // modification; none when neither can be read.
    static std::optional<double> creationDate(const std::filesystem::path& file);

signals:
    void facesChanged();

private:
    void runInBackground(std::function<void()> job);
    void wearLoadedFace(const std::string& id, std::shared_ptr<facetta::CustomFace> face);
    void status(const QString& text);

    std::filesystem::path facesDir_;
    Host host_;
    std::vector<SavedFace> faces_;
    std::shared_ptr<facetta::CustomFace> loadedFace_;
    std::optional<std::string> pendingFaceLoad_;
    int neckGen_ = 0;
    bool thumbsRunning_ = false;
    std::set<std::string> unlistable_;   // files the worker found no list picture for
    std::unique_ptr<QThreadPool> pool_;  // last: its jobs finish before the rest goes
};

}  // namespace pipeline
