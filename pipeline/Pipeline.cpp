// Start-up: first values, folders, the frame queue, the engine and its first settings, the pools, the
// lists and the restored choices, and last the stored camera. Each phase relies on the ones before it.
#include "pipeline/Pipeline.h"

#include "facetta/engine/FilterEngine.h"
#include "facetta/faces/FaceTracker.h"
#include "facetta/image/PictureFile.h"
#include "facetta/looks/AnimalFace.h"
#include "facetta/standard/StandardClipPlayer.h"
#include "facetta/standard/StandardEngine.h"
#include "outputs/live/LiveMic.h"
#include "outputs/live/LiveStream.h"
#include "outputs/mic/MicCapture.h"
#include "outputs/mic/MicLevel.h"
#include "outputs/vcam/VirtualCameraSink.h"
#include "pipeline/AnimalFaces.h"
#include "pipeline/AwayMode.h"
#include "pipeline/Backgrounds.h"
#include "pipeline/FilterState.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/HeadModels.h"
#include "pipeline/HeldHandOffs.h"
#include "pipeline/LiveSession.h"
#include "pipeline/PackStore.h"
#include "pipeline/PhotoFaces.h"
#include "pipeline/PipelineSceneBridge.h"
#include "pipeline/PipelineScenes.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/Published.h"
#include "pipeline/Recording.h"
#include "pipeline/RoomExtras.h"
#include "pipeline/SleepInhibitor.h"
#include "pipeline/SoundMix.h"
#include "pipeline/SoundSlots.h"
#include "pipeline/Sources.h"
#include "pipeline/StoredSettings.h"
#include "pipeline/Torsos.h"
#include "pipeline/WindowBackgrounds.h"
#include "pipeline/sources/MediaPlayer.h"
#include "platform/DataFolders.h"
#include "platform/Defaults.h"
#include "platform/DispatchQueue.h"
#include "platform/Env.h"
#include "platform/Log.h"
#include "platform/PixelBuffer.h"
#include "platform/SettingKeys.h"

#include <QDir>
#include <QStandardPaths>
#include <QTimer>

#include <cmath>

namespace fs = std::filesystem;

