/*
 * Filters and sorts a window listing, finds a saved pick in it again, and turns window and crop
 * sizes into pixel sizes. For each picture, cropAndPad chains the geometry: cropPixels gives the
 * pixels kept, canvasFor the canvas around them, and the rows are then copied into a pooled
 * buffer. Nothing is remembered here between calls; the pool belongs to the caller and is replaced
 * only when the canvas size changes.
 */
#include "capture/WindowFrames.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace capture {

namespace {

// Unicode scalar values after canonical composition: upper case before lower case, no locale.
std::u32string sortKey(const std::string& text)
{
    // Composition makes an "é" stored as "e" plus a combining accent equal to the single-character
    // form, so both spellings sort together.
    const QString normal = QString::fromStdString(text).normalized(QString::NormalizationForm_C);
    const QList<uint> scalars = normal.toUcs4();
    return std::u32string(scalars.begin(), scalars.end());
}

}  // namespace

bool windowOrder(const CapturableWindow& a, const CapturableWindow& b)
{
    const auto appA = sortKey(a.app), appB = sortKey(b.app);
    if (appA != appB)
        return appA < appB;
    // A missing title sorts like an empty one, ahead of the application's titled windows.
    return sortKey(a.title.value_or("")) < sortKey(b.title.value_or(""));
}

std::vector<CapturableWindow> pickableWindows(const std::vector<CapturableWindow>& all)
{
    std::vector<CapturableWindow> out;
    for (const auto& w : all) {
        // Windows without an application are desktop furniture (panels, docks, pop-ups).
        if (w.app.empty() && w.bundleID.empty())
            continue;
        if (w.ownApplication || w.layer != 0)
            continue;
        if (w.frame.width() < 240 || w.frame.height() < 160)
            continue;
        out.push_back(w);
    }
    // Windows with the same application and title keep the order the window system gave them.
    std::stable_sort(out.begin(), out.end(), windowOrder);
    return out;
}

// The result points into `windows`, so it is valid only while that vector lives unchanged.
const CapturableWindow* findWindow(const WindowPick& pick, const std::vector<CapturableWindow>& windows)
{
    // A matching number wins even when the title has changed since; a number no longer listed
    // falls through to the application.
    if (pick.windowID)
        for (const auto& w : windows)
            if (w.windowID == *pick.windowID)
                return &w;
    std::vector<const CapturableWindow*> candidates;
    for (const auto& w : windows)
        if (w.bundleID == pick.bundleID)
            candidates.push_back(&w);
    if (candidates.empty())
        return nullptr;
    for (const auto* w : candidates)
        if (w->title.value_or("") == pick.title)
            return w;
    const CapturableWindow* largest = candidates.front();
    for (const auto* w : candidates)
        if (w->frame.width() * w->frame.height() > largest->frame.width() * largest->frame.height())
            largest = w;
    return largest;
}

StreamConfiguration streamConfiguration(QSizeF frame, double pointPixelScale)
{
    // A window 5120 × 2880 points at scale 1 gives 0.5, so 2560 × 1440 pixels. The inner max keeps
    // a zero width from dividing by zero.
    const double scale = std::min(2560.0 / std::max(frame.width(), 1.0), pointPixelScale);
    StreamConfiguration c;
    c.width = std::max(2, int(frame.width() * scale));
    c.height = std::max(2, int(frame.height() * scale));
    c.frameIntervalNumerator = 1;
    c.frameIntervalTimescale = 30;
    c.queueDepth = 5;
    c.showsCursor = true;
    return c;
}

QSize snapshotSize(QSizeF frame, double maxWidth, double pointPixelScale)
{
    const double w = frame.width();
    // The limit is in points, so the pixels can exceed `maxWidth`: 1280 × 720 points at most 320
    // wide, at scale 2, gives 0.25 × 2 = 0.5 and a still of 640 × 360.
    const double s = (w <= 1 ? std::min(maxWidth, 1.0) : std::min(maxWidth / w, 1.0)) * pointPixelScale;
    return {std::max(2, int(w * s)), std::max(2, int(frame.height() * s))};
}

