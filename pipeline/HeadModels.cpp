/*
 * Wears, imports, downloads and deletes head models and keeps their list, labels and detail
 * choices in the stored defaults. A change of model in the filter state reaches applyModel, which
 * goes through loadModel to sendModelToEngine; the engine's answer is posted back to the main
 * thread as a LoadResult and modelLoaded settles fit, thumbnail, status or fallback. A finished
 * download goes through importModel and so takes the same road. Background callbacks hold a weak
 * copy of alive_ and check it before touching the object, and busy_ counts the thumbnail and
 * network work that waitIdle waits for.
 */
#include "pipeline/HeadModels.h"

#include "facetta/engine/FilterEngine.h"
#include "facetta/image/PictureFile.h"
#include "facetta/wearables/Pictures.h"
#include "pipeline/FilterState.h"
#include "pipeline/PipelineTypes.h"
#include "pipeline/StoredSettings.h"
#include "platform/Defaults.h"
#include "platform/DispatchQueue.h"
#include "platform/CText.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QLocale>
#include <QRegularExpression>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <regex>

namespace fs = std::filesystem;

namespace pipeline {

using facetta::HeadModel;
using facetta::ModelFit;
using facetta::ModelMouth;

namespace {

// The manifest is a few lines per file; the pictures are small.
constexpr std::size_t manifestBytes = 256 * 1024;
// Used twice: as a limit when a picture is read, and against a thumbnail's size in the manifest
// before fetchBustThumbs asks for it.
constexpr std::int64_t thumbBytes = 4 * 1024 * 1024;
const facetta::image::PictureLimits thumbLimits{16'000'000, 4096, std::size_t(thumbBytes)};

// Compares exactly with the defaults, so a scale of 1.01 already counts as the user's own seating.
// The mouth is left out: someone who chose just a mouth still gets the engine's suggested
// placement.
bool untouched(const ModelFit& f)
{
    return f.scale == 1 && f.dx == 0 && f.dy == 0 && f.dz == 0 && f.turn == 0 && f.tip == 0 && f.tilt == 0;
}

// A bust's name goes into an address and a file name: letters and underscores only.
bool isBustName(const std::string& name)
{
    // An empty name, one over 64 characters, or one with a digit, dot, slash or hyphen is refused.
    // "manifest" passes too, which lets modelDownloadURL build the manifest's address.
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    });
}

// Reads and then decodes under the same limits; a failure of either step gives nullopt, which
// callers take as "no picture yet".
std::optional<QImage> readPicture(const fs::path& file)
{
    const std::string name = file.filename().string();
    auto bytes = facetta::image::readPictureFile(file, name, nullptr, thumbLimits);
    if (!bytes)
        return std::nullopt;
    auto img = facetta::image::decodePicture(std::span<const std::uint8_t>(bytes->data(), bytes->size()), name,
                                             nullptr, thumbLimits);
    if (!img)
        return std::nullopt;
    return facetta::pictureFromImg(*img);
}

// A map of names stored as one dictionary.
template <class Map>
void storeDictionary(platform::Defaults& d, const char* key, const Map& entries)
{
    // Starts as an object because a default json value is null; an empty map is then stored as {}.
    nlohmann::json all = nlohmann::json::object();
    for (const auto& [name, value] : entries)
        all[name] = value;
    d.setDictionary(key, all);
}

// Uses the non-throwing overload and drops the error, so a file that is not there needs no check
// by the caller.
void removeQuietly(const fs::path& p)
{
    std::error_code ec;
    fs::remove(p, ec);
}

}  // namespace

bool isOwnModelName(const std::string& name)
{
    // The whole name must match: "mine" and "mine-0a1b2c3d" pass, "mine-0A1B2C3D" and "mine-1" do
    // not. importModel makes its names to fit this pattern.
    static const std::regex own("mine(-[0-9a-f]{8})?");
    return std::regex_match(name, own);
}

// Splits the stem at underscores, hyphens and spaces and drops filler words and numbers of six or
// more digits. "image-to-3d_Red_Fox_1234567.glb" becomes "Red Fox", while "Fox_12345.glb" keeps
// its five digits. Bust names go through it too, and downloadedModel relies on both giving the
// same label.
QString modelLabelFromFile(const fs::path& file)
{
    static const QStringList filler{"meshy", "ai", "texture", "image", "to", "3d", "glb", "model"};
    static const QRegularExpression split(QStringLiteral("[_\\- ]"));
    static const QRegularExpression number(QStringLiteral("^\\d{6,}$"));
    const QString stem = QString::fromStdString(file.stem().string());
    QStringList kept;
    for (const QString& word : stem.split(split, Qt::SkipEmptyParts)) {
        if (filler.contains(word.toLower()) || number.match(word).hasMatch())
            continue;
        kept << word;
    }
    // A name made up of filler alone falls back to the label mineLabel gives a model without one.
    if (kept.isEmpty())
        return QStringLiteral("Yours");
    return kept.join(' ').left(28);
}

