#pragma once
// What a press, drag, pinch, rotation, scroll or Delete on the preview does to the filter state, with
// no widget involved: events come in as view points (Qt's, origin top left), the view's size and
// mirroring, and time stamps; the FilterState's operations go out. PreviewView feeds it Qt's events.
//
// Every threshold is in points of the view and every position handed on is a fraction of the true,
// unmirrored picture, so any window size behaves the same. Main thread.

#include <QPointF>
#include <QSizeF>

#include <functional>
#include <optional>

namespace pipeline {
class FilterState;
}

namespace app {

class PreviewPress {
public:
    enum class Press { none, move, resize, turn, empty, cut, point, slide };
    enum class Phase { began, changed, ended };

    explicit PreviewPress(pipeline::FilterState& filters);

    // The vertical cut frame of the main preview while vertical recording is on; empty members: none.
    struct CutFrame {
        std::function<bool()> shown;          // vertical recording on, and this is the main preview
        std::function<double()> centre;       // fraction of the picture width
        std::function<void(double dx)> move;  // Recording::moveCutFrame
        std::function<void(bool)> dragging;   // Pipeline::setCutDragging
    };
    void setCutFrame(CutFrame cut) { cut_ = std::move(cut); }

    // Presenter mode: a press on no piece points, a pan-drag moves a zoomed slide, the wheel zooms it.
    // Points handed on are picture points; the slide's own positions are screen points (what the
    // user sees, mirrored or not). Empty members: no presenter mode.
    struct Slides {
        std::function<bool()> presenter;
        std::function<double()> zoom;   // the slide zoom, 1 for the whole slide
        std::function<bool()> canZoom;  // presenter mode with a picture, video or window background
        std::function<void(double factor, std::optional<QPointF> screen)> zoomAt;
        std::function<void(double dx, double dy)> pan;                 // screen fractions
        std::function<void(QPointF picture, QPointF screen)> pointAt;  // the character points there
        std::function<void()> releasePoint;
    };
    void setSlides(Slides slides) { slides_ = std::move(slides); }
    // The screen point of a view point: the picture point without the mirroring.
    QPointF screenPoint(QPointF view) const;
    // `panModifier`: Shift or Alt is held (a zoomed slide pans); `seconds`: the event's time stamp.
    void press(QPointF view, bool panModifier, double seconds);
    void release(QPointF view, double seconds);
    // The wheel at `view`: zooms a zoomable slide when no piece is selected, else sizes the piece.
    bool scroll(double dy, bool precise, QPointF view);

    void setView(QSizeF size, bool mirrored);
    // The picture point of a view point.
    QPointF picturePoint(QPointF view) const;

    void press(QPointF view);
    void drag(QPointF view);
    void release(QPointF view);
    // Pinch: 1 + magnification scales the selection. Rotation: degrees, counter-clockwise on screen.
    void pinch(Phase phase, double magnification);
    void rotate(Phase phase, double degrees);
    // A scroll of `dy`: points of a precise (trackpad) scroll, or wheel notches. True when it sized
    // the selected piece; otherwise the event belongs to whatever encloses the view.
    bool scroll(double dy, bool precise);
    // Delete or Forward Delete; true when something was removed (the key is consumed).
    bool deleteKey();

    Press current() const { return press_; }
    bool moved() const { return moved_; }

private:
    void dropBarSelection();

    pipeline::FilterState& filters_;
    CutFrame cut_;
    QSizeF size_{1, 1};
    bool mirrored_ = true;

    Press press_ = Press::none;
    bool peoplePress_ = false;
    bool barePress_ = false;
    bool moved_ = false;
    bool wasPicked_ = false;
    bool onEmpty_ = false;
    QPointF lastPoint_, pressFrom_;

    bool inPresenter() const;
    bool scrollAt(double dy, bool precise, std::optional<QPointF> view);
    Slides slides_;
    bool cutArmed_ = false;  // a press outside the cut frame that may still become a frame drag
    double pressTime_ = 0;
};

}  // namespace app