bool sizeChanged(QSizeF before, QSizeF now)
{
    return std::abs(now.width() - before.width()) > 1 || std::abs(now.height() - before.height()) > 1;
}

QRect cropPixels(const std::optional<QRectF>& crop, QSize size)
{
    const QRect whole(QPoint(0, 0), size);
    if (!crop || crop->width() <= 0.02 || crop->height() <= 0.02)
        return whole;
    const double x0 = std::floor(crop->left() * size.width()), x1 = std::ceil(crop->right() * size.width());
    const double y0 = std::floor(crop->top() * size.height()), y1 = std::ceil(crop->bottom() * size.height());
    // QRect's corners are inclusive, hence the - 1. A crop from 0.25 to 0.75 of 101 pixels spans
    // 25.25 to 75.75, so columns 25 to 75 are kept.
    const QRect r(QPoint(int(x0), int(y0)), QPoint(int(x1) - 1, int(y1) - 1));
    const QRect kept = r.intersected(whole);
    // A crop lying wholly outside the picture shows the whole picture rather than nothing.
    return kept.isEmpty() ? whole : kept;
}

CanvasPlacement canvasFor(QSize size)
{
    const double w = size.width(), h = size.height();
    if (w <= 0 || h <= 0)
        return {size, {0, 0}};
    constexpr double wide = 16.0 / 9.0;
    QSize canvas;
    // Only one side grows, so the picture is never scaled: 1600 × 1200 gets a canvas 2133 wide,
    // with 267 columns on the left and 266 on the right.
    if (w / h >= wide)
        canvas = QSize(int(w), int(std::lround(w / wide)));
    else
        canvas = QSize(int(std::lround(h * wide)), int(h));
    // Centred, the halves rounded away from zero from the left and from the bottom.
    const int left = int(std::lround((canvas.width() - w) * 0.5));
    const int bottom = int(std::lround((canvas.height() - h) * 0.5));
    // Turns the gap below into the row the picture starts at: 1600 × 801 on a canvas 900 high
    // leaves 50 rows below and 49 above.
    return {canvas, {left, canvas.height() - int(h) - bottom}};
}

platform::PixelBufferRef cropAndPad(const platform::PixelBuffer& picture, const std::optional<QRectF>& crop,
                                    std::unique_ptr<platform::PixelBufferPool>& pool)
{
    const QRect kept = cropPixels(crop, QSize(picture.width(), picture.height()));
    if (kept.isEmpty())
        return nullptr;
    const CanvasPlacement place = canvasFor(kept.size());
    if (!pool || pool->width() != place.canvas.width() || pool->height() != place.canvas.height())
        pool = std::make_unique<platform::PixelBufferPool>(place.canvas.width(), place.canvas.height(), 8);
    platform::PixelBufferRef out = pool->take();
    if (!out)
        return nullptr;
    const int cw = out->width(), ch = out->height();
    const std::size_t rowBytes = std::size_t(kept.width()) * 4;
    std::uint32_t fill;
    // Copying the bytes keeps them in B, G, R, A order in memory whatever the machine's byte
    // order.
    std::memcpy(&fill, kCanvasBGRA, 4);
    for (int y = 0; y < ch; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(out->row(y));
        // The row of the cropped picture that lands on canvas row y; outside its height the row is
        // all canvas colour.
        const int sy = y - place.at.y();
        if (sy < 0 || sy >= kept.height()) {
            std::fill(row, row + cw, fill);
            continue;
        }
        std::fill(row, row + place.at.x(), fill);
        std::memcpy(row + place.at.x(), picture.row(kept.y() + sy) + std::size_t(kept.x()) * 4, rowBytes);
        std::fill(row + place.at.x() + kept.width(), row + cw, fill);
    }
    return out;
}

}  // namespace capture
