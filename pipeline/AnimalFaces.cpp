/*
 * Keeps the list of animal faces and turns a chosen name into a loaded face for the engine.
 * installBuiltIn and then reloadAnimals belong before restoreAtStart, since a choice is checked
 * against the list in memory. selectAnimal records the choice at once and loads the face on the
 * queue; loaded() then runs on the main thread and passes on only a face that is still selected.
 * The members are used on the main thread alone and need no lock, because the queued job works on
 * copies.
 */
#include "pipeline/AnimalFaces.h"

#include "facetta/image/PictureFile.h"
#include "facetta/looks/AnimalFace.h"
#include "facetta/looks/AnimalFaceStage.h"
#include "facetta/wearables/Pictures.h"
#include "platform/Defaults.h"
#include "platform/DispatchQueue.h"
#include "platform/JsonReader.h"
#include "platform/SettingKeys.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace pipeline {

namespace fs = std::filesystem;

namespace {

constexpr const char* builtInKey = "builtInAnimalFaces";
const facetta::image::PictureLimits thumbLimits{16'000'000, 4096, std::size_t(32) << 20};

// The files of one face, in the order they are deleted.
std::vector<std::string> faceFiles(const std::string& name)
{
    // For "cat" this gives face_cat.png, face_cat.json, face_cat_thumb.jpg and eight pictures from
    // face_cat_half.png to face_cat_flex.png. Deleting and installing both use this list, so a new
    // kind of file has to be added here. A face need not have them all: both callers pass over
    // missing ones.
    const std::string base = "face_" + name;
    std::vector<std::string> files{base + ".png", base + ".json", base + "_thumb.jpg"};
    for (const char* s : {"half", "open", "shut", "wide", "brows", "plain", "mouth", "flex"})
        files.push_back(base + "_" + s + ".png");
    return files;
}

}  // namespace

// Lowers the whole text first, then raises the first character after each run of blanks: "BIG cat"
// becomes "Big Cat". An underscore is not a blank and starts no new word.
std::string capitalisedWords(const std::string& name)
{
    QString text = QString::fromStdString(name).toLower();
    bool start = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            start = true;
        } else if (start) {
            text[i] = c.toUpper();
            start = false;
        }
    }
    return text.toStdString();
}

std::set<std::string> wearableAnimalFaceNames()
{
    return facetta::wearableAnimalFaces();
}

// Reads nothing yet: the list stays empty, and selectAnimal refuses any name, until reloadAnimals
// has run.
AnimalFaces::AnimalFaces(Host host, QObject* parent)
    : QObject(parent)
    , host_(std::move(host))
    , queue_(std::make_unique<platform::DispatchQueue>("animal faces", platform::QoS::userInitiated))
{
}

AnimalFaces::~AnimalFaces()
{
    // Runs what is queued; their reports are dropped once this object is gone.
    queue_.reset();
}

// Uses find because operator[] would add an entry for an unknown name.
std::string AnimalFaces::titleOf(const std::string& name) const
{
    auto it = titles_.find(name);
    return it != titles_.end() ? it->second : capitalisedWords(name);
}

