/*
 * Plays web videos as the background, stores links to them, and keeps a picture of the empty room
 * for the filter engine. A player hands its pictures to a Feed, which passes them to the frame
 * queue and sends status sentences and the first picture to the main thread. A shared counter
 * tells old players from the current one: stopping raises it, and a Feed whose start number no
 * longer matches is ignored. A second guard, the link's owner pointer, is cleared when the
 * Backgrounds is destroyed. The empty room's state lives on the main thread, while its plate is
 * set on the engine.
 */
#include "pipeline/Backgrounds.h"
#include "pipeline/FilterState.h"
#include "platform/CText.h"

#include "facetta/engine/FilterEngine.h"
#include "facetta/image/PictureFile.h"
#include "platform/AtomicFile.h"
#include "platform/DispatchQueue.h"

#include <QBuffer>
#include <QImage>
#include <QPointer>

#include <mutex>

namespace pipeline {

namespace fs = std::filesystem;

namespace {

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

// The list picture of a link: 240 pixels wide, height in proportion, JPEG.
bool writeListPicture(const QImage& picture, const fs::path& file)
{
    if (picture.isNull() || picture.width() <= 0)
        return false;
    // A 1280 by 720 picture becomes 240 by 135. JPEG has no transparency, hence the conversion to
    // a format without alpha.
    const QImage small = picture.scaledToWidth(240, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!small.save(&buffer, "JPG"))
        return false;
    return platform::writeFileAtomically(file, std::string_view(bytes.constData(), std::size_t(bytes.size())),
                                         nullptr, 0644, false);
}

// The QImage constructor only points at the Mat's pixels, so copy() is needed for the result to
// outlive the Mat. The step is passed because rows may be longer than their pixels.
QImage toQImage(const facetta::image::Img& picture)
{
    const cv::Mat& px = picture.px;
    return QImage(px.data, px.cols, px.rows, int(px.step), QImage::Format_ARGB32_Premultiplied).copy();
}

}  // namespace

// ---------------------------------------------------------------------- the feed

// What a feed reaches of its Backgrounds; cut when the Backgrounds goes, so a player that outlives it
// hands over into nothing.
struct Backgrounds::FeedLink {
    std::mutex lock;
    Backgrounds* owner = nullptr;  // guarded by lock
};

// Holds the counter and its start number by itself, so it can tell that it is stale without
// touching the Backgrounds, which may be gone already.
class Backgrounds::Feed : public BackgroundFeed {
public:
    Feed(std::shared_ptr<FeedLink> link, std::shared_ptr<std::atomic<std::uint64_t>> current, std::uint64_t start)
        : link_(std::move(link))
        , current_(std::move(current))
        , start_(start)
    {
    }

    // A feed started at 5 is current while the counter reads 5. stopPlayers() makes it 6, and as
    // the counter only rises, the feed never becomes current again.
    bool current() const override { return current_->load() == start_; }

    void picture(facetta::image::Img picture) override
    {
        if (!current())
            return;
        // exchange() lets exactly one call through, even if two overlap. The pixels are cloned
        // because the original is moved on to the frame queue below while the main thread works on
        // its copy.
        if (!firstDone_.exchange(true))
            onMain([start = start_, copy = picture.px.clone()](Backgrounds& b) {
                b.webPicture(start, facetta::image::Img::wrap(copy));
            });
        // Held while host_ is used, since the destructor needs the same lock to clear the owner.
        // The queued lambda takes copies of the counter, the number and showLive, so it needs no
        // Backgrounds when it runs.
        std::lock_guard g(link_->lock);
        if (!link_->owner)
            return;
        // Checked again on the frame queue: a stop may have come in between.
        link_->owner->host_.onFrameQueue([current = current_, start = start_, show = link_->owner->host_.showLive,
                                          picture = std::move(picture)](facetta::FilterEngine& engine) mutable {
            if (current->load() == start)
                show(engine, std::move(picture));
        });
    }

    void status(const std::string& sentence) override
    {
        onMain([start = start_, sentence](Backgrounds& b) {
            // The player may have been replaced while this waited for the main thread, and an old
            // sentence would then overwrite the new player's status.
            if (b.currentStart_->load() == start)
                b.host_.status(text(sentence));
        });
    }

private:
    // The owner is looked up when the work runs, not when it is posted, so work that arrives after
    // the destructor does nothing. The lock covers just the lookup: std::mutex isn't recursive,
    // and holding it would block if the work led back to code that takes it.
    void onMain(std::function<void(Backgrounds&)> work)
    {
        std::shared_ptr<FeedLink> link = link_;
        platform::postToMain([link, work = std::move(work)] {
            Backgrounds* owner = nullptr;
            {
                std::lock_guard g(link->lock);
                owner = link->owner;
            }
            if (owner)
                work(*owner);
        });
    }

