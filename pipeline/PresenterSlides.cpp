// Presenter mode and its slides. Main thread, except what runs inside the blocks sent to the frame
// queue and nextBackgroundPicture.
#include "pipeline/PresenterSlides.h"

#include "pipeline/Backgrounds.h"
#include "pipeline/FilterState.h"
#include "pipeline/PackStore.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Published.h"
#include "pipeline/SoundMix.h"
#include "pipeline/SoundSlots.h"
#include "pipeline/WindowBackgrounds.h"
#include "pipeline/sources/MediaPlayer.h"

#include "facetta/engine/EngineSettings.h"
#include "facetta/engine/FilterEngine.h"
#include "platform/Defaults.h"
#include "platform/HostClock.h"

#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace pipeline {

namespace fs = std::filesystem;

// The pipeline must already have its defaults, its backgrounds folder and its background state,
// because the body reads all three. The published copies are filled before the constructor
// returns, so a reader need not wait for a first signal.
PresenterSlides::PresenterSlides(Pipeline& pipeline, bool presenterArms, bool playSound)
    : p_(pipeline)
    , playSound_(playSound)
    , list_(pipeline.defaults())
    , viewer_([this](const presenter::SlideView& view) {
        // The viewer hands its view over here. Zoom and centre are both written before the one
        // push, so the engine does not get a new zoom with the old centre.
        auto& settings = p_.engineSettings();
        settings.slideZoom = view.zoom;
        settings.slideCentre = view.centre;
        p_.pushSettings("slideView");
        emit slideViewChanged();
    })
    , presenterArms_(presenterArms)
{
    // The player is polled for its end and for failures, so either is noticed up to about 50 ms
    // late. The timer is only set up here; it runs from the start of a background player until
    // that player is taken down.
    watch_ = new QTimer(this);
    watch_->setInterval(50);
    connect(watch_, &QTimer::timeout, this, &PresenterSlides::watchPlayer);
    reloadBackgrounds();
    syncSlides();
    tidySlideTilesOnce();
}

PresenterSlides::~PresenterSlides() = default;

void PresenterSlides::watchPlayer()
{
    if (!player_)
        return;
    if (auto why = player_->failure()) {
        // Passing null takes the player down and stops this timer, so the failure is reported
        // once. player_ is empty afterwards, hence the return.
        startBackgroundPlayer(nullptr);
        p_.setStatus(QString::fromStdString("Couldn't play that background video: " + *why + "."));
        return;
    }
    // A paused player is left out, because a video held at its last picture would otherwise count
    // as ended again on every tick. A length of 0 is left out too: with position 0 the comparison
    // 0 >= 0 would end a video whose length is not known yet.
    if (!player_->paused() && player_->duration() > 0 && player_->position() >= player_->duration())
        backgroundVideoEnded();
}

// ---------------------------------------------------------------------- presenter mode

void PresenterSlides::setPresenterArms(bool on)
{
    // When the value did not change, nothing is stored or pushed.
    if (!publish(*this, presenterArms_, on, &PresenterSlides::presenterArmsChanged))
        return;
    p_.defaults().set("presenterArms", on);
    p_.engineSettings().presenterArms = on;
    p_.pushSettings("presenterArms");
}

void PresenterSlides::setPresenter(bool on)
{
    // Unlike the arms setting, the mode itself is not written to the defaults here.
    if (!publish(*this, presenter_, on, &PresenterSlides::presenterChanged))
        return;
    p_.engineSettings().presenter = on;
    p_.pushSettings("presenter");
    p_.sound().applySound();
    if (!on) {
        // Leaving the mode drops any zoom, so the background does not stay magnified after
        // presenting.
        viewer_.reset();
        return;
    }
    // Presenter clicks point; a piece left selected would take them.
    if (p_.filters().selectedThing())
        p_.filters().setSelectedThing(std::nullopt);
}

// ---------------------------------------------------------------------- the Backgrounds folder

void PresenterSlides::syncSlides()
{
    // Copies the state of list_ into the published fields. Whatever changes list_ has to call this
    // afterwards, or the published slides and switches go stale.
    const auto& list = list_;
    publish(*this, presenterSlides_, list.slides(), &PresenterSlides::presenterSlidesChanged);
    publish(*this, slideOnly_, list.slideOnly(), &PresenterSlides::slideOnlyChanged);
    publish(*this, slideLoop_, list.loop(), &PresenterSlides::slideLoopChanged);
    publish(*this, slideAdvance_, list.advance(), &PresenterSlides::slideAdvanceChanged);
}

// The result points into backgrounds_ and is good only until the next reloadBackgrounds, which
// replaces that list. An unknown id gives null.
const PresenterSlides::SavedBackground* PresenterSlides::findBackground(const std::string& id) const
{
    for (const auto& b : backgrounds_)
        if (b.id == id)
            return &b;
    return nullptr;
}

