// Saved and built-in scenes: the list and its file, thumbnails, capture, applying, and the built-in
// animal scene's packs. Main thread.
#include "pipeline/PipelineScenes.h"

#include "pipeline/FilterState.h"

#include "pipeline/SceneHost.h"
#include "pipeline/ScenesFile.h"
#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;

namespace pipeline {

namespace {

constexpr const char* kActiveScene = "activeScene";

QString inQuotes(const std::string& name)
{
    return QStringLiteral("\u201C") + QString::fromStdString(name) + QStringLiteral("\u201D");
}

bool contains(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool hasType(const nlohmann::json& v, ItemKind type)
{
    switch (type) {
    case ItemKind::number: return v.is_number();
    case ItemKind::yesNo: return v.is_boolean();
    case ItemKind::numbers:
        return v.is_array() && std::all_of(v.begin(), v.end(), [](const auto& n) { return n.is_number(); });
    }
    return false;
}

// A stored per-item dictionary: the items of the right type, and whether any other was there.
struct StoredItems {
    nlohmann::json items = nlohmann::json::object();
    bool hadWrongType = false;
};

StoredItems readItems(const platform::Defaults& store, const std::string& key, ItemKind type)
{
    StoredItems out;
    auto dict = store.dictionary(key);
    if (!dict)
        return out;
    for (auto& [item, value] : dict->items()) {
        if (hasType(value, type))
            out.items[item] = value;
        else
            out.hadWrongType = true;
    }
    return out;
}

}  // namespace

PipelineScenes::PipelineScenes(SceneHost& host, fs::path scenesDir, ScenePacks* packs, QObject* parent)
    : QObject(parent)
    , host_(host)
    , dir_(std::move(scenesDir))
    , packs_(packs)
    , scenes_(builtInScenes())
    , activeScene_(host.store().string(kActiveScene))
    , thumbPool_(std::make_unique<QThreadPool>())
{
    thumbPool_->setMaxThreadCount(1);
}

PipelineScenes::~PipelineScenes()
{
    thumbPool_->waitForDone();  // a worker posts back to the main thread: not after the app is gone
}

std::string PipelineScenes::newSceneId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

QString PipelineScenes::fileSizeText(std::int64_t bytes)
{
    if (bytes < 1000)
        return bytes == 1 ? QStringLiteral("1 byte") : QString::number(bytes) + QStringLiteral(" bytes");
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = -1;
    while (value >= 1000 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    const int decimals = unit == 0 ? 0 : (unit == 1 ? 1 : 2);
    return QString::number(value, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

const SavedScene* PipelineScenes::find(const std::string& id) const
{
    auto it = std::find_if(scenes_.begin(), scenes_.end(), [&](const SavedScene& s) { return s.id == id; });
    return it == scenes_.end() ? nullptr : &*it;
}

void PipelineScenes::setActiveScene(std::optional<std::string> id)
{
    const bool changed = id != activeScene_;
    activeScene_ = std::move(id);
    // Stored on every set, so the stored copy follows whoever set it.
    if (activeScene_)
        host_.store().set(kActiveScene, *activeScene_);
    else
        host_.store().remove(kActiveScene);
    if (changed)
        emit activeSceneChanged();
}

std::optional<fs::path> PipelineScenes::thumbFile(const std::string& id) const
{
    if (!isFileSafeSceneId(id))
        return std::nullopt;
    return dir_ / (id + ".jpg");
}

// ---------------------------------------------------------------------------- the list and its file

void PipelineScenes::loadScenes()
{
    scenes_ = builtInScenes();
    thumbs_.clear();
    const fs::path file = scenesFile();
    ScenesFileRead read = readScenesFile(file);
    fileWritable_ = read.writable;
    for (auto& s : read.scenes)
        scenes_.push_back(std::move(s));
    if (read.failed) {
        platform::log(platform::Category::platform, platform::Level::warning,
                      "scenes file " + file.string() + " could not be read: " + read.problem);
        if (read.keptAs)
            host_.setStatus(QStringLiteral("Couldn't read your saved scenes; the file was kept as ") +
                            QString::fromStdString(read.keptAs->filename().string()) + QLatin1Char('.'));
        else
            host_.setStatus(QStringLiteral("Couldn't read your saved scenes, nor set the file aside; new scenes "
                                           "won't be saved until ") +
                            QString::fromStdString(file.string()) + QStringLiteral(" is moved."));
    }
    emit scenesChanged();
    emit sceneThumbsChanged();
    loadThumbnails();
}

QImage PipelineScenes::readThumbnail(const fs::path& file)
{
    QImageReader reader(QString::fromStdString(file.string()), "jpg");
    // The header's size is checked before anything is decoded: a hostile file can declare a huge
    // picture in a few bytes.
    const QSize declared = reader.size();
    if (!declared.isValid() ||
        double(declared.width()) * declared.height() * 4 > double(thumbAllocationLimitMB) * (1 << 20))
        return {};
    return reader.read();
}

void PipelineScenes::loadThumbnails()
{
    // Decoded on a worker: a hundred pictures cost the main thread nothing, and the tiles fill in as
    // soon as they are read (black until then).
    std::vector<std::pair<std::string, fs::path>> wanted;
    for (const auto& s : scenes_)
        if (auto file = thumbFile(s.id))
            wanted.emplace_back(s.id, *file);
    const std::uint64_t generation = ++thumbGeneration_;
    thumbsPending_ = !wanted.empty();
    if (wanted.empty())
        return;
    QPointer<PipelineScenes> self(this);
    thumbPool_->start([self, wanted = std::move(wanted), generation] {
        auto read = std::make_shared<std::vector<std::pair<std::string, QImage>>>();
        for (const auto& [id, file] : wanted)
            if (QImage picture = readThumbnail(file); !picture.isNull())
                read->emplace_back(id, std::move(picture));
        platform::postToMain([self, read, generation] {
            if (!self || self->thumbGeneration_ != generation)
                return;  // gone, or the list was loaded again since
            self->thumbsPending_ = false;
            for (auto& [id, picture] : *read)
                // A scene deleted meanwhile gets nothing; a thumbnail made meanwhile is newer.
                if (self->find(id) && !self->thumbs_.contains(id))
                    self->thumbs_[id] = std::move(picture);
            emit self->sceneThumbsChanged();
        });
    });
}

bool PipelineScenes::saveScenes(std::string* problem)
{
    if (!fileWritable_) {
        if (problem)
            *problem = "the scenes file that couldn't be read is still in its place";
        return false;
    }
    return writeScenesFile(scenesFile(), scenes_, problem);
}

bool PipelineScenes::saveFor(const char* verb, const std::string& name)
{
    std::string problem;
    if (saveScenes(&problem))
        return true;
    host_.setStatus(QStringLiteral("Couldn't ") + QLatin1String(verb) + QStringLiteral(" scene ") + inQuotes(name) +
                    QStringLiteral(": ") + QString::fromStdString(problem) + QLatin1Char('.'));
    return false;
}

// ---------------------------------------------------------------------------- capture and edits

SavedScene PipelineScenes::captureScene(const std::string& name, const std::string& id) const
{
    SavedScene s;
    s.id = id;
    s.name = name;
    const FilterState& f = host_.filters();
    const facetta::Effect effect = f.effect();
    s.effect = f.chosen(ChoiceKind::effect);
    if (effect == facetta::Effect::custom)
        s.face = f.selectedFace();
    else if (effect == facetta::Effect::animal)
        s.face = host_.selectedAnimal();
    s.wig = std::string(facetta::textValue(f.wig()));
    for (const auto& [kind, item] : f.worn())
        s.worn[std::string(facetta::textValue(kind))] = item;
    s.torso = f.chosen(ChoiceKind::torso);
    s.background = f.chosen(ChoiceKind::background);
    s.visitor = f.chosen(ChoiceKind::visitor);
    for (const auto& row : parameters())
        if (row.has(inScenes))
            s.params[row.id] = f.value(row.id);
    s.props = f.props();
    const Fit you = f.fit({PieceKind::you});
    s.subject = std::vector<double>{you.size, you.x, you.y, you.tilt};

    // Per-item values: a stored dictionary holding any value of another type contributes nothing.
    const platform::Defaults& store = host_.store();
    auto copy = [&](const std::string& entry, const std::string& item, ItemKind type) {
        StoredItems stored = readItems(store, entry, type);
        if (stored.hadWrongType || !stored.items.contains(item))
            return;
        const auto& v = stored.items[item];
        switch (type) {
        case ItemKind::number: s.nums[entry][item] = v.get<double>(); break;
        case ItemKind::numbers: s.arrs[entry][item] = v.get<std::vector<double>>(); break;
        case ItemKind::yesNo: s.bools[entry][item] = v.get<bool>(); break;
        }
    };
    std::vector<std::string> fitKeys;
    for (auto kind : facetta::KindCases<facetta::AccessoryKind>::all)
        if (auto key = f.accessoryFitKey(kind))
            fitKeys.push_back(*key);
    for (const auto& row : itemParameters()) {
        if (!row.has(inScenes))
            continue;
        const std::string entry(row.key);
        switch (row.of) {
        case ItemOf::effect: copy(entry, s.effect, row.kind); break;
        case ItemOf::accessory:
            for (const auto& key : fitKeys)
                copy(entry, key, row.kind);
            break;
        case ItemOf::torso:
            if (s.torso != "none")
                copy(entry, s.torso, row.kind);
            break;
        case ItemOf::visitor:
            if (s.visitor != "none")
                copy(entry, s.visitor, row.kind);
            break;
        case ItemOf::face:
            if (s.face)
                copy(entry, *s.face, row.kind);
            break;
        }
    }
    return s;
}

void PipelineScenes::saveScene(const std::string& typed)
{
    std::string name = trimSceneName(typed);
    if (name.empty()) {
        const auto own = scenes_.size() - builtInScenes().size();
        name = "Scene " + std::to_string(own + 1);
    }
    const std::string id = newSceneId();
    scenes_.push_back(captureScene(name, id));
    emit scenesChanged();
    saveSceneThumbnail(id);
    // A failed write keeps the scene in the list for this run and says so.
    const bool saved = saveFor("save", name);
    setActiveScene(id);
    if (saved)
        host_.setStatus(QStringLiteral("Saved scene ") + inQuotes(name) + QLatin1Char('.'));
}

void PipelineScenes::renameScene(const std::string& id, const std::string& typed)
{
    const std::string name = trimSceneName(typed);
    if (name.empty() || isBuiltInScene(id))
        return;
    auto it = std::find_if(scenes_.begin(), scenes_.end(), [&](const SavedScene& s) { return s.id == id; });
    if (it == scenes_.end())
        return;
    it->name = name;
    emit scenesChanged();
    saveFor("rename", name);
}

void PipelineScenes::updateScene(const std::string& id)
{
    if (isBuiltInScene(id))
        return;
    auto it = std::find_if(scenes_.begin(), scenes_.end(), [&](const SavedScene& s) { return s.id == id; });
    if (it == scenes_.end())
        return;
    const std::string name = it->name;
    *it = captureScene(name, id);
    emit scenesChanged();
    saveSceneThumbnail(id);
    const bool saved = saveFor("update", name);
    setActiveScene(id);
    if (saved)
        host_.setStatus(QStringLiteral("Updated scene ") + inQuotes(name) + QLatin1Char('.'));
}

void PipelineScenes::deleteScene(const std::string& id)
{
    if (isBuiltInScene(id))
        return;
    const SavedScene* found = find(id);
    if (!found)
        return;
    const std::string name = found->name;
    std::erase_if(scenes_, [&](const SavedScene& s) { return s.id == id; });
    emit scenesChanged();
    dropThumbnail(id);
    headlessAsked_.erase(id);
    if (activeScene_ == id)
        setActiveScene(std::nullopt);
    saveFor("delete", name);
}

void PipelineScenes::dropThumbnail(const std::string& id)
{
    if (thumbs_.erase(id))
        emit sceneThumbsChanged();
    if (auto file = thumbFile(id)) {
        std::error_code ec;
        fs::remove(*file, ec);  // a missing file or a failed delete changes nothing for the user
    }
}

bool PipelineScenes::saveSceneThumbnail(const std::string& id)
{
    if (host_.filters().modelWorn()) {
        const std::uint64_t ask = ++headlessAsks_;
        headlessAsked_[id] = ask;
        QPointer<PipelineScenes> self(this);
        host_.pictureWithoutHead([self, id, ask](QImage picture) {
            if (!self)
                return;
            auto it = self->headlessAsked_.find(id);
            if (it == self->headlessAsked_.end() || it->second != ask)
                return;  // asked again since, or made from a picture without a head meanwhile
            self->headlessAsked_.erase(it);
            if (self->find(id) && !picture.isNull())
                self->putThumbnail(id, picture);
        });
        return false;
    }
    headlessAsked_.erase(id);
    const QImage preview = host_.previewPicture();
    if (preview.isNull())
        return false;
    return putThumbnail(id, preview);
}

bool PipelineScenes::putThumbnail(const std::string& id, const QImage& preview)
{
    const int width = std::max(1, preview.width());
    const int height = std::max(1, int(std::lround(double(preview.height()) * thumbWidth / width)));
    QImage thumb = preview.scaled(thumbWidth, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_RGB32);
    if (thumb.isNull())
        return false;
    if (auto file = thumbFile(id)) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpg");
        writer.setQuality(thumbQuality);
        std::string problem;
        if (!writer.write(thumb) ||
            !platform::writeFileAtomically(*file, std::string_view(bytes.constData(), std::size_t(bytes.size())),
                                           &problem, 0644, false))
            platform::log(platform::Category::platform, platform::Level::warning,
                          "scene thumbnail " + file->string() +
                              " not written: " + (problem.empty() ? writer.errorString().toStdString() : problem));
    }
    thumbs_[id] = std::move(thumb);
    emit sceneThumbsChanged();
    return true;
}

// ---------------------------------------------------------------------------- applying

void PipelineScenes::mergeStoredItems(const SavedScene& scene)
{
    platform::Defaults& store = host_.store();
    // Items of another type already stored are dropped; every other item stays.
    auto merge = [&](const std::string& entry, ItemKind type, auto&& items) {
        StoredItems stored = readItems(store, entry, type);
        for (const auto& [item, value] : items)
            stored.items[item] = value;
        store.setDictionary(entry, std::move(stored.items));
    };
    for (const auto& [entry, items] : scene.nums)
        merge(entry, ItemKind::number, items);
    for (const auto& [entry, items] : scene.arrs)
        merge(entry, ItemKind::numbers, items);
    for (const auto& [entry, items] : scene.bools)
        merge(entry, ItemKind::yesNo, items);
}

// The scene's choices through the setters, in the order they depend on each other; what can't be
// applied is named in `missing`.
void PipelineScenes::applySceneChoices(const std::string& id, const SavedScene& scene,
                                       std::vector<std::string>& missing)
{
    mergeStoredItems(scene);
    FilterState& f = host_.filters();
    using Listed = SceneHost::Listed;

    std::optional<facetta::Effect> effect = facetta::fromText<facetta::Effect>(scene.effect);
    if (effect == facetta::Effect::custom) {
        if (scene.face && contains(host_.installed(Listed::faces), *scene.face)) {
            host_.selectFace(*scene.face, true);
        } else {
            missing.push_back("its face picture");
            effect = facetta::Effect::none;
        }
    } else if (effect == facetta::Effect::animal) {
        if (scene.face && contains(host_.installed(Listed::animals), *scene.face)) {
            host_.selectAnimal(*scene.face);
        } else {
            missing.push_back("its animal face");
            effect = facetta::Effect::none;
        }
    }
    f.choose(ChoiceKind::effect, std::string(facetta::textValue(effect.value_or(facetta::Effect::none))));
    f.setWig(facetta::fromText<facetta::Wig>(scene.wig).value_or(facetta::Wig::none));
    std::map<facetta::AccessoryKind, std::string> worn;
    for (const auto& [kind, item] : scene.worn)
        if (auto k = facetta::fromText<facetta::AccessoryKind>(kind))
            worn[*k] = item;
    f.setWorn(std::move(worn));

    // After the effect, so the scene's body replaces one the effect change put on.
    if (scene.torso == "none" || contains(host_.installed(Listed::torsos), scene.torso)) {
        f.choose(ChoiceKind::torso, scene.torso);
    } else {
        f.choose(ChoiceKind::torso, "none");
        missing.push_back("its torso");
    }
    // A built-in scene's floating head stands in front of its own backdrop: without it (not
    // downloaded yet) the head would float over a room guessed from the picture, so it stays off.
    static const std::vector<std::string> needNoEntry{"none", "blur", "studio.grey", "studio.blue", "studio.pink"};
    const bool backgroundMissing = !contains(needNoEntry, scene.background) &&
                                   !contains(host_.installed(Listed::backgrounds), scene.background);
    {
        // A value the scene holds that the setting can't take counts as its default.
        ParamChanges changes;
        for (const auto& row : parameters())
            if (row.has(inScenes)) {
                ParamValue value = checkedValue(row, scene.param(row.id)).value_or(row.fallback);
                if (row.id == Param::bodyless && backgroundMissing && isBuiltInScene(id))
                    value = false;
                changes.emplace_back(row.id, std::move(value));
            }
        f.apply(changes);
    }

    if (scene.visitor == "none" || contains(host_.installed(Listed::visitors), scene.visitor)) {
        f.choose(ChoiceKind::visitor, scene.visitor);
    } else {
        f.choose(ChoiceKind::visitor, "none");
        missing.push_back("its visitor");
    }

    std::vector<PlacedProp> props;
    const auto propNames = host_.installed(Listed::props);
    for (const auto& p : scene.props.value_or(std::vector<PlacedProp>{}))
        if (contains(propNames, p.name))
            props.push_back(p);
    f.setProps(std::move(props));

    if (scene.subject && scene.subject->size() >= 4) {
        const auto& s = *scene.subject;
        f.setFit({PieceKind::you}, Fit{s[0], s[1], s[2], s[3]});
    }

    if (backgroundMissing)
        missing.push_back("its background");
    if (f.chosen(ChoiceKind::background) != scene.background)
        f.choose(ChoiceKind::background, scene.background);
}

void PipelineScenes::applyScene(const std::string& id)
{
    const SavedScene* found = find(id);
    if (!found)
        return;
    if (id == noneSceneId) {
        allFiltersOff();
        return;
    }
    if (id == evilTurvelSceneId && fetchBuiltInSceneAssets(id))
        return;
    const SavedScene scene = *found;  // the setters below may change the list's observers

    std::vector<std::string> missing;
    host_.applyAsScene([&] { applySceneChoices(id, scene, missing); });

    setActiveScene(id);
    // A scene saved without a picture (no preview yet) gets the picture that applying it gives.
    if (!isBuiltInScene(id) && !thumbs_.contains(id))
        QTimer::singleShot(thumbAfterApplyMs, this, [this, id] {
            if (activeScene_ == id && find(id) && !thumbs_.contains(id))
                saveSceneThumbnail(id);
        });

    QString status = QStringLiteral("Scene ") + inQuotes(scene.name);
    if (missing.empty()) {
        status += QLatin1Char('.');
    } else {
        status += QStringLiteral(", without ");
        for (std::size_t i = 0; i < missing.size(); ++i)
            status += (i ? QStringLiteral(", ") : QString()) + QString::fromStdString(missing[i]);
        // A built-in scene's pieces were never on this machine: they come as packs.
        status += isBuiltInScene(id) ? QStringLiteral(" (not downloaded yet).")
                                     : QStringLiteral(" (deleted since it was saved).");
    }
    host_.setStatus(status);
}

void PipelineScenes::allFiltersOff()
{
    host_.filters().allFiltersOff();
    setActiveScene(std::string(noneSceneId));
    host_.setStatus(QStringLiteral("All filters off. Your saved faces and backgrounds are still here."));
}

bool PipelineScenes::reapplyActiveScene()
{
    if (!activeScene_ || *activeScene_ == noneSceneId || !find(*activeScene_))
        return false;
    applyScene(*activeScene_);
    return true;
}

// ---------------------------------------------------------------------------- the animal scene's packs

bool PipelineScenes::fetchBuiltInSceneAssets(const std::string& id)
{
    if (!packs_)
        return false;
    auto present = [&](const ScenePacks::Pack& pack, const std::vector<ScenePacks::File>& files) {
        const fs::path folder = packs_->folderFor(pack.kind);
        for (const auto& f : files) {
            std::error_code ec;
            const fs::path file = folder / fs::path(f.path).filename();
            if (!fs::exists(file, ec))
                return false;
            if (pack.kind == "face_states") {
                const auto size = fs::file_size(file, ec);
                if (ec || std::int64_t(size) != f.size)
                    return false;
            }
        }
        return true;
    };
    for (const auto& pack : packs_->catalog()) {
        if (pack.id != "face_evilturvel" && pack.id != "bg_turvel_cave")
            continue;
        if (present(pack, pack.files) || (!pack.oldFiles.empty() && present(pack, pack.oldFiles)))
            continue;
        if (packs_->inProgress(pack.id))
            return true;
        std::int64_t total = 0;
        for (const auto& f : pack.files)
            total += f.size;
        host_.setStatus(QStringLiteral("Getting ") + QString::fromStdString(pack.title) + QStringLiteral(" (") +
                        fileSizeText(total) + QStringLiteral(")\u2026"));
        QPointer<PipelineScenes> self(this);
        packs_->install(pack.id, [self, id](bool ok) {
            if (self)
                self->builtInSceneFetched(ok, id);
        });
        return true;
    }
    return false;
}

void PipelineScenes::builtInSceneFetched(bool ok, const std::string& id)
{
    if (!ok) {
        host_.setStatus(packs_ ? packs_->failure() : QString());
        return;
    }
    host_.reload(SceneHost::Listed::animals);
    host_.reload(SceneHost::Listed::backgrounds);
    applyScene(id);
}

}  // namespace pipeline
