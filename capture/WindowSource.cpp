/*
 * Chooses the capture back end when the program runs: the portal in a Wayland session, otherwise
 * X11, and when no X11 display opens, a back end that captures nothing and hands on the reason.
 */
#include "capture/WindowSource.h"

#include "capture/X11WindowSource.h"

#include <cstdlib>
#include <string>

namespace capture {

namespace {

// No window system to capture from: every search says why.
class NoWindowSource : public WindowSource {
public:
    explicit NoWindowSource(std::string why)
        : why_(std::move(why))
    {
    }
    Listing listWindows() override { return {{}, why_}; }
    std::optional<QSizeF> windowSize(std::uint32_t) override { return std::nullopt; }
    platform::PixelBufferRef snapshot(const CapturableWindow&, int, int, std::string& error) override
    {
        error = why_;
        return nullptr;
    }
    std::unique_ptr<WindowStream> startStream(const CapturableWindow&, const StreamConfiguration&,
                                              platform::DispatchQueue&, FrameHandler, StopHandler,
                                              std::string& error) override
    {
        error = why_;
        return nullptr;
    }

private:
    std::string why_;
};

bool waylandSession()
{
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // WAYLAND_DISPLAY decides only when it is not empty and DISPLAY is unset; with both set, the
    // session type must say "wayland" or X11 is tried.
    return (type && std::string(type) == "wayland") || (wayland && *wayland && !std::getenv("DISPLAY"));
}

}  // namespace

std::shared_ptr<WindowSource> makePortalWindowSource();

std::shared_ptr<WindowSource> makeWindowSource()
{
    // On Wayland, X11 would only see the windows that run under XWayland: the portal sees them all.
    if (waylandSession())
        return makePortalWindowSource();
    std::string error;
    if (auto x11 = X11WindowSource::open(nullptr, error))
        return x11;
    // `open` has put the reason in `error`; each listing then returns it as `refused`, so the
    // caller learns it on searching, not here.
    return std::make_shared<NoWindowSource>(error);
}

}  // namespace capture