void PresenterSlides::reloadBackgrounds()
{
    assertMainThread("PresenterSlides");
    // Reads the folder and the links file anew and replaces the whole list, so pointers and
    // references to earlier entries end here.
    backgrounds_ = presenter::listBackgrounds(p_.backgroundsDir(), p_.backgroundState().linksPath());
    emit backgroundsChanged();
}

std::optional<std::string> PresenterSlides::addBackground(const fs::path& file)
{
    assertMainThread("PresenterSlides");
    std::string problem;
    auto id = presenter::addBackgroundFile(file, p_.backgroundsDir(), &problem);
    if (!id) {
        p_.setStatus(QString::fromStdString(problem));
        return std::nullopt;
    }
    // The reload comes before the selection, so that backgrounds_ already holds the new entry when
    // its id is selected. A refused file has returned above with the selection untouched.
    reloadBackgrounds();
    p_.selectBackground(*id, false);
    return id;
}

std::vector<PresenterSlides::SavedBackground> PresenterSlides::slideBackgrounds() const
{
    // Slide numbers are positions in this result, not in backgrounds_. showSlide and
    // backgroundVideoEnded each build it anew, so a number should not be kept across a change of
    // the list.
    return list_.shown(backgrounds_);
}

bool PresenterSlides::hasPictureBackground() const
{
    // These two ids stand for no picture of their own; any other selection counts as one.
    return p_.selectedBackground() != "none" && p_.selectedBackground() != "blur";
}

// ---------------------------------------------------------------------- slides

void PresenterSlides::showSlide(int index)
{
    assertMainThread("PresenterSlides");
    std::vector<std::string> ids;
    for (const auto& b : slideBackgrounds())
        ids.push_back(b.id);
    // The choice is made from the current ids, the selection and whether a video player is there;
    // this method only carries it out. Restarting keeps the present player, while selecting goes
    // through the pipeline.
    const auto what = presenter::showSlide(index, ids, p_.selectedBackground(), hasBackgroundPlayer());
    switch (what.kind) {
    case presenter::ShowSlide::Kind::nothing: break;
    case presenter::ShowSlide::Kind::restartVideo: slideBackToStart(); break;
    case presenter::ShowSlide::Kind::select: p_.selectBackground(what.id, false); break;
    }
}

void PresenterSlides::addSlide(const std::string& id)
{
    assertMainThread("PresenterSlides");
    list_.add(id);
    syncSlides();
    p_.selectBackground(id, false);
}

void PresenterSlides::removeSlide(const std::string& id)
{
    assertMainThread("PresenterSlides");
    // The list is told what is selected and answers whether the background itself should go along
    // with the slide. The shortened list is published before that deletion, which publishes again.
    const bool deleteToo = list_.remove(id, p_.selectedBackground());
    syncSlides();
    if (deleteToo)
        deleteSlideBackground(id);
}

void PresenterSlides::moveSlide(const std::string& dragged, const std::string& target)
{
    assertMainThread("PresenterSlides");
    list_.move(dragged, target);
    syncSlides();
}

void PresenterSlides::addSlideFiles(const std::vector<fs::path>& files)
{
    assertMainThread("PresenterSlides");
    const presenter::AddedSlides added = presenter::addSlideFiles(list_, files, p_.backgroundsDir());
    if (!added.ids.empty()) {
        reloadBackgrounds();
        // The last file added becomes the selection: of three files that all went in, the third.
        p_.selectBackground(added.ids.back(), false);
        syncSlides();
    }
    // What was added stays; every file that wasn't is named.
    if (!added.problems.empty()) {
        QStringList problems;
        for (const std::string& problem : added.problems)
            problems << QString::fromStdString(problem);
        p_.setStatus(problems.join(' '));
    }
}

std::optional<std::string> PresenterSlides::addWindowSlide(const capture::WindowPick& pick, const QImage* tile)
{
    assertMainThread("PresenterSlides");
    auto id = p_.windows().addWindowBackground(pick, tile);
    if (!id)
        return std::nullopt;
    // The mark and the slide are both set before the one sync, so they are published together.
    // Unlike addSlide, this does not select the new slide; when no window background could be
    // made, the list is left alone.
    list_.markSlideOnly(*id);
    list_.add(*id);
    syncSlides();
    return id;
}