// Brings titles, pictures and names up to date, with at most one signal for each of the three
// however many faces changed.
void AnimalFaces::reloadAnimals()
{
    std::vector<std::string> names = host_.list ? host_.list() : facetta::AnimalFace::list(host_.folder);
    bool titlesChanged = false, thumbsChanged = false;
    for (const std::string& name : names) {
        std::string title = capitalisedWords(name);
        // The name becomes part of a path only after this check. A missing or unreadable file, or
        // a title that is not a string, leaves the capitalised name in place.
        if (facetta::isAnimalFaceName(name))
            if (auto j = platform::readJsonFile(host_.folder / ("face_" + name + ".json"), nullptr,
                                                {std::size_t(1) << 20, 16});
                j && j->is_object() && j->contains("title") && (*j)["title"].is_string())
                title = (*j)["title"].get<std::string>();
        if (titles_[name] != title) {
            titles_[name] = title;
            titlesChanged = true;
        }
        // A picture is read once per name and then kept until deleteAnimal erases it. A face whose
        // picture could not be read has no entry, so the next reload tries again.
        if (!thumbs_.count(name) && facetta::isAnimalFaceName(name)) {
            auto pic = facetta::image::readPicture(host_.folder / ("face_" + name + "_thumb.jpg"), nullptr,
                                                   thumbLimits);
            if (!pic)
                pic = facetta::image::readPicture(host_.folder / ("face_" + name + ".png"), nullptr, thumbLimits);
            if (pic) {
                QImage thumb = facetta::pictureFromImg(*pic);
                // Larger pictures are fitted into 256 × 256 with their proportions kept, so 1024 ×
                // 512 becomes 256 × 128; smaller ones keep their size.
                if (thumb.width() > 256 || thumb.height() > 256)
                    thumb = thumb.scaled(256, 256, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                thumbs_[name] = thumb;
                thumbsChanged = true;
            }
        }
    }
    // Titles and pictures are announced before the names, so a listener that rebuilds its list on
    // animalNamesChanged finds both ready.
    if (titlesChanged)
        emit animalTitlesChanged();
    if (thumbsChanged)
        emit animalThumbsChanged();
    if (names != names_) {
        names_ = std::move(names);
        emit animalNamesChanged();
    }
}

void AnimalFaces::setSelected(std::optional<std::string> name)
{
    // Compared before the move below empties name. Choosing the same face again emits no signal
    // but still runs the change handler.
    const bool changed = name != selected_;
    selected_ = std::move(name);
    if (changed)
        emit selectedAnimalChanged();
    // The change handler: the chosen face's own face shape.
    if (host_.effect && host_.effect() == facetta::Effect::animal && host_.restoreShapeFace)
        host_.restoreShapeFace();
}

bool AnimalFaces::selectAnimal(const std::string& name)
{
    // Names reach file paths: only a listed face is chosen (scenes and the remote pass any text).
    if (std::find(names_.begin(), names_.end(), name) == names_.end())
        return false;
    setSelected(name);
    // Stored before the load has succeeded; a face that fails to open stays selected and stored.
    host_.defaults->set(platform::keys::animalID, name);
    // Raised here and lowered in loaded(), both on the main thread, so a plain int is enough.
    ++pending_;
    QPointer<AnimalFaces> self(this);
    const fs::path folder = host_.folder;
    queue_->async([self, name, folder] {
        std::shared_ptr<facetta::AnimalFace> face;
        QString problem;
        try {
            // A failed load throws; face then stays null, which is how loaded() recognises the
            // failure.
            face = facetta::AnimalFace::init(name, folder);
        } catch (const std::exception& e) {
            problem = QString::fromStdString(e.what());
        }
        // Posted to the application object because this object may be gone by then. self is tested
        // on the main thread, where the object also lives, so it cannot vanish between test and
        // call.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, name, face, problem] {
                if (self)
                    self->loaded(name, face, problem);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void AnimalFaces::loaded(const std::string& name, std::shared_ptr<facetta::AnimalFace> face, const QString& problem)
{
    // Counts failed and outdated loads too; otherwise waitForLoads would sit out its full time
    // limit.
    --pending_;
    if (!face) {
        if (host_.setStatus)
            host_.setStatus("Couldn't open that face: " + problem);
        return;
    }
    // A face chosen meanwhile wins: this one is neither handed over nor put on.
    if (selected_ != name)
        return;
    // The face is handed over before the effect is switched on, so the effect is not requested
    // ahead of its face.
    if (host_.handToEngine)
        host_.handToEngine(std::move(face));
    if (host_.setEffect)
        host_.setEffect(facetta::Effect::animal);
}

void AnimalFaces::deleteAnimal(const std::string& name)
{
    if (std::find(names_.begin(), names_.end(), name) == names_.end() || !facetta::isAnimalFaceName(name))
        return;
    for (const std::string& file : faceFiles(name)) {
        // The error code keeps a missing file from stopping the removal of the rest.
        std::error_code ec;
        fs::remove(host_.folder / file, ec);
    }
    if (thumbs_.erase(name))
        emit animalThumbsChanged();
    // Clearing the selection also makes loaded() drop a load of this face that is still under way.
    if (selected_ == name) {
        setSelected(std::nullopt);
        if (host_.effect && host_.effect() == facetta::Effect::animal && host_.setEffect)
            host_.setEffect(facetta::Effect::none);
    }
    // The list is read again rather than edited, so names_ reflects what is left after the
    // removal.
    reloadAnimals();
}

void AnimalFaces::restoreAtStart()
{
    if (!host_.effect || host_.effect() != facetta::Effect::animal)
        return;
    const auto id = host_.defaults->string(platform::keys::animalID);
    // True means only that the load has started. A face that cannot be opened is reported later
    // through setStatus, and the effect is not reset for it.
    if (id && selectAnimal(*id))
        return;
    if (host_.setEffect)
        host_.setEffect(facetta::Effect::none);
}

void AnimalFaces::installBuiltIn(const fs::path& builtIn, const fs::path& folder, platform::Defaults& defaults)
{
    const std::vector<std::string> names = facetta::AnimalFace::list(builtIn);
    if (names.empty())
        return;
    // Starts from the stored names and only appends, so a name stays remembered even if builtIn no
    // longer has it.
    std::vector<std::string> copied = defaults.stringArray(builtInKey).value_or(std::vector<std::string>{});
    std::error_code ec;
    bool changed = false;
    for (const std::string& name : names) {
        if (std::find(copied.begin(), copied.end(), name) != copied.end())
            continue;
        fs::create_directories(folder, ec);
        bool complete = true;
        for (const std::string& file : faceFiles(name)) {
            const fs::path from = builtIn / file;
            // A file the built-in face does not have is no failure and leaves the copy complete.
            if (!fs::is_regular_file(from, ec))
                continue;
            // Skipping an existing file sets no error, so a second attempt passes over what the
            // first one copied and can still end up complete.
            fs::copy_file(from, folder / file, fs::copy_options::skip_existing, ec);
            if (ec)
                complete = false;
        }
        // A copy that failed part-way is tried again at the next start.
        if (complete) {
            copied.push_back(name);
            changed = true;
        }
    }
    if (changed)
        defaults.set(builtInKey, copied);
}

void AnimalFaces::waitForLoads()
{
    // Waiting for the queue is not enough: the reports are queued calls to the main thread and
    // arrive only when the loop below processes events. It gives up after ten seconds.
    queue_->sync([] {});
    QElapsedTimer waited;
    waited.start();
    while (pending_ > 0 && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace pipeline