// Writes one decimal in the user's locale: 1,500,000 gives 1.5 and 2,000,000 gives 2. The
// shortening tests the unrounded value, so 1,960,000 stays 2.0.
QString millions(std::int64_t n)
{
    const double m = double(n) / 1'000'000.0;
    QString text = QLocale().toString(m, 'f', 1);
    // A whole number of millions is written without its ".0".
    if (std::fabs(m * 10 - std::round(m * 10)) < 1e-9 && std::fmod(std::round(m * 10), 10.0) == 0)
        text = QLocale().toString(std::round(m), 'f', 0);
    return text;
}

// What "manifest.json" says of each file: {"files": {"NAME.glb": {"size": 123, "sha256": "…"}, …}}.
struct HeadModels::Manifest {
    struct Entry {
        std::int64_t size = 0;
        std::string sha256;
    };
    std::map<std::string, Entry> files;

    // Gives nullopt when the text is not JSON or has no "files" object. A faulty entry is skipped
    // by itself, so the other files can still be fetched.
    static std::optional<Manifest> read(const QByteArray& body)
    {
        // The last argument turns exceptions off; bad text comes back as a discarded value, tested
        // on the next line.
        auto json = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
        if (json.is_discarded() || !json.is_object() || !json.contains("files") || !json["files"].is_object())
            return std::nullopt;
        static const std::regex hex("[0-9a-fA-F]{64}");
        Manifest m;
        for (auto it = json["files"].begin(); it != json["files"].end(); ++it) {
            const auto& e = it.value();
            if (!e.is_object() || !e.contains("size") || !e["size"].is_number_integer() || !e.contains("sha256") ||
                !e["sha256"].is_string())
                continue;
            const auto size = e["size"].get<std::int64_t>();
            auto sha = e["sha256"].get<std::string>();
            // Lowered before it is stored, so fetchFile is given one spelling whichever case the
            // manifest uses. The pattern then asks for 64 hex digits, the length of a SHA-256.
            std::transform(sha.begin(), sha.end(), sha.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            // A model never needs more than 2 GB.
            if (size <= 0 || size > (std::int64_t(2) << 30) || !std::regex_match(sha, hex))
                continue;
            m.files[it.key()] = {size, sha};
        }
        return m;
    }
    // The pointer leads into the map and is good for as long as the Manifest lives; null means the
    // server lists no such file.
    const Entry* find(const std::string& file) const
    {
        auto it = files.find(file);
        return it == files.end() ? nullptr : &it->second;
    }
};

HeadModels::HeadModels(Host host, std::vector<std::string> mineModels, std::map<std::string, std::string> mineLabels,
                       std::map<std::string, std::int64_t> modelDetails, QObject* parent)
    : QObject(parent)
    , host_(std::move(host))
    , mineModels_(std::move(mineModels))
    , mineLabels_(std::move(mineLabels))
    , modelDetails_(std::move(modelDetails))
    , thumbQueue_(std::make_unique<platform::DispatchQueue>("model thumbs", platform::QoS::utility))
{
    // The previous model's name is passed along because applyModel has to remember it for a
    // cancelled or failed import.
    connect(host_.filters, &FilterState::choiceChanged, this, [this](ChoiceKind kind, const std::string& before) {
        if (kind == ChoiceKind::model)
            applyModel(before);
    });
}

HeadModels::~HeadModels()
{
    // Stops a download still under way. Callbacks that arrive after destruction find alive_ gone
    // and return without touching members.
    if (downloadTask_ && host_.packs)
        host_.packs->cancelFetch(downloadTask_);
    thumbQueue_.reset();
}

void HeadModels::status(const QString& text)
{
    if (host_.setStatus)
        host_.setStatus(text);
}

QString HeadModels::statusText() const
{
    return host_.statusText ? host_.statusText() : QString();
}

// ---------------------------------------------------------------------------- own models

std::optional<fs::path> HeadModels::modelFileURL(const std::string& name) const
{
    // Empty and built-in names give nullopt, and loadModel uses that as its test for an own model.
    // Whether the file exists is not checked here.
    if (!isOwnModelName(name))
        return std::nullopt;
    return host_.models / (name + ".glb");
}

// The list is changed, stored and announced together; callers copy mineModels_, edit the copy and
// hand it in.
void HeadModels::setMineModels(std::vector<std::string> names)
{
    mineModels_ = std::move(names);
    host_.defaults->set("mineModels", mineModels_);
    emit mineModelsChanged();
}

// To be called after each edit of mineLabels_, which by itself is neither stored nor announced.
void HeadModels::storeLabels()
{
    storeDictionary(*host_.defaults, "mineLabels", mineLabels_);
    emit mineLabelsChanged();
}

void HeadModels::importModel(const fs::path& file)
{
    // The host's limit for this computer comes first, the library's own limit when the host gives
    // none.
    const std::int64_t limit = host_.maxTriangles ? host_.maxTriangles() : HeadModel::maxImportTriangles();
    // A count equal to the limit is let in. A file whose triangles can't be counted goes on as
    // well; the engine's load decides, and modelLoaded reports the failure.
    if (const auto count = HeadModel::countTriangles(file); count && *count > limit)
        return refuseModel(modelLabelFromFile(file), count);

    // The first eight characters of a UUID are its first group, plain hex without a hyphen. In
    // lower case they satisfy isOwnModelName, without which the file could not be found again.
    const std::string name = "mine-" +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower().toStdString();
    std::error_code ec;
    fs::create_directories(host_.models, ec);
    // Skipped when the folder could not be made, so `ec` still holds the first error for the
    // status line.
    if (!ec)
        fs::copy_file(file, host_.models / (name + ".glb"), fs::copy_options::overwrite_existing, ec);
    if (ec) {
        // A copy that broke off, for instance on a full disk, may have left part of a file.
        removeQuietly(host_.models / (name + ".glb"));
        status(QStringLiteral("Could not import that model: ") + QString::fromStdString(platform::errorText(ec)));
        return;
    }
    mineLabels_[name] = modelLabelFromFile(file).toStdString();
    storeLabels();
    auto names = mineModels_;
    names.push_back(name);
    setMineModels(std::move(names));
    // The fresh mark and the default fit come before setModel, since the change of model starts
    // the load. modelLoaded reads both: the mark lets it delete a copy that fails, the untouched
    // fit lets it take the suggested seating.
    freshImports_.insert(name);
    host_.filters->setModelFit(name, ModelFit{});
    host_.filters->setModel(name);
    // modelLoaded and cancelImport compare the status with this very sentence to see whether it is
    // still theirs to replace.
    status(QString::fromUtf8(readingSentence));
}

void HeadModels::deleteMineModel(const std::string& name)
{
    // Looser than isOwnModelName on purpose of the list: a stored "mine-x" can be taken out of it,
    // while its files stay because modelFileURL refuses the name.
    if (name.rfind("mine", 0) != 0)
        return;
    // Taken off before its files go, so the filter state does not go on naming a model that is
    // being deleted.
    if (host_.filters->model() == name)
        host_.filters->setModel("");
    // Only names that are files here are deleted (a stored name could be anything).
    if (auto file = modelFileURL(name)) {
        // The model's side files share its stem and differ in extension; those that don't exist
        // are passed over.
        for (const char* ext : {"glb", "head", "png", "cut", "face"})
            removeQuietly(fs::path(*file).replace_extension(ext));
        HeadModel::deletePrepared(*file);
    }
    if (modelDetails_.erase(name))
        storeModelDetails();
    auto names = mineModels_;
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
    setMineModels(std::move(names));
    mineLabels_.erase(name);
    storeLabels();
    if (modelThumbs_.erase(name))
        emit modelThumbsChanged();
    freshImports_.erase(name);
    host_.filters->forgetModelFit(name);
}

QString HeadModels::mineLabel(const std::string& name) const
{
    auto it = mineLabels_.find(name);
    return it == mineLabels_.end() ? QStringLiteral("Yours") : QString::fromStdString(it->second);
}

std::vector<std::pair<std::string, QString>> HeadModels::mineModelList() const
{
    std::vector<std::pair<std::string, QString>> out;
    for (const auto& name : mineModels_)
        out.emplace_back(name, mineLabel(name));
    return out;
}

void HeadModels::refuseModel(const QString& label, std::optional<std::int64_t> triangles)
{
    const std::int64_t limit = host_.maxTriangles ? host_.maxTriangles() : HeadModel::maxImportTriangles();
    QString reason;
    if (!triangles || limit >= *triangles)
        reason = QStringLiteral("Quillora could not read ") + label +
                 QStringLiteral(". It needs to be a 3D model saved as .glb, with triangles.");
    else
        reason = label + QStringLiteral(" has ") + millions(*triangles) +
                 QStringLiteral(" million triangles. This computer can import models up to ") + millions(limit) +
                 QStringLiteral(" million.\n\nIn Meshy, use Remesh to bring it under ") + millions(limit) +
                 QStringLiteral(" million (1 million is plenty for a head on a call), then download it and "
                                "import it again.");
    status(QStringLiteral("Could not import ") + label + QStringLiteral("."));
    emit refused(QStringLiteral("This model can't be imported"), reason);
}

ModelMouth HeadModels::modelMouth() const
{
    // The user's stored choice wins if it is hinge, stretch or hole. Another stored value, builtIn
    // included, falls through to what the loaded file says.
    const auto& fits = host_.filters->modelFits();
    if (auto it = fits.find(host_.filters->model()); it != fits.end())
        if (auto m = facetta::modelMouthFromRaw(it->second.mouth);
            m && (*m == ModelMouth::hinge || *m == ModelMouth::stretch || *m == ModelMouth::hole))
            return *m;
    if (!modelMouthFacts_)
        return ModelMouth::stretch;
    // The first fact is the rig text, so text here means the file brings its own mouth. Without it
    // the second fact decides between hinge and stretch.
    if (!modelMouthFacts_->first.empty())
        return ModelMouth::builtIn;
    return modelMouthFacts_->second ? ModelMouth::hinge : ModelMouth::stretch;
}

// Starts from the stored fit so that size, position and turns survive a change of mouth.
void HeadModels::setModelMouth(ModelMouth mouth)
{
    const std::string& name = host_.filters->model();
    const auto& fits = host_.filters->modelFits();
    ModelFit fit = fits.count(name) ? fits.at(name) : ModelFit{};
    fit.mouth = int(mouth);
    host_.filters->setModelFit(name, fit);
}

// A model without an entry gets 0, and stored numbers are clamped to the budgets there are: with
// three budgets, 7 becomes 2 and -1 becomes 0. loadModel can then index triangleBudgets directly.
int HeadModels::modelDetail(const std::string& name) const
{
    auto it = modelDetails_.find(name);
    const std::int64_t top = std::int64_t(HeadModel::triangleBudgets.size()) - 1;
    return int(std::clamp<std::int64_t>(it == modelDetails_.end() ? 0 : it->second, 0, top));
}

void HeadModels::setModelDetail(int index)
{
    const std::string name = host_.filters->model();
    if (name.rfind("mine", 0) != 0 || modelDetail(name) == index)
        return;
    modelDetails_[name] = index;
    storeModelDetails();
    // The file stays the same and just the budget differs, so the reload is asked for outright.
    loadModel(true);
}

void HeadModels::storeModelDetails()
{
    storeDictionary(*host_.defaults, "modelDetails", modelDetails_);
    emit modelDetailsChanged();
}

// The outer optional of `dots` and the inner one are separate answers, handed to saveEdits as they
// stand. The worn model is reloaded whatever the save returned; a name that is no own model gives
// false at once.
bool HeadModels::saveModelCut(const std::string& name, const std::optional<std::vector<HeadModel::CutDab>>& dabs,
                              const std::optional<std::optional<HeadModel::FaceDots>>& dots)
{
    const auto file = modelFileURL(name);
    if (!file)
        return false;
    const bool saved = HeadModel::saveEdits(*file, dabs, dots);
    if (host_.filters->model() == name)
        loadModel(true);
    return saved;
}

void HeadModels::loadModelThumbs(std::optional<std::string> name)
{
    // A given name is read again even when its picture is known, which refreshes it after a new
    // preparation. Without a name, just the models lacking a picture are read.
    std::vector<std::pair<std::string, fs::path>> wanted;
    auto want = [&](const std::string& n) {
        if (auto file = modelFileURL(n))
            wanted.emplace_back(n, fs::path(*file).replace_extension("png"));
    };
    if (name)
        want(*name);
    else
        for (const auto& [n, label] : mineModelList())
            if (!modelThumbs_.count(n))
                want(n);
    if (wanted.empty())
        return;
    ++busy_;
    std::weak_ptr<int> alive = alive_;
    // Files are read and decoded on the thumbnail queue; modelThumbs_ is touched in the posted
    // calls alone, on the main thread.
    thumbQueue_->async([this, alive, wanted = std::move(wanted)] {
        for (const auto& [n, file] : wanted) {
            auto picture = readPicture(file);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this, alive, n = n, picture = std::move(picture)] {
                    if (!alive.lock() || !picture)
                        return;
                    modelThumbs_[n] = *picture;
                    emit modelThumbsChanged();
                },
                Qt::QueuedConnection);
        }
        // Posted after the pictures to the same receiver, so it runs after them: once busy_ is
        // down, the thumbnails of this round are in place.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive] {
                if (alive.lock())
                    --busy_;
            },
            Qt::QueuedConnection);
    });
}