void PresenterSlides::deleteSlideBackground(const std::string& id)
{
    assertMainThread("PresenterSlides");
    const SavedBackground* found = findBackground(id);
    if (!found)
        return;
    // A copy, because found points into backgrounds_ and the entry is still needed after the
    // selection has changed.
    const SavedBackground entry = *found;
    list_.forget(id);
    syncSlides();
    // The selection moves away before the background is deleted, so it does not go on naming
    // something that is gone.
    if (p_.selectedBackground() == id)
        p_.selectBackground("none", false);
    presenter::deleteSlideBackground(list_, entry);
    reloadBackgrounds();
    // A background of a pack still in the catalogue is offered for download again.
    p_.packs().raiseInstalledVersion();
}

void PresenterSlides::tidySlideTilesOnce()
{
    // Window backgrounds are the only kind the tidy-up looks at; windows that are no slide are kept
    // (they are the user's backgrounds), so all it does here is note that it ran.
    constexpr const char* key = "slideTilesTidied1";
    if (p_.defaults().boolValue(key).value_or(false))
        return;
    p_.defaults().set(key, true);
}

void PresenterSlides::setSlideLoop(bool on)
{
    // Loop and Advance are consulted when a video ends, so a change here does not disturb the one
    // that is playing.
    list_.setLoop(on);
    syncSlides();
}

void PresenterSlides::setSlideAdvance(bool on)
{
    list_.setAdvance(on);
    syncSlides();
}

// ---------------------------------------------------------------------- the background video

void PresenterSlides::startBackgroundPlayer(const SavedBackground* chosen)
{
    // Everything that was running is stopped first, then at most what was chosen is started; null
    // only stops. The entry behind chosen is still read after signals have gone out, so it must
    // stay alive and in place for the whole call.
    assertMainThread("PresenterSlides");
    // Any change of background shows the whole of the new one.
    viewer_.reset();
    p_.backgroundState().stopPlayers();
    p_.windows().stop();
    if (chosen && chosen->window)
        p_.windows().start(chosen->id, *chosen->window);
    if (player_) {
        player_->pause();
        player_.reset();
        watch_->stop();
        emptySoundSlot(backgroundSoundSlot);
        publish(*this, bgHasSound_, false, &PresenterSlides::bgHasSoundChanged);
        // playerQ_ is the frame queue's own handle and is changed only in blocks sent there. Until
        // this block has run, the queue still keeps the old player alive, so a picture being
        // fetched is not cut off.
        p_.toEngine("bgPlayer", [this](facetta::FilterEngine&) { playerQ_.reset(); });
        emit bgPlayerChanged();
    }
    if (chosen && chosen->site) {
        p_.backgroundState().startPlayer(*chosen);
        return;
    }
    if (!chosen || !chosen->isVideo)
        return;

    MediaPlayer::Options o;
    o.playSound = playSound_;
    o.outputDevice = p_.sound().hearOn();
    o.volume = 0;    // applySound sets it
    o.loop = false;  // the end handler loops, advances or holds
    o.soundName = "Quillora background sound";
    std::string error;
    // The previous player is already gone at this point, so a file that fails to open leaves no
    // background video at all.
    std::shared_ptr<MediaPlayer> player = MediaPlayer::open(chosen->url, o, error);
    if (!player) {
        p_.setStatus(QString::fromStdString("Couldn't play that background video: " + error + "."));
        return;
    }
    publish(*this, bgHasSound_, fillSoundSlot(backgroundSoundSlot, chosen->url, player),
            &PresenterSlides::bgHasSoundChanged);
    // player_ has to be set before applySound: setBackgroundSound does nothing without a player,
    // and this one would stay at volume 0.
    player_ = player;
    publish(*this, bgPaused_, false, &PresenterSlides::bgPausedChanged);
    p_.sound().applySound();
    p_.toEngine("bgPlayer", [this, player](facetta::FilterEngine&) { playerQ_ = player; });
    player->play();
    watch_->start();
    emit bgPlayerChanged();
}

void PresenterSlides::setBackgroundSound(const std::string& device, double volume)
{
    if (!player_)
        return;
    player_->setOutputDevice(device);
    player_->setVolume(float(volume));
}

void PresenterSlides::toggleSlidePlayback()
{
    assertMainThread("PresenterSlides");
    const auto& player = player_;
    if (!player)
        return;
    if (bgPaused_) {
        // A video that was held at its end would end again on the next tick if it just played on,
        // so length and position decide whether it is rewound first.
        if (presenter::playFromStart(player->duration(), player->position()))
            player->seek(0);
        player->play();
    } else {
        player->pause();
    }
    // Flipped last, since the branches above act on the old value.
    publish(*this, bgPaused_, !bgPaused_, &PresenterSlides::bgPausedChanged);
}

void PresenterSlides::slideBackToStart()
{
    assertMainThread("PresenterSlides");
    // Plays even if the video was paused, which is why the paused flag is cleared below. Without a
    // player only the flag changes.
    if (const auto& player = player_) {
        player->seek(0);
        player->play();
    }
    publish(*this, bgPaused_, false, &PresenterSlides::bgPausedChanged);
}

