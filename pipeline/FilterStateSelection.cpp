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

bool trayPicked(const std::optional<Thing>& t)
{
    return t && (t->which() == Case::wear || t->which() == Case::face || t->which() == Case::torso);
}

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
    selectedThing_ = std::move(thing);
    emit selectedThingChanged();
    updateOutline();
}

void FilterState::select(std::optional<Thing> thing)
{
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
    if (thing->which() == Case::wear && thing->wearKind() != accKind_)
        setAccKind(thing->wearKind());
    updateOutline();
}

void FilterState::toggleSelection(const Thing& thing)
{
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
        if (x >= r.left() - 0.012 && x <= r.right() + 0.012 && y >= r.top() - 0.02 && y <= r.bottom() + 0.02)
            out.push_back(b);
    }
    std::stable_sort(out.begin(), out.end(), [](const ThingBox& a, const ThingBox& b) {
        return a.rect.width() * a.rect.height() < b.rect.width() * b.rect.height();
    });
    return out;
}

bool FilterState::pickThing(double x, double y)
{
    const auto under = thingsAt(x, y);
    if (selectedThing_)
        for (const auto& b : under)
            if (b.thing == *selectedThing_)
                return true;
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
    for (const auto& b : thingsAt(x, y))
        if (b.thing.which() != Case::you)
            return false;
    return true;
}

std::optional<ThingBox> FilterState::selectedBox() const
{
    if (!selectedThing_)
        return std::nullopt;
    for (const auto& b : things_)
        if (b.thing == *selectedThing_)
            return b;
    return std::nullopt;
}

void FilterState::showThings(std::vector<ThingBox> boxes)
{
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
    case Case::you: return background_ != "none" && background_ != "blur";
    case Case::face: return effect_ != facetta::Effect::none || !model_.empty();
    }
    return false;
}

void FilterState::updateThings()
{
    for (const auto& b : things_)
        lastSeen_.insert_or_assign(b.thing, b);
    auto visible = [&](const Thing& t) {
        for (const auto& b : things_)
            if (b.thing == t)
                return true;
        return lastSeen_.count(t) > 0 && isPresent(t);
    };
    std::vector<Thing> list;
    list.reserve(8 + props_.size());
    auto consider = [&](const Thing& t) {
        if (visible(t))
            list.push_back(t);
    };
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
    if (!box || trayPicked(selectedThing_))
        return path;
    const double W = size.width(), H = size.height();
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
    emit outlineChanged();
}

// ---------------------------------------------------------------------- moving, sizing, turning

// What the selection moves: its four values and their limits.
struct FilterState::Piece {
    enum class Kind { acc, prop, torso, visitor, you, model, photo, shape } kind;
    int prop = 0;
    double xLo, xHi, yLo, yHi, sLo, sHi, tiltLimit;
};

std::optional<FilterState::Piece> FilterState::selectedPiece() const
{
    if (!selectedThing_)
        return std::nullopt;
    using K = Piece::Kind;
    switch (selectedThing_->which()) {
    case Case::wear: return Piece{K::acc, 0, -0.4, 0.4, -0.4, 0.4, 0.5, 1.6, 30};
    case Case::prop: {
        const int i = selectedThing_->propIndex();
        if (i < 0 || std::size_t(i) >= props_.size())
            return std::nullopt;
        return Piece{K::prop, i, -0.6, 0.6, -1.5, 0.9, 0.2, 3.0, 45};
    }
    case Case::torso: return Piece{K::torso, 0, -0.6, 0.6, -0.6, 0.6, 0.6, 1.5, 30};
    case Case::visitor: return Piece{K::visitor, 0, -0.6, 0.6, -0.5, 0.5, 0.3, 2.5, 45};
    case Case::you: return Piece{K::you, 0, -0.7, 0.7, -0.8, 0.8, 0.2, 1.0, 45};
    case Case::face:
        if (modelWorn())
            return Piece{K::model, 0, -1.5, 1.5, -1.5, 1.5, 0.3, 3.0, 180};
        if (effect_ == facetta::Effect::custom)
            return Piece{K::photo, 0, -0.25, 0.25, -0.25, 0.25, 0.6, 1.6, 25};
        return Piece{K::shape, 0, -0.25, 0.25, -0.25, 0.25, 0.6, 1.6, 45};
    }
    return std::nullopt;
}

bool FilterState::modelWorn() const
{
    return effect_ == facetta::Effect::none && !model_.empty();
}

