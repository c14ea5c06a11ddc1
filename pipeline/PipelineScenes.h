#pragma once
// The Pipeline's scenes: the list (built-in scenes first, then the user's in file order), their
// thumbnails and the active scene, the scenes file "scenes.json" and one "<id>.jpg" per saved scene
// in the Scenes folder, and the operations that capture, save, rename, update, delete and apply
// scenes. It reaches the filter state only through a SceneHost.
//
// Published fields: a getter and a `…Changed` signal each. Every call on the main thread; none
// throws; failures the user meets go to the status line.

#include "pipeline/SavedScene.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pipeline {

class SceneHost;
class ScenePacks;

class PipelineScenes : public QObject {
    Q_OBJECT
public:
    static constexpr int thumbWidth = 480;
    static constexpr int thumbQuality = 80;
    // Thumbnails are small: a file that declares a bigger picture is not decoded.
    static constexpr int thumbAllocationLimitMB = 64;
    // A user's scene without a thumbnail gets one from the preview this long after it was applied,
    // once its fade and loads are over.
    static constexpr int thumbAfterApplyMs = 2500;

    // `scenesDir` must exist (the Pipeline makes it); `packs` may be null (no catalogue: the animal
    // scene applies at once without its packs). Reads "activeScene" without applying it.
    PipelineScenes(SceneHost& host, std::filesystem::path scenesDir, ScenePacks* packs = nullptr,
                   QObject* parent = nullptr);
    ~PipelineScenes() override;

    const std::vector<SavedScene>& scenes() const { return scenes_; }
    const std::map<std::string, QImage>& sceneThumbs() const { return thumbs_; }
    const std::optional<std::string>& activeScene() const { return activeScene_; }
    // Sets the active scene and stores it (removes the key for none).
    void setActiveScene(std::optional<std::string> id);
    const std::filesystem::path& scenesDir() const { return dir_; }
    std::filesystem::path scenesFile() const { return dir_ / "scenes.json"; }
    // False after a scenes file that could not be read nor set aside: nothing is written this run.
    bool fileWritable() const { return fileWritable_; }

    // Fills the list from the built-in scenes and the file (start-up); the thumbnails follow from a
    // worker (sceneThumbsChanged) while thumbnailsPending().
    void loadScenes();
    bool thumbnailsPending() const { return thumbsPending_; }
    // Writes the file from the list; false with the reason in `problem`, the old file intact.
    bool saveScenes(std::string* problem = nullptr);
    SavedScene captureScene(const std::string& name, const std::string& id) const;
    void saveScene(const std::string& name);
    void renameScene(const std::string& id, const std::string& name);
    void updateScene(const std::string& id);
    void deleteScene(const std::string& id);
    // Makes the scene's thumbnail from the preview picture; true when it made one. While a 3D head is
    // worn (no part of a scene) the preview shows what applying won't give: the thumbnail comes a
    // frame later from a render without the head (false here). Without a picture the scene keeps
    // its old thumbnail, and one without any gets it when it is next applied.
    bool saveSceneThumbnail(const std::string& id);
    void applyScene(const std::string& id);
    // Turns every filter off and makes "builtin.none" the active scene.
    void allFiltersOff();
    // Reset with nothing selected: applies the active scene again when it is a scene in the list
    // other than "builtin.none"; false (nothing done) otherwise.
    bool reapplyActiveScene();
    // The animal scene's packs: true when one is missing and its download was started now or is
    // already running (the caller stops); false when it may be applied.
    bool fetchBuiltInSceneAssets(const std::string& id);
    void builtInSceneFetched(bool ok, const std::string& id);

    // A new scene id: a random UUID, upper case, without braces.
    static std::string newSceneId();
    // "12 KB", "3.4 MB": decimal units, as file sizes are shown.
    static QString fileSizeText(std::int64_t bytes);

signals:
    void scenesChanged();
    void sceneThumbsChanged();
    void activeSceneChanged();

private:
    // Forgets the scene's thumbnail and deletes its file.
    void dropThumbnail(const std::string& id);
    // Scales `picture` to the thumbnail, writes its file and shows it; false when it can't be made.
    bool putThumbnail(const std::string& id, const QImage& picture);
    void applySceneChoices(const std::string& id, const SavedScene& scene, std::vector<std::string>& missing);
    const SavedScene* find(const std::string& id) const;
    static QImage readThumbnail(const std::filesystem::path& file);  // any thread
    void loadThumbnails();
    std::optional<std::filesystem::path> thumbFile(const std::string& id) const;
    // Writes the file for an operation on scene `name`; says why in the status line when it fails.
    bool saveFor(const char* verb, const std::string& name);
    void mergeStoredItems(const SavedScene& scene);

    SceneHost& host_;
    std::filesystem::path dir_;
    ScenePacks* packs_;
    std::vector<SavedScene> scenes_;
    std::map<std::string, QImage> thumbs_;
    std::optional<std::string> activeScene_;
    bool fileWritable_ = true;
    std::uint64_t thumbGeneration_ = 0;
    // Per scene, the newest thumbnail asked of a render without the head; an older answer is dropped.
    std::map<std::string, std::uint64_t> headlessAsked_;
    std::uint64_t headlessAsks_ = 0;
    bool thumbsPending_ = false;
    std::unique_ptr<QThreadPool> thumbPool_;
};

}  // namespace pipeline
