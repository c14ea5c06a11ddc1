#pragma once
// What a window-capture back end gives: the windows that can be shown, one still, a stream of
// pictures of one window, and the window's size as the window system knows it now. Two back ends
// stand behind it: X11 (XComposite with XShm) and the desktop portal's ScreenCast on Wayland.

#include "platform/PixelBuffer.h"

#include <QSizeF>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class DispatchQueue;
}

namespace capture {

// One window as the list gives it.
struct CapturableWindow {
    std::uint32_t windowID = 0;
    std::string bundleID;              // empty: no owning application
    std::string app;                   // empty: no owning application
    std::optional<std::string> title;  // none: the window has no title
    QSizeF frame;                      // points
    double pointPixelScale = 1;        // pixels per point
    int layer = 0;                     // 0: a normal application window
    bool ownApplication = false;       // one of Quillora's own windows
    std::uint32_t processID = 0;       // 0: unknown
    std::string restoreToken;          // Wayland: the portal's token for this window
};

// The size and rate a stream captures at.
struct StreamConfiguration {
    int width = 2;
    int height = 2;
    int frameIntervalNumerator = 1;  // the shortest time between pictures: 1/30 s
    int frameIntervalTimescale = 30;
    int queueDepth = 5;
    bool showsCursor = true;

    bool operator==(const StreamConfiguration&) const = default;
};

// One picture of a stream. Only `complete` pictures show; the others carry no new content.
struct CapturedFrame {
    enum class Status { complete, idle, blank, suspended, started, stopped };
    Status status = Status::complete;
    platform::PixelBufferRef picture;  // opaque BGRA; none for pictures that carry no content
};

class WindowStream {
public:
    virtual ~WindowStream() = default;
    // A new size or rate; failures are not reported.
    virtual void update(const StreamConfiguration& configuration) = 0;
    // Ends the stream; no picture is delivered once this returns. Errors are ignored.
    virtual void stop() = 0;
};

class WindowSource {
public:
    virtual ~WindowSource() = default;

    // The token of a window shared before (Wayland): the next search finds it without asking.
    virtual void restoreFrom(const std::string& /*restoreToken*/) {}
    // The user is about to pick a window anew (Wayland: the next search asks with the desktop's dialog
    // rather than keep the window shared now).
    virtual void freshPick() {}

    struct Listing {
        std::vector<CapturableWindow> windows;  // in the order the window system gives them
        std::optional<std::string> refused;     // screen capture refused or unavailable: why
    };
    // Every top-level window on screen (the list's rules are applied by WindowBackground). May block
    // for the time the window system takes to answer (on Wayland, while the user picks).
    virtual Listing listWindows() = 0;
    // The window's size in points now, or none when the window system no longer knows it.
    virtual std::optional<QSizeF> windowSize(std::uint32_t windowID) = 0;
    // One picture of `size` pixels (the window scaled into it); none with `error` on failure.
    virtual platform::PixelBufferRef snapshot(const CapturableWindow& window, int width, int height,
                                              std::string& error) = 0;

    using FrameHandler = std::function<void(CapturedFrame)>;
    using StopHandler = std::function<void(const std::string& error)>;
    // Starts capturing `window`; pictures go to `onFrame` on `queue`, a stream stopped by the window
    // system to `onStopped` (any thread). None with `error` when the stream could not start.
    virtual std::unique_ptr<WindowStream> startStream(const CapturableWindow& window,
                                                      const StreamConfiguration& configuration,
                                                      platform::DispatchQueue& queue, FrameHandler onFrame,
                                                      StopHandler onStopped, std::string& error) = 0;
};

// The back end for this session: X11 when a display is reachable and the session is not Wayland, the
// desktop portal otherwise. Never null.
std::shared_ptr<WindowSource> makeWindowSource();

}  // namespace capture
