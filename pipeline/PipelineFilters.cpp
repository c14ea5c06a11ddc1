// The Pipeline's side of the filter state: the host it hands the FilterState (store, engine settings,
// frame queue, status, asset lists and hooks), the chosen background shown and the people boxes of
// Assign mode.
// Main thread.
#include "pipeline/AnimalFaces.h"
#include "pipeline/Backgrounds.h"
#include "pipeline/FilterState.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/HeadModels.h"
#include "pipeline/PhotoFaces.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PipelineScenes.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/RoomExtras.h"
#include "pipeline/SoundMix.h"
#include "pipeline/Sources.h"
#include "pipeline/StudioBackdrop.h"
#include "pipeline/Torsos.h"

#include "facetta/engine/FilterEngine.h"
#include "facetta/extras/PropArt.h"
#include "facetta/image/PictureFile.h"
#include "platform/Defaults.h"
#include "platform/HostClock.h"
#include "platform/Log.h"
#include "platform/SettingKeys.h"

#include <algorithm>

namespace pipeline {

namespace {

bool isLiveBackgroundNote(const QString& status)
{
    return status == QStringLiteral("Loading the video\u2026") ||
           status == QStringLiteral("Playing the video as your background (muted).") ||
           (status.startsWith(QStringLiteral("Showing ")) && status.endsWith(QStringLiteral(" as your background.")));
}

// The engine's people side for the tagging jobs (frame queue).
class EnginePeople : public PeopleEngine {
public:
    explicit EnginePeople(facetta::FilterEngine& e)
        : e_(e)
    {
    }
    facetta::PersonHit personAt(double x, double y) override { return e_.personAt(x, y); }
    facetta::TagResult toggleTag(double x, double y) override { return e_.toggleTag(x, y); }
    bool chooseWearer(double x, double y) override { return e_.chooseWearer(x, y); }
    int taggedCount() override { return e_.taggedCount(); }
    bool mainOff() override { return e_.mainOff(); }
    void setMainOff(bool off) override { e_.setMainOff(off); }
    void untagAll() override { e_.untagAll(); }

private:
    facetta::FilterEngine& e_;
};

}  // namespace

void Pipeline::makeFilterState()
{
    FilterState::Host h;
    h.defaults = defaults_;
    h.settings = engineSettings_.get();
    h.push = [this](const std::string& what, FilterState::Hand also) { pushSettings(what, std::move(also)); };
    h.asOneChange = [this](const std::string& what, const std::function<void()>& change) {
        asOneChange(what, change);
    };
    h.setStatus = [this](const QString& text) { setStatus(text); };
    h.statusText = [this] { return status_; };
    h.now = [] { return platform::HostClock::now(); };
    h.hasSource = [this] { return !sources_->source().isNone(); };
    h.toPeople = [this](std::function<void(PeopleEngine&)> job) {
        toEngine("people", [job = std::move(job)](facetta::FilterEngine& e) {
            EnginePeople people(e);
            job(people);
        });
    };
    h.resources = resources_;
    h.effectOnQueue = [this](facetta::Effect effect, double asked) -> FilterState::Hand {
        return [this, effect, asked](facetta::FilterEngine&) {
            frames_->logEffectFrames(asked);
            platform::log(platform::Category::faces, platform::Level::info,
                          "engine effect = " + std::string(facetta::textValue(effect)) + " after " +
                              std::to_string(std::int64_t((platform::HostClock::now() - asked) * 1000)) + " ms");
        };
    };
    // The visitor's walk and the props' art are the room extras' (pipeline/RoomExtras.h).
    h.applyVisitorFit = [this](bool restart) {
        if (roomExtras_)
            roomExtras_->applyVisitorFit(restart);
    };
    h.propReach = [this](const std::string& name) -> std::optional<PropReach> {
        const std::filesystem::path* folder = roomExtras_ ? roomExtras_->propFolder(name) : nullptr;
        if (!folder)
            return std::nullopt;
        const auto r = facetta::PropArt::peekReach(name, *folder);
        return r ? std::optional<PropReach>(PropReach{r->side, r->up, r->down}) : std::nullopt;
    };
    // Only a known background: the built-in ones and the saved ones of the backgrounds list.
    h.installed = [this](ChoiceKind kind, const std::string& id) {
        if (kind != ChoiceKind::background || id == "none" || id == "blur" || studioBackdrop(id))
            return true;
        return slides_ && slides_->findBackground(id);
    };
    h.torsoNames = [this] { return torsoNames_; };
    h.animalNames = [this] { return animalNames_; };
    h.selectedAnimal = [this] { return animals_ ? animals_->selectedAnimal() : std::nullopt; };
    h.wearableAnimalFaces = [] { return wearableAnimalFaceNames(); };
    // The active scene is the scenes' own; Reset applies it again through them.
    h.activeScene = [this] { return scenes_ ? scenes_->activeScene() : std::nullopt; };
    h.setActiveScene = [this](const std::string& id) {
        if (scenes_)
            scenes_->setActiveScene(id);
    };
    h.sceneListed = [this](const std::string& id) {
        if (!scenes_)
            return false;
        const auto& all = scenes_->scenes();
        return std::any_of(all.begin(), all.end(), [&](const SavedScene& s) { return s.id == id; });
    };
    h.applyScene = [this](const std::string& id) {
        if (scenes_)
            scenes_->applyScene(id);
    };
    // Photo faces: the list, the loads and remakes are the photo faces' own (pipeline/PhotoFaces.h).
    h.loadFace = [this](const std::string& id, bool wear) {
        if (photoFaces_)
            photoFaces_->loadPhotoFace(id, wear);
    };
    h.faceListed = [this](const std::string& id) {
        std::error_code ec;  // listed, or still waiting for its list picture
        return photoFaces_ && (photoFaces_->hasFace(id) || std::filesystem::is_regular_file(facesDir_ / id, ec));
    };
    h.dropPendingFaceLoad = [this] {
        if (photoFaces_)
            photoFaces_->dropPendingFaceLoad();
    };
    h.faceChosen = [this](const std::string& id) {
        if (photoFaces_)
            photoFaces_->faceChosen(id);
    };
    h.remakeFace = [this](const std::string& id) {
        if (photoFaces_)
            photoFaces_->remakeFace(id);
    };
    filters_ = std::make_unique<FilterState>(std::move(h));
    // The frame queue reads its own copy of the mirror, never the store.
    connect(filters_.get(), &FilterState::parameterChanged, this, [this](Param p) {
        if (p == Param::mirrorPreview)
            frames_->setMirrorPreview(filters_->flag(p));
    });
    connect(filters_.get(), &FilterState::choiceChanged, this, [this](ChoiceKind kind, const std::string& before) {
        if (kind == ChoiceKind::background)
            showBackground(before);
    });
}

std::string Pipeline::selectedBackground() const
{
    return filters_->chosen(ChoiceKind::background);
}

void Pipeline::selectBackground(const std::string& id, bool onlyWhenChanged)
{
    assertMain();
    if (onlyWhenChanged && id == selectedBackground())
        return;
    filters_->choose(ChoiceKind::background, id);
}

// The chosen background (stored and checked by the filter state) to the frame path.
void Pipeline::showBackground(const std::string& before)
{
    const std::string chosen = selectedBackground();
    const bool forScene = applyingScene_;
    const auto backdrop = studioBackdrop(chosen);
    const PresenterSlides::SavedBackground* saved = slides_ ? slides_->findBackground(chosen) : nullptr;
    // What the old live background said about itself (loading, playing, showing a window) ends with it;
    // the new one says its own.
    if (chosen != before && isLiveBackgroundNote(status_))
        setStatus(QString());
    if (chosen != before) {
        emit selectedBackgroundChanged();
        if (chosen != "none") {
            lastBackground_ = chosen;
            defaults().set(platform::keys::lastBackground, chosen);
        }
    }
    std::optional<facetta::image::Img> picture;
    if (backdrop)
        picture = studioBackdropImage(*backdrop, 1920, 1080);
    // A saved picture is read on the frame queue, off the interface's thread.
    std::optional<std::filesystem::path> pictureFile;
    if (saved && !saved->isVideo && !saved->window)
        pictureFile = saved->url;
    // The old video's pictures stop before the choice reaches the frame queue, so only the new
    // video's first picture ends the wait below.
    if (slides_)
        slides_->startBackgroundPlayer(saved);
    // A live background shows its own pictures once its player or capture gives the first one (a
    // video or web page that didn't start: none).
    const bool live = saved && (slides_->hasBackgroundPlayer() || saved->window || (bgState_ && bgState_->playing()));
    toEngine("background", [settings = *engineSettings_, frames = frames_.get(), forScene, pictureFile, live,
                            picture = std::move(picture)](facetta::FilterEngine& e) mutable {
        if (pictureFile)
            picture = facetta::image::readPicture(*pictureFile);
        frames->setBackground(e, settings, forScene, std::move(picture), live);
    });
}

std::optional<std::vector<facetta::PersonBox>> Pipeline::peopleBoxes() const
{
    if (!filters_ || !filters_->peopleMode() || !engine_)
        return std::nullopt;
    return engine_->peopleBoxes();
}

}  // namespace pipeline