// Keeps the stored order but drops bad names, repeats and models whose file is gone. If
// "mine-0a1b2c3d" is stored twice and both its file and mine.glb exist, the result is "mine",
// "mine-0a1b2c3d".
std::vector<std::string> HeadModels::storedMineModels(const platform::Defaults& d, const fs::path& models)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& name : stored::textList(d, "mineModels"))
        if (isOwnModelName(name) && fs::exists(models / (name + ".glb"), ec) &&
            std::find(out.begin(), out.end(), name) == out.end())
            out.push_back(name);
    // A mine.glb on disk counts even when the stored list lacks it, and goes to the front.
    if (fs::exists(models / "mine.glb", ec) && std::find(out.begin(), out.end(), "mine") == out.end())
        out.insert(out.begin(), "mine");
    return out;
}

// ---------------------------------------------------------------------------- wearing and loading

void HeadModels::applyModel(const std::string& old)
{
    FilterState& f = *host_.filters;
    const std::string name = f.model();
    // Remembers the effect and model worn before, for putBackChoiceBefore. This must precede
    // loadModel, which may set since(), and the clearing of the effect below. While an import is
    // running the older memory is kept.
    if (!name.empty() && name != old && !host_.importing->since())
        faceBeforeModel_ = {f.effect(), old};
    loadModel(false);
    // Taking the model off leaves the effect alone, which putBackChoiceBefore needs when it
    // restores one.
    if (name.empty() || f.effect() == facetta::Effect::none)
        return;
    // A head model is worn with no drawn face: the effect goes (and a photo face waiting to load).
    f.setEffect(facetta::Effect::none);
}

