#pragma once
// The presenter's view of a slide: how far it is enlarged and which spot of it sits in the middle of
// the picture. Zoom and pan keep the enlarged slide covering the whole picture. Main thread.

#include <QPointF>

#include <functional>
#include <optional>
#include <string_view>

namespace presenter {

struct SlideView {
    double zoom = 1;              // 1 to 4; 1 shows the whole background
    QPointF centre = {0.5, 0.5};  // fractions of the background shown in the middle

    // Exactly the whole background (QPointF's == is fuzzy, so compare the numbers).
    bool whole() const { return zoom == 1 && centre.x() == 0.5 && centre.y() == 0.5; }
};

// A slide can be zoomed in presenter mode with a picture, video or window background.
bool canZoomSlide(bool presenter, std::string_view selectedBackground);

class SlideViewer {
public:
    static constexpr double maxZoom = 4;

    // `send` hands a view to the engine; it gets every view that changed, in order.
    explicit SlideViewer(std::function<void(const SlideView&)> send);

    const SlideView& view() const { return view_; }
    // Where the user points, in fractions of the picture.
    const std::optional<QPointF>& pointed() const { return pointed_; }
    void setPointed(std::optional<QPointF> point) { pointed_ = point; }

    // Zooms by `factor` around `point` (else the pointed spot, else the middle). Returns `canZoom`, so a
    // caller knows whether the gesture was used, whether or not the zoom changed.
    bool zoom(bool canZoom, double factor, std::optional<QPointF> point = std::nullopt);
    // Moves the enlarged slide by (dx, dy), fractions of the picture; only while zoomed.
    void pan(bool canZoom, double dx, double dy);
    // Back to the whole background (presenter off, another background): sends only when it changes.
    void reset();

private:
    void send() const;

    std::function<void(const SlideView&)> send_;
    SlideView view_;
    std::optional<QPointF> pointed_;
};

}  // namespace presenter
