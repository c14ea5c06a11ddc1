// The Pipeline's backgrounds and presenter slides: the Backgrounds folder's pictures and videos, the
// numbered slides over them, the background video's player with its end rule, the slide view handed
// to the engine, and pointing. Main thread, except what runs inside the blocks sent to the frame queue.
#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PipelineFrameState.h"
#include "pipeline/SoundSlots.h"
#include "pipeline/WindowBackgrounds.h"
#include "pipeline/sources/MediaPlayer.h"

#include "facetta/engine/EngineSettings.h"
#include "facetta/engine/FilterEngine.h"
#include "facetta/image/Img.h"
#include "facetta/image/PictureFile.h"
#include "platform/Defaults.h"
#include "platform/HostClock.h"
#include "presenter/SlideList.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace pipeline {

namespace fs = std::filesystem;

// Holds the state behind the backgrounds and slides, split by thread. The main thread changes
// list, viewer, backgrounds, player and watch directly. The frame queue owns playerQ and shownQ,
// so the main thread changes playerQ by sending a block through toEngine(). The blocks capture a
// raw pointer to this struct, so it must outlive the ones still queued.
struct Pipeline::Slides {
    Slides(platform::Defaults& store, std::function<void(const presenter::SlideView&)> send)
        : list(store)
        , viewer(std::move(send))
    {
    }

    presenter::SlideList list;
    presenter::SlideViewer viewer;
    std::vector<SavedBackground> backgrounds;
    // main thread: the background video and the timer that watches for its end
    std::shared_ptr<MediaPlayer> player;
    QTimer* watch = nullptr;
    // frame queue only: the player it reads and the picture the engine's background wraps
    std::shared_ptr<MediaPlayer> playerQ;
    // Replaced only when a newer picture arrives. Dropping it earlier would let the pixels go
    // while the engine's background still points at them.
    platform::PixelBufferRef shownQ;
};

// ---------------------------------------------------------------------- start and lists

void Pipeline::SlidesDeleter::operator()(Slides* slides) const
{
    // The struct is defined in this file, so the delete has to be here, where the type is complete
    // and its destructor runs.
    delete slides;
}

// Must run before the methods that use slides_ unchecked. The calls at its end rely on this too:
// reloadBackgrounds() and syncSlides() both read through slides_.
void Pipeline::makeSlides()
{
    // The way a zoom or pan reaches the picture: the viewer hands its view to this callback, which
    // copies it into the engine settings, pushes them and then tells the interface.
    slides_.reset(new Slides(defaults(), [this](const presenter::SlideView& view) {
        engineSettings_->slideZoom = view.zoom;
        engineSettings_->slideCentre = view.centre;
        pushSettings("slideView");
        emit slideViewChanged();
    }));
    slides_->watch = new QTimer(this);
    // Twenty looks a second, so the end of a video is acted on about 50 ms after it is reached at
    // the latest, if the main thread is free.
    slides_->watch->setInterval(50);
    connect(slides_->watch, &QTimer::timeout, this, [this] {
        // This is a reference to the field, not a copy: once startBackgroundPlayer(nullptr) has
        // run below, it is empty and must not be used.
        const auto& player = slides_->player;
        if (!player)
            return;
        if (auto why = player->failure()) {
            // Dropping the player also stops this timer, so the failure is reported once and not
            // at each tick.
            startBackgroundPlayer(nullptr);
            setStatus(QString::fromStdString("Couldn't play that background video: " + *why + "."));
            return;
        }
        // A duration of 0 is not taken as an end, or such a video would end at once. A paused
        // player is skipped, so a video held on its last picture doesn't run the end rule again
        // every 50 ms.
        if (!player->paused() && player->duration() > 0 && player->position() >= player->duration())
            backgroundVideoEnded();
    });
    windows_ = std::make_unique<WindowBackgrounds>(*this);
    reloadBackgrounds();
    syncSlides();
    tidySlideTilesOnce();
}

// Copies the list's state into the Pipeline's own fields, with the signal for each. An edit to the
// list doesn't show in those fields until this is called.
void Pipeline::syncSlides()
{
    const auto& list = slides_->list;
    change(presenterSlides_, list.slides(), &Pipeline::presenterSlidesChanged);
    change(slideOnly_, list.slideOnly(), &Pipeline::slideOnlyChanged);
    change(slideLoop_, list.loop(), &Pipeline::slideLoopChanged);
    change(slideAdvance_, list.advance(), &Pipeline::slideAdvanceChanged);
}

const std::vector<Pipeline::SavedBackground>& Pipeline::backgrounds() const
{
    return slides_->backgrounds;
}