void HeadModels::loadModel(bool reload)
{
    const std::string name = host_.filters->model();
    std::optional<fs::path> file = modelFileURL(name);
    const bool own = file.has_value();
    // The binary search needs the built-in names sorted. A name found nowhere leaves `file` empty,
    // and the engine is then given no model.
    if (!own && !name.empty()) {
        const auto builtIns = facetta::builtInModelNamesIn(host_.resources);
        if (std::binary_search(builtIns.begin(), builtIns.end(), name))
            file = host_.resources / ("model_" + name + ".glb");
    }
    const auto& fits = host_.filters->modelFits();
    const ModelFit fit = fits.count(name) ? fits.at(name) : ModelFit{};
    std::optional<int> budget;
    bool importing = false;
    if (own) {
        budget = int(HeadModel::triangleBudgets[std::size_t(modelDetail(name))]);
        // Progress is shown when no current prepared file exists for this detail's budget;
        // changing the detail can therefore bring it up again.
        importing = !HeadModel::isPreparedCurrent(HeadModel::preparedURL(*file, *budget, false));
    }
    // The start time doubles as the sign that an import is running: applyModel, modelProgress and
    // cancelImport test it through since().
    if (importing)
        host_.importing->set(QStringLiteral("Starting"), 0, QDateTime::currentDateTime());
    else
        host_.importing->set({}, 0, std::nullopt);
    sendModelToEngine(name, importing, file, budget, reload, fit);
}

