#pragma once
// The clickable figure at the top of the Adjust panel: a small person on a dark card whose parts stand
// for the pieces on the preview (body, head, hair, beard, glasses, hat), each drawn with the piece's
// current fit. A part is picked with a click, moved by dragging it, sized at the four corners of its
// selection box and turned with the knob above it (beside it for the body). Every change goes through
// the filter state's selection and fit operations; a gesture is one undo step and one change notice.
// Main thread.

#include "facetta/core/ThingBoxes.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pipeline {
class FilterState;
}

namespace app {

class AdjustArt;

// Where a part picture goes: about the part's anchor, scaled by its size (0.6 … 1.6), turned by its
// tilt (the other way while mirrored), then moved by its offset in head widths, at most 0.3 of the
// figure width each way. Maps the figure rectangle (u by 1.12 u, origin 0) into the card.
struct PieceFit {
    facetta::Thing thing;
    bool mirrored = false;
    double u = 0;  // the figure width
    double size = 1, tilt = 0, x = 0, y = 0;
    // The offset of the last step, in points.
    QPointF offset(const AdjustArt& art) const;
    QTransform transform(const AdjustArt& art, QPointF origin) const;
};

class AdjustDiagram : public QWidget {
    Q_OBJECT
public:
    AdjustDiagram(pipeline::FilterState& filters, const AdjustArt& art, QWidget* parent = nullptr);
    ~AdjustDiagram() override;

    // The figure rectangle in the card (w by 1.12 w, centred).
    QRectF figureRect() const;
    // The kept parts (shown on the preview), in drawing order, and the selected one among them.
    std::vector<facetta::Thing> keptParts() const;
    std::optional<facetta::Thing> selectedPart() const;
    // In card points: the selected part's selection box corners (top-left, top-right, bottom-right,
    // bottom-left), its knob centre and the pivot of the handle drags; none without a selection box.
    struct Handles {
        std::array<QPointF, 4> corners;
        QPointF knob;
        QPointF pivot;
    };
    std::optional<Handles> handles() const;
    // The part under a card point (the topmost), if any.
    std::optional<facetta::Thing> partAt(QPointF point) const;
    // Whether a move or handle drag is running.
    bool dragging() const { return held_.has_value() || grabbing_; }
    std::optional<facetta::Thing> hover() const { return hover_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    enum class Target { none, card, part, knob, corner };
    struct Hit {
        Target target = Target::none;
        std::optional<facetta::Thing> part;
    };
    Hit hitAt(QPointF point) const;
    bool mirrored() const;
    PieceFit fitOf(const facetta::Thing& thing) const;
    // The selection box of a part in figure coordinates (none without a unit box).
    std::optional<QRectF> selectionBox(const facetta::Thing& thing) const;
    void moveTo(QPointF point);
    void handleTo(QPointF point);
    void endDrag();
    const QImage& tinted(const std::string& name, int kind) const;  // 0 gold, 1 glow, 2 brighter

    pipeline::FilterState& filters_;
    const AdjustArt& art_;
    int tick_ = 0;
    // The gesture under way.
    struct Grab {
        double size, tilt, dist, angle;
    };
    std::optional<Grab> grab_;
    bool grabbing_ = false;  // a handle press, with or without a grab yet
    Target pressed_ = Target::none;
    QPointF pressAt_, pivot_;
    std::optional<facetta::Thing> held_;
    QPointF last_;
    bool moved_ = false;
    std::optional<facetta::Thing> hover_;
    mutable std::map<std::pair<std::string, int>, QImage> tints_;
};

}  // namespace app