// Gives null for an unknown id, or before makeSlides() has run. The pointer leads into the
// backgrounds vector, so it must not be kept across reloadBackgrounds().
const Pipeline::SavedBackground* Pipeline::findBackground(const std::string& id) const
{
    if (!slides_)
        return nullptr;
    for (const auto& b : slides_->backgrounds)
        if (b.id == id)
            return &b;
    return nullptr;
}

void Pipeline::reloadBackgrounds()
{
    assertMain();
    // The whole vector is replaced, which leaves pointers from findBackground() dangling.
    slides_->backgrounds = presenter::listBackgroundFiles(backgroundsDir_);
    emit backgroundsChanged();
}

std::optional<std::string> Pipeline::addBackground(const fs::path& file)
{
    assertMain();
    std::string problem;
    auto id = presenter::addBackgroundFile(file, backgroundsDir_, &problem);
    if (!id) {
        setStatus(QString::fromStdString(problem));
        return std::nullopt;
    }
    // Reloading comes before selecting, so that findBackground() already knows the new id.
    reloadBackgrounds();
    selectBackground(*id, false);
    return id;
}

std::vector<Pipeline::SavedBackground> Pipeline::slideBackgrounds() const
{
    return slides_->list.shown(slides_->backgrounds);
}

bool Pipeline::hasPictureBackground() const
{
    // These two ids are reserved words rather than entries. Any other id counts, including a
    // video's or a live window's.
    return selectedBackground_ != "none" && selectedBackground_ != "blur";
}

// ---------------------------------------------------------------------- slides

void Pipeline::showSlide(int index)
{
    assertMain();
    std::vector<std::string> ids;
    for (const auto& b : slideBackgrounds())
        ids.push_back(b.id);
    // The index counts within slideBackgrounds(), not within the whole folder. When the answer is
    // restartVideo, the running player is rewound in place and no background is selected again.
    const auto what = presenter::showSlide(index, ids, selectedBackground_, hasBackgroundPlayer());
    switch (what.kind) {
    case presenter::ShowSlide::Kind::nothing: break;
    case presenter::ShowSlide::Kind::restartVideo: slideBackToStart(); break;
    case presenter::ShowSlide::Kind::select: selectBackground(what.id, false); break;
    }
}

void Pipeline::addSlide(const std::string& id)
{
    assertMain();
    slides_->list.add(id);
    syncSlides();
    selectBackground(id, false);
}

void Pipeline::removeSlide(const std::string& id)
{
    assertMain();
    // The list decides whether the background itself goes along with the slide. If not, only the
    // slide is removed and the background stays available.
    const bool deleteToo = slides_->list.remove(id, selectedBackground_);
    syncSlides();
    if (deleteToo)
        deleteSlideBackground(id);
}

void Pipeline::moveSlide(const std::string& dragged, const std::string& target)
{
    assertMain();
    slides_->list.move(dragged, target);
    syncSlides();
}

void Pipeline::addSlideFiles(const std::vector<fs::path>& files)
{
    assertMain();
    const presenter::AddedSlides added = presenter::addSlideFiles(slides_->list, files, backgroundsDir_);
    if (!added.ids.empty()) {
        reloadBackgrounds();
        // Only the last file added is put on show. Adding three files selects the third.
        selectBackground(added.ids.back(), false);
        syncSlides();
    }
    // What was added stays; every file that wasn't is named.
    if (!added.problems.empty()) {
        QStringList problems;
        for (const std::string& problem : added.problems)
            problems << QString::fromStdString(problem);
        setStatus(problems.join(' '));
    }
}

std::optional<std::string> Pipeline::addWindowSlide(const capture::WindowPick& pick, const QImage* tile)
{
    assertMain();
    auto id = windows_->addWindowBackground(pick, tile);
    if (!id)
        return std::nullopt;
    // Both edits are made before the single syncSlides(), so the interface gets them together.
    // Unlike addSlide(), this doesn't select the new slide.
    slides_->list.markSlideOnly(*id);
    slides_->list.add(*id);
    syncSlides();
    return id;
}

void Pipeline::deleteSlideBackground(const std::string& id)
{
    assertMain();
    const SavedBackground* found = findBackground(id);
    if (!found)
        return;
    // A copy, because found points into the backgrounds vector and the entry is still needed after
    // the selection has changed.
    const SavedBackground entry = *found;
    slides_->list.forget(id);
    syncSlides();
    // The background is deselected before it is deleted, so it is no longer the chosen one when
    // its entry goes.
    if (selectedBackground_ == id)
        selectBackground("none", false);
    presenter::deleteSlideBackground(slides_->list, entry);
    reloadBackgrounds();
}

void Pipeline::tidySlideTilesOnce()
{
    // Window backgrounds are the only kind the tidy-up looks at; windows that are no slide are kept
    // (they are the user's backgrounds), so all it does here is note that it ran.
    constexpr const char* key = "slideTilesTidied1";
    if (defaults().boolValue(key).value_or(false))
        return;
    defaults().set(key, true);
}

