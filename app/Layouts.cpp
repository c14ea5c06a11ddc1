/*
 * Breaks a row of children into lines like wrapped words and applies the result to Qt layout
 * items. size() and place() both go through breakLines(), so the height announced to Qt and the
 * frames handed out later rest on the same line breaks. FlowRowLayout builds its flow::Child
 * values afresh for each query instead of caching sizes. A geometry pass places the items and may
 * queue a report, which reaches the owner after the pass.
 */
#include "app/Layouts.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace app {
namespace flow {

namespace {

// The ideal size is asked first and the limit offered only if that is too wide, so a child that
// fits is never stretched to maxWidth. The second answer may still exceed maxWidth when the
// child's minimum is larger.
QSizeF measured(const Child& child, qreal maxWidth)
{
    QSizeF s = child.measure(std::nullopt);
    if (s.width() > maxWidth)
        s = child.measure(maxWidth);
    return s;
}

bool empty(const QSizeF& s)
{
    return s.width() <= 0 && s.height() <= 0;
}

qreal groupWidth(const std::vector<std::pair<int, QSizeF>>& group, qreal spacing)
{
    // size() is unsigned, so size() - 1 below would wrap to a huge number for an empty group.
    if (group.empty())
        return 0;
    qreal w = spacing * qreal(group.size() - 1);
    for (const auto& item : group)
        w += item.second.width();
    return w;
}

}  // namespace

std::vector<Line> breakLines(const std::vector<Child>& children, qreal maxWidth, qreal spacing)
{
    std::vector<Line> lines;
    Line line;
    for (int i = 0; i < int(children.size()); ++i) {
        const QSizeF s = measured(children[std::size_t(i)], maxWidth);
        if (empty(s))
            continue;
        // The first item of a line is taken whatever its width, so a child too wide for any line
        // still gets one.
        if (!line.items.empty()) {
            // With maxWidth 100 and spacing 10, widths 40, 50 and 30 give 40 + 10 + 50 = 100,
            // which stays, then 100 + 10 + 30 = 140, which starts a second line of width 30.
            const qreal candidate = line.width + spacing + s.width();
            if (candidate > maxWidth + 0.5) {
                lines.push_back(std::move(line));
                // The move takes the items but leaves the old height behind, which the std::max
                // below would carry into the new line.
                line = Line{};
                line.width = s.width();
            } else {
                line.width = candidate;
            }
        } else {
            line.width = s.width();
        }
        line.items.emplace_back(i, s);
        line.height = std::max(line.height, s.height());
    }
    if (!line.items.empty())
        lines.push_back(std::move(line));
    return lines;
}

QSizeF size(const std::vector<Child>& children, std::optional<qreal> proposedWidth, qreal spacing, qreal lineSpacing)
{
    const qreal maxWidth = proposedWidth ? *proposedWidth : std::numeric_limits<qreal>::infinity();
    const auto lines = breakLines(children, maxWidth, spacing);
    if (lines.empty())
        return {0, 0};
    qreal height = lineSpacing * qreal(lines.size() - 1);
    qreal width = 0;
    for (const auto& l : lines) {
        height += l.height;
        width = std::max(width, l.width);
    }
    // Centred and trailing children are positioned against the right edge, so the row then claims
    // the whole offer instead of its widest line.
    if (proposedWidth && std::isfinite(*proposedWidth)) {
        const bool placed = std::any_of(children.begin(), children.end(),
                                        [](const Child& c) { return c.place != Place::leading; });
        if (placed)
            width = *proposedWidth;
    }
    return {width, height};
}

// Entries come out per line as leading, trailing, centre, not in child order, and empty children
// have none, so callers must go by Placed::index.
std::vector<Placed> place(const std::vector<Child>& children, const QRectF& bounds, qreal spacing, qreal lineSpacing)
{
    std::vector<Placed> out;
    qreal y = bounds.top();
    for (const auto& line : breakLines(children, bounds.width(), spacing)) {
        std::vector<std::pair<int, QSizeF>> lead, centre, trail;
        for (const auto& item : line.items) {
            switch (children[std::size_t(item.first)].place) {
            case Place::leading: lead.push_back(item); break;
            case Place::centre: centre.push_back(item); break;
            case Place::trailing: trail.push_back(item); break;
            }
        }
        auto run = [&](const std::vector<std::pair<int, QSizeF>>& group, qreal x) {
            for (const auto& [index, s] : group) {
                out.push_back({index, QRectF(x, y + (line.height - s.height()) / 2, s.width(), s.height())});
                x += s.width() + spacing;
            }
        };
        const qreal leadW = groupWidth(lead, spacing), centreW = groupWidth(centre, spacing),
                    trailW = groupWidth(trail, spacing);
        run(lead, bounds.left());
        const qreal leadEnd = bounds.left() + leadW + (lead.empty() ? 0 : spacing);
        const qreal trailStart = bounds.right() - trailW;
        // Pushed right where needed so it does not overlap the groups before it; a lone item wider
        // than the bounds starts at the left edge and sticks out on the right.
        run(trail,
            centre.empty() ? std::max(trailStart, leadEnd) : std::max(trailStart, leadEnd + centreW + spacing));
        // The centre group sits midway between its neighbours, not in the middle of the bounds.
        // For bounds 0 to 200, spacing 10 and groups of 50, 40 and 30 wide, leadEnd is 60,
        // trailStart 170 and free (170 - 10 - 60 - 40) / 2 = 30, so it starts at 90 with 40 clear
        // on both sides.
        const qreal free = (trailStart - (trail.empty() ? 0 : spacing) - leadEnd - centreW) / 2;
        run(centre, leadEnd + std::max(free, qreal(0)));
        y += line.height + lineSpacing;
    }
    return out;
}

qreal oneLineWidth(const std::vector<Child>& children, qreal spacing)
{
    qreal sum = 0;
    int n = 0;
    for (const auto& c : children) {
        const QSizeF s = c.measure(std::nullopt);
        if (s.width() > 0 || s.height() > 0) {
            sum += s.width();
            ++n;
        }
    }
    return n == 0 ? 0 : sum + spacing * qreal(n - 1);
}

bool Seen::note(qreal width, int newTag)
{
    // Compared with the last reported width, not the last one seen, so small drifts add up: after
    // 100, a width of 100.4 stays quiet and 100.8 reports.
    if (std::abs(width - oneLine) > 0.5 || newTag != tag) {
        oneLine = width;
        tag = newTag;
        return true;
    }
    return false;
}

}  // namespace flow

