/*
 * Paints the figure and turns mouse gestures on it into selection and fit changes. The widget
 * keeps no copy of a fit: painting, hit testing and handle placement ask the filter state for the
 * current values and build the same PieceFit transform, so what is drawn and what can be grabbed
 * agree. A press decides through hitAt() what the gesture is, moves feed moveTo() or handleTo(),
 * and endDrag() closes it on release or hide. Geometry is worked out in figure coordinates with
 * origin 0, then mapped into the card as the last step.
 */
#include "app/adjust/AdjustDiagram.h"

#include "app/adjust/AdjustArt.h"
#include "pipeline/FilterState.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace app {

using facetta::Thing;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTall = 1.12;  // the figure rectangle's height over its width
// Points a press may wander before it counts as a drag, so a plain click does not shift the part.
constexpr double kDeadZone = 3;
constexpr double kPreviewWidth = 900;  // a drag here moves as much as on a 16:9 preview this wide

double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

bool isTorso(const Thing& t)
{
    return t.which() == Thing::Case::torso;
}

}  // namespace

// ---------------------------------------------------------------------- placement

QPointF PieceFit::offset(const AdjustArt& art) const
{
    // The offset is counted in head widths, so the same fit looks alike at any figure size. With u
    // = 200 and a head 0.25 wide, x = 1 gives 50 points; x = 2 would give 100 and is held at 0.3 *
    // 200 = 60. Without a face box, 0.25 stands in for the head width.
    const auto head = art.unitBox(Thing::face());
    const double h = head ? head->width() : 0.25;
    const double c = 0.3 * u;
    const double dx = std::clamp(x * h * u * (mirrored ? -1.0 : 1.0), -c, c);
    // Positive y means up in the fit but down on screen, hence the sign.
    const double dy = std::clamp(-y * h * u, -c, c);
    return {dx, dy};
}

// Qt applies the last call first: a point is taken relative to the anchor, scaled, turned, and
// then put back with the offset and the card origin added. Reordering the calls would make the
// part swing about the figure's corner instead of its anchor.
QTransform PieceFit::transform(const AdjustArt& art, QPointF origin) const
{
    const QRectF box = art.unitBox(thing).value_or(QRectF(0, 0, 1, 1));
    const double ax = box.center().x() * u;
    // Unit boxes are fractions of the figure's width and height, so y also takes kTall. The body
    // is anchored at the middle of its top edge, which therefore stays put when it is sized or
    // turned; other parts use their centre.
    const double ay = (isTorso(thing) ? box.top() : box.center().y()) * kTall * u;
    const double s = std::clamp(size, 0.6, 1.6);
    // Qt turns a positive angle clockwise on screen: an unmirrored positive tilt turns the other way.
    const double r = mirrored ? tilt : -tilt;
    const QPointF off = offset(art);
    QTransform t;
    t.translate(origin.x() + off.x() + ax, origin.y() + off.y() + ay);
    t.rotate(r);
    t.scale(s, s);
    t.translate(-ax, -ay);
    return t;
}

// ---------------------------------------------------------------------- the figure

AdjustDiagram::AdjustDiagram(pipeline::FilterState& filters, const AdjustArt& art, QWidget* parent)
    : QWidget(parent)
    , filters_(filters)
    , art_(art)
{
    setObjectName(QStringLiteral("adjustFigure"));
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    // update() merely schedules a paint, so several notices in a row end in one repaint. A new
    // signal that affects what is drawn has to be connected here, since the figure does not poll
    // the filter state.
    for (auto signal : {&pipeline::FilterState::selectedThingChanged, &pipeline::FilterState::thingsShownChanged,
                        &pipeline::FilterState::modelFitsChanged,
                        &pipeline::FilterState::accKindChanged, &pipeline::FilterState::effectChanged,
                        &pipeline::FilterState::modelChanged})
        connect(&filters_, signal, this, qOverload<>(&QWidget::update));
    connect(&filters_, &pipeline::FilterState::fitChanged, this, qOverload<>(&QWidget::update));
    connect(&filters_, &pipeline::FilterState::parameterChanged, this, [this](pipeline::Param p) {
        if (p == pipeline::Param::mirrorPreview)
            update();
    });
}

AdjustDiagram::~AdjustDiagram() = default;

bool AdjustDiagram::mirrored() const
{
    return filters_.flag(pipeline::Param::mirrorPreview);
}