void Pipeline::setSlideLoop(bool on)
{
    slides_->list.setLoop(on);
    syncSlides();
}

void Pipeline::setSlideAdvance(bool on)
{
    slides_->list.setAdvance(on);
    syncSlides();
}

// ---------------------------------------------------------------------- the background video

std::optional<facetta::image::Img> Pipeline::backgroundPicture(const fs::path& file)
{
    return facetta::image::readPicture(file);
}

bool Pipeline::hasBackgroundPlayer() const
{
    return slides_ && slides_->player != nullptr;
}

// Ends whatever background is playing, then starts the chosen one if it is a window or a video.
// With null or a still picture it only stops the old one.
void Pipeline::startBackgroundPlayer(const SavedBackground* chosen)
{
    assertMain();
    auto& s = *slides_;
    // Any change of background shows the whole of the new one.
    s.viewer.reset();
    windows_->stop();
    if (chosen && chosen->window)
        windows_->start(chosen->id, *chosen->window);
    if (s.player) {
        s.player->pause();
        s.player.reset();
        s.watch->stop();
        emptySoundSlot(backgroundSoundSlot);
        change(bgHasSound_, false, &Pipeline::bgHasSoundChanged);
        // The frame queue may go on reading the old player until this block runs, and playerQ
        // keeps it alive until then. shownQ is left alone, since the engine may still be showing
        // that picture.
        toEngine("bgPlayer", [slides = slides_.get()](facetta::FilterEngine&) { slides->playerQ.reset(); });
        emit bgPlayerChanged();
    }
    if (!chosen || !chosen->isVideo)
        return;

    MediaPlayer::Options o;
    o.playSound = options_.playSound;
    o.outputDevice = hearOn_;
    o.volume = 0;    // applySound sets it
    o.loop = false;  // the end handler loops, advances or holds
    o.soundName = "Quillora background sound";
    std::string error;
    std::shared_ptr<MediaPlayer> player = MediaPlayer::open(chosen->url, o, error);
    // The old player is already gone here, so a video that fails to open leaves no player at all,
    // and the timer stays stopped.
    if (!player) {
        setStatus(QString::fromStdString("Couldn't play that background video: " + error + "."));
        return;
    }
    change(bgHasSound_, fillSoundSlot(backgroundSoundSlot, chosen->url, player), &Pipeline::bgHasSoundChanged);
    s.player = player;
    change(bgPaused_, false, &Pipeline::bgPausedChanged);
    // Has to come after s.player is set, as applyBackgroundSound() does nothing without a player,
    // and before play(), so that the video doesn't start at the volume of 0 given above.
    applySound();
    toEngine("bgPlayer", [slides = slides_.get(), player](facetta::FilterEngine&) { slides->playerQ = player; });
    player->play();
    s.watch->start();
    emit bgPlayerChanged();
}

void Pipeline::applyBackgroundSound()
{
    if (!slides_ || !slides_->player)
        return;
    slides_->player->setOutputDevice(hearOn_);
    // With bgHear_ off the video plays on at volume 0; it isn't paused.
    slides_->player->setVolume(float(bgHear_ ? backgroundVolume() : 0.0));
}

void Pipeline::pullBackgroundVideo(facetta::FilterEngine& engine)
{
    auto& s = *slides_;
    // A live window's newest picture, or the video's picture for now. Either is held (the window's by
    // its collaborator, the video's here) until the next one replaces it, so the pixels stay valid for
    // as long as the engine may read them.
    platform::PixelBufferRef picture = windows_->takeNewPicture();
    // A window's picture wins; the video is asked only when the window has nothing new. If the
    // video has none either, the engine keeps its current background.
    if (!picture && s.playerQ) {
        picture = s.playerQ->pictureForHostTime(platform::HostClock::now());
        if (picture)
            s.shownQ = picture;
    }
    if (!picture)
        return;
    auto image = facetta::image::Img::wrap(picture->data(), picture->bytesPerRow(), picture->width(),
                                           picture->height());
    auto& f = *frame_;
    // During a staged scene the picture waits in the frame state, and stepSceneFade() gives it to
    // the engine at the swap.
    if (f.bgStaged)
        f.stagedBG = std::move(image);
    else
        engine.setBackground(std::move(image));
    f.bgPending = false;
}

void Pipeline::toggleSlidePlayback()
{
    assertMain();
    const auto& player = slides_->player;
    if (!player)
        return;
    if (bgPaused_) {
        // A video resumed at its very end would be seen as ended again by the timer's next tick,
        // so it may first have to go back to 0.
        if (presenter::playFromStart(player->duration(), player->position()))
            player->seek(0);
        player->play();
    } else {
        player->pause();
    }
    change(bgPaused_, !bgPaused_, &Pipeline::bgPausedChanged);
}