namespace {
facetta::ModelFit fitOf(const std::map<std::string, facetta::ModelFit>& fits, const std::string& name)
{
    auto it = fits.find(name);
    return it == fits.end() ? facetta::ModelFit{} : it->second;
}
}  // namespace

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
    const double u = std::max(box->unit, 0.000001), r = box->roll;
    const double X = dx / u, Y = -dy * 9.0 / 16.0 / u;
    const double DX = std::cos(r) * X + std::sin(r) * Y;
    const double DY = std::cos(r) * Y - std::sin(r) * X;
    const Piece& p = *piece;
    auto cx = [&](double v) { return std::clamp(v + DX, p.xLo, p.xHi); };
    auto cy = [&](double v, double k = 1) { return std::clamp(v + DY * k, p.yLo, p.yHi); };
    using K = Piece::Kind;
    switch (p.kind) {
    case K::acc: setAccX(cx(accX())), setAccY(cy(accY())); break;
    case K::torso: setTorsoX(cx(torsoX())), setTorsoY(cy(torsoY())); break;
    case K::visitor: setVisitorX(cx(visitorX())), setVisitorY(cy(visitorY())); break;
    case K::you: setSubjectX(cx(subjectX())), setSubjectY(cy(subjectY())); break;
    case K::photo: setNudgeX(cx(nudgeX())), setNudgeY(cy(nudgeY())); break;
    case K::shape: setShapeX(cx(shapeX())), setShapeY(cy(shapeY())); break;
    case K::prop: {
        auto props = props_;
        props[p.prop].x = cx(props[p.prop].x);
        setProps(props);
        props[p.prop].y = cy(props[p.prop].y, 1920.0 / 1080.0);
        setProps(std::move(props));
        break;
    }
    case K::model: {
        auto f = fitOf(modelFits_, model_);
        f.dx = cx(f.dx);
        f.dy = cy(f.dy);
        setModelFit(model_, f);
        break;
    }
    }
}

void FilterState::scaleSelected(double factor)
{
    if (!(factor > 0) || !std::isfinite(factor))
        return;
    auto piece = selectedPiece();
    if (!piece)
        return;
    const Piece& p = *piece;
    auto s = [&](double v) { return std::clamp(v * factor, p.sLo, p.sHi); };
    using K = Piece::Kind;
    switch (p.kind) {
    case K::acc: setAccSize(s(accSize())); break;
    case K::torso: setTorsoSize(s(torsoSize())); break;
    case K::visitor: setVisitorSize(s(visitorSize())); break;
    case K::you: setSubjectSize(s(subjectSize())); break;
    case K::photo:
    case K::shape: setShapeSize(s(shapeSize())); break;
    case K::prop: {
        auto props = props_;
        props[p.prop].size = s(props[p.prop].size);
        setProps(std::move(props));
        break;
    }
    case K::model: {
        auto f = fitOf(modelFits_, model_);
        f.scale = s(f.scale);
        setModelFit(model_, f);
        break;
    }
    }
}

void FilterState::rotateSelected(double radians)
{
    auto piece = selectedPiece();
    if (!piece || !std::isfinite(radians))
        return;
    const Piece& p = *piece;
    const double deg = radians * 180.0 / 3.14159265358979323846;
    auto t = [&](double v) { return std::clamp(v + deg, -p.tiltLimit, p.tiltLimit); };
    using K = Piece::Kind;
    switch (p.kind) {
    case K::acc: setAccTilt(t(accTilt())); break;
    case K::torso: setTorsoTilt(t(torsoTilt())); break;
    case K::visitor: setVisitorTilt(t(visitorTilt())); break;
    case K::you: setSubjectTilt(t(subjectTilt())); break;
    case K::photo: setFaceTilt(t(faceTilt())); break;
    case K::shape: setShapeTilt(t(shapeTilt())); break;
    case K::prop: {
        auto props = props_;
        props[p.prop].tilt = t(props[p.prop].tilt);
        setProps(std::move(props));
        break;
    }
    case K::model: {
        auto f = fitOf(modelFits_, model_);
        f.tilt = t(f.tilt);
        setModelFit(model_, f);
        break;
    }
    }
}

std::optional<FilterState::SizeRange> FilterState::selectedSize() const
{
    auto piece = selectedPiece();
    if (!piece)
        return std::nullopt;
    double size = 1;
    using K = Piece::Kind;
    switch (piece->kind) {
    case K::acc: size = accSize(); break;
    case K::torso: size = torsoSize(); break;
    case K::visitor: size = visitorSize(); break;
    case K::you: size = subjectSize(); break;
    case K::photo:
    case K::shape: size = shapeSize(); break;
    case K::prop: size = props_[piece->prop].size; break;
    case K::model: size = fitOf(modelFits_, model_).scale; break;
    }
    return SizeRange{size, piece->sLo, piece->sHi};
}

