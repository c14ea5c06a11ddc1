/*
 * Turns mouse, pinch, turn and wheel input on the preview into changes to the selected piece, the
 * cut frame or the presenter's slide. press() chooses one mode and stores it in press_, drag()
 * applies the movement since lastPoint_ in that mode, and release() finishes it and handles clicks
 * that never moved. Positions are fractions of the picture, so setView() must have the current
 * size and mirroring before any input arrives. The cut_ and slides_ callbacks are optional and
 * checked before each call.
 */
#include "app/PreviewPress.h"

#include "pipeline/FilterState.h"

#include <algorithm>
#include <cmath>

namespace app {

using facetta::Thing;
using Case = facetta::Thing::Case;

PreviewPress::PreviewPress(pipeline::FilterState& filters)
    : filters_(filters)
{
}

void PreviewPress::setView(QSizeF size, bool mirrored)
{
    size_ = size;
    mirrored_ = mirrored;
}

QPointF PreviewPress::picturePoint(QPointF view) const
{
    // At least 1 is divided by, so an empty view can't divide by zero. In a mirrored view 800
    // wide, x 200 gives 0.25 and then 0.75. Points outside the view aren't clamped.
    double x = view.x() / std::max(1.0, size_.width());
    if (mirrored_)
        x = 1 - x;
    return {x, view.y() / std::max(1.0, size_.height())};
}

// Worn items, the face and the torso are chosen in the adjust bar; the preview lets them go.
void PreviewPress::dropBarSelection()
{
    const auto& s = filters_.selectedThing();
    if (s && (s->which() == Case::wear || s->which() == Case::face || s->which() == Case::torso))
        filters_.select(std::nullopt);
}

QPointF PreviewPress::screenPoint(QPointF view) const
{
    // Like picturePoint() but never mirrored: the place as the viewer sees it.
    return {view.x() / std::max(1.0, size_.width()), view.y() / std::max(1.0, size_.height())};
}

bool PreviewPress::inPresenter() const
{
    return slides_.presenter && slides_.presenter();
}

void PreviewPress::press(QPointF view)
{
    press(view, false, 0);
}

void PreviewPress::press(QPointF view, bool panModifier, double seconds)
{
    dropBarSelection();
    filters_.beginGesture();
    const QPointF P = picturePoint(view);
    moved_ = false;
    onEmpty_ = false;
    // pressFrom_ stays put for the distance checks, while lastPoint_ moves along with each drag.
    lastPoint_ = pressFrom_ = P;
    barePress_ = false;
    wasPicked_ = false;
    // In people mode the assignment waits for release(); with no press mode set, a drag in between
    // changes nothing.
    if (filters_.peopleMode()) {
        peoplePress_ = true;
        press_ = Press::none;
        return;
    }
    const double W = size_.width(), H = size_.height();
    if (auto box = filters_.selectedBox(); box && filters_.selectedThing()) {
        // The box is in fractions, so distances are turned into points before they are compared.
        // At height 480 the 24 points are 0.05: a box top at 0.30 puts the handle at 0.25.
        const QRectF& R = box->rect;
        // The turn handle, 24 points above the top edge's middle, wins over the corners.
        if (std::abs(R.center().x() - P.x()) * W < 14 &&
            std::abs((R.top() - 24 / std::max(1.0, H)) - P.y()) * H < 14) {
            filters_.markUndo();
            press_ = Press::turn;
            return;
        }
        for (const QPointF& c : {R.topLeft(), R.topRight(), R.bottomLeft(), R.bottomRight()})
            if (std::abs(c.x() - P.x()) * W < 14 && std::abs(c.y() - P.y()) * H < 14) {
                filters_.markUndo();
                press_ = Press::resize;
                return;
            }
    }
    cutArmed_ = false;
    pressTime_ = seconds;
    const bool presenter = inPresenter();
    const bool onPiece = presenter && !filters_.thingsAt(P.x(), P.y()).empty();
    // Outside the cut frame with nothing selected, a press drags the frame. In presenter mode a press
    // on no piece there points, unless it moves far enough to become a frame drag.
    if (!filters_.selectedThing() && cut_.shown && cut_.shown() && cut_.centre &&
        std::abs(P.x() - cut_.centre()) > 81.0 / 512) {
        // With the frame's centre at 0.5, 81/512 is about 0.158, so presses left of about 0.342 or
        // right of about 0.658 get here.
        if (!presenter || onPiece) {
            press_ = Press::cut;
            if (cut_.dragging)
                cut_.dragging(true);
            return;
        }
        // Left open for now: drag() may turn this press into a frame drag, and release() points if
        // it was a quick click.
        cutArmed_ = true;
    }
    if (presenter && !onPiece) {
        if (filters_.selectedThing())
            filters_.setSelectedThing(std::nullopt);
        if (slides_.zoom && slides_.zoom() > 1.001 && panModifier) {
            press_ = Press::slide;
            return;
        }
        press_ = Press::point;
        if (!cutArmed_ && slides_.pointAt)
            slides_.pointAt(P, screenPoint(view));
        return;
    }
    // Taken before pickThing() can change the selection; the checks below compare with it.
    const auto before = filters_.selectedThing();
    barePress_ = filters_.onlyYouAt(P.x(), P.y());
    if (before && filters_.thingsAt(P.x(), P.y()).empty()) {
        // Dragging anywhere moves the selected piece; a click there lets it go.
        onEmpty_ = true;
        press_ = Press::move;
        filters_.markUndo();
        return;
    }
    if (filters_.pickThing(P.x(), P.y())) {
        press_ = Press::move;
        filters_.markUndo();
        // A click on a piece that was selected already goes on to cycleSelection() in release();
        // one that has just selected it does not.
        wasPicked_ = before && filters_.selectedThing() == before;
    } else {
        press_ = before ? Press::none : Press::empty;
    }
}

void PreviewPress::drag(QPointF view)
{
    const QPointF P = picturePoint(view);
    const double W = size_.width(), H = size_.height();
    // Once past 4 points the press no longer counts as a click, even if it comes back. Smaller
    // movements are still applied below.
    if (std::hypot((P.x() - pressFrom_.x()) * W, (P.y() - pressFrom_.y()) * H) > 4)
        moved_ = true;
    switch (press_) {
    case Press::move: filters_.dragSelected(P.x() - lastPoint_.x(), P.y() - lastPoint_.y()); break;
    case Press::resize:
        if (auto box = filters_.selectedBox()) {
            const QPointF c = box->rect.center();
            // Horizontal distances are scaled to units of the height, so both axes count alike.
            // Going from 0.20 to 0.25 away from the centre scales by 1.25; a start within 0.005 is
            // skipped, as the ratio would blow up.
            const double a = W / std::max(1.0, H);
            const double d0 = std::hypot((lastPoint_.x() - c.x()) * a, lastPoint_.y() - c.y());
            const double d1 = std::hypot((P.x() - c.x()) * a, P.y() - c.y());
            if (d0 > 0.005)
                filters_.scaleSelected(d1 / d0);
        }
        break;
    case Press::turn:
        if (auto box = filters_.selectedBox()) {
            const QPointF c = box->rect.center();
            const double a0 = std::atan2(-(lastPoint_.y() - c.y()) * H, (lastPoint_.x() - c.x()) * W);
            const double a1 = std::atan2(-(P.y() - c.y()) * H, (P.x() - c.x()) * W);
            // atan2 jumps at half a turn: from 3.1 to -3.1 gives -6.2, which becomes about 0.083
            // once a full turn is added.
            double turn = a1 - a0;
            if (turn > M_PI)
                turn -= 2 * M_PI;
            else if (turn < -M_PI)
                turn += 2 * M_PI;
            filters_.rotateSelected(turn);
        }
        break;
    case Press::cut:
        if (cut_.move)
            cut_.move(P.x() - lastPoint_.x());
        break;
    case Press::point:
        if (cutArmed_) {
            // The movement up to this point isn't passed on, so the frame starts to follow with
            // the next drag and doesn't jump by 12 points.
            if (std::hypot((P.x() - pressFrom_.x()) * W, (P.y() - pressFrom_.y()) * H) > 12) {
                cutArmed_ = false;
                press_ = Press::cut;
                if (cut_.dragging)
                    cut_.dragging(true);
            }
        } else if (slides_.pointAt) {
            slides_.pointAt(P, screenPoint(view));
        }
        break;
    case Press::slide:
        // The pan follows the screen, mirrored or not.
        if (slides_.pan)
            slides_.pan(mirrored_ ? -(P.x() - lastPoint_.x()) : P.x() - lastPoint_.x(), P.y() - lastPoint_.y());
        break;
    case Press::none:
    case Press::empty: break;
    }
    lastPoint_ = P;
}

void PreviewPress::release(QPointF view)
{
    // Without a time of its own the release counts as 0 seconds after the press, so it is always
    // quick enough to point.
    release(view, pressTime_);
}

void PreviewPress::release(QPointF view, double seconds)
{
    const QPointF P = picturePoint(view);
    if (peoplePress_) {
        peoplePress_ = false;
        filters_.assignPersonAt(P.x(), P.y());
    } else if (press_ == Press::cut) {
        press_ = Press::none;
        if (cut_.dragging)
            cut_.dragging(false);
    } else if (press_ == Press::slide) {
        press_ = Press::none;
    } else if (press_ == Press::point) {
        press_ = Press::none;
        // Outside the cut frame only a quick click points; a long still press does nothing.
        const bool point = !cutArmed_ || seconds - pressTime_ < 0.35;
        if (cutArmed_ && point && slides_.pointAt)
            slides_.pointAt(P, screenPoint(view));
        cutArmed_ = false;
        if (point && slides_.releasePoint)
            slides_.releasePoint();
    } else {
        // The order matters: barePress_ goes first, because such a press may also have set
        // onEmpty_ or picked a piece.
        if (!moved_) {
            if (barePress_)
                filters_.tagPersonAt(P.x(), P.y());
            else if (onEmpty_)
                filters_.setSelectedThing(std::nullopt);
            else if (press_ == Press::move && wasPicked_)
                filters_.cycleSelection(P.x(), P.y());
            else if (press_ == Press::empty)
                filters_.tagPersonAt(P.x(), P.y());
        }
        press_ = Press::none;
        filters_.refreshUndoState();
    }
    if (filters_.gestureQuiet())
        filters_.endGesture();
}

void PreviewPress::pinch(Phase phase, double magnification)
{
    dropBarSelection();
    if (phase == Phase::began) {
        filters_.markUndo();
        filters_.beginGesture();
    }
    // The magnification is the change since the last call, so 0.1 scales by 1.1. The first and
    // last phases scale too.
    filters_.scaleSelected(1 + magnification);
    if (phase == Phase::ended)
        filters_.endGesture();
}

void PreviewPress::rotate(Phase phase, double degrees)
{
    dropBarSelection();
    if (phase == Phase::began) {
        filters_.markUndo();
        filters_.beginGesture();
    }
    const double radians = degrees * M_PI / 180;
    // Mirroring reverses the sense of a turn, so the sign flips to make the piece follow the
    // fingers.
    filters_.rotateSelected(mirrored_ ? -radians : radians);
    if (phase == Phase::ended)
        filters_.endGesture();
}

bool PreviewPress::scroll(double dy, bool precise)
{
    return scrollAt(dy, precise, std::nullopt);
}

bool PreviewPress::scroll(double dy, bool precise, QPointF view)
{
    return scrollAt(dy, precise, view);
}

bool PreviewPress::scrollAt(double dy, bool precise, std::optional<QPointF> view)
{
    dropBarSelection();
    // A selected piece takes the wheel before the slide does. With dy 1 and not precise, the slide
    // zooms by 1.05 and a piece scales by 1.03.
    if (!filters_.selectedThing() && slides_.canZoom && slides_.canZoom()) {
        if (slides_.zoomAt)
            slides_.zoomAt(1 + dy * (precise ? 0.004 : 0.05), view ? std::optional(screenPoint(*view)) : std::nullopt);
        return true;
    }
    // False tells the caller that the scroll was not used.
    if (!filters_.selectedThing())
        return false;
    filters_.markUndo(true);
    filters_.scaleSelected(1 + dy * (precise ? 0.004 : 0.03));
    filters_.refreshUndoState();
    return true;
}

bool PreviewPress::deleteKey()
{
    // The bar's selection is not dropped first here, so a worn item chosen there reaches
    // removeSelected() as well.
    return filters_.removeSelected();
}

}  // namespace app