void Pipeline::slideBackToStart()
{
    assertMain();
    if (const auto& player = slides_->player) {
        player->seek(0);
        player->play();
    }
    change(bgPaused_, false, &Pipeline::bgPausedChanged);
}

void Pipeline::seekBackground(double seconds)
{
    assertMain();
    // In a 10 s video, 12 becomes 10 and -3 becomes 0. The inner max keeps the upper bound at 0 or
    // more, which clamp needs, and also turns a NaN duration into 0.
    if (const auto& player = slides_->player; player && std::isfinite(seconds))
        player->seek(std::clamp(seconds, 0.0, std::max(0.0, player->duration())));
}

std::optional<std::pair<double, double>> Pipeline::backgroundPlayback() const
{
    if (!slides_ || !slides_->player)
        return std::nullopt;
    const double d = slides_->player->duration(), p = slides_->player->position();
    // The pair is duration, then position. Values that aren't finite are given as 0, while no
    // value at all means there is no player.
    return std::pair{std::isfinite(d) ? d : 0.0, std::isfinite(p) ? p : 0.0};
}

void Pipeline::backgroundVideoEnded()
{
    assertMain();
    const auto& player = slides_->player;
    if (!player)
        return;
    const auto shown = slideBackgrounds();
    std::optional<int> slide;
    // With slides a, b and c and b selected, slide becomes 1. It stays empty when the selected
    // video is not a slide.
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (shown[i].id == selectedBackground_) {
            slide = int(i);
            // The test on slide asks whether it holds a value, so the first slide, index 0, counts
            // as well.
            break;
        }
    // A slide follows Loop and Advance whatever the mode; another video loops outside presenter mode.
    const auto end = slides_->list.videoEnded(presenter_ || slide, slide, int(shown.size()));
    switch (end.kind) {
    // Showing another slide may replace the player, and the reference above follows the field, so
    // nothing here uses it afterwards.
    case presenter::SlideList::VideoEnd::Kind::showSlide: showSlide(end.slide); break;
    case presenter::SlideList::VideoEnd::Kind::restart:
        player->seek(0);
        player->play();
        break;
    case presenter::SlideList::VideoEnd::Kind::pause:
        // Pausing is also what keeps the timer from reporting the same end again.
        player->pause();
        change(bgPaused_, true, &Pipeline::bgPausedChanged);
        break;
    }
}

// ---------------------------------------------------------------------- slide view and pointing

bool Pipeline::canZoomSlide() const
{
    return presenter::canZoomSlide(presenter_, selectedBackground_);
}

bool Pipeline::zoomSlide(double factor, std::optional<QPointF> point)
{
    assertMain();
    return slides_->viewer.zoom(canZoomSlide(), factor, point);
}

void Pipeline::panSlide(double dx, double dy)
{
    assertMain();
    slides_->viewer.pan(canZoomSlide(), dx, dy);
}

void Pipeline::wholeBackground()
{
    assertMain();
    slides_->viewer.reset();
}

const presenter::SlideView& Pipeline::slideView() const
{
    return slides_->viewer.view();
}

const std::optional<QPointF>& Pipeline::slidePointed() const
{
    return slides_->viewer.pointed();
}

void Pipeline::setSlidePointed(std::optional<QPointF> point)
{
    slides_->viewer.setPointed(point);
}

void Pipeline::pointAt(QPointF picture)
{
    // The block runs later on the frame queue, so the point is captured by value.
    toEngine("pointAt", [picture](facetta::FilterEngine& e) { e.setPointAt(picture); });
}

void Pipeline::releasePoint()
{
    toEngine("releasePoint", [](facetta::FilterEngine& e) { e.releasePoint(); });
}

bool Pipeline::handleSlideKey(const presenter::SlideKey& key, bool editingText)
{
    assertMain();
    presenter::SlideKeyContext context;
    context.presenter = presenter_;
    context.editingText = editingText;
    context.selectedBackground = selectedBackground_;
    // Counted afresh for each key, so it matches the indexes showSlide() will use.
    context.slideCount = int(slideBackgrounds().size());
    context.showSlide = [this](int index) { showSlide(index); };
    return presenter::handleSlideKey(key, context, slides_->viewer);
}

void Pipeline::presenterSwitched(bool on)
{
    if (!on) {
        // Leaving presenter mode brings back the whole background, so no zoom is carried over into
        // the normal view.
        slides_->viewer.reset();
        return;
    }
    // Presenter clicks point; a piece left selected would take them.
    if (filters_->selectedThing())
        filters_->setSelectedThing(std::nullopt);
}

}  // namespace pipeline
