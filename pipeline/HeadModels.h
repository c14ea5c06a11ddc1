#pragma once
// The 3D head models on the Pipeline: the user's own models (GLB files copied into the data folder's
// "Models" under generated names "mine-<8 hex>", each with a label, a fit, a detail level, an optional
// cut and face dots and a list picture), the worn model's hand-off to the engine with the progress of
// its first preparation, the engine's result (triangle counts, mouth facts, a suggested fit, the list
// picture, or the refusal), and the built-in busts downloaded from the model server.
//
//   HeadModels& m = pipeline.models();
//   m.importModel("/home/me/Elderly_Man_Bust.glb");   // copied, labelled, worn; `importing` shows it
//   m.downloadModel("Sunlit_Seaside");                // fetched, checked, imported once
//   connect(&m, &HeadModels::refused, ...);           // the "can't be imported" alert
//
// The worn name itself (`model`) and the fits (`modelFits`) are the filter state's: the models
// subscribe to its `choiceChanged` and apply every choice of the model. A name becomes a file only when it is an own model's
// (`isOwnModelName`) or one of the engine's built-in models; any other name wears nothing.
//
// Downloads: the model server's address (the setting "modelsBase", https, ending "/models/") holds
// NAME.glb, NAME.png and "manifest.json", which gives each file's size and SHA-256; a file that
// differs is refused. The fetching itself is the pack store's.
//
// Main thread: every field and operation. The engine calls back on the frame queue and its loading
// thread; those calls only hop here. Published fields: a getter and a `…Changed` signal each.

#include "facetta/engine/EngineSettings.h"
#include "facetta/engine/Stages.h"
#include "facetta/heads/HeadModel.h"
#include "pipeline/PackStore.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace facetta {
class FilterEngine;
}
namespace platform {
class Defaults;
class DispatchQueue;
}  // namespace platform

namespace pipeline {

class FilterState;
class ImportProgress;

// "mine" (the single model of an earlier version) or "mine-" and 8 lower-case hexadecimal digits.
bool isOwnModelName(const std::string& name);
// A model file's label: the words of its name without filler words ("meshy", "ai", "texture",
// "image", "to", "3d", "glb", "model") and numbers of 6 or more digits, joined by blanks and cut to
// 28 characters; "Yours" when nothing is left.
QString modelLabelFromFile(const std::filesystem::path& file);
// M(n) of the refusal: millions with at most one fraction digit, in the user's locale.
QString millions(std::int64_t n);

class HeadModels : public QObject {
    Q_OBJECT
public:
    struct Host {
        platform::Defaults* defaults = nullptr;       // required
        FilterState* filters = nullptr;               // required: `model`, `modelFits`, `effect`
        facetta::EngineSettings* settings = nullptr;  // required: the Pipeline's copy
        ImportProgress* importing = nullptr;          // required
        std::filesystem::path models;                 // application data + "Models"
        std::filesystem::path resources;              // the engine's built-in models
        std::function<void(const QString&)> setStatus;
        std::function<QString()> statusText;
        // Runs `work` on the frame queue with the engine; nothing without an engine.
        std::function<void(std::function<void(facetta::FilterEngine&)>)> onEngine;
        platform::DispatchQueue* frameQueue = nullptr;  // where the engine hands loads back
        PackStore* packs = nullptr;                     // fetches; none: no downloads
        std::function<QString()> base;                  // the model server's address
        std::function<std::int64_t()> maxTriangles;     // empty: this computer's limit
    };

    // The busts the Faces tab offers, in its order.
    static constexpr std::array<const char*, 2> busts{"Sunlit_Seaside", "Elderly_Man_Bust"};
    static constexpr const char* readingSentence = "Reading the model… a big one takes a few seconds.";

    HeadModels(Host host, std::vector<std::string> mineModels, std::map<std::string, std::string> mineLabels,
               std::map<std::string, std::int64_t> modelDetails, QObject* parent = nullptr);
    ~HeadModels() override;

    // ------------------------------------------------------------------ published
    const std::vector<std::string>& mineModels() const { return mineModels_; }
    const std::map<std::string, std::string>& mineLabels() const { return mineLabels_; }
    const std::map<std::string, std::int64_t>& modelDetails() const { return modelDetails_; }
    const std::map<std::string, QImage>& modelThumbs() const { return modelThumbs_; }
    // (triangles in the file, triangles drawn) of the loaded model.
    const std::optional<std::pair<long long, long long>>& modelWeight() const { return modelWeight_; }
    // (rig text, hard) of the loaded own model: none until its file has been read.
    const std::optional<std::pair<std::string, bool>>& modelMouthFacts() const { return modelMouthFacts_; }
    // The bust being downloaded.
    const std::optional<std::string>& downloading() const { return downloading_; }
    // The busts' pictures from the model server (fetched by `fetchBustThumbs`).
    const std::map<std::string, QImage>& bustThumbs() const { return bustThumbs_; }