void PresenterSlides::seekBackground(double seconds)
{
    assertMainThread("PresenterSlides");
    // With a length of 30, a request for 45 goes to 30 and one for -2 goes to 0. A NaN request is
    // dropped, as clamp would let it through. The inner max turns a negative or NaN length into 0,
    // which keeps the bounds of clamp in order; every request then goes to the start.
    if (const auto& player = player_; player && std::isfinite(seconds))
        player->seek(std::clamp(seconds, 0.0, std::max(0.0, player->duration())));
}

std::optional<std::pair<double, double>> PresenterSlides::backgroundPlayback() const
{
    if (!player_)
        return std::nullopt;
    // The pair is length first, then position; a value that is not finite is given as 0.
    const double d = player_->duration(), p = player_->position();
    return std::pair{std::isfinite(d) ? d : 0.0, std::isfinite(p) ? p : 0.0};
}

void PresenterSlides::backgroundVideoEnded()
{
    assertMainThread("PresenterSlides");
    // This is another name for player_, not a second handle. Showing another slide may replace the
    // player, so only the restart and pause cases use it.
    const auto& player = player_;
    if (!player)
        return;
    const auto shown = slideBackgrounds();
    // Stays empty when the selected background is no slide. Used as a condition below it asks
    // whether there is a slide, not for its number, so slide 0 counts as well.
    std::optional<int> slide;
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (shown[i].id == p_.selectedBackground()) {
            slide = int(i);
            break;
        }
    // A slide follows Loop and Advance whatever the mode; another video loops outside presenter mode.
    const auto end = list_.videoEnded(presenter_ || slide, slide, int(shown.size()));
    switch (end.kind) {
    case presenter::SlideList::VideoEnd::Kind::showSlide: showSlide(end.slide); break;
    case presenter::SlideList::VideoEnd::Kind::restart:
        player->seek(0);
        player->play();
        break;
    case presenter::SlideList::VideoEnd::Kind::pause:
        // Pausing also keeps watchPlayer from reporting this end again, and the published flag
        // makes the next toggle play.
        player->pause();
        publish(*this, bgPaused_, true, &PresenterSlides::bgPausedChanged);
        break;
    }
}

// ---------------------------------------------------------------------- slide view and pointing

bool PresenterSlides::canZoomSlide() const
{
    // zoomSlide and panSlide pass this answer on to the viewer instead of returning early
    // themselves. wholeBackground does not ask it, so the full view can be restored in any mode.
    return presenter::canZoomSlide(presenter_, p_.selectedBackground());
}

bool PresenterSlides::zoomSlide(double factor, std::optional<QPointF> point)
{
    assertMainThread("PresenterSlides");
    return viewer_.zoom(canZoomSlide(), factor, point);
}

void PresenterSlides::panSlide(double dx, double dy)
{
    assertMainThread("PresenterSlides");
    viewer_.pan(canZoomSlide(), dx, dy);
}

void PresenterSlides::wholeBackground()
{
    assertMainThread("PresenterSlides");
    viewer_.reset();
}

void PresenterSlides::pointAt(QPointF picture)
{
    // The point is captured by value, because the block runs on the frame queue after this call
    // may have returned.
    p_.toEngine("pointAt", [picture](facetta::FilterEngine& e) { e.setPointAt(picture); });
}

void PresenterSlides::releasePoint()
{
    p_.toEngine("releasePoint", [](facetta::FilterEngine& e) { e.releasePoint(); });
}

bool PresenterSlides::handleSlideKey(const presenter::SlideKey& key, bool editingText)
{
    assertMainThread("PresenterSlides");
    // Built anew for each key, so the slide count and the selection are current. The viewer is
    // passed along as well, so a key can change the view and not only the slide.
    presenter::SlideKeyContext context;
    context.presenter = presenter_;
    context.editingText = editingText;
    context.selectedBackground = p_.selectedBackground();
    context.slideCount = int(slideBackgrounds().size());
    context.showSlide = [this](int index) { showSlide(index); };
    return presenter::handleSlideKey(key, context, viewer_);
}

platform::PixelBufferRef PresenterSlides::nextBackgroundPicture()
{
    // Runs on the frame queue and therefore uses playerQ_, not the main thread's player_.
    if (!playerQ_)
        return nullptr;
    auto picture = playerQ_->pictureForHostTime(platform::HostClock::now());
    // The player may have no picture for this moment. The caller then gets null, while shownQ_
    // keeps the last real picture.
    if (picture)
        shownQ_ = picture;
    return picture;
}

}  // namespace pipeline
