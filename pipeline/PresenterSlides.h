#pragma once
// Presenter mode and its slides: the pictures and videos of the Backgrounds folder, the numbered
// slides over them, the background video's player with its end rule, the slide view handed to the
// engine, and pointing. Owned by the Pipeline (`Pipeline::slides()`); the background choice itself is
// the Pipeline's (`selectBackground`).
//
// Threads: every public call on the main thread, except nextBackgroundPicture (frame queue). The
// player the frame queue reads and the picture it shows are touched on the frame queue only.

#include "platform/PixelBuffer.h"
#include "presenter/SlideFiles.h"
#include "presenter/SlideKeys.h"
#include "presenter/SlideList.h"
#include "presenter/SlideView.h"

#include <QObject>
#include <QPointF>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QImage;
class QTimer;

namespace capture {
struct WindowPick;
}

namespace pipeline {

class MediaPlayer;
class Pipeline;

class PresenterSlides : public QObject {
    Q_OBJECT
public:
    using SavedBackground = presenter::BackgroundFile;

    // `presenterArms`: the stored choice; `playSound`: the background video's sound is played.
    PresenterSlides(Pipeline& pipeline, bool presenterArms, bool playSound);
    ~PresenterSlides() override;

    // ------------------------------------------------------------------ presenter mode
    bool presenterArms() const { return presenterArms_; }
    void setPresenterArms(bool on);
    // Not stored: every run starts without presenter mode.
    bool presenter() const { return presenter_; }
    void setPresenter(bool on);

    // ------------------------------------------------------------------ the Backgrounds folder
    const std::vector<SavedBackground>& backgrounds() const { return backgrounds_; }
    const SavedBackground* findBackground(const std::string& id) const;
    void reloadBackgrounds();
    // Copies a picture or video into the Backgrounds folder, lists it and shows it; the new id, or
    // none with "Couldn't add that background: ..." in the status line.
    std::optional<std::string> addBackground(const std::filesystem::path& file);
    bool hasPictureBackground() const;

    // ------------------------------------------------------------------ slides
    const std::vector<std::string>& presenterSlides() const { return presenterSlides_; }
    bool slideLoop() const { return slideLoop_; }
    bool slideAdvance() const { return slideAdvance_; }
    const std::set<std::string>& slideOnly() const { return slideOnly_; }
    // The slides shown, in order: stale ids are skipped.
    std::vector<SavedBackground> slideBackgrounds() const;
    void showSlide(int index);
    void addSlide(const std::string& id);
    void removeSlide(const std::string& id);
    void moveSlide(const std::string& dragged, const std::string& target);
    // The Presenter tab's add: each file copied in, slide-only, appended; the last one shows.
    void addSlideFiles(const std::vector<std::filesystem::path>& files);
    // A window picked as a slide: saved as a window background, slide-only, appended and shown; its
    // id, or none when it could not be saved (the status line says why).
    std::optional<std::string> addWindowSlide(const capture::WindowPick& pick, const QImage* tile);
    void deleteSlideBackground(const std::string& id);
    void setSlideLoop(bool on);
    void setSlideAdvance(bool on);

    // ------------------------------------------------------------------ the background video
    // (a video background or video slide)
    bool bgPaused() const { return bgPaused_; }
    bool bgHasSound() const { return bgHasSound_; }
    void toggleSlidePlayback();
    // "Back to the start": from 0, playing.
    void slideBackToStart();
    void seekBackground(double seconds);
    // (duration, position) in seconds; none without a background video.
    std::optional<std::pair<double, double>> backgroundPlayback() const;
    bool hasBackgroundPlayer() const { return player_ != nullptr; }
    // The end handler: advance, loop or hold at the end.
    void backgroundVideoEnded();
    // Stops the background video, the web page and the window capture and starts the one `chosen`
    // needs (none: nothing live).
    void startBackgroundPlayer(const SavedBackground* chosen);
    // The background video's output device and volume (the sound mix's choice).
    void setBackgroundSound(const std::string& device, double volume);
    // Frame queue: the background video's picture for now, none when it has no new one. The picture
    // is held until the next one replaces it, so an engine background wrapping it stays valid.
    platform::PixelBufferRef nextBackgroundPicture();

    // ------------------------------------------------------------------ slide view and pointing
    // (fractions of the picture as the user sees it)
    bool canZoomSlide() const;
    bool zoomSlide(double factor, std::optional<QPointF> point = std::nullopt);
    void panSlide(double dx, double dy);
    // Back to the whole slide ("0", the mini window's button); the pointer is let go too.
    void wholeBackground();
    const presenter::SlideView& slideView() const { return viewer_.view(); }
    const std::optional<QPointF>& slidePointed() const { return viewer_.pointed(); }
    void setSlidePointed(std::optional<QPointF> point) { viewer_.setPointed(point); }
    // The character points at `picture` (fractions of the unmirrored picture) until released.
    void pointAt(QPointF picture);
    void releasePoint();
    // A key while presenter mode is on; true when it was used. `editingText`: the focus takes text.
    bool handleSlideKey(const presenter::SlideKey& key, bool editingText);

signals:
    void presenterArmsChanged();
    void presenterChanged();
    void backgroundsChanged();
    void presenterSlidesChanged();
    void slideOnlyChanged();
    void slideLoopChanged();
    void slideAdvanceChanged();
    void bgPausedChanged();
    void bgHasSoundChanged();
    void slideViewChanged();
    void bgPlayerChanged();  // a background video started or stopped

private:
    void syncSlides();
    void tidySlideTilesOnce();
    void watchPlayer();

    Pipeline& p_;
    bool playSound_ = true;
    presenter::SlideList list_;
    presenter::SlideViewer viewer_;

    // main thread: published
    bool presenterArms_ = true, presenter_ = false;
    std::vector<SavedBackground> backgrounds_;
    std::vector<std::string> presenterSlides_;
    bool slideLoop_ = false, slideAdvance_ = false;
    std::set<std::string> slideOnly_;
    bool bgPaused_ = false;
    bool bgHasSound_ = false;

    // main thread: the background video and the timer that watches for its end
    std::shared_ptr<MediaPlayer> player_;
    QTimer* watch_ = nullptr;

    // frame queue only: the player it reads and the picture the engine's background wraps
    std::shared_ptr<MediaPlayer> playerQ_;
    platform::PixelBufferRef shownQ_;
};

}  // namespace pipeline