QSizeF minSizeBoxSize(std::optional<qreal> proposedWidth, std::optional<qreal> proposedHeight, QSizeF minimum)
{
    // With a minimum of 320 by 240, an offer of 500 by 100 gives 500 by 240.
    auto axis = [](std::optional<qreal> proposed, qreal min) {
        const qreal candidate = proposed && std::isfinite(*proposed) ? *proposed : min;
        return std::max(min, candidate);
    };
    return {axis(proposedWidth, minimum.width()), axis(proposedHeight, minimum.height())};
}

// ---------------------------------------------------------------------------- FlowRowLayout

FlowRowLayout::FlowRowLayout(QWidget* parent, qreal spacing, qreal lineSpacing)
    : QLayout(parent)
    , spacing_(spacing)
    , lineSpacing_(lineSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowRowLayout::~FlowRowLayout()
{
    while (!items_.isEmpty())
        delete items_.takeFirst();
}

void FlowRowLayout::setReport(std::function<void(qreal, int)> report, int tag)
{
    report_ = std::move(report);
    tag_ = tag;
    // Asks for a new layout pass, since only setGeometry() compares the tag and queues a report.
    invalidate();
}

void FlowRowLayout::addItem(QLayoutItem* item)
{
    items_.append(item);
}
int FlowRowLayout::count() const
{
    return int(items_.size());
}
QLayoutItem* FlowRowLayout::itemAt(int index) const
{
    return items_.value(index);
}
QLayoutItem* FlowRowLayout::takeAt(int index)
{
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

std::vector<flow::Child> FlowRowLayout::children() const
{
    std::vector<flow::Child> out;
    for (QLayoutItem* item : items_) {
        flow::Child c;
        // Holds the raw item pointer, so the children must be used before items_ changes; the
        // callers here drop them within the same call.
        c.measure = [item](std::optional<qreal> width) -> QSizeF {
            if (item->isEmpty())
                return {0, 0};
            const QSize hint = item->sizeHint();
            if (!width)
                return hint;
            // A narrower offer: the item shrinks to its minimum at most and grows taller if it wraps.
            const int w = std::max(item->minimumSize().width(), int(std::floor(*width)));
            const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : hint.height();
            return QSizeF(w, h);
        };
        if (QWidget* widget = item->widget()) {
            const QString place = widget->property("flowPlace").toString();
            c.place = place == QLatin1String("centre")     ? flow::Place::centre
                      : place == QLatin1String("trailing") ? flow::Place::trailing
                                                           : flow::Place::leading;
        }
        out.push_back(std::move(c));
    }
    return out;
}

QSize FlowRowLayout::sizeHint() const
{
    return flow::size(children(), std::nullopt, spacing_, lineSpacing_).toSize();
}

QSize FlowRowLayout::minimumSize() const
{
    int w = 0;
    for (QLayoutItem* item : items_)
        w = std::max(w, item->minimumSize().width());
    return {w, heightForWidth(w)};
}

int FlowRowLayout::heightForWidth(int width) const
{
    return int(std::ceil(flow::size(children(), qreal(width), spacing_, lineSpacing_).height()));
}

void FlowRowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const auto kids = children();
    if (report_) {
        const qreal one = flow::oneLineWidth(kids, spacing_);
        if (seen_.note(one, tag_)) {
            // Never inside the layout pass: the owner may change sizes (and the tag) in answer.
            QPointer<QWidget> owner = parentWidget();
            // Copies, because setReport() may replace both before the queued call runs. With
            // `this` as its context the call is dropped if the layout dies first.
            auto report = report_;
            const int tag = tag_;
            QMetaObject::invokeMethod(
                this,
                [owner, report, one, tag] {
                    if (owner)
                        report(one, tag);
                },
                Qt::QueuedConnection);
        }
    }
    for (const auto& p : flow::place(kids, QRectF(rect), spacing_, lineSpacing_))
        items_[p.index]->setGeometry(p.frame.toRect());
}

}  // namespace app