    // ------------------------------------------------------------------ own models
    // Models + name + ".glb" for an own model's name; none for any other name.
    std::optional<std::filesystem::path> modelFileURL(const std::string& name) const;
    // Copies a GLB file in under a new name, labels it and wears it; refuses one over the triangle
    // limit with the alert.
    void importModel(const std::filesystem::path& file);
    // Takes the model off when worn, deletes its files and forgets its entries.
    void deleteMineModel(const std::string& name);
    QString mineLabel(const std::string& name) const;
    std::vector<std::pair<std::string, QString>> mineModelList() const;
    // The status line and the `refused` alert; `triangles` none: the file could not be read.
    void refuseModel(const QString& label, std::optional<std::int64_t> triangles);
    // The worn model's effective mouth mode, and setting it into its fit.
    facetta::ModelMouth modelMouth() const;
    void setModelMouth(facetta::ModelMouth mouth);
    // The detail index 0…2 (80,000, 150,000, 300,000 triangles) of a model; setting it for the worn own
    // model prepares it again at that budget.
    int modelDetail(const std::string& name) const;
    void setModelDetail(int index);
    void storeModelDetails();
    // The cut editor's result: dabs (none: the cut stays; empty: deleted) and face dots (none: the
    // face file stays; none inside: deleted); the prepared files go, and a worn model loads again.
    // False when a file that was to be written was not (the old one stays).
    bool saveModelCut(const std::string& name, const std::optional<std::vector<facetta::HeadModel::CutDab>>& dabs,
                      const std::optional<std::optional<facetta::HeadModel::FaceDots>>& dots);
    // Reads the list pictures (NAME.png) of `name`, or of every own model without one, on a worker.
    void loadModelThumbs(std::optional<std::string> name = std::nullopt);
    // The stored "mineModels" whose GLB is in `models`, with the earlier "mine" first when its file is
    // there and the list lacks it.
    static std::vector<std::string> storedMineModels(const platform::Defaults& d,
                                                     const std::filesystem::path& models);

    // ------------------------------------------------------------------ wearing and loading
    // After every choice of the model (`choiceChanged`): puts the model on or off.
    void applyModel(const std::string& old);
    // Hands the worn model (file, fit, budget) to the engine; `reload` reads the same file again.
    void loadModel(bool reload);
    // At start, after every other setting went to the engine: the stored own model, worn again.
    void restoreStoredModel();
    // The banner's Cancel: stops a download, or gives up waiting for an import (the model worn
    // before, or the face before it, comes back).
    void cancelImport();

    // ------------------------------------------------------------------ busts
    // A bust's own copy (an own model labelled like the bust's file), or none.
    std::optional<std::string> downloadedModel(const std::string& name) const;
    // Wears the bust's copy, or downloads the bust (one at a time) and imports it.
    void downloadModel(const std::string& name);
    // The model server's address + name + "." + extension; none when the setting is not usable.
    std::optional<QUrl> modelDownloadURL(const std::string& name, const std::string& extension) const;
    // Fetches the busts' pictures that are not here yet (checked against the manifest); those the
    // server couldn't give are asked for again on the next call.
    void fetchBustThumbs();
    // Waits (running the event loop) until no download, picture fetch or load report is under way.
    bool waitIdle(int timeoutMs = 30'000);

signals:
    void mineModelsChanged();
    void mineLabelsChanged();
    void modelDetailsChanged();
    void modelThumbsChanged();
    void modelWeightChanged();
    void modelMouthFactsChanged();
    void downloadingChanged();
    void bustThumbsChanged();
    // The "This model can't be imported" alert: its message and informative text.
    void refused(const QString& message, const QString& reason);

private:
    struct Manifest;
    void sendModelToEngine(const std::string& name, bool showsProgress, std::optional<std::filesystem::path> file,
                           std::optional<int> budget, bool reload, const facetta::ModelFit& fit);
    void modelProgress(const std::string& name, const QString& text, double fraction);
    struct LoadResult {
        std::string name;
        bool showedProgress = false;
        std::optional<std::filesystem::path> file;
        std::optional<facetta::HeadModelCounts> weight;
        std::optional<std::filesystem::path> engineFile;
        std::pair<std::optional<std::string>, bool> rig;
        std::optional<facetta::ModelFit> suggested;
    };
    void modelLoaded(const LoadResult& r);
    void setMineModels(std::vector<std::string> names);
    void storeLabels();
    void setDownloading(std::optional<std::string> name);
    void status(const QString& text);
    QString statusText() const;
    // Fetches "manifest.json" once; `then` gets it, or none when it can't be had.
    void withManifest(std::function<void(const Manifest*)> then);
    void downloadEnded(const std::string& name, std::uint64_t generation, bool ok,
                       const std::filesystem::path& folder);
    // While `name` is worn: wears what was worn before it (an own model still listed, else the drawn
    // face of then).
    void putBackChoiceBefore(const std::string& name);

    Host host_;
    std::vector<std::string> mineModels_;
    std::map<std::string, std::string> mineLabels_;
    std::map<std::string, std::int64_t> modelDetails_;
    std::map<std::string, QImage> modelThumbs_;
    std::optional<std::pair<long long, long long>> modelWeight_;
    std::optional<std::pair<std::string, bool>> modelMouthFacts_;
    std::optional<std::string> downloading_;
    std::map<std::string, QImage> bustThumbs_;

    std::pair<facetta::Effect, std::string> faceBeforeModel_{facetta::Effect::none, {}};
    // Own models imported in this run whose first load has not succeeded yet: the only ones a failed
    // load removes (their files are copies; the user's file stays where it was).
    std::set<std::string> freshImports_;
    std::shared_ptr<PackStore::FileFetch> downloadTask_;  // the running fetch
    std::uint64_t downloadGen_ = 0;                       // a cancel or a new download makes older completions stale
    std::unique_ptr<Manifest> manifest_;
    std::vector<std::function<void(const Manifest*)>> manifestWaiting_;
    bool bustThumbsAsking_ = false;  // a round of fetchBustThumbs is under way
    int busy_ = 0;
    std::unique_ptr<platform::DispatchQueue> thumbQueue_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // the engine's callbacks hold it weakly
};

}  // namespace pipeline
