/*
 * Holds the zoom and centre of the slide view, in fractions of the slide, and passes each changed
 * view to the callback. Zooming, panning and resetting all keep the enlarged slide covering the
 * picture.
 */
#include "presenter/SlideView.h"

#include <algorithm>
#include <cmath>

namespace presenter {

namespace {

// Keeps a centre coordinate far enough from the edges that the enlarged slide fills the picture.
double keepInside(double c, double zoom)
{
    // At zoom 2 the centre stays within 0.25 to 0.75. Zoom must be at least 1, or the bounds would
    // cross.
    return std::clamp(c, 0.5 / zoom, 1 - 0.5 / zoom);
}

}  // namespace

bool canZoomSlide(bool presenter, std::string_view selectedBackground)
{
    return presenter && selectedBackground != "none" && selectedBackground != "blur";
}

SlideViewer::SlideViewer(std::function<void(const SlideView&)> send)
    : send_(std::move(send))
{
}

bool SlideViewer::zoom(bool canZoom, double factor, std::optional<QPointF> point)
{
    if (!canZoom)
        return false;
    const double z = view_.zoom;
    const double n = std::clamp(factor * z, 1.0, maxZoom);
    // Clamping lets NaN through, so it is caught here. At a zoom limit nothing is sent, yet the
    // request counts as handled.
    if (!std::isfinite(n) || std::abs(n - z) <= 0.000001)
        return true;
    const QPointF p = point ? *point : pointed_ ? *pointed_ : QPointF(0.5, 0.5);
    if (n <= 1.001) {
        view_ = {};
    } else {
        // The spot of the slide under p stays under p.
        const double x = view_.centre.x() + (p.x() - 0.5) / z - (p.x() - 0.5) / n;
        // From the whole slide to zoom 2 at p = 0.75, the centre becomes 0.5 + 0.25 - 0.125 =
        // 0.625.
        const double y = view_.centre.y() + (p.y() - 0.5) / z - (p.y() - 0.5) / n;
        view_ = {n, {keepInside(x, n), keepInside(y, n)}};
    }
    send();
    return true;
}

void SlideViewer::pan(bool canZoom, double dx, double dy)
{
    if (!canZoom || view_.zoom <= 1.001 || !std::isfinite(dx) || !std::isfinite(dy))
        return;
    const double z = view_.zoom;
    view_.centre = {keepInside(view_.centre.x() - dx / z, z), keepInside(view_.centre.y() - dy / z, z)};
    send();
}

void SlideViewer::reset()
{
    pointed_.reset();
    if (view_.whole())
        return;
    view_ = {};
    send();
}

void SlideViewer::send() const
{
    if (send_)
        send_(view_);
}

}  // namespace presenter