void HeadModels::sendModelToEngine(const std::string& name, bool showsProgress, std::optional<fs::path> file,
                                   std::optional<int> budget, bool reload, const ModelFit& fit)
{
    // The Pipeline's copy first: any later hand-off of the whole settings carries the same model.
    facetta::EngineSettings& s = *host_.settings;
    s.model.reset();
    s.modelFile = file;
    s.modelSlimTo = budget;
    s.modelKeepDir = host_.models;
    s.modelFit = fit;
    // Without an engine the choice still stands in the shared settings.
    if (!host_.onEngine)
        return;
    std::weak_ptr<int> alive = alive_;
    // Wraps work for the main thread. It is posted to the application object, and the alive_ check
    // runs there just before the work does.
    auto onMain = [this, alive](std::function<void()> work) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive, work = std::move(work)] {
                if (alive.lock())
                    work();
            },
            Qt::QueuedConnection);
    };
    facetta::FilterEngine::ModelLoading loading;
    loading.modelQueue = host_.frameQueue;
    loading.onModelProgress = [this, onMain, name](const std::string& text, double fraction) {
        onMain([=, this] { modelProgress(name, QString::fromStdString(text), fraction); });
    };
    // A copy, so the work given to onEngine keeps the values of this call even if the shared
    // settings change before it runs.
    auto engineSettings = s;
    host_.onEngine([=, this](facetta::FilterEngine& e) {
        facetta::FilterEngine::ModelLoading l = loading;
        // Built inside the engine's work because it needs `e`. It reads file, rig and suggested
        // fit when the load ends and carries them over as values, so modelLoaded does not have to
        // ask the engine.
        l.onModel = [this, onMain, &e, name, showsProgress, file](std::optional<facetta::HeadModelCounts> weight) {
            LoadResult r{name, showsProgress, file, weight, e.modelFile(), e.modelRig(), e.suggestedFit()};
            onMain([this, r] { modelLoaded(r); });
        };
        // The callbacks go in before setSettings, so they are in place when the new file sets a
        // load going.
        e.setModelLoading(std::move(l));
        // Compared before setSettings; afterwards the engine may already carry the new file and
        // the answer would be lost.
        const bool same = e.modelFile() == file;
        // Starts from the engine's own settings and replaces the model fields, leaving the rest as
        // the engine has it.
        auto next = e.settings();
        next.model.reset();
        next.modelFile = engineSettings.modelFile;
        next.modelSlimTo = engineSettings.modelSlimTo;
        next.modelKeepDir = engineSettings.modelKeepDir;
        next.modelFit = engineSettings.modelFit;
        e.setSettings(next);
        if (reload && same)
            e.reloadModel();
    });
}