// The largest 1 by 1.12 rectangle that fits, centred. A 276 by 285 widget gives w = min(276, 285 /
// 1.12) = 254.46, which leaves 10.77 points free at the left and right and none above or below.
QRectF AdjustDiagram::figureRect() const
{
    const double W = width(), H = height();
    const double w = std::max(0.0, std::min(W, H / kTall));
    return {(W - w) / 2, (H - kTall * w) / 2, w, kTall * w};
}

// Walks figureParts() rather than the shown list, because its order is the stacking order:
// paintEvent() draws front to back of this list and hitAt() searches it backwards.
std::vector<Thing> AdjustDiagram::keptParts() const
{
    std::vector<Thing> kept;
    const auto& shown = filters_.thingsShown();
    for (const auto& part : figureParts())
        if (std::find(shown.begin(), shown.end(), part.thing) != shown.end())
            kept.push_back(part.thing);
    return kept;
}

// The filter state may have something selected that the figure does not show. That counts as no
// selection here, so no box or handles appear, but the filter state's own selection is left alone.
std::optional<Thing> AdjustDiagram::selectedPart() const
{
    const auto& selected = filters_.selectedThing();
    if (!selected)
        return std::nullopt;
    const auto kept = keptParts();
    if (std::find(kept.begin(), kept.end(), *selected) == kept.end())
        return std::nullopt;
    return selected;
}

// Read anew on each call, so a repaint in the middle of a drag already shows the new values. The
// list follows the field order of PieceFit.
PieceFit AdjustDiagram::fitOf(const Thing& thing) const
{
    const auto v = filters_.fitValues(thing);
    return {thing, mirrored(), figureRect().width(), v.size, v.tilt, v.x, v.y};
}

// The box is in figure coordinates before the fit is applied; callers map it. It leaves 4 points
// around the part and is at least 46 by 26, so the corner handles of a small part do not run
// together: a 30 by 10 part gets 46 by 26, not 38 by 18.
std::optional<QRectF> AdjustDiagram::selectionBox(const Thing& thing) const
{
    const auto b = art_.unitBox(thing);
    if (!b)
        return std::nullopt;
    const double w = figureRect().width();
    const QRectF part(b->x() * w, b->y() * kTall * w, b->width() * w, b->height() * kTall * w);
    const double bw = std::max(46.0, part.width() + 8), bh = std::max(26.0, part.height() + 8);
    return QRectF(part.center().x() - bw / 2, part.center().y() - bh / 2, bw, bh);
}

namespace {

// Also before the fit, so the knob turns and scales with the box. The body has it at the right, 18
// points out, where other parts have it above.
QPointF knobCentre(const Thing& thing, const QRectF& box)
{
    return isTorso(thing) ? QPointF(box.right() + 18, box.center().y()) : QPointF(box.center().x(), box.top() - 18);
}

}  // namespace

std::optional<AdjustDiagram::Handles> AdjustDiagram::handles() const
{
    const auto part = selectedPart();
    if (!part)
        return std::nullopt;
    const auto box = selectionBox(*part);
    if (!box)
        return std::nullopt;
    const PieceFit fit = fitOf(*part);
    const QPointF origin = figureRect().topLeft();
    const QTransform t = fit.transform(art_, origin);
    Handles h;
    h.corners = {t.map(box->topLeft()), t.map(box->topRight()), t.map(box->bottomRight()), t.map(box->bottomLeft())};
    h.knob = t.map(knobCentre(*part, *box));
    // The pivot ignores the part's size and turn: the box's centre moved by the offset alone.
    h.pivot = box->center() + fit.offset(art_) + origin;
    return h;
}

// The order is the priority: knob, corners, then parts from the topmost down. Handles come first
// because they can lie over a part, which would otherwise swallow the press. A point inside the
// widget that meets none of them is the card; one outside gives Target::none.
AdjustDiagram::Hit AdjustDiagram::hitAt(QPointF point) const
{
    if (!rect().contains(point.toPoint()))
        return {};
    if (const auto part = selectedPart()) {
        if (const auto box = selectionBox(*part)) {
            const QTransform t = fitOf(*part).transform(art_, figureRect().topLeft());
            const QPointF k = knobCentre(*part, *box);
            // The grab areas are larger than the drawn marks, 21 points against an 11 point knob
            // and 18 against 8 point corners. They are mapped as polygons so that they follow the
            // tilt.
            if (t.map(QRectF(k.x() - 10.5, k.y() - 10.5, 21, 21)).containsPoint(point, Qt::OddEvenFill))
                return {Target::knob, part};
            for (QPointF c : {box->topLeft(), box->topRight(), box->bottomRight(), box->bottomLeft()})
                if (t.map(QRectF(c.x() - 9, c.y() - 9, 18, 18)).containsPoint(point, Qt::OddEvenFill))
                    return {Target::corner, part};
        }
    }
    const QRectF figure(0, 0, figureRect().width(), figureRect().height());
    const auto kept = keptParts();
    // The point is taken back through the part's transform and tested against the unfitted shape,
    // which saves transforming the outline itself. Going backwards lets the part drawn last win
    // where two overlap.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        bool invertible = false;
        const QTransform back = fitOf(*it).transform(art_, figureRect().topLeft()).inverted(&invertible);
        if (invertible && art_.shape(*it, figure).contains(back.map(point)))
            return {Target::part, *it};
    }
    return {Target::card, std::nullopt};
}

