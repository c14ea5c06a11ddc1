#pragma once
// Window capture on Wayland through the desktop portal (org.freedesktop.portal.ScreenCast over the
// session bus): the portal's dialog stands in for the window list and gives one window; its restore
// token finds that window again in later sessions without asking. Pictures come over PipeWire.

#include "capture/WindowSource.h"

#include <QSizeF>

#include <memory>
#include <mutex>
#include <string>

namespace capture {

class PortalWindowSource : public WindowSource {
public:
    PortalWindowSource();
    ~PortalWindowSource() override;

    // The token of a window shared before: the next search asks the portal for it without a dialog.
    void restoreFrom(const std::string& restoreToken) override;
    void freshPick() override;

    Listing listWindows() override;
    std::optional<QSizeF> windowSize(std::uint32_t windowID) override;
    platform::PixelBufferRef snapshot(const CapturableWindow& window, int width, int height,
                                      std::string& error) override;
    std::unique_ptr<WindowStream> startStream(const CapturableWindow& window,
                                              const StreamConfiguration& configuration,
                                              platform::DispatchQueue& queue, FrameHandler onFrame,
                                              StopHandler onStopped, std::string& error) override;

    struct Session;

private:
    std::unique_ptr<Session> openSession(std::string& error);

    std::mutex mutex_;
    std::string restoreToken_;
    std::unique_ptr<Session> session_;
};

}  // namespace capture
