#pragma once
// The arithmetic of the two custom layouts: a row that flows its children into lines like words
// (leading, centred and trailing groups per line) and a box that never gets smaller than its minimum.
// Pure functions over measured sizes, so the widget layouts and the tests share one truth.
// Main thread (they touch no state of their own).

#include <QLayout>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace app {

namespace flow {

enum class Place { leading, centre, trailing };

// One child: how big it is for a proposed width (none: its ideal size), and where it sits in its line.
struct Child {
    std::function<QSizeF(std::optional<qreal> width)> measure;
    Place place = Place::leading;
};

struct Line {
    std::vector<std::pair<int, QSizeF>> items;  // child index, measured size
    qreal width = 0;
    qreal height = 0;
};

struct Placed {
    int index = 0;
    QRectF frame;
};

// Breaks the children into lines no wider than maxWidth (+0.5). A child wider than maxWidth is
// measured again at maxWidth; empty children are skipped.
std::vector<Line> breakLines(const std::vector<Child>& children, qreal maxWidth, qreal spacing);

// The row's size for a proposed width (none: unlimited, one line).
QSizeF size(const std::vector<Child>& children, std::optional<qreal> proposedWidth, qreal spacing, qreal lineSpacing);

// Where each child goes inside `bounds`.
std::vector<Placed> place(const std::vector<Child>& children, const QRectF& bounds, qreal spacing, qreal lineSpacing);

// The width of all non-empty children on a single line.
qreal oneLineWidth(const std::vector<Child>& children, qreal spacing);

// The last reported one-line width; a new one starts at (-1, -1) so the first placement reports.
struct Seen {
    qreal oneLine = -1;
    int tag = -1;
    // True (and remembered) when (width, tag) is a real change worth reporting.
    bool note(qreal width, int newTag);
};

}  // namespace flow

// A box that takes the whole proposed size, never less than `minimum` (unset or infinite: the minimum).
QSizeF minSizeBoxSize(std::optional<qreal> proposedWidth, std::optional<qreal> proposedHeight, QSizeF minimum);

// A widget layout over the flow arithmetic. Items take their place from the widget property
// "flowPlace" ("centre", "trailing"; anything else: leading). `report` is called on the main queue,
// outside layout, with the one-line width and `tag` whenever either changes.
class FlowRowLayout : public QLayout {
    Q_OBJECT
public:
    explicit FlowRowLayout(QWidget* parent = nullptr, qreal spacing = 10, qreal lineSpacing = 8);
    ~FlowRowLayout() override;

    void setReport(std::function<void(qreal, int)> report, int tag);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect& rect) override;

private:
    std::vector<flow::Child> children() const;

    QList<QLayoutItem*> items_;
    qreal spacing_, lineSpacing_;
    std::function<void(qreal, int)> report_;
    int tag_ = 0;
    flow::Seen seen_;
};

}  // namespace app