std::optional<Thing> AdjustDiagram::partAt(QPointF point) const
{
    const Hit hit = hitAt(point);
    return hit.target == Target::part ? hit.part : std::nullopt;
}

// ---------------------------------------------------------------------- drawing

namespace {

// The hovered piece: lighter by a tenth, each premultiplied channel kept within its pixel's alpha.
void brightenWithinAlpha(QImage& picture)
{
    // Pixels are read as 32-bit premultiplied values, so the picture must have such a format. An
    // opaque pixel gains 26 per channel and one with alpha 100 gains 10; the cap at alpha keeps
    // the premultiplied value valid. scanLine() detaches the image, so the art's own picture is
    // not changed.
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const int a = qAlpha(line[x]), add = 26 * a / 255;
            line[x] = qRgba(std::min(a, qRed(line[x]) + add), std::min(a, qGreen(line[x]) + add),
                            std::min(a, qBlue(line[x]) + add), a);
        }
    }
}

}  // namespace

// Tints are made on first use and kept by name and kind. A missing picture is kept as a null image
// too. The returned reference stays good while further tints are added, because std::map does not
// move its entries.
const QImage& AdjustDiagram::tinted(const std::string& name, int kind) const
{
    const auto key = std::make_pair(name, kind);
    auto it = tints_.find(key);
    if (it != tints_.end())
        return it->second;
    const QImage* picture = art_.picture(name);
    QImage out = picture ? *picture : QImage();
    if (!out.isNull()) {
        if (kind == 2) {
            brightenWithinAlpha(out);
        } else {
            QPainter p(&out);
            // SourceIn keeps the alpha already in the picture and replaces its colour, which
            // leaves a flat gold silhouette.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(out.rect(), AdjustArt::gold());
            p.end();
            if (kind == 1) {
                // A soft gold shadow around the part: the shape blurred by scaling down and up.
                const QImage small = out.scaled(out.size() / 10, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                QImage glow(out.size(), QImage::Format_ARGB32_Premultiplied);
                glow.fill(Qt::transparent);
                QPainter g(&glow);
                g.setRenderHint(QPainter::SmoothPixmapTransform);
                g.setOpacity(0.8);
                // Drawn twice to strengthen the blur: at 0.8 opacity the solid middle reaches 0.8
                // + 0.2 * 0.8 = 0.96, while the faint rim stays soft. The sharp silhouette then
                // goes on top.
                g.drawImage(glow.rect(), small);
                g.drawImage(glow.rect(), small);
                g.setOpacity(1);
                g.drawImage(0, 0, out);
                g.end();
                out = glow;
            }
        }
    }
    return tints_[key] = out;
}

void AdjustDiagram::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(card, QColor::fromRgbF(0.08f, 0.08f, 0.08f));

    const QRectF frame = figureRect();
    const QRectF figure(0, 0, frame.width(), frame.height());
    const QPointF origin = frame.topLeft();
    const auto kept = keptParts();
    const auto selected = selectedPart();
    auto keeps = [&kept](const Thing& t) { return std::find(kept.begin(), kept.end(), t) != kept.end(); };

    // The glow is painted before the parts, so it lies beneath all of them and not just beneath
    // the selected one.
    if (selected) {
        if (auto name = AdjustArt::partName(*selected); name && art_.picture(*name)) {
            p.setTransform(fitOf(*selected).transform(art_, origin));
            p.drawImage(figure, tinted(*name, 1));
        }
    }
    for (const auto& thing : kept) {
        const std::string name = *AdjustArt::partName(thing);
        // The neck uses the body's transform, so it moves with the body although it is drawn in
        // the face's turn.
        if (thing.which() == Thing::Case::face && keeps(Thing::torso()) && art_.picture("neck")) {
            // The neck goes with the body, under the head.
            p.setTransform(fitOf(Thing::torso()).transform(art_, origin));
            p.drawImage(figure, *art_.picture("neck"));
        }
        const QImage* picture = art_.picture(name);
        if (!picture)
            continue;
        const bool on = selected && *selected == thing;
        const QTransform t = fitOf(thing).transform(art_, origin);
        p.setTransform(t);
        if (on) {
            // Eight gold copies, shifted 1.6 points in steps of 45 degrees, show as a rim once the
            // picture covers their middle. The shift is made before the transform, so the rim
            // scales with the part.
            const QImage& gold = tinted(name, 0);
            for (int k = 0; k < 8; ++k)
                p.drawImage(figure.translated(1.6 * std::cos(k * kPi / 4), 1.6 * std::sin(k * kPi / 4)), gold);
        }
        p.drawImage(figure, hover_ && *hover_ == thing && !on ? tinted(name, 2) : *picture);
        if (on) {
            p.setOpacity(0.14);
            p.drawImage(figure, tinted(name, 0));
            p.setOpacity(1);
        }
    }
    // Painted after the parts so that none of them hides the box, the knob or the corners. The
    // part's transform stays set, so line widths and handles grow and shrink with its size.
    if (selected) {
        if (const auto box = selectionBox(*selected)) {
            p.setTransform(fitOf(*selected).transform(art_, origin));
            const QColor gold = AdjustArt::gold();
            QPen outline(gold, 1.5);
            outline.setMiterLimit(10);
            p.setPen(outline);
            p.setBrush(Qt::NoBrush);
            p.drawRect(*box);
            p.setPen(Qt::NoPen);
            p.setBrush(gold);
            if (isTorso(*selected))
                p.drawRect(QRectF(box->right(), box->center().y() - 0.75, 13, 1.5));
            else
                p.drawRect(QRectF(box->center().x() - 0.75, box->top() - 13, 1.5, 13));
            const QPointF k = knobCentre(*selected, *box);
            p.setPen(QPen(gold, 2));
            p.setBrush(QColor::fromRgbF(0.08f, 0.08f, 0.08f));
            p.drawEllipse(k, 5.5, 5.5);
            QColor edge(0, 0, 0);
            edge.setAlphaF(0.6f);
            p.setPen(QPen(edge, 1));
            p.setBrush(gold);
            for (QPointF c : {box->topLeft(), box->topRight(), box->bottomRight(), box->bottomLeft()})
                p.drawRect(QRectF(c.x() - 4, c.y() - 4, 8, 8));
        }
    }
}

