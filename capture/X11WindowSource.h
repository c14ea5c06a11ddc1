#pragma once
// Window capture on an X11 display (also what XWayland gives): the window manager's client list (or,
// without a window manager, the root window's mapped children), WM_CLASS for the application,
// _NET_WM_NAME for the title, and pictures through XComposite's off-screen pixmap read with XShm.
// Without the Composite extension the window is read straight off the screen (only what is visible);
// without XShm through plain GetImage.

#include "capture/WindowSource.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace capture {

class X11WindowSource : public WindowSource {
public:
    // None when the display can't be opened (`error` says why). Null `display` means $DISPLAY.
    static std::shared_ptr<X11WindowSource> open(const char* display, std::string& error);
    ~X11WindowSource() override;

    Listing listWindows() override;
    std::optional<QSizeF> windowSize(std::uint32_t windowID) override;
    platform::PixelBufferRef snapshot(const CapturableWindow& window, int width, int height,
                                      std::string& error) override;
    std::unique_ptr<WindowStream> startStream(const CapturableWindow& window,
                                              const StreamConfiguration& configuration,
                                              platform::DispatchQueue& queue, FrameHandler onFrame,
                                              StopHandler onStopped, std::string& error) override;

    // What the display offers (for the tests and the log).
    bool hasComposite() const;
    bool hasShm() const;

    // Windows kept off screen (at most mostKeptOffScreen; those gone are forgotten).
    static constexpr std::size_t mostKeptOffScreen = 256;
    std::size_t keptOffScreen();

    struct Connection;

private:
    explicit X11WindowSource(std::unique_ptr<Connection> connection, std::string displayName);
    // Keeps `window` off screen (Composite) for as long as this connection lives. Under `mutex_`.
    void keepOffScreen(unsigned long window);
    // Forgets the windows that went since the last look. Under `mutex_`.
    void forgetGoneWindows();

    std::mutex mutex_;  // guards the connection: Xlib calls on one display are not made at once
    std::unique_ptr<Connection> connection_;
    std::map<unsigned long, std::chrono::steady_clock::time_point> redirectedAt_;
    std::string displayName_;
};

}  // namespace capture