std::optional<FilterState::TiltRange> FilterState::selectedTilt() const
{
    auto piece = selectedPiece();
    if (!piece)
        return std::nullopt;
    double tilt = 0;
    using K = Piece::Kind;
    switch (piece->kind) {
    case K::acc: tilt = accTilt(); break;
    case K::torso: tilt = torsoTilt(); break;
    case K::visitor: tilt = visitorTilt(); break;
    case K::you: tilt = subjectTilt(); break;
    case K::photo: tilt = faceTilt(); break;
    case K::shape: tilt = shapeTilt(); break;
    case K::prop: tilt = props_[piece->prop].tilt; break;
    case K::model: tilt = fitOf(modelFits_, model_).tilt; break;
    }
    return TiltRange{tilt, piece->tiltLimit};
}

FilterState::FitValues FilterState::fitValues(const Thing& thing) const
{
    switch (thing.which()) {
    case Case::wear: {
        if (thing.wearKind() == accKind_)
            return {accSize(), accTilt(), accX(), accY()};
        const auto f = savedAccessoryFit(thing.wearKind());
        return {f[0], f[3], f[1], f[2]};
    }
    case Case::face:
        if (modelWorn()) {
            const auto f = fitOf(modelFits_, model_);
            return {f.scale, f.tilt, f.dx, f.dy};
        }
        if (effect_ == facetta::Effect::custom)
            return {shapeSize(), faceTilt(), nudgeX(), nudgeY()};
        return {shapeSize(), shapeTilt(), shapeX(), shapeY()};
    case Case::torso: return {torsoSize(), torsoTilt(), torsoX(), torsoY()};
    default: return {};
    }
}

// ---------------------------------------------------------------------- Delete and Reset

std::pair<double, double> FilterState::propStart(const std::string& name, int k, double size, double walk) const
{
    // The places run from the left of the preview as seen (mirrored or not) towards the right.
    const double side = flag(Param::mirrorPreview) ? 1.0 : -1.0;
    double x = (0.4 - 0.1 * k) * side, y = propStartY;
    const std::optional<PropReach> reach = host_.propReach ? host_.propReach(name) : std::nullopt;
    if (!reach)
        return {x, y};
    // Widths from heights on the narrowest picture a source gives (4:3), so a 16:9 one fits too.
    constexpr double heightInWidths = 3.0 / 4.0;
    const double edge = 0.5 - reach->side * size * heightInWidths - 0.4 * std::max(0.0, walk);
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
    const Thing t = *selectedThing_;
    switch (t.which()) {
    case Case::face:
    case Case::you: return false;
    case Case::prop: removePlacedProp(t.propIndex()); return true;
    case Case::torso:
    case Case::visitor: {
        const bool torso = t.which() == Case::torso;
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
    switch (thing.which()) {
    case Case::wear:
        if (thing.wearKind() != accKind_)
            setAccKind(thing.wearKind());
        setAccSize(1), setAccX(0), setAccY(0), setAccTilt(0);
        break;
    case Case::prop: {
        const int i = thing.propIndex();
        if (i < 0 || std::size_t(i) >= props_.size())
            break;
        auto props = props_;
        auto spot = knownPropSpots().find(props[i].name);
        const double size = spot == knownPropSpots().end() ? 0.8 : spot->second[2];
        const auto [x, y] = propStart(props[i].name, i % 9, size, props[i].walk.value_or(0));
        props[i].x = x;
        setProps(props);
        props[i].y = y;
        setProps(props);
        props[i].size = size;
        setProps(props);
        props[i].tilt = 0;
        setProps(std::move(props));
        break;
    }
    case Case::face:
        if (modelWorn()) {
            auto f = fitOf(modelFits_, model_);
            f.scale = 1, f.dx = 0, f.dy = 0, f.tilt = 0;
            setModelFit(model_, f);
            break;
        }
        if (effect_ == facetta::Effect::custom)
            setNudgeX(0), setNudgeY(0), setFaceTilt(0);
        setShapeSize(1), setShapeX(0), setShapeY(0), setShapeTilt(0);
        break;
    case Case::torso: setTorsoSize(1), setTorsoX(0), setTorsoY(0), setTorsoTilt(0); break;
    case Case::visitor: setVisitorSize(1), setVisitorX(0), setVisitorY(0), setVisitorTilt(0); break;
    case Case::you: setSubjectSize(1), setSubjectX(0), setSubjectY(0), setSubjectTilt(0); break;
    }
}

void FilterState::resetPositions(std::optional<std::vector<Thing>> list)
{
    std::vector<Thing> todo;
    if (list) {
        markUndo();
        todo = *list;
    } else {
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
    const auto kind = accKind_;
    std::vector<Thing> list;
    for (const auto& t : thingsShown_)
        if (t.which() == Case::wear || t.which() == Case::face || t.which() == Case::torso)
            list.push_back(t);
    resetPositions(list);
    if (accKind_ != kind)
        setAccKind(kind);
}

}  // namespace pipeline