void HeadModels::modelProgress(const std::string& name, const QString& text, double fraction)
{
    // Late progress is dropped once another model is chosen or the import was cancelled. The start
    // time is passed back unchanged, so the import still counts as running from when it began.
    if (host_.filters->model() != name || !host_.importing->since())
        return;
    host_.importing->set(text, fraction, host_.importing->since());
}

void HeadModels::modelLoaded(const LoadResult& r)
{
    // No weight means the engine came back without a usable model.
    if (r.weight)
        modelWeight_ = std::pair<long long, long long>(r.weight->file, r.weight->drawn);
    else
        modelWeight_.reset();
    emit modelWeightChanged();
    // A model read from its file or its prepared file carries its facts; an own model always has
    // them, with an empty rig text when its file has no mouth rig.
    if (r.weight && isOwnModelName(r.name))
        modelMouthFacts_ = std::pair<std::string, bool>(r.rig.first.value_or(std::string()), r.rig.second);
    else if (r.rig.first)
        modelMouthFacts_ = std::pair<std::string, bool>(*r.rig.first, r.rig.second);
    else
        modelMouthFacts_.reset();
    emit modelMouthFactsChanged();
    // The rest concerns the model still chosen. No engine file means there was none to load, so
    // nothing is reported.
    if (!r.engineFile || host_.filters->model() != r.name)
        return;
    // Clearing the start time ends the import; text and fraction stay as they were.
    host_.importing->set(host_.importing->text(), host_.importing->fraction(), std::nullopt);
    const bool own = isOwnModelName(r.name);
    if (r.suggested && own) {
        const auto& fits = host_.filters->modelFits();
        const auto known = fits.find(r.name);
        // The suggestion is taken when the fit is missing or untouched. Copying the known fit
        // first keeps a mouth the user has already chosen.
        if (known == fits.end() || untouched(known->second)) {
            ModelFit fit = known == fits.end() ? ModelFit{} : known->second;
            fit.scale = r.suggested->scale, fit.dx = r.suggested->dx, fit.dy = r.suggested->dy;
            fit.dz = r.suggested->dz, fit.turn = r.suggested->turn, fit.tip = r.suggested->tip;
            fit.tilt = r.suggested->tilt;
            host_.filters->setModelFit(r.name, fit);
        }
    }
    if (r.weight) {
        // From now on the model is the user's: a later failed load keeps its files instead of
        // deleting them.
        freshImports_.erase(r.name);
        // Reads the picture after a new preparation, or when none is held yet.
        if (own && (r.showedProgress || !modelThumbs_.count(r.name)))
            loadModelThumbs(r.name);
        if (statusText() == QString::fromUtf8(readingSentence))
            status(QStringLiteral("Model imported. Use Size, Position and the turns to seat it."));
        return;
    }
    // The model could not be read or made.
    const QString label = mineLabel(r.name);
    // Label and count are taken now, because deleting the model below removes both the label and
    // the file.
    std::optional<std::int64_t> triangles;
    if (r.file)
        triangles = HeadModel::countTriangles(*r.file);
    if (own && freshImports_.count(r.name)) {
        // A copy made by this import: nothing of the user's is lost with it, and what was worn before
        // the import comes back.
        putBackChoiceBefore(r.name);
        // Follows the restored choice: the name is no longer worn, so the deletion doesn't clear
        // the model just put back.
        deleteMineModel(r.name);
    } else {
        // The user's model stays, with its cut and face dots: a failure may pass (memory, a full disk).
        platform::log(platform::Category::platform, platform::Level::warning,
                      "head model " + r.name + " could not be loaded; its files are kept");
        host_.filters->setModel("");
    }
    refuseModel(label, triangles);
}

void HeadModels::restoreStoredModel()
{
    // Stored text that is not an own model's name is restored as no model. loadModel runs either
    // way, so the settings get the models folder too.
    const auto stored = host_.defaults->string(choiceRow(ChoiceKind::model).storeKey);
    const std::string name = stored && isOwnModelName(*stored) ? *stored : std::string();
    host_.filters->restoreModel(name);
    loadModel(false);
}

void HeadModels::putBackChoiceBefore(const std::string& name)
{
    FilterState& f = *host_.filters;
    // Someone who has chosen another model meanwhile keeps it.
    if (f.model() != name)
        return;
    // A copy is needed here: setModel leads to applyModel, which may overwrite faceBeforeModel_
    // while these values are in use.
    const auto [effect, before] = faceBeforeModel_;
    if (!before.empty() && before != name &&
        std::find(mineModels_.begin(), mineModels_.end(), before) != mineModels_.end()) {
        f.setModel(before);
    } else {
        // The model goes first. applyModel returns early for an empty name, so the effect set next
        // is not cleared by it.
        f.setModel("");
        f.setEffect(effect);
    }
}

