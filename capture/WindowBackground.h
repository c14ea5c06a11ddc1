#pragma once
// One window of another application shown live as the background: finds the window again by its
// number, application and title, captures it at up to 30 pictures a second on its own queue, crops
// each picture and centres it on a 16:9 canvas, and says what it is doing in whole sentences. Every
// half second it checks the window, following a resize and searching again after the window went.
//
// Threads: made, stopped and given crops on the main thread; `onStatus` and `onFound` are called
// there. Pictures reach `onFrame` on the capture queue "quillora.windowbg". After `stop` no new
// picture starts; one already under way may still arrive.

#include "capture/WindowFrames.h"
#include "capture/WindowPick.h"
#include "capture/WindowSource.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QTimer;

namespace platform {
class DispatchQueue;
}

namespace capture {

class WindowBackground : public QObject {
    Q_OBJECT
public:
    using FrameCallback = std::function<void(platform::PixelBufferRef)>;
    using StatusCallback = std::function<void(const std::string&)>;
    using FoundCallback = std::function<void(const WindowPick&)>;

    // Starts searching for the window at once. `source` is the window system's back end.
    WindowBackground(WindowPick pick, FrameCallback onFrame, StatusCallback onStatus, FoundCallback onFound,
                     std::shared_ptr<WindowSource> source = makeWindowSource());
    ~WindowBackground() override;

    // Ends the capture for good.
    void stop();
    // A new crop (unit rectangle, top-left origin; none: the whole window). The last picture is shown
    // again with it at once.
    void setCrop(std::optional<QRectF> crop);
    const WindowPick& pick() const { return pick_; }
    bool stopped() const { return stopped_.load(); }

    // The windows that can be picked, in display order; `refused` when screen capture is refused.
    // Blocks while the window system answers; any thread.
    static WindowSource::Listing listWindows(WindowSource& source);
    // One still of `window` at most `maxWidth` points wide; none with `error` on failure. Any thread.
    static platform::PixelBufferRef snapshot(WindowSource& source, const CapturableWindow& window, double maxWidth,
                                             std::string& error);

    // The sentences.
    static std::string refusedSentence(const std::string& why);
    static std::string notFoundSentence(const std::string& app);
    static std::string couldNotShowSentence(const std::string& app, const std::string& why);
    static std::string showingSentence(const WindowPick& pick);

    // Developer switch: the window trace (sentences and the frame rate to the log).
    static bool traceOn();

    // Runs one check now (the watch timer's work), for tests that drive time themselves.
    void watchTick();

private:
    void report(const std::string& text);
    void connectWindow();
    void listed(WindowSource::Listing listing);
    void startStream(const CapturableWindow& window);
    void handleFrame(CapturedFrame frame);  // capture queue
    void streamStopped(const WindowStream* which);
    void dropStream();

    // main thread
    WindowPick pick_;
    FrameCallback onFrame_;
    StatusCallback onStatus_;
    FoundCallback onFound_;
    std::shared_ptr<WindowSource> source_;
    std::unique_ptr<platform::DispatchQueue> q_;
    std::shared_ptr<WindowStream> stream_;
    std::optional<CapturableWindow> window_;
    QSizeF size_;
    QTimer* watch_ = nullptr;
    ConnectThrottle throttle_;
    std::atomic<bool> stopped_{false};

    // capture queue
    struct Capture;
    std::shared_ptr<Capture> capture_;
};

}  // namespace capture
