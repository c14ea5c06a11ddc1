// The pieces on the preview: selection, picking, the list of shown pieces and the outline; moving,
// sizing, turning, deleting and resetting the selected piece. Main thread.
#include "pipeline/FilterState.h"

#include "pipeline/StoredSettings.h"
#include "platform/Defaults.h"

#include <algorithm>
#include <cmath>

namespace pipeline {

using facetta::Thing;
using facetta::ThingBox;
using Case = facetta::Thing::Case;

namespace {

// Wear, face and torso count as tray pieces, and an empty selection gives false. Three methods
// depend on this: select clears only these on null, outlinePath draws nothing for them, and
// resetFigure resets just the one selected.
bool trayPicked(const std::optional<Thing>& t)
{
    return t && (t->which() == Case::wear || t->which() == Case::face || t->which() == Case::torso);
}

// The three cases that trayPicked leaves out. thingsAt filters by this, so a click on the preview
// passes through the boxes of faces, worn items and torsos.
bool previewPickable(const Thing& t)
{
    return t.which() == Case::prop || t.which() == Case::visitor || t.which() == Case::you;
}

// Where Reset and new props put a prop: x, y, size.
const std::map<std::string, std::array<double, 3>>& knownPropSpots()
{
    static const std::map<std::string, std::array<double, 3>> spots = {
        {"elf_kettlebell", {-0.36, 0.2, 0.8}},
        {"elf_boxer", {-0.22, 0.26, 0.75}},
        {"elf_squats", {0.34, 0.16, 0.7}},
    };
    return spots;
}

}  // namespace

// ---------------------------------------------------------------------- selection

void FilterState::setSelectedThing(std::optional<Thing> thing)
{
    // Takes any value as it is and emits even when nothing changed. Unlike select and
    // toggleSelection, it leaves accKind_ alone.
    selectedThing_ = std::move(thing);
    emit selectedThingChanged();
    updateOutline();
}

void FilterState::select(std::optional<Thing> thing)
{
    // A null clears only a tray piece; a prop, visitor or background figure picked on the preview
    // stays selected.
    if (!thing) {
        if (trayPicked(selectedThing_)) {
            selectedThing_.reset();
            emit selectedThingChanged();
            updateOutline();
        }
        return;
    }
    if (selectedThing_ == thing)
        return;
    selectedThing_ = thing;
    emit selectedThingChanged();
    // wearKind is read only once the case is known to be wear. The accessory kind then follows the
    // selection, and setAccKind is skipped when it already matches.
    if (thing->which() == Case::wear && thing->wearKind() != accKind_)
        setAccKind(thing->wearKind());
    updateOutline();
}

void FilterState::toggleSelection(const Thing& thing)
{
    // Toggling the piece that is already selected clears the selection, so the wear check below
    // must first test that something is left.
    if (selectedThing_ == thing)
        selectedThing_.reset();
    else
        selectedThing_ = thing;
    emit selectedThingChanged();
    if (selectedThing_ && selectedThing_->which() == Case::wear && selectedThing_->wearKind() != accKind_)
        setAccKind(selectedThing_->wearKind());
    updateOutline();
}

std::vector<ThingBox> FilterState::thingsAt(double x, double y) const
{
    std::vector<ThingBox> out;
    for (const auto& b : things_) {
        if (!previewPickable(b.thing))
            continue;
        const QRectF& r = b.rect;
        // Boxes are in fractions of the picture, and the hit area is a little larger than the box:
        // one from 0.30 to 0.50 across catches x from 0.288 to 0.512. The margin keeps thin or
        // tiny pieces clickable.
        if (x >= r.left() - 0.012 && x <= r.right() + 0.012 && y >= r.top() - 0.02 && y <= r.bottom() + 0.02)
            out.push_back(b);
    }
    // Smallest area first, so a small prop in front of a large figure is the first choice. Equal
    // areas keep their order from things_, which keeps cycleSelection's order steady.
    std::stable_sort(out.begin(), out.end(), [](const ThingBox& a, const ThingBox& b) {
        return a.rect.width() * a.rect.height() < b.rect.width() * b.rect.height();
    });
    return out;
}

bool FilterState::pickThing(double x, double y)
{
    const auto under = thingsAt(x, y);
    // A selected piece under the point wins even if a smaller one lies there too, so pressing on
    // it again does not jump to another piece. No signal is sent, as nothing changed.
    if (selectedThing_)
        for (const auto& b : under)
            if (b.thing == *selectedThing_)
                return true;
    // A click on an empty spot clears the selection, tray pieces included, since thingsAt does not
    // return those.
    selectedThing_ = under.empty() ? std::nullopt : std::optional<Thing>(under.front().thing);
    emit selectedThingChanged();
    updateOutline();
    return selectedThing_.has_value();
}

void FilterState::cycleSelection(double x, double y)
{
    if (!selectedThing_)
        return;
    const auto under = thingsAt(x, y);
    if (under.size() < 2)
        return;
    // Steps to the next larger piece under the point and wraps round: with three pieces, index 2
    // goes to (2 + 1) % 3 = 0. If the selected piece is not under the point, nothing changes.
    for (std::size_t i = 0; i < under.size(); ++i)
        if (under[i].thing == *selectedThing_) {
            selectedThing_ = under[(i + 1) % under.size()].thing;
            emit selectedThingChanged();
            updateOutline();
            return;
        }
}

bool FilterState::onlyYouAt(double x, double y) const
{
    if (!mainOff_)
        return false;
    // Any prop or visitor under the point gives false. An empty spot gives true, because the loop
    // then finds nothing to object to.
    for (const auto& b : thingsAt(x, y))
        if (b.thing.which() != Case::you)
            return false;
    return true;
}

std::optional<ThingBox> FilterState::selectedBox() const
{
    if (!selectedThing_)
        return std::nullopt;
    // Looks only at the latest boxes, so a selected piece that has none right now gives no box and
    // therefore no outline.
    for (const auto& b : things_)
        if (b.thing == *selectedThing_)
            return b;
    return std::nullopt;
}

void FilterState::showThings(std::vector<ThingBox> boxes)
{
    // The new boxes must be in place before updateThings reads them. The outline is then announced
    // as well, because the selected piece's box may have moved.
    things_ = std::move(boxes);
    updateThings();
    if (selectedThing_)
        updateOutline();
}

bool FilterState::isPresent(const Thing& thing) const
{
    switch (thing.which()) {
    case Case::wear: return wornItem(thing.wearKind()).has_value();
    case Case::prop: return thing.propIndex() >= 0 && std::size_t(thing.propIndex()) < props_.size();
    case Case::torso: return torso_ != "none";
    case Case::visitor: return visitor_ != "none";
    // A blurred background does not count as a piece; the figure is present only with a real
    // replacement behind it.
    case Case::you: return background_ != "none" && background_ != "blur";
    case Case::face: return effect_ != facetta::Effect::none || !model_.empty();
    }
    return false;
}

void FilterState::updateThings()
{
    // The newest box of each piece replaces its older one, and nothing is removed here.
    // dragSelected falls back on these when a piece has no current box.
    for (const auto& b : things_)
        lastSeen_.insert_or_assign(b.thing, b);
    auto visible = [&](const Thing& t) {
        for (const auto& b : things_)
            if (b.thing == t)
                return true;
        // A piece without a current box stays listed if it was seen before and is still in use. A
        // worn hat missing from the latest boxes therefore keeps its entry, while one that never
        // had a box gets none.
        return lastSeen_.count(t) > 0 && isPresent(t);
    };
    std::vector<Thing> list;
    list.reserve(8 + props_.size());
    auto consider = [&](const Thing& t) {
        if (visible(t))
            list.push_back(t);
    };
    // The list is built in a fixed order, whatever the order of things_, so the comparison below
    // reacts to pieces coming or going and not to reshuffled boxes.
    consider(Thing::you());
    consider(Thing::face());
    for (auto kind : facetta::allCases<facetta::AccessoryKind>())
        consider(Thing::wear(kind));
    consider(Thing::torso());
    consider(Thing::visitor());
    for (std::size_t i = 0; i < props_.size(); ++i)
        consider(Thing::prop(int(i)));
    if (list != thingsShown_) {
        thingsShown_ = std::move(list);
        emit thingsShownChanged();
    }
}

QPainterPath FilterState::outlinePath(QSizeF size) const
{
    QPainterPath path;
    auto box = selectedBox();
    // Tray pieces can be selected without an outline; the caller gets an empty path, as it does
    // when there is no box.
    if (!box || trayPicked(selectedThing_))
        return path;
    const double W = size.width(), H = size.height();
    // Scales the fractions to the view: in 1000 by 500, a box at 0.2, 0.4 sized 0.3 by 0.2 becomes
    // 200, 200, 300, 100. The handles keep their fixed size, and the turning knob is centred at
    // 350, 176.
    const QRectF r(box->rect.left() * W, box->rect.top() * H, box->rect.width() * W, box->rect.height() * H);
    path.addRect(r);
    for (const QPointF& c : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
        path.addRect(QRectF(c.x() - 5, c.y() - 5, 10, 10));
    const QPointF top(r.center().x(), r.top());
    const QPointF knob(top.x(), top.y() - 24);
    path.moveTo(top);
    path.lineTo(knob);
    path.addEllipse(knob, 7, 7);
    return path;
}

void FilterState::updateOutline()
{
    // Sends only the signal; the path itself is worked out when outlinePath is called.
    emit outlineChanged();
}

// ---------------------------------------------------------------------- moving, sizing, turning

std::optional<PieceRef> FilterState::selectedPiece() const
{
    if (!selectedThing_)
        return std::nullopt;
    // A prop is known by its index, which can point past the end once props_ has shrunk, so it is
    // checked here for all the editing methods below.
    const PieceRef piece = pieceOf(*selectedThing_);
    if (piece.kind == PieceKind::prop && (piece.index < 0 || std::size_t(piece.index) >= props_.size()))
        return std::nullopt;
    return piece;
}

bool FilterState::modelWorn() const
{
    // An effect takes precedence: a model counts as worn only while no effect is set.
    return effect_ == facetta::Effect::none && !model_.empty();
}

void FilterState::dragSelected(double dx, double dy)
{
    auto piece = selectedPiece();
    if (!piece)
        return;
    std::optional<ThingBox> box = selectedBox();
    if (!box)
        if (auto it = lastSeen_.find(*selectedThing_); it != lastSeen_.end())
            box = it->second;
    if (!box)
        return;
    // The floor keeps a zero unit from dividing by zero.
    const double u = std::max(box->unit, 0.000001), r = box->roll;
    // Turns the drag into the piece's own units. The 9/16 brings heights to the same scale as
    // widths, and the minus makes upward positive. With unit 0.25, dx 0.05 gives X 0.2 and dy 0.1
    // gives Y -0.225.
    const double X = dx / u, Y = -dy * 9.0 / 16.0 / u;
    // Turns the movement back by the piece's roll, because the fit is kept along the piece's own
    // axes. With roll 0 it stays as it is; at a quarter turn DX is Y and DY is -X.
    const double DX = std::cos(r) * X + std::sin(r) * Y;
    const double DY = std::cos(r) * Y - std::sin(r) * X;
    const PieceRow& row = pieceRow(piece->kind);
    Fit f = fit(*piece);
    // Each call adds to the stored fit, so dx and dy must be the step since the last call, not the
    // whole distance since the drag began.
    f.x = std::clamp(f.x + DX, row.limits.xLow, row.limits.xHigh);
    f.y = std::clamp(f.y + DY * row.dragYScale, row.limits.yLow, row.limits.yHigh);
    setFit(*piece, f);
}

void FilterState::scaleSelected(double factor)
{
    // Written as a negated test so that NaN is refused along with zero and negative factors;
    // infinity needs the second check.
    if (!(factor > 0) || !std::isfinite(factor))
        return;
    auto piece = selectedPiece();
    if (!piece)
        return;
    const PieceLimits& l = pieceRow(piece->kind).limits;
    Fit f = fit(*piece);
    f.size = std::clamp(f.size * factor, l.sizeLow, l.sizeHigh);
    setFit(*piece, f);
}

void FilterState::rotateSelected(double radians)
{
    auto piece = selectedPiece();
    if (!piece || !std::isfinite(radians))
        return;
    const double limit = pieceRow(piece->kind).limits.tiltLimit;
    Fit f = fit(*piece);
    // Tilt is kept in degrees while the input is in radians: pi/12 adds 15. NaN has to be refused
    // above, since clamp would let it through.
    f.tilt = std::clamp(f.tilt + radians * 180.0 / 3.14159265358979323846, -limit, limit);
    setFit(*piece, f);
}

std::optional<FilterState::SizeRange> FilterState::selectedSize() const
{
    auto piece = selectedPiece();
    if (!piece)
        return std::nullopt;
    const PieceLimits& l = pieceRow(piece->kind).limits;
    return SizeRange{fit(*piece).size, l.sizeLow, l.sizeHigh};
}

std::optional<FilterState::TiltRange> FilterState::selectedTilt() const
{
    auto piece = selectedPiece();
    if (!piece)
        return std::nullopt;
    return TiltRange{fit(*piece).tilt, pieceRow(piece->kind).limits.tiltLimit};
}

Fit FilterState::fitValues(const Thing& thing) const
{
    switch (thing.which()) {
    case Case::prop:
    case Case::visitor:
    case Case::you: return {};
    default: return fit(pieceOf(thing));
    }
}

// ---------------------------------------------------------------------- Delete and Reset

std::pair<double, double> FilterState::propStart(const std::string& name, int k, double size, double walk) const
{
    // The places run from the left of the preview as seen (mirrored or not) towards the right.
    const double side = flag(Param::mirrorPreview) ? 1.0 : -1.0;
    // Nine places, 0.1 apart: k = 0 gives 0.4 and k = 8 gives -0.4, before side sets the
    // direction. Callers keep k within 0 to 8.
    double x = (0.4 - 0.1 * k) * side, y = propStartY;
    const std::optional<PropReach> reach = host_.propReach ? host_.propReach(name) : std::nullopt;
    if (!reach)
        return {x, y};
    // Widths from heights on the narrowest picture a source gives (4:3), so a 16:9 one fits too.
    constexpr double heightInWidths = 3.0 / 4.0;
    // How far from the middle the prop may stand without leaving the picture, less room for its
    // walk. With a side reach of 0.5, size 0.8 and no walk, edge is 0.5 - 0.3 = 0.2, so a start at
    // -0.4 moves in to -0.2.
    const double edge = 0.5 - reach->side * size * heightInWidths - 0.4 * std::max(0.0, walk);
    // A prop too wide for the picture goes to the middle; clamp would also be invalid with a
    // negative edge.
    x = edge > 0 ? std::clamp(x, -edge, edge) : 0.0;
    // A prop taller than the room left above stands lower, never with its frame below the picture.
    y = std::max(std::min(y, 1 - reach->up * size), std::min(reach->down * size, propStartY));
    return {x, y};
}

void FilterState::removePlacedProp(int index)
{
    if (index < 0 || std::size_t(index) >= props_.size())
        return;
    markUndo();
    // Any selected prop is let go, not just the one removed, because the props after it move down
    // by one index and the selection would then mean a different piece.
    if (selectedThing_ && selectedThing_->which() == Case::prop)
        setSelectedThing(std::nullopt);
    auto props = props_;
    props.erase(props.begin() + index);
    setProps(std::move(props));
}

bool FilterState::removeSelected()
{
    if (!selectedThing_)
        return false;
    // A copy, because the selection is cleared while the piece is still being handled.
    const Thing t = *selectedThing_;
    switch (t.which()) {
    case Case::face:
    case Case::you: return false;
    case Case::prop: removePlacedProp(t.propIndex()); return true;
    case Case::torso:
    case Case::visitor: {
        const bool torso = t.which() == Case::torso;
        // Nothing to remove means false, and it is checked before markUndo so that no empty undo
        // step is left behind.
        if ((torso ? torso_ : visitor_) == "none")
            return false;
        markUndo(false, true);
        if (torso)
            setTorso("none");
        else
            setVisitor("none");
        setSelectedThing(std::nullopt);
        return true;
    }
    case Case::wear: {
        const auto kind = t.wearKind();
        if (!wornItem(kind))
            return false;
        markUndo(false, true);
        // The wig has its own setter; the other kinds are taken out of a copy of worn_ that goes
        // back through setWorn.
        if (kind == facetta::AccessoryKind::wig) {
            setWig(facetta::Wig::none);
        } else {
            auto worn = worn_;
            worn.erase(kind);
            setWorn(std::move(worn));
        }
        setSelectedThing(std::nullopt);
        return true;
    }
    }
    return false;
}

void FilterState::resetThing(const Thing& thing)
{
    const PieceRef piece = pieceOf(thing);
    switch (piece.kind) {
    case PieceKind::prop: {
        if (piece.index < 0 || std::size_t(piece.index) >= props_.size())
            break;
        const PlacedProp& p = props_[std::size_t(piece.index)];
        auto spot = knownPropSpots().find(p.name);
        // The third number of the table is the size; props that are not listed get 0.8. The place
        // itself comes from propStart.
        const double size = spot == knownPropSpots().end() ? 0.8 : spot->second[2];
        // The remainder keeps k within the nine places, so the tenth prop (index 9) starts where
        // the first one does.
        const auto [x, y] = propStart(p.name, piece.index % 9, size, p.walk.value_or(0));
        setFit(piece, {size, x, y, 0});
        break;
    }
    case PieceKind::model: {
        // The model's other values (depth, turn, colour, mouth) stay.
        setFit(piece, {});
        break;
    }
    case PieceKind::photoFace:
        // The photo face's own nudge and tilt, then the shape under it.
        setFit(piece, {});
        setFit({PieceKind::shape}, {});
        break;
    default: setFit(piece, {}); break;
    }
}

void FilterState::resetPositions(std::optional<std::vector<Thing>> list)
{
    std::vector<Thing> todo;
    if (list) {
        // A given list is used as it is: neither the active scene nor the selection decides what
        // is reset.
        markUndo();
        todo = *list;
    } else {
        // With nothing selected and a listed scene active, the whole scene is applied again
        // instead of resetting piece by piece. It returns early, so the status line below is not
        // set.
        if (!selectedThing_) {
            const auto scene = host_.activeScene ? host_.activeScene() : std::nullopt;
            if (scene && *scene != "builtin.none" && host_.sceneListed && host_.sceneListed(*scene) &&
                host_.applyScene) {
                markUndo();
                host_.applyScene(*scene);
                refreshUndoState();
                return;
            }
        }
        markUndo();
        if (selectedThing_) {
            todo = {*selectedThing_};
        } else {
            // The background figure is added even when it is not among the shown pieces. If it is,
            // it is reset twice with the same result.
            todo = {Thing::you()};
            todo.insert(todo.end(), thingsShown_.begin(), thingsShown_.end());
        }
    }
    for (const auto& t : todo)
        resetThing(t);
    status(selectedThing_ ? "Back in its starting place." : "Everything is back in its starting place.");
    refreshUndoState();
    updateOutline();
}

void FilterState::resetFigure()
{
    if (trayPicked(selectedThing_)) {
        resetPositions();
        return;
    }
    // Remembered because the accessory kind may change during the reset; it is put back at the
    // end.
    const auto kind = accKind_;
    std::vector<Thing> list;
    for (const auto& t : thingsShown_)
        if (t.which() == Case::wear || t.which() == Case::face || t.which() == Case::torso)
            list.push_back(t);
    // Passing the list leaves props, visitor and background figure where they are, and keeps the
    // active scene from being applied again.
    resetPositions(list);
    if (accKind_ != kind)
        setAccKind(kind);
}

}  // namespace pipeline