namespace pipeline {

namespace {

fs::path defaultAppData()
{
    // $XDG_DATA_HOME/Quillora (~/.local/share/Quillora).
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + "/.local/share";
    return fs::path(base.toStdString()) / "Quillora";
}

fs::path defaultResources()
{
    return platform::findDataFolder({"QUILLORA_RESOURCES", "art", QUILLORA_ART_DIR, QUILLORA_INSTALLED_ART_DIR, {}});
}

}  // namespace

Pipeline::Pipeline(QObject* parent)
    : Pipeline(Options{}, parent)
{
}

Pipeline::Pipeline(Options options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , engineSettings_(std::make_unique<facetta::EngineSettings>())
    , held_(std::make_unique<HeldHandOffs>())
{
    assertMain();
    startUp();
}

Pipeline::~Pipeline()
{
    if (away_)
        away_->stopForShutdown();
    if (live_)
        live_->endForShutdown();
    if (sources_)
        sources_->stopSources();
    if (sound_)
        sound_->stopMicLevel();
    scenes_.reset();
    bgState_.reset();  // its players hand over to the frame queue until they stop
    if (queue_)
        queue_->sync([] {});
    // The queue goes before the engine and the pools its blocks use.
    queue_.reset();
    engine_.reset();
}

void assertMainThread(const char* who)
{
    Q_ASSERT_X(platform::isMainThread(), who, "published fields change on the main thread only");
    if (!platform::isMainThread())
        platform::log(platform::Category::frames, platform::Level::error,
                      std::string(who) + " used off the main thread");
}

void Pipeline::assertMain() const
{
    assertMainThread("Pipeline");
}

void Pipeline::setStatus(const QString& text)
{
    publish(*this, status_, text, &Pipeline::statusChanged);
}

void Pipeline::direct(const std::string& what)
{
    if (options_.engineHandOffs)
        options_.engineHandOffs("direct:" + what);
}

void Pipeline::toEngine(const std::string& what, std::function<void(facetta::FilterEngine&)> work)
{
    if (!engine_)
        return;
    if (held_->holding())
        return held_->add(std::move(work));
    if (options_.engineHandOffs)
        options_.engineHandOffs("queue:" + what);
    auto* engine = engine_.get();
    queue_->async([engine, work = std::move(work)] { work(*engine); });
}

void Pipeline::pushSettings(const std::string& what, std::function<void(facetta::FilterEngine&)> also)
{
    auto hand = [settings = *engineSettings_, frames = frames_.get()](facetta::FilterEngine& e) {
        auto s = settings;
        if (frames->backgroundStaged())  // a scene's background waits for its fade
            s.blurBackground = e.settings().blurBackground;
        e.setSettings(s);
    };
    if (engine_ && held_->holding())
        return held_->addSettings(std::move(hand), std::move(also));
    toEngine(what, [hand = std::move(hand), also = std::move(also)](facetta::FilterEngine& e) {
        hand(e);
        if (also)
            also(e);
    });
}

void Pipeline::asOneChange(const std::string& what, const std::function<void()>& change)
{
    assertMain();
    held_->hold();
    change();
    if (auto block = held_->release())
        toEngine(what, std::move(block));
}

void Pipeline::drainFrameQueue()
{
    queue_->sync([] {});
}

bool Pipeline::busy() const
{
    return inhibitor_ != nullptr;
}

void Pipeline::makeFolders()
{
    // A folder that cannot be made is ignored: later writes into it fail where they happen.
    auto make = [](const fs::path& p) {
        std::error_code ec;
        fs::create_directories(p, ec);
        return p;
    };
    scenesDir_ = make(appData_ / "Scenes");
    backgroundsDir_ = make(appData_ / "Backgrounds");
    facesDir_ = make(appData_ / "Faces");
}

void Pipeline::startUp()
{
    defaults_ = options_.defaults ? options_.defaults : &platform::Defaults::standard();
    resources_ = options_.resources.empty() ? defaultResources() : options_.resources;
    appData_ = options_.appData.empty() ? defaultAppData() : options_.appData;

    // The fields' first values, most of them read from the stored settings.
    auto first = stored::readInitialValues(defaults(), appData_, stored::knownPaints(resources_));
    lastBackground_ = defaults().string(platform::keys::lastBackground).value_or("blur");
    SoundMix::Stored sound;
    sound.videoVolume = first.videoVolume;
    sound.clipVolume = first.clipVolume;
    sound.slideVolume = first.slideVolume;
    sound.plainBgVolume = first.plainBgVolume;
    sound.micVolume = first.micVolume;
    sound.videoHear = first.videoHear;
    sound.videoSend = first.videoSend;
    sound.clipHear = first.clipHear;
    sound.clipSend = first.clipSend;
    sound.bgHear = first.bgHear;
    sound.bgSend = first.bgSend;
    sound.muteMicForClip = first.muteMicForClip;
    sound.hearOn = first.hearOn;
    sound.autoLevel = first.autoLevel;
    sound_ = std::make_unique<SoundMix>(*this, sound, options_.playSound);

    makeFolders();
    makeFrameRoad();
    away_ = std::make_unique<AwayMode>(*this, first.loopLength);
    recording_ = std::make_unique<Recording>(*this, first.verticalRecording, int(first.recordingSize));
    live_ = std::make_unique<LiveSession>(*this);
    frames_->makeConsumers();
    makeFilterState();
    makePhotoFaces();
    makeAnimalFaces();
    makeTorsos();
    makeEngine();
    makeBackgroundState();
    slides_ = std::make_unique<PresenterSlides>(*this, first.presenterArms, options_.playSound);

    scheduleLiveTest();
    sources_->reloadCameras();
    // The choices restored through their setters, checked against the lists above.
    restoreChoices();
    {
        PackStore::Options packs;
        packs.root = appData_ / "Packs";
        packs.backgrounds = backgroundsDir_;
        packs.base = [this] { return QString::fromStdString(filters_->choiceText(Param::packsBase)); };
        packs_ = std::make_unique<PackStore>(std::move(packs));
        scenePacks_ = std::make_unique<PackStoreScenePacks>(*packs_);
    }
    makeHeadModels(first.mineModels, first.mineLabels, first.modelDetails);
    makeRoomExtras();
    makeScenes();
    // After every other setting went to the engine: the stored own model, normally prepared already.
    models_->restoreStoredModel();
    // Last, so that every hand-off queued during the start-up runs before the camera's first picture.
    if (options_.cameraAuthorised)
        sources_->openStoredCamera();
    // Microphones a killed or crashed run left muted come back; the stored loop is looked at once.
    away_->restoreMicrophones();
    away_->refreshLoopState();
}

void Pipeline::makeFrameRoad()
{
    queue_ = std::make_unique<platform::DispatchQueue>("vantrel.frames", platform::QoS::userInteractive);
    frames_ = std::make_unique<FrameRoad>(*this, std::move(options_.sink));
    sources_ = std::make_unique<Sources>(*this,
                                         options_.cameras ? std::move(options_.cameras) : makeV4L2CameraSystem(),
                                         options_.playSound);
    // Keep the desktop from sleeping while we make the camera's picture.
    if (options_.inhibitSleep && !platform::envPresent("QV_ALLOW_NAP"))
        inhibitor_ = std::make_unique<SleepInhibitor>("Quillora is making the virtual camera's picture");
}

// The engine, set up directly: no picture exists yet. Without one the start-up goes on and the status
// line says why.
void Pipeline::makeEngine()
{
    try {
        auto make = options_.makeEngine ? options_.makeEngine : facetta::makeStandardEngine;
        auto engine = make(resources_);
        if (!engine)
            throw facetta::EngineError("no engine");
        facetta::EngineSettings& settings = *engineSettings_;
        settings.asyncTracking = true;
        direct("asyncTracking");
        // Built for low power: a full face detection every fourth pass on a 640-wide picture.
        engine->tracker().detectEvery = 4;
        engine->tracker().analysisWidth = 640;
        direct("tracker");
        settings.effect = filters_->effect();
        direct("effect");
        settings.bypass = !filters_->flag(Param::filtersOn);
        engine->setMainOff(filters_->mainOff());
        settings.showPeople = filters_->peopleMode();
        direct("bypass");
        engine->setFollowFace(recording_->verticalRecording());
        direct("followFace");
        pieceRow(PieceKind::you).feed(settings, filters_->fit({PieceKind::you}));
        direct("subjectFit");
        engine->setSettings(settings);
        engine->setModelLoading({queue_.get(), {}, {}});
        engine_ = std::move(engine);
        engineMade_ = true;
    } catch (const std::exception& e) {
        setStatus(QString("Couldn't load the effect images: ") + QString::fromStdString(e.what()));
    }
}

void Pipeline::reloadPackLists()
{
    std::vector<std::string> torsos, animals;
    if (options_.listPacks) {
        options_.listPacks(torsos, animals);
    } else {
        torsos_->reload();
        torsos = torsos_->names();
    }
    torsoNames_ = std::move(torsos);
    animalNames_ = std::move(animals);
    if (animals_) {
        animals_->reloadAnimals();
        animalNames_ = animals_->animalNames();
    }
}

void Pipeline::makeAnimalFaces()
{
    AnimalFaces::installBuiltIn(resources_ / "faces", facesPackFolder(), defaults());
    AnimalFaces::Host h;
    h.defaults = defaults_;
    h.folder = facesPackFolder();
    if (options_.listPacks)
        h.list = [this] {
            std::vector<std::string> torsos, animals;
            options_.listPacks(torsos, animals);
            return animals;
        };
    h.effect = [this] { return filters_->effect(); };
    h.setEffect = [this](facetta::Effect e) { filters_->setEffect(e); };
    h.restoreShapeFace = [this] { filters_->restoreShapeFace(); };
    h.setStatus = [this](const QString& text) { setStatus(text); };
    h.handToEngine = [this](std::shared_ptr<facetta::AnimalFace> face) {
        engineSettings_->animalFace = std::move(face);
        pushSettings("animalFace");
    };
    animals_ = std::make_unique<AnimalFaces>(std::move(h));
    connect(animals_.get(), &AnimalFaces::animalNamesChanged, this,
            [this] { animalNames_ = animals_->animalNames(); });
}

void Pipeline::makeHeadModels(const std::vector<std::string>& mineModels,
                              const std::map<std::string, std::string>& mineLabels,
                              const std::map<std::string, std::int64_t>& modelDetails)
{
    HeadModels::Host h;
    h.defaults = defaults_;
    h.filters = filters_.get();
    h.settings = engineSettings_.get();
    h.importing = &importing_;
    h.models = appData_ / "Models";
    h.resources = resources_;
    h.setStatus = [this](const QString& text) { setStatus(text); };
    h.statusText = [this] { return status_; };
    h.onEngine = [this](std::function<void(facetta::FilterEngine&)> work) { toEngine("model", std::move(work)); };
    h.frameQueue = queue_.get();
    h.packs = packs_.get();
    h.base = [this] { return QString::fromStdString(filters_->choiceText(Param::modelsBase)); };
    models_ = std::make_unique<HeadModels>(std::move(h), mineModels, mineLabels, modelDetails);
}

// Made after the filter state; their list is read before the stored choices come back, and their custom
// face goes to the engine with the settings.
void Pipeline::makePhotoFaces()
{
    PhotoFaces::Host host;
    host.filters = filters_.get();
    host.setStatus = [this](const QString& text) { setStatus(text); };
    host.toEngine = [this](std::shared_ptr<facetta::CustomFace> face) {
        engineSettings_->customFace = std::move(face);
        pushSettings("customFace");
    };
    photoFaces_ = std::make_unique<PhotoFaces>(facesDir_, std::move(host));
    photoFaces_->reloadFaces();
}

void Pipeline::makeScenes()
{
    sceneBridge_ = std::make_unique<PipelineSceneBridge>(*this);
    scenes_ = std::make_unique<PipelineScenes>(*sceneBridge_, scenesDir_,
                                               options_.scenePacks ? options_.scenePacks : scenePacks_.get());
    scenes_->loadScenes();
}

void Pipeline::makeTorsos()
{
    // Animated bodies move with the voice; loading the body's pack is the bodies' own.
    connect(filters_.get(), &FilterState::choiceChanged, this, [this](ChoiceKind kind, const std::string& before) {
        if (kind != ChoiceKind::torso || before == filters_->chosen(kind))
            return;
        if (filters_->chosen(kind) == "none")
            sound_->stopMicLevel();
        else
            sound_->startMicLevel();
    });
    Torsos::Host h;
    h.filters = filters_.get();
    h.resources = resources_;
    h.packFolder = appData_ / "Packs" / "torsos";
    h.handToEngine = [this](std::shared_ptr<facetta::TorsoPack> pack) {
        engineSettings_->torso = std::move(pack);
        pushSettings("torso");
    };
    h.raiseLoads = [this] { frames_->raiseLoadsPending(); };
    h.lowerLoads = [this] { frames_->lowerLoadsPending(); };
    h.onEngine = [this](std::function<void(facetta::FilterEngine&)> work) { toEngine("flex", std::move(work)); };
    torsos_ = std::make_unique<Torsos>(std::move(h));
    connect(torsos_.get(), &Torsos::namesChanged, this, [this] {
        if (!options_.listPacks)
            torsoNames_ = torsos_->names();
    });
}

void Pipeline::makeRoomExtras()
{
    RoomExtras::Host h;
    h.defaults = defaults_;
    h.filters = filters_.get();
    h.resources = resources_;
    h.packs = appData_ / "Packs";
    h.ownPropsFolder = [this] { return recording_->moviesFolder() / "Props"; };
    h.setStatus = [this](const QString& text) { setStatus(text); };
    h.handProps = [this](std::vector<std::shared_ptr<facetta::Prop>> props) {
        engineSettings_->props = std::move(props);
        pushSettings("props");
    };
    h.handIntruder = [this](std::shared_ptr<facetta::Intruder> intruder) {
        engineSettings_->intruder = std::move(intruder);
        pushSettings("intruder");
    };
    h.raiseLoadsPending = [this] { frames_->raiseLoadsPending(); };
    h.lowerLoadsPending = [this] { frames_->lowerLoadsPending(); };
    // Stacked-alpha clips play through the torsos' clip video unless the options hand in another player.
    h.makeClipPlayer = options_.makeClipPlayer ? options_.makeClipPlayer : facetta::standardClipPlayers();
    roomExtras_ = std::make_unique<RoomExtras>(std::move(h));
    // The lists, then the placed props' art (a placed prop whose files are gone is dropped and saved).
    roomExtras_->reloadProps();
    roomExtras_->reloadVisitors();
    roomExtras_->saveProps();
    connect(filters_.get(), &FilterState::parameterChanged, roomExtras_.get(), [this](Param p) {
        if (p == Param::visitorEvery || p == Param::visitorGhost)
            roomExtras_->applyVisitorFit(false);
    });
}

void Pipeline::makeBackgroundState()
{
    Backgrounds::Host h;
    h.appData = appData_;
    h.backgroundsDir = backgroundsDir_;
    h.status = [this](const QString& text) { setStatus(text); };
    h.onFrameQueue = [this](Backgrounds::Engine work) {
        if (engine_ && queue_)
            queue_->async([engine = engine_.get(), work = std::move(work)] { work(*engine); });
    };
    h.showLive = [this](facetta::FilterEngine& engine, facetta::image::Img picture) {
        frames_->showLiveBackground(engine, std::move(picture));
    };
    h.filters = filters_.get();
    h.find = [this](const std::string& id) { return slides_->findBackground(id); };
    h.reload = [this] { slides_->reloadBackgrounds(); };
    h.cameraIsSource = [this] { return sources_->source().kind == Source::Kind::camera; };
    h.wantRoom = [this] { sources_->wantEmptyRoom(); };
    h.after = [this](double seconds, std::function<void()> work) { away_->after(seconds, std::move(work)); };
    bgState_ = std::make_unique<Backgrounds>(std::move(h));
    // The empty-room prompt follows the source here; the filter state's side it follows itself.
    connect(sources_.get(), &Sources::sourceChanged, bgState_.get(), [this] { emit bgState_->roomPromptChanged(); });
    windows_ = std::make_unique<WindowBackgrounds>(*this);
}

void Pipeline::restoreChoices()
{
    auto& d = defaults();
    // The lists the stored animal and torso are checked against.
    reloadPackLists();
    // The filter choices, each through its setter so that it is handed to the engine.
    filters_->restore();
    frames_->setMirrorPreview(filters_->flag(Param::mirrorPreview));
    // The stored animal face is loaded again when the animal effect comes back.
    animals_->restoreAtStart();
    // The empty room
    bgState_->restoreRoom();
    // The background: a window background does not come back at start
    {
        std::string id = d.string(choiceRow(ChoiceKind::background).storeKey).value_or("none");
        if (const PresenterSlides::SavedBackground* saved = slides_->findBackground(id); saved && saved->window)
            id = "none";
        selectBackground(id, false);
    }
}

void Pipeline::scheduleLiveTest()
{
    // A developer check of the recording road under load: a recording started as the Record button
    // does, running until the app ends.
    if (platform::envOnOnlyWhenOne("QV_RECORD_TEST"))
        QTimer::singleShot(3000, this, [this] {
            if (!recording_->recordingSince())
                recording_->startRecording();
        });
    // A developer check of the whole road: the camera, then a stream without a key for a while.
    const auto server = platform::envText("QV_LIVE_TEST");
    if (!server)
        return;
    const double length = platform::envNumber("QV_LIVE_TEST_SECS", 10);
    QTimer::singleShot(2000, this, [this] { sources_->useDefaultCamera(); });
    QTimer::singleShot(5000, this, [this, server = *server] { live_->goLive(server, ""); });
    // A sound clip into the stream: loaded at 3 s and played at 7 s; with QV_CLIP_NOSEND it is kept
    // out of the stream from 3.5 s until the test ends.
    if (const auto clip = platform::envText("QV_CLIP_TEST")) {
        QTimer::singleShot(3000, this, [this, path = *clip] { sound_->playClipAtPath(path); });
        if (platform::envPresent("QV_CLIP_NOSEND")) {
            const bool send = sound_->clipSend();
            QTimer::singleShot(3500, this, [this] { sound_->setClipSend(false); });
            QTimer::singleShot(int((5 + length) * 1000), this, [this, send] { sound_->setClipSend(send); });
        }
        QTimer::singleShot(7000, this, [this] { sound_->toggleClipPause(); });
    }
    QTimer::singleShot(int((5 + length) * 1000), this, [this] {
        if (const auto& stream = live_->stream())
            stream->stop();
    });
}

}  // namespace pipeline