void HeadModels::cancelImport()
{
    // A download and the import after it are cancelled differently; downloading_ tells which stage
    // is running.
    if (downloading_) {
        // Raising the generation makes answers still on their way count as stale in downloadModel
        // and downloadEnded.
        ++downloadGen_;
        if (auto task = std::exchange(downloadTask_, nullptr); task && host_.packs)
            host_.packs->cancelFetch(task);
        setDownloading(std::nullopt);
        status({});
        return;
    }
    if (!host_.importing->since())
        return;
    // Ended before the choice changes, so late progress is ignored. The imported model stays in
    // the list; just the choice goes back.
    host_.importing->set(host_.importing->text(), host_.importing->fraction(), std::nullopt);
    putBackChoiceBefore(host_.filters->model());
    if (statusText() == QString::fromUtf8(readingSentence))
        status({});
}

// ---------------------------------------------------------------------------- busts

void HeadModels::setDownloading(std::optional<std::string> name)
{
    if (downloading_ == name)
        return;
    downloading_ = std::move(name);
    emit downloadingChanged();
}

// The label is the one link between a bust and its imported copy, so an own model with an equal
// label counts as that bust. The first match in list order wins.
std::optional<std::string> HeadModels::downloadedModel(const std::string& name) const
{
    const std::string label = modelLabelFromFile(name + ".glb").toStdString();
    for (const auto& own : mineModels_)
        if (auto it = mineLabels_.find(own); it != mineLabels_.end() && it->second == label)
            return own;
    return std::nullopt;
}

std::optional<QUrl> HeadModels::modelDownloadURL(const std::string& name, const std::string& extension) const
{
    // The base is asked for and checked at each call; without a usable one, callers treat the file
    // as not available.
    if (!host_.base || !isBustName(name))
        return std::nullopt;
    auto base = PackStore::checkedBase(host_.base(), QLatin1String("/models/"));
    if (!base)
        return std::nullopt;
    return PackStore::under(*base, name + "." + extension);
}

void HeadModels::withManifest(std::function<void(const Manifest*)> then)
{
    // `then` may run before this returns, or later from the fetch's callback. Callers must have
    // their own state ready before calling.
    if (manifest_)
        return then(manifest_.get());
    auto url = modelDownloadURL("manifest", "json");
    if (!url || !host_.packs)
        return then(nullptr);
    // Callers that come during a fetch join the list, and the first one's fetch serves them.
    manifestWaiting_.push_back(std::move(then));
    if (manifestWaiting_.size() > 1)
        return;  // one fetch answers them all
    ++busy_;
    std::weak_ptr<int> alive = alive_;
    host_.packs->fetchSmall(*url, manifestBytes, [this, alive](std::optional<QByteArray> body, bool) {
        if (!alive.lock())
            return;
        --busy_;
        if (body)
            if (auto m = Manifest::read(*body))
                manifest_ = std::make_unique<Manifest>(std::move(*m));
        // manifest_ stays null after a failure, so the next call fetches again.
        if (!manifest_)
            platform::log(platform::Category::platform, platform::Level::warning,
                          "the model server's manifest could not be had");
        // The list is emptied before the waiters run; one that calls withManifest again then
        // doesn't disturb this loop.
        auto waiting = std::exchange(manifestWaiting_, {});
        for (auto& w : waiting)
            w(manifest_.get());
    });
}

