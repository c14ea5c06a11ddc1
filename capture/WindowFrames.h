#pragma once
// The rules of window capture that need no window system: which windows can be picked and in what
// order, which one a pick finds again, the capture size, the crop and the 16:9 canvas, and how often
// a search may run. Pure functions; any thread.

#include "capture/WindowPick.h"
#include "capture/WindowSource.h"

#include <QRect>
#include <QSize>

#include <chrono>
#include <vector>

namespace capture {

// The windows of `all` that can be picked, sorted by application name and then title (by Unicode
// scalar values after canonical normalisation, not by locale; stable).
std::vector<CapturableWindow> pickableWindows(const std::vector<CapturableWindow>& all);
// The sort alone.
bool windowOrder(const CapturableWindow& a, const CapturableWindow& b);

// The window a pick names: its window number, else the window of its application with its title,
// else that application's largest window (the first of equal ones). None when nothing matches.
const CapturableWindow* findWindow(const WindowPick& pick, const std::vector<CapturableWindow>& windows);

// The stream for a window of `frame` points at `pointPixelScale` pixels a point: at most 2560 pixels
// across, never larger than the window's own pixels, at most 30 pictures a second.
StreamConfiguration streamConfiguration(QSizeF frame, double pointPixelScale);
// A still's pixel size for a window of `frame` points at most `maxWidth` points wide.
QSize snapshotSize(QSizeF frame, double maxWidth, double pointPixelScale);
// A side changed by more than a point.
bool sizeChanged(QSizeF before, QSizeF now);

// The pixels a crop keeps of a picture of `size` (top row first), rounded outwards and held inside the
// picture. A missing crop, or one 0.02 wide or high or less, keeps the whole picture.
QRect cropPixels(const std::optional<QRectF>& crop, QSize size);

// Where a picture of `size` sits on its 16:9 canvas.
struct CanvasPlacement {
    QSize canvas;
    QPoint at;  // the picture's top-left corner on the canvas, top row first
};
CanvasPlacement canvasFor(QSize size);
// The canvas colour around the picture, as B, G, R, A.
inline constexpr std::uint8_t kCanvasBGRA[4] = {31, 28, 28, 255};

// Crops `picture` and centres the result on its 16:9 canvas, in a buffer of `pool` (remade when its
// size no longer fits). None when the pool is dry.
platform::PixelBufferRef cropAndPad(const platform::PixelBuffer& picture, const std::optional<QRectF>& crop,
                                    std::unique_ptr<platform::PixelBufferPool>& pool);

// How often a search for the window may start: once every 3 s, every 10 s after a refusal, never two
// at once.
class ConnectThrottle {
public:
    using Clock = std::chrono::steady_clock;
    bool mayStart(Clock::time_point now) const { return !connecting_ && now >= nextTry_; }
    void started(Clock::time_point now)
    {
        connecting_ = true;
        nextTry_ = now + std::chrono::seconds(3);
    }
    void refused(Clock::time_point now) { nextTry_ = now + std::chrono::seconds(10); }
    void ended() { connecting_ = false; }
    bool connecting() const { return connecting_; }

private:
    bool connecting_ = false;
    Clock::time_point nextTry_ = Clock::time_point::min();
};

}  // namespace capture