// ---------------------------------------------------------------------- gestures

void AdjustDiagram::mousePressEvent(QMouseEvent* event)
{
    // A second left press during a drag is ignored, as it would replace the start point and open
    // another gesture.
    if (event->button() != Qt::LeftButton || dragging())
        return;
    const QPointF at = event->position();
    const Hit hit = hitAt(at);
    pressed_ = hit.target;
    pressAt_ = at;
    switch (hit.target) {
    // Selecting comes first because dragSelected() works on the filter state's selection. Clearing
    // last_ and moved_ puts the new drag back inside the dead zone.
    case Target::part:
        // The press is the drag's first event: it picks the part and opens the undo step.
        filters_.select(*hit.part);
        held_ = *hit.part;
        last_ = {};
        moved_ = false;
        filters_.beginGesture();
        filters_.markUndo();
        ++tick_;
        update();
        break;
    case Target::knob:
    case Target::corner:
        // The pivot is fixed at the press, so distances and angles for the whole drag are measured
        // from one point.
        if (auto h = handles())
            pivot_ = h->pivot;
        grabbing_ = true;
        // Called with the press point itself, which records the starting size and angle in grab_
        // before the pointer has travelled.
        handleTo(at);
        break;
    default: break;
    }
    event->accept();
}

void AdjustDiagram::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF at = event->position();
    if (held_) {
        moveTo(at);
        return;
    }
    if (grabbing_) {
        handleTo(at);
        return;
    }
    // Reached just when no drag runs, so the hover mark does not jump to parts the pointer crosses
    // during one. A repaint is asked for when the hovered part changes, not for each move.
    const Hit hit = hitAt(at);
    const auto part = hit.target == Target::part ? hit.part : std::nullopt;
    if (part != hover_) {
        hover_ = part;
        update();
    }
}

void AdjustDiagram::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Deselecting waits for the release of a press that began on the card. pressed_ still holds
    // the press target here, so it must not be cleared earlier.
    if (pressed_ == Target::card)
        filters_.select(std::nullopt);
    pressed_ = Target::none;
    endDrag();
}