    std::shared_ptr<FeedLink> link_;
    std::shared_ptr<std::atomic<std::uint64_t>> current_;
    std::uint64_t start_;
    std::atomic<bool> firstDone_{false};
};

// ---------------------------------------------------------------------- players

Backgrounds::Backgrounds(Host host, QObject* parent)
    : QObject(parent)
    , host_(std::move(host))
    , link_(std::make_shared<FeedLink>())
{
    link_->owner = this;
    // What the empty-room prompt reads of the filter state.
    auto prompt = [this] { emit roomPromptChanged(); };
    // showsRoomPrompt() depends on just these two kinds of choice, so others don't cause a signal.
    connect(host_.filters, &FilterState::choiceChanged, this, [prompt](ChoiceKind kind) {
        if (kind == ChoiceKind::background || kind == ChoiceKind::torso)
            prompt();
    });
    connect(host_.filters, &FilterState::roomPromptDismissedChanged, this, prompt);
    connect(host_.filters, &FilterState::parameterChanged, this, [prompt](Param p) {
        if (p == Param::bodyless)
            prompt();
    });
}

// The player is stopped before the lock is taken, so a feed call that is under way can still get
// the lock and finish. Raising the counter makes pictures already waiting on the frame queue drop
// out.
Backgrounds::~Backgrounds()
{
    if (player_)
        player_->stop();
    currentStart_->fetch_add(1);
    std::lock_guard g(link_->lock);
    link_->owner = nullptr;
}

void Backgrounds::setWebPlayer(WebPlayer make)
{
    webPlayer_ = std::move(make);
    // A link restored at start, before the application had its players, starts now.
    if (const SavedBackground* e = host_.find(host_.filters->chosen(ChoiceKind::background)); e && e->site && !player_)
        startPlayer(*e);
}

void Backgrounds::stopPlayers()
{
    // The feed goes stale first, so nothing the old player still hands over gets through.
    currentStart_->fetch_add(1);
    feed_.reset();
    if (auto player = std::move(player_))
        player->stop();
    webListPicture_.clear();
}

// Stops the old player even when the new one can't be made. The order matters: stopPlayers()
// raises the counter, say from 7 to 8, and the new Feed must be given 8, or it would be stale from
// the start.
void Backgrounds::startPlayer(const SavedBackground& entry)
{
    if (!entry.site)
        return;
    stopPlayers();
    if (!webPlayer_) {
        host_.status("Web video backgrounds can't play here: this build has no web engine.");
        return;
    }
    host_.status("Loading the video\u2026");
    // Set after stopPlayers(), which clears it, and before the player exists, so the path is ready
    // when the first picture arrives.
    webListPicture_ = presenter::listPictureOf(entry.url);
    feed_ = std::make_shared<Feed>(link_, currentStart_, currentStart_->load());
    player_ = webPlayer_(*entry.site, feed_);
    if (!player_)
        feed_.reset();
}

// Runs on the main thread for a feed's first picture. The check drops a picture that was posted
// before its player was stopped, which would otherwise be saved as the next link's tile.
void Backgrounds::webPicture(std::uint64_t start, const facetta::image::Img& picture)
{
    if (currentStart_->load() != start)
        return;
    host_.status("Playing the video as your background (muted).");
    // The tile's picture is written once, from the first picture, and kept afterwards.
    std::error_code ec;
    if (webListPicture_.empty() || fs::exists(webListPicture_, ec))
        return;
    // The list is reloaded only if the file was really written. After a failure the file is still
    // missing, so the next start of this link tries again.
    if (writeListPicture(toQImage(picture), webListPicture_))
        host_.reload();
}

// ---------------------------------------------------------------------- links

fs::path Backgrounds::linksDir() const
{
    const fs::path dir = linksPath();
    std::error_code ignored;  // a folder that can't be made fails the write that needs it
    fs::create_directories(dir, ignored);
    return dir;
}

// Each link becomes a small text file under a fresh name, and that name is the id used to choose
// it. Anything that can't be played is turned away before a file is written.
void Backgrounds::addVideoLink(const std::string& given)
{
    const auto site = presenter::WebSite::parse(given);
    if (!site) {
        host_.status("That isn't a YouTube video link.");
        return;
    }
    if (site->service == presenter::WebSite::Service::vimeo) {
        host_.status("Vimeo videos can't be used as backgrounds yet. YouTube links work.");
        return;
    }
    const std::string trimmed = QString::fromStdString(given).trimmed().toStdString();
    const std::string id = presenter::newBackgroundName("link");
    std::string problem;
    if (!platform::writeFileAtomically(linksDir() / id, trimmed, &problem, 0644)) {
        host_.status(text("Couldn't save that link: " + problem + "."));
        return;
    }
    // The list is reloaded before the choice, so the new id is already known when it is chosen.
    host_.reload();
    host_.filters->choose(ChoiceKind::background, id);
}

// ---------------------------------------------------------------------- the empty room

void Backgrounds::setHasRoom(bool on)
{
    if (hasRoom_ == on)
        return;
    hasRoom_ = on;
    emit hasRoomChanged();
    // The prompt depends on this flag, so both signals go out; the same holds for the countdown,
    // during which the prompt is hidden.
    emit roomPromptChanged();
}

void Backgrounds::setCountdown(int seconds)
{
    if (roomCountdown_ == seconds)
        return;
    roomCountdown_ = seconds;
    emit roomCountdownChanged();
    emit roomPromptChanged();
}

// Without a readable picture nothing changes and no message appears, as having no saved room is
// normal.
void Backgrounds::restoreRoom()
{
    auto plate = facetta::image::readPicture(roomFile());
    if (!plate)
        return;
    host_.onFrameQueue([plate = std::move(*plate)](facetta::FilterEngine& e) { e.setPlate(plate); });
    setHasRoom(true);
}

void Backgrounds::captureEmptyRoom()
{
    if (!host_.cameraIsSource()) {
        host_.status("Turn your camera on first.");
        return;
    }
    setCountdown(3);
    host_.after(1, [self = QPointer<Backgrounds>(this)] {
        if (self)
            self->roomCountdownTick();
    });
}

// Starting from 3, the first tick shows 2 and the second 1. The third finds 1, clears the
// countdown to 0 and asks the host for the room picture, three seconds after the start.
void Backgrounds::roomCountdownTick()
{
    if (roomCountdown_ < 2) {
        setCountdown(0);
        host_.wantRoom();
        return;
    }
    setCountdown(roomCountdown_ - 1);
    host_.after(1, [self = QPointer<Backgrounds>(this)] {
        if (self)
            self->roomCountdownTick();
    });
}

// Uses the engine directly, so it belongs on the frame queue; whatever touches the room flag or
// the status is posted to the main thread at the end.
void Backgrounds::saveEmptyRoom(facetta::FilterEngine& engine, const platform::PixelBuffer& picture)
{
    // The Mat only points at the buffer's pixels and is never written to, which is why the
    // const_cast is acceptable. The clone gives the engine pixels that stay valid after the buffer
    // is reused.
    cv::Mat view(picture.height(), picture.width(), CV_8UC4, const_cast<std::uint8_t*>(picture.data()),
                 picture.bytesPerRow());
    engine.setPlate(facetta::image::Img::wrap(view.clone()));
    const QImage image(picture.data(), picture.width(), picture.height(), int(picture.bytesPerRow()),
                       QImage::Format_ARGB32_Premultiplied);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    std::string problem;
    // The plate is already set by now, so a failed encoding or write costs only the copy for the
    // next start.
    bool kept = image.save(&buffer, "PNG");
    if (!kept)
        problem = "the picture couldn't be made into a PNG file";
    else
        kept = platform::writeFileAtomically(roomFile(), std::string_view(png.constData(), std::size_t(png.size())),
                                             &problem, 0644);
    std::shared_ptr<FeedLink> link = link_;
    platform::postToMain([link, kept, problem] {
        Backgrounds* self = nullptr;
        {
            std::lock_guard g(link->lock);
            self = link->owner;
        }
        if (!self)
            return;
        // The plate serves this run either way; only a kept file comes back next time.
        self->setHasRoom(true);
        if (kept)
            self->host_.status("Empty room saved. Come back in!");
        else
            self->host_.status(
                text("Your empty room is in use now, but it couldn't be kept for next time: " + problem + "."));
    });
}

// Removing a file that doesn't exist is no error for fs::remove, so clearing without a saved room
// gives no message. The plate and flag are cleared even if the file can't be deleted.
void Backgrounds::clearEmptyRoom()
{
    std::error_code ec;
    fs::remove(roomFile(), ec);
    host_.onFrameQueue([](facetta::FilterEngine& e) { e.setPlate(std::nullopt); });
    setHasRoom(false);
    // A file that stays would come back at the next start: say so.
    if (ec)
        host_.status(text("Couldn't delete the saved empty room: " + platform::errorText(ec) + "."));
}

// Resets only what the engine has learned; the saved picture and hasRoom_ stay as they are.
void Backgrounds::forgetRoom()
{
    host_.onFrameQueue([](facetta::FilterEngine& e) { e.resetRoom(); });
    host_.status("Forgot the learned room. Move around a little and it relearns what's behind you.");
}

// True only if the camera is the source, the body or torso is replaced and no background is
// chosen, with no room kept, no dismissal and no countdown running. With bodyless on and a
// countdown at 2, for example, it is false.
bool Backgrounds::showsRoomPrompt() const
{
    const FilterState& f = *host_.filters;
    const bool bodyReplaced = f.flag(Param::bodyless) || f.chosen(ChoiceKind::torso) != "none";
    return host_.cameraIsSource() && bodyReplaced && f.chosen(ChoiceKind::background) == "none" && !hasRoom_ &&
           !f.roomPromptDismissed() && roomCountdown_ == 0;
}

}  // namespace pipeline