void HeadModels::downloadModel(const std::string& name)
{
    // A bust already imported is simply worn, without the network.
    if (auto own = downloadedModel(name)) {
        host_.filters->setModel(*own);
        return;
    }
    if (downloading_)
        return;
    const QString label = modelLabelFromFile(name + ".glb");
    setDownloading(name);
    status(QStringLiteral("Downloading ") + label + QStringLiteral("…"));
    // Captured by the callbacks below and compared with downloadGen_ to tell whether this download
    // is still wanted.
    const std::uint64_t generation = ++downloadGen_;
    // A folder of its own lets the file keep the bust's name, from which importModel makes the
    // label that downloadedModel later looks for.
    const fs::path folder = fs::temp_directory_path() /
                            ("quillora-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    auto url = modelDownloadURL(name, "glb");
    if (!url || !host_.packs) {
        // Queued, so the failure arrives after this method has returned, as it would from the
        // network.
        QMetaObject::invokeMethod(
            this, [this, name, generation, folder] { downloadEnded(name, generation, false, folder); },
            Qt::QueuedConnection);
        return;
    }
    ++busy_;
    // Waiters are kept inside this object and withManifest checks alive_ before running them, so
    // no check is needed here.
    withManifest([this, name, generation, folder, url = *url](const Manifest* manifest) {
        --busy_;
        if (generation != downloadGen_)
            return;
        const Manifest::Entry* entry = manifest ? manifest->find(name + ".glb") : nullptr;
        if (!entry)
            return downloadEnded(name, generation, false, folder);
        ++busy_;
        std::weak_ptr<int> alive = alive_;
        downloadTask_ = host_.packs->fetchFile(url, entry->size, entry->sha256, folder / (name + ".glb"), {},
                                               [this, alive, name, generation, folder](PackStore::FetchEnd end) {
                                                   if (!alive.lock())
                                                       return;
                                                   --busy_;
                                                   // cancelImport has already reset the state and the
                                                   // status; what is left is the temporary folder.
                                                   if (end == PackStore::FetchEnd::cancelled) {
                                                       std::error_code ec;
                                                       fs::remove_all(folder, ec);
                                                       return;
                                                   }
                                                   downloadEnded(name, generation, end == PackStore::FetchEnd::done,
                                                                 folder);
                                               });
    });
}

void HeadModels::downloadEnded(const std::string& name, std::uint64_t generation, bool ok, const fs::path& folder)
{
    std::error_code ec;
    // A stale ending removes its own folder and leaves a newer download's state alone.
    if (generation != downloadGen_ || downloading_ != name) {
        fs::remove_all(folder, ec);
        return;
    }
    // Cleared before importModel, so cancelImport treats what follows as an import and not as a
    // download.
    setDownloading(std::nullopt);
    downloadTask_.reset();
    if (ok) {
        importModel(folder / (name + ".glb"));
        fetchBustThumbs();  // the server answers now: the pictures it couldn't give before
    } else {
        status(QStringLiteral("Could not download ") + modelLabelFromFile(name + ".glb") +
               QStringLiteral(". Check the internet connection and try again."));
    }
    // importModel has made its own copy by now, so the folder can go on success and failure alike.
    fs::remove_all(folder, ec);
}

void HeadModels::fetchBustThumbs()
{
    // One round at a time; a round that could not reach the server leaves the pictures it lacked
    // to the next call (the tab shown again, a download that worked).
    if (bustThumbsAsking_ || !host_.packs)
        return;
    const fs::path cache = host_.models / "Busts";
    // Pictures fetched before show at once; the server is asked for the others.
    std::vector<std::string> missing;
    bool read = false;
    for (const char* bust : busts) {
        // Pictures already in memory are neither read nor fetched again.
        if (bustThumbs_.count(bust))
            continue;
        if (auto picture = readPicture(cache / (std::string(bust) + ".png"))) {
            bustThumbs_[bust] = *picture;
            read = true;
        } else {
            missing.push_back(bust);
        }
    }
    if (read)
        emit bustThumbsChanged();
    if (missing.empty())
        return;
    bustThumbsAsking_ = true;
    ++busy_;
    // The 1 stands for the manifest step and keeps the count above zero while fetches are being
    // started. With two fetches it goes 1, 2, 3 and comes down with three calls of ended();
    // without a manifest the single call ends the round.
    auto pending = std::make_shared<std::size_t>(1);  // the manifest, then each picture's fetch
    std::weak_ptr<int> alive = alive_;
    auto ended = [this, alive, pending] {
        if (alive.lock() && --*pending == 0)
            bustThumbsAsking_ = false;
    };
    withManifest([this, missing, cache, pending, ended](const Manifest* manifest) {
        --busy_;
        for (const auto& bust : manifest ? missing : std::vector<std::string>{}) {
            const Manifest::Entry* entry = manifest->find(bust + ".png");
            auto url = modelDownloadURL(bust, "png");
            // Skips a bust the manifest lacks or whose picture is over the limit; it stays missing
            // and is tried again in the next round.
            if (!entry || !url || entry->size > thumbBytes)
                continue;
            // Fetched under another name and renamed when complete, so the cache check at the top
            // does not meet half a picture.
            const fs::path part = cache / (bust + ".png.part");
            removeQuietly(part);
            ++busy_;
            ++*pending;
            std::weak_ptr<int> alive = alive_;
            host_.packs->fetchFile(*url, entry->size, entry->sha256, part, {},
                                   [this, alive, bust, part, cache, ended](PackStore::FetchEnd end) {
                                       if (!alive.lock())
                                           return;
                                       --busy_;
                                       ended();
                                       const fs::path file = cache / (bust + ".png");
                                       std::error_code ec;
                                       if (end == PackStore::FetchEnd::done)
                                           fs::rename(part, file, ec);
                                       // After a successful rename nothing is left under this
                                       // name; otherwise this clears the remains.
                                       removeQuietly(part);
                                       if (end != PackStore::FetchEnd::done || ec)
                                           return;
                                       // Read back from the cache, so a file that can't be decoded
                                       // is not announced.
                                       if (auto picture = readPicture(file)) {
                                           bustThumbs_[bust] = *picture;
                                           emit bustThumbsChanged();
                                       }
                                   });
        }
        ended();
    });
}

bool HeadModels::waitIdle(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Events must run here because busy_ is lowered by posted calls and callbacks; merely sleeping
    // would not let them through. Each turn waits at most 20 ms for events. A model the engine is
    // reading is not counted in busy_, so true does not mean the worn model has loaded.
    while (busy_ > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return busy_ == 0;
}

}  // namespace pipeline