void AdjustDiagram::leaveEvent(QEvent* event)
{
    if (hover_) {
        hover_.reset();
        update();
    }
    QWidget::leaveEvent(event);
}

// pressed_ is cleared before the drag ends, so a release that arrives after hiding does not
// deselect.
void AdjustDiagram::hideEvent(QHideEvent* event)
{
    // A drag cut short by the panel going away still ends: otherwise the change notices stay held.
    pressed_ = Target::none;
    endDrag();
    QWidget::hideEvent(event);
}

bool AdjustDiagram::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const Hit hit = hitAt(help->pos());
        QString text;
        if (hit.target == Target::part)
            text = AdjustArt::title(*hit.part) + QStringLiteral(": click, then drag");
        else if (hit.target == Target::knob)
            text = QStringLiteral("Drag to tilt");
        else if (hit.target == Target::corner)
            text = QStringLiteral("Drag to size");
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}

// Steps are sent as differences from last_, while the dead zone is measured from the press. Once
// moved_ is set, coming back near the press point still moves the part.
void AdjustDiagram::moveTo(QPointF point)
{
    const QPointF t = point - pressAt_;
    if (!moved_ && std::hypot(t.x(), t.y()) > kDeadZone) {
        // Leaving the dead zone is not a jump: the move counts from here.
        moved_ = true;
        last_ = t;
    }
    if (!moved_)
        return;
    // Travel becomes a fraction of the preview's width or height, and a 16:9 preview 900 wide is
    // 506.25 high. Nine points to the right give 0.01, nine points down about 0.018. Mirroring
    // flips dx so that the part follows the pointer.
    double dx = (t.x() - last_.x()) / kPreviewWidth;
    const double dy = (t.y() - last_.y()) * (16.0 / 9.0) / kPreviewWidth;
    if (mirrored())
        dx = -dx;
    filters_.dragSelected(dx, dy);
    last_ = t;
    ++tick_;
    update();
}

// The target is worked out from the values at the press, not from the last step, so rounding does
// not add up and pulling past a limit and back returns to the same place. The filter state takes
// relative changes, so the difference or ratio to the current value is sent.
void AdjustDiagram::handleTo(QPointF point)
{
    const auto size = filters_.selectedSize();
    const auto tilt = filters_.selectedTilt();
    if (!size || !tilt)
        return;
    if (!grab_) {
        // A distance of at least 4 keeps the later division from blowing up when the press is
        // close to the pivot. The angle negates y so that it grows counterclockwise on screen, as
        // an unmirrored tilt does.
        grab_ = Grab{size->size, tilt->tilt, std::max(4.0, distance(pressAt_, pivot_)),
                     std::atan2(-(pressAt_.y() - pivot_.y()), pressAt_.x() - pivot_.x())};
        filters_.beginGesture();
        filters_.markUndo();
    }
    if (pressed_ == Target::knob) {
        // atan2 jumps at 180 degrees, so the difference is brought back into one half turn either
        // way: from 170 to -170 degrees reads as -340 and becomes +20.
        double a = std::atan2(-(point.y() - pivot_.y()), point.x() - pivot_.x()) - grab_->angle;
        if (a > kPi)
            a -= 2 * kPi;
        else if (a < -kPi)
            a += 2 * kPi;
        double d = a * 180 / kPi;
        if (mirrored())
            d = -d;
        const double target = std::clamp(grab_->tilt + d, -tilt->limit, tilt->limit);
        if (const auto now = filters_.selectedTilt())
            filters_.rotateSelected((target - now->tilt) * kPi / 180);
    } else if (pressed_ == Target::corner && grab_->size > 0) {
        const double d = std::max(4.0, distance(point, pivot_));
        // With a start size of 1.0 grabbed 40 points from the pivot and now 60 away, the target is
        // 1.5; if the current size is 1.2, the factor sent is 1.25.
        const double target = std::clamp(grab_->size * d / grab_->dist, size->low, size->high);
        if (const auto now = filters_.selectedSize(); now && now->size > 0)
            filters_.scaleSelected(target / now->size);
    }
    ++tick_;
    update();
}

// Does nothing without a drag, so release and hide can both call it. The drag state is cleared
// before the filter state is told, so dragging() is already false while endGesture() runs.
void AdjustDiagram::endDrag()
{
    if (!held_ && !grabbing_)
        return;
    held_.reset();
    grab_.reset();
    grabbing_ = false;
    // One change notice for the whole gesture, and the undo state as it now is.
    if (filters_.gestureQuiet())
        filters_.endGesture();
    else
        filters_.refreshUndoState();
    ++tick_;
    update();
}

}  // namespace app
