/*
 * Keeps one chosen window on show: it searches for the window, streams its pictures, crops and
 * pads them and hands them to a callback. connectWindow() searches on a shared queue, listed()
 * carries on in the main thread, and handleFrame() works on the object's own queue. After
 * construction the Capture state is used on that queue alone, so it needs no lock. When a stream
 * ends or its window is gone, the stream is dropped and the search starts over; a timer repeats it
 * while nothing is streaming. stop() is final.
 */
#include "capture/WindowBackground.h"

#include "platform/DispatchQueue.h"
#include "platform/Env.h"
#include "platform/Log.h"

#include <QTimer>

#include <chrono>
#include <cstdio>

namespace capture {

using Clock = std::chrono::steady_clock;

// What the picture queue works with. lastFrame is kept uncropped, so that setCrop() can redraw a
// window that sends nothing new; counted and countFrom serve the trace line.
struct WindowBackground::Capture {
    std::optional<QRectF> crop;
    platform::PixelBufferRef lastFrame;
    std::unique_ptr<platform::PixelBufferPool> canvases;
    int counted = 0;
    Clock::time_point countFrom = Clock::now();
};

namespace {

// Searches run here, off the main thread: on Wayland a search waits for the user's answer. The queue
// is never torn down, so no search can hold up the application's exit.
platform::DispatchQueue& searchQueue()
{
    static auto* queue = new platform::DispatchQueue("quillora.windowlist", platform::QoS::userInitiated);
    return *queue;
}

}  // namespace

bool WindowBackground::traceOn()
{
    static const bool on = platform::envPresent("QV_WINDOW_TEST");
    return on;
}

std::string WindowBackground::refusedSentence(const std::string& why)
{
    return "Quillora needs Screen Recording to show a window: " + why + ", then pick the window again.";
}

std::string WindowBackground::notFoundSentence(const std::string& app)
{
    return "Open " + app + " (its window can't be minimised) to show it as your background.";
}

std::string WindowBackground::couldNotShowSentence(const std::string& app, const std::string& why)
{
    return "Couldn't show " + app + ": " + why;
}

std::string WindowBackground::showingSentence(const WindowPick& pick)
{
    return "Showing " + pick.displayName() + " as your background.";
}

WindowSource::Listing WindowBackground::listWindows(WindowSource& source)
{
    WindowSource::Listing listing = source.listWindows();
    if (!listing.refused)
        listing.windows = pickableWindows(listing.windows);
    return listing;
}

platform::PixelBufferRef WindowBackground::snapshot(WindowSource& source, const CapturableWindow& window,
                                                    double maxWidth, std::string& error)
{
    const QSize size = snapshotSize(window.frame, maxWidth, window.pointPixelScale);
    return source.snapshot(window, size.width(), size.height(), error);
}

WindowBackground::WindowBackground(WindowPick pick, FrameCallback onFrame, StatusCallback onStatus,
                                   FoundCallback onFound, std::shared_ptr<WindowSource> source)
    : pick_(std::move(pick))
    , onFrame_(std::move(onFrame))
    , onStatus_(std::move(onStatus))
    , onFound_(std::move(onFound))
    , source_(std::move(source))
    , q_(std::make_unique<platform::DispatchQueue>("quillora.windowbg", platform::QoS::userInteractive))
    , capture_(std::make_shared<Capture>())
{
    // Crop and restore token have to be in place before connectWindow(), which may start a search
    // on another thread at once.
    capture_->crop = pick_.crop;
    if (!pick_.restoreToken.empty())
        source_->restoreFrom(pick_.restoreToken);
    connectWindow();
    watch_ = new QTimer(this);
    watch_->setInterval(500);
    connect(watch_, &QTimer::timeout, this, &WindowBackground::watchTick);
    watch_->start();
}

WindowBackground::~WindowBackground()
{
    // Stopping first ends the supply of pictures. Tasks on the queue hold a bare this, so they
    // must finish while the other members still exist.
    stop();
    // Pictures already posted to the capture queue run out before the queue goes.
    q_.reset();
}

void WindowBackground::report(const std::string& text)
{
    if (traceOn())
        platform::log(platform::Category::window, "[window] " + text);
    if (onStatus_)
        onStatus_(text);
}

// ---------------------------------------------------------------------- searching

void WindowBackground::connectWindow()
{
    const auto now = Clock::now();
    if (stopped_ || !throttle_.mayStart(now))
        return;
    throttle_.started(now);
    QPointer<WindowBackground> self(this);
    // The search may outlast this object, so the task holds its own reference to the source. self
    // is looked at only back on the main thread, where the result is dropped if the object is
    // gone.
    searchQueue().async([self, source = source_] {
        WindowSource::Listing listing = listWindows(*source);
        platform::postToMain([self, listing = std::move(listing)]() mutable {
            if (self)
                self->listed(std::move(listing));
        });
    });
}

void WindowBackground::listed(WindowSource::Listing listing)
{
    // Each way out of this method calls throttle_.ended(), the counterpart of started() in
    // connectWindow(); a new early return has to do the same.
    if (listing.refused) {
        throttle_.refused(Clock::now());
        report(refusedSentence(*listing.refused));
        throttle_.ended();
        return;
    }
    if (stopped_) {
        throttle_.ended();
        return;
    }
    const CapturableWindow* found = findWindow(pick_, listing.windows);
    if (!found) {
        report(notFoundSentence(pick_.app));
        throttle_.ended();
        return;
    }
    startStream(*found);
    throttle_.ended();
}

void WindowBackground::startStream(const CapturableWindow& window)
{
    const StreamConfiguration configuration = streamConfiguration(window.frame, window.pointPixelScale);
    std::string error;
    QPointer<WindowBackground> self(this);
    // The stream's own address tells a notice about it from one about an older stream.
    auto holder = std::make_shared<const WindowStream*>(nullptr);
    std::unique_ptr<WindowStream> started = source_->startStream(
        window, configuration, *q_, [this](CapturedFrame frame) { handleFrame(std::move(frame)); },
        [self, holder](const std::string&) {
            // The notice is posted and not handled in place: it may come from the stream's own
            // thread, which must not stop itself, and by the time it runs on the main thread the
            // holder has been filled.
            platform::postToMain([self, holder] {
                if (self)
                    self->streamStopped(*holder);
            });
        },
        error);
    if (!started) {
        report(couldNotShowSentence(pick_.app, error));
        return;
    }
    *holder = started.get();
    // If stop() ran while the stream was being opened, it found stream_ empty, so the new stream
    // has to be stopped here.
    if (stopped_) {
        started->stop();
        return;
    }
    stream_ = std::move(started);
    window_ = window;
    size_ = window.frame;

    const std::string title = window.title.value_or(pick_.title);
    // An empty token counts as unchanged. If the pick holds window 41 and the search finds it as
    // 57, the pick is updated and onFound_ is told; an identical find stays quiet.
    const bool same = pick_.windowID == window.windowID && pick_.title == title &&
                      (window.restoreToken.empty() || window.restoreToken == pick_.restoreToken);
    if (!same) {
        pick_.windowID = window.windowID;
        if (window.title)
            pick_.title = *window.title;
        if (!window.restoreToken.empty())
            pick_.restoreToken = window.restoreToken;
        if (onFound_)
            onFound_(pick_);
    }
    report(showingSentence(pick_));
}

// stop() can block, so it runs on the picture queue, and the task keeps the stream alive until
// then. With stream_ empty the next watchTick() searches again.
void WindowBackground::dropStream()
{
    std::shared_ptr<WindowStream> old = std::move(stream_);
    stream_.reset();
    window_.reset();
    if (old)
        q_->async([old] { old->stop(); });
}

void WindowBackground::streamStopped(const WindowStream* which)
{
    if (stopped_ || !stream_ || stream_.get() != which)
        return;
    dropStream();
    connectWindow();
}

// ---------------------------------------------------------------------- watching

void WindowBackground::watchTick()
{
    if (stopped_)
        return;
    if (window_ && stream_) {
        const std::optional<QSizeF> now = source_->windowSize(window_->windowID);
        if (!now) {
            dropStream();
            connectWindow();
            return;
        }
        // size_ is the size last applied, not the last one seen, so small steps add up until
        // sizeChanged() reports them.
        if (sizeChanged(size_, *now)) {
            size_ = *now;
            window_->frame = *now;
            stream_->update(streamConfiguration(*now, window_->pointPixelScale));
        }
        return;
    }
    if (!stream_)
        connectWindow();
}

// ---------------------------------------------------------------------- pictures

void WindowBackground::handleFrame(CapturedFrame frame)
{
    if (stopped_ || !frame.picture || frame.status != CapturedFrame::Status::complete)
        return;
    Capture& c = *capture_;
    c.lastFrame = frame.picture;
    if (traceOn()) {
        ++c.counted;
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - c.countFrom).count();
        if (seconds >= 2) {
            char line[96];
            std::snprintf(line, sizeof line, "[window] %.1f frames/s, %dx%d", c.counted / seconds,
                          frame.picture->width(), frame.picture->height());
            platform::log(platform::Category::window, line);
            c.counted = 0;
            c.countFrom = now;
        }
    }
    if (auto picture = cropAndPad(*frame.picture, c.crop, c.canvases); picture && onFrame_)
        onFrame_(std::move(picture));
}

// The crop changes on the picture queue, so never in the middle of a picture. The last frame is
// then sent again with the new crop, as a still window may send no other for a while.
void WindowBackground::setCrop(std::optional<QRectF> crop)
{
    pick_.crop = crop;
    q_->async([this, crop] {
        Capture& c = *capture_;
        c.crop = crop;
        if (stopped_ || !c.lastFrame)
            return;
        if (auto picture = cropAndPad(*c.lastFrame, c.crop, c.canvases); picture && onFrame_)
            onFrame_(std::move(picture));
    });
}

// The exchange lets only the first call through. Unlike dropStream() this waits for the stream to
// stop; pictures already queued see stopped_ and return.
void WindowBackground::stop()
{
    if (stopped_.exchange(true))
        return;
    if (watch_) {
        watch_->stop();
        watch_->deleteLater();
        watch_ = nullptr;
    }
    std::shared_ptr<WindowStream> old = std::move(stream_);
    stream_.reset();
    if (old)
        old->stop();
}

}  // namespace capture
