// The filter settings: setters, their change handlers (store, then hand to the engine), the per-effect,
// per-face and per-item restores, the start-up restore, Reset all and turning every filter off.
// Main thread.
#include "pipeline/FilterState.h"

#include "pipeline/StoredDictionary.h"
#include "pipeline/StoredSettings.h"
#include "platform/Defaults.h"
#include "platform/HostClock.h"
#include "platform/JsonReader.h"
#include "platform/Log.h"
#include "platform/SettingKeys.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace pipeline {

using facetta::AccessoryKind;
using facetta::Effect;

namespace {

std::string text(Effect e)
{
    return std::string(facetta::textValue(e));
}

std::string text(AccessoryKind k)
{
    return std::string(facetta::textValue(k));
}

bool contains(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

void storeValue(platform::Defaults& d, std::string_view key, const ParamValue& v)
{
    std::visit([&](const auto& x) { d.set(key, x); }, v);
}

}  // namespace

FilterState::FilterState(Host host, QObject* parent)
    : QObject(parent)
    , host_(std::move(host))
    , gesture_([this] {
        for (const PieceRef& piece : std::exchange(heldFits_, {}))
            emit fitChanged(piece);
    })
{
    Q_ASSERT(host_.defaults && host_.settings);
    for (const auto& row : parameters())
        values_.push_back(row.fallback);
}

FilterState::~FilterState() = default;

void FilterState::push(const std::string& what, Hand also)
{
    if (host_.push)
        host_.push(what, std::move(also));
}

void FilterState::asOne(const std::string& what, const std::function<void()>& change)
{
    if (host_.asOneChange)
        host_.asOneChange(what, change);
    else
        change();
}

void FilterState::status(const QString& text)
{
    if (host_.setStatus)
        host_.setStatus(text);
}

double FilterState::now() const
{
    return host_.now ? host_.now() : platform::HostClock::now();
}

void FilterState::endGesture()
{
    refreshUndoState();
    gesture_.end();
}

// ---------------------------------------------------------------------- start-up

void FilterState::restore()
{
    auto& d = store();
    using namespace stored;
    // The table's parameters, quietly, then one hand-off.
    for (const auto& row : parameters()) {
        if (!row.has(restoredAtStart))
            continue;
        values_[static_cast<std::size_t>(row.id)] = storedParameter(d, row);
        if (row.feed)
            row.feed(settings(), value(row.id));
    }
    paint_ = storedPaint();
    settings().paint = paint_.empty() ? std::nullopt : std::optional<std::string>(paint_);

    // Yourself in the picture.
    {
        const PieceRow& you = pieceRow(PieceKind::you);
        subject_ = you.limits.limit({objectNumber(d, you.storeKeys[0], 1.0), objectNumber(d, you.storeKeys[1], 0),
                                     objectNumber(d, you.storeKeys[2], 0), objectNumber(d, you.storeKeys[3], 0)});
        you.feed(settings(), subject_);
    }
    if (auto json = jsonData(d, "props"); json && json->is_array()) {
        props_.clear();
        for (const auto& j : *json) {
            try {
                props_.push_back(j.get<PlacedProp>());
            } catch (const std::exception&) {
                // one unreadable prop is left out, the others stay
            }
        }
    }
    if (auto fits = jsonData(d, "modelFits"); fits && fits->is_object())
        for (auto it = fits->begin(); it != fits->end(); ++it) {
            const auto& j = it.value();
            if (!j.is_object())
                continue;
            facetta::ModelFit f;
            auto num = [&](const char* k, double& out) {
                if (j.contains(k) && j[k].is_number() && std::isfinite(j[k].get<double>()))
                    out = j[k].get<double>();
            };
            num("scale", f.scale), num("dx", f.dx), num("dy", f.dy), num("dz", f.dz), num("turn", f.turn);
            num("tip", f.tip), num("tilt", f.tilt), num("bright", f.bright), num("warm", f.warm);
            num("colour", f.colour), num("tan", f.tan);
            if (j.contains("mouth") && j["mouth"].is_number_integer())
                f.mouth = j["mouth"].get<int>();
            f.scale = std::clamp(f.scale, 0.3, 3.0);
            modelFits_[it.key()] = f;
        }
    push("look");

    // The effect through its setter, so its per-effect values come back.
    if (auto t = d.string(choiceRow(ChoiceKind::effect).storeKey))
        if (auto e = facetta::fromText<Effect>(*t))
            setEffect(*e);
    if (auto id = d.string("faceID"); id && host_.faceListed && host_.faceListed(*id))
        selectFace(*id, effect_ == Effect::custom);
    for (const auto& row : parameters())
        if (row.has(storedAtStart))
            storeValue(d, row.key, value(row.id));
    if (effect_ == Effect::animal) {
        auto id = d.string(platform::keys::animalID);
        auto names = host_.animalNames ? host_.animalNames() : std::vector<std::string>{};
        if (!id || !contains(names, *id))
            setEffect(Effect::none);
    }
    if (auto t = d.string("wig"))
        if (auto w = facetta::fromText<facetta::Wig>(*t))
            setWig(*w);
    {
        std::map<AccessoryKind, std::string> worn;
        for (const auto& [kind, item] : textsIn(d, "worn"))
            if (auto k = facetta::fromText<AccessoryKind>(kind))
                worn[*k] = item;
        if (!worn.empty())
            setWorn(std::move(worn));
    }
    if (auto t = d.string(choiceRow(ChoiceKind::torso).storeKey))
        if (host_.torsoNames && contains(host_.torsoNames(), *t))
            setTorso(*t);
    restoreAccessoryFit();
    applySubjectFit();
}

// ---------------------------------------------------------------------- simple settings

void FilterState::set(Param p, ParamValue v)
{
    auto checked = checkedValue(parameterRow(p), v);
    if (!checked)
        return;
    assign(p, *checked);
    if (const auto& row = parameterRow(p); row.feed)
        push(std::string(row.engineWhat));
    emit parameterChanged(p);
}

void FilterState::apply(const ParamChanges& changes)
{
    std::vector<Param> changed;
    bool feeds = false;
    for (const auto& [p, v] : changes)
        if (auto checked = checkedValue(parameterRow(p), v); checked && assign(p, *checked)) {
            changed.push_back(p);
            feeds = feeds || parameterRow(p).feed;
        }
    if (feeds)
        push(changed.size() == 1 ? std::string(parameterRow(changed[0]).engineWhat) : "parameters");
    for (Param p : changed)
        emit parameterChanged(p);
}

bool FilterState::assign(Param p, const ParamValue& v)
{
    const auto& row = parameterRow(p);
    const ParamValue previous = value(p);
    values_[static_cast<std::size_t>(p)] = v;
    if (row.feed)
        row.feed(settings(), v);
    storeValue(store(), row.key, v);
    switch (p) {
    case Param::filtersOn:
        status(flag(p) ? "Filters on." : "Filters off. Your settings are kept; switch back on to get them back.");
        break;
    case Param::bodyless:
        if (flag(p) && !std::get<bool>(previous))
            setRoomPromptDismissed(false);
        break;
    default: break;
    }
    return previous != v;
}

const std::vector<std::string>& FilterState::paintNames() const
{
    static const std::vector<std::string> names = [dir = host_.resources] {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(dir, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            const std::string n = it->path().filename().string();
            if (n.size() > 10 && n.rfind("paint_", 0) == 0 && n.compare(n.size() - 4, 4, ".png") == 0)
                out.push_back(n.substr(6, n.size() - 10));
        }
        std::sort(out.begin(), out.end());
        return out;
    }();
    return names;
}

std::string FilterState::storedPaint() const
{
    auto p = store().string("paint");
    return p && contains(paintNames(), *p) ? *p : std::string();
}

bool FilterState::setPaint(const std::string& name)
{
    // Only a known paint becomes part of a file name.
    if (!name.empty() && !contains(paintNames(), name))
        return false;
    paint_ = name;
    emit paintChanged();
    settings().paint = name.empty() ? std::nullopt : std::optional<std::string>(name);
    push("paint");
    store().set("paint", name);
    return true;
}

void FilterState::setWig(facetta::Wig wig)
{
    wig_ = wig;
    emit wigChanged();
    settings().wig = wig;
    push("wig");
    store().set("wig", std::string(facetta::textValue(wig)));
    restoreAccessoryFit();
}

std::map<std::string, std::string> FilterState::wornToText(const std::map<AccessoryKind, std::string>& worn)
{
    std::map<std::string, std::string> out;
    for (const auto& [k, item] : worn)
        out[text(k)] = item;
    return out;
}

void FilterState::setWorn(std::map<AccessoryKind, std::string> worn)
{
    worn_ = std::move(worn);
    emit wornChanged();
    settings().worn = worn_;
    push("worn");
    stored::writeTexts(store(), "worn", wornToText(worn_));
    restoreAccessoryFit();
}

void FilterState::setAccKind(AccessoryKind kind)
{
    accKind_ = kind;
    emit accKindChanged();
    restoreAccessoryFit();
}

void FilterState::setShapeFace(facetta::ShapeFace mode)
{
    const auto previous = shapeFace_;
    shapeFace_ = mode;
    emit shapeFaceChanged();
    settings().shapeFace = mode;
    push("shapeFace");
    if (mode != previous) {
        auto dict = stored::textsIn(store(), "shapeFaces");
        dict[shapeFaceKey()] = std::string(facetta::textValue(mode));
        stored::writeTexts(store(), "shapeFaces", dict);
    }
}

void FilterState::setPhotoEyes(bool on)
{
    const bool previous = photoEyes_;
    photoEyes_ = on;
    emit photoEyesChanged();
    settings().photoEyes = on;
    push("photoEyes");
    if (selectedFace_ && on != previous) {
        auto dict = stored::switchesIn(store(), "photoEyes");
        dict[*selectedFace_] = on;
        stored::writeSwitches(store(), "photoEyes", dict);
    }
}

void FilterState::setPhotoMouth(bool on)
{
    const bool previous = photoMouth_;
    photoMouth_ = on;
    emit photoMouthChanged();
    settings().photoMouth = on;
    push("photoMouth");
    if (selectedFace_ && on != previous) {
        auto dict = stored::switchesIn(store(), "photoMouth");
        dict[*selectedFace_] = on;
        stored::writeSwitches(store(), "photoMouth", dict);
    }
}

void FilterState::setFaceTone(Tone which, double value)
{
    double& field = which == Tone::exposure ? faceExposure_ : which == Tone::warmth ? faceWarmth_ : faceTan_;
    const bool changed = field != value;
    field = value;
    emit faceToneChanged();
    applyFaceTones(changed);
}

void FilterState::applyFaceTones(bool changed)
{
    settings().faceExposure = faceExposure_;
    settings().faceWarmth = faceWarmth_;
    settings().faceTan = faceTan_;
    push("faceTones");
    if (changed && !restoringNudge_ && selectedFace_) {
        auto dict = stored::numberListsIn(store(), "faceTones");
        dict[*selectedFace_] = {faceExposure_, faceWarmth_, faceTan_};
        stored::writeNumberLists(store(), "faceTones", dict);
    }
}

void FilterState::setRoomPromptDismissed(bool on)
{
    roomPromptDismissed_ = on;
    emit roomPromptDismissedChanged();
}

// ---------------------------------------------------------------------- choices

std::string FilterState::chosen(ChoiceKind kind) const
{
    switch (kind) {
    case ChoiceKind::effect: return text(effect_);
    case ChoiceKind::torso: return torso_;
    case ChoiceKind::visitor: return visitor_;
    case ChoiceKind::background: return background_;
    case ChoiceKind::model: return model_;
    }
    return std::string(choiceRow(kind).none);
}

void FilterState::choose(ChoiceKind kind, const std::string& id)
{
    switch (kind) {
    case ChoiceKind::effect:
        if (auto e = facetta::fromText<Effect>(id))
            setEffect(*e);
        break;
    case ChoiceKind::torso: setTorso(id); break;
    case ChoiceKind::visitor: setVisitor(id); break;
    case ChoiceKind::background: chooseBackground(id); break;
    case ChoiceKind::model: setModel(id); break;
    }
}

void FilterState::chooseBackground(const std::string& id)
{
    const auto& row = choiceRow(ChoiceKind::background);
    const std::string previous = background_;
    background_ = !host_.installed || host_.installed(ChoiceKind::background, id) ? id : std::string(row.none);
    store().set(row.storeKey, background_);
    settings().blurBackground = background_ == "blur";
    emit choiceChanged(ChoiceKind::background, previous);
}

// ---------------------------------------------------------------------- the effect

void FilterState::setEffect(Effect effect)
{
    const Effect previous = effect_;
    effect_ = effect;
    emit effectChanged();
    applyEffect(previous);
    emit choiceChanged(ChoiceKind::effect, text(previous));
}

void FilterState::applyEffect(Effect previous)
{
    const double asked = now();
    platform::log(platform::Category::faces, platform::Level::info,
                  "effect " + text(previous) + " -> " + text(effect_) + " on main");
    if (effect_ != Effect::custom && host_.dropPendingFaceLoad)
        host_.dropPendingFaceLoad();
    settings().effect = effect_;
    push("effect", host_.effectOnQueue ? host_.effectOnQueue(effect_, asked) : Hand{});
    if (effect_ != Effect::none && !model_.empty())
        setModel("");
    store().set(choiceRow(ChoiceKind::effect).storeKey, text(effect_));
    {
        auto sizes = stored::numbersIn(store(), "shapeSizes");
        auto it = sizes.find(text(effect_));
        Fit shape = shape_;
        shape.size = it == sizes.end() ? 1.0 : pieceRow(PieceKind::shape).limits.limit({it->second}).size;
        setFit({PieceKind::shape}, shape);
    }
    restoreShapeNudge();
    restoreAccessoryFit();
    restoreShapeFace();
    followEffectWithBody();
}

void FilterState::followEffectWithBody()
{
    const auto names = host_.torsoNames ? host_.torsoNames() : std::vector<std::string>{};
    auto animals = host_.animalNames ? host_.animalNames() : std::vector<std::string>{};
    animals.insert(animals.begin(), "kitten");
    std::optional<std::string> own;
    if (effect_ == Effect::lostKitten)
        own = "kitten";
    else if (effect_ == Effect::animal && host_.selectedAnimal)
        own = host_.selectedAnimal();
    if (own && torso_ != "none" && torso_ != *own && contains(names, *own)) {
        if (!contains(animals, torso_))
            torsoBeforeAnimal_ = torso_;
        setTorso(*own);
        return;
    }
    if (own && torso_ == *own)
        return;
    if (contains(animals, torso_)) {
        std::string back = torsoBeforeAnimal_ && contains(names, *torsoBeforeAnimal_) ? *torsoBeforeAnimal_
                                                                                      : std::string("hoodie");
        if (contains(names, back))
            setTorso(back);
    }
}

std::string FilterState::shapeFaceKey() const
{
    if (effect_ == Effect::animal) {
        auto a = host_.selectedAnimal ? host_.selectedAnimal() : std::nullopt;
        return "animal-" + a.value_or("");
    }
    return text(effect_);
}

void FilterState::restoreShapeNudge()
{
    auto dict = stored::numberListsIn(store(), "shapeNudges");
    std::vector<double> v;
    if (auto it = dict.find(text(effect_)); it != dict.end())
        v = it->second;
    restoringShapeNudge_ = true;
    const Fit f = pieceRow(PieceKind::shape)
                      .limits.limit({shape_.size, v.size() >= 2 ? v[0] : 0, v.size() >= 2 ? v[1] : 0,
                                     v.size() >= 3 ? v[2] : 0});
    setFit({PieceKind::shape}, f);
    restoringShapeNudge_ = false;
}

void FilterState::restoreShapeFace()
{
    auto dict = stored::textsIn(store(), "shapeFaces");
    facetta::ShapeFace m = facetta::ShapeFace::features;
    if (auto it = dict.find(shapeFaceKey()); it != dict.end())
        m = facetta::fromText<facetta::ShapeFace>(it->second).value_or(facetta::ShapeFace::features);
    if (effect_ == Effect::turvel && m == facetta::ShapeFace::googly)
        m = facetta::ShapeFace::features;
    if (m != shapeFace_) {
        setShapeFace(m);
    } else {
        settings().shapeFace = m;
        push("shapeFace");
    }
}

// ---------------------------------------------------------------------- gesture-published fits

namespace {
facetta::ModelFit modelFitOf(const std::map<std::string, facetta::ModelFit>& fits, const std::string& name)
{
    auto it = fits.find(name);
    return it == fits.end() ? facetta::ModelFit{} : it->second;
}
}  // namespace

PieceRef FilterState::pieceOf(const facetta::Thing& thing) const
{
    using Case = facetta::Thing::Case;
    switch (thing.which()) {
    case Case::wear: return {PieceKind::worn, static_cast<int>(thing.wearKind())};
    case Case::prop: return {PieceKind::prop, thing.propIndex()};
    case Case::torso: return {PieceKind::torso};
    case Case::visitor: return {PieceKind::visitor};
    case Case::you: return {PieceKind::you};
    case Case::face: break;
    }
    if (modelWorn())
        return {PieceKind::model};
    return {effect_ == Effect::custom ? PieceKind::photoFace : PieceKind::shape};
}

Fit FilterState::fit(PieceRef piece) const
{
    switch (piece.kind) {
    case PieceKind::worn: {
        const auto kind = static_cast<AccessoryKind>(piece.index);
        if (kind == accKind_)
            return acc_;
        const auto f = savedAccessoryFit(kind);
        return {f[0], f[1], f[2], f[3]};
    }
    case PieceKind::prop:
        if (piece.index < 0 || std::size_t(piece.index) >= props_.size())
            return {};
        return props_[std::size_t(piece.index)].fit;
    case PieceKind::torso: return torsoFit_;
    case PieceKind::visitor: return visitorFit_;
    case PieceKind::you: return subject_;
    case PieceKind::model: {
        const auto f = modelFitOf(modelFits_, model_);
        return {f.scale, f.dx, f.dy, f.tilt};
    }
    case PieceKind::photoFace: return {shape_.size, photoFace_.x, photoFace_.y, photoFace_.tilt};
    case PieceKind::shape: return shape_;
    }
    return {};
}

void FilterState::setFit(PieceRef piece, Fit f)
{
    switch (piece.kind) {
    case PieceKind::worn: {
        const auto kind = static_cast<AccessoryKind>(piece.index);
        if (kind != accKind_)
            setAccKind(kind);
        const bool changed = !(acc_ == f);
        acc_ = f;
        fitNotice(piece);
        applyAccessoryFit(changed);
        break;
    }
    case PieceKind::prop:
        if (piece.index < 0 || std::size_t(piece.index) >= props_.size())
            return;
        props_[std::size_t(piece.index)].fit = f;
        storeProps();
        fitNotice(piece);
        break;
    case PieceKind::torso: {
        const bool changed = !(torsoFit_ == f);
        torsoFit_ = f;
        fitNotice(piece);
        applyTorsoFit(changed);
        break;
    }
    case PieceKind::visitor:
        visitorFit_ = f;
        fitNotice(piece);
        applyVisitorFit(false);
        break;
    case PieceKind::you:
        subject_ = f;
        fitNotice(piece);
        applySubjectFit();
        break;
    case PieceKind::model: {
        auto m = modelFitOf(modelFits_, model_);
        m.scale = f.size, m.dx = f.x, m.dy = f.y, m.tilt = f.tilt;
        setModelFit(model_, m);
        break;
    }
    case PieceKind::photoFace:
    case PieceKind::shape: {
        // The two faces share the size; each keeps its own offsets and tilt.
        const Fit before = fit(piece);
        (piece.kind == PieceKind::shape ? shape_ : photoFace_) = f;
        shape_.size = f.size;
        fitNotice(piece);
        const PieceRow& row = pieceRow(piece.kind);
        row.feed(settings(), f);
        const bool sizeAlone = before.size != f.size && before.x == f.x && before.y == f.y && before.tilt == f.tilt;
        push(sizeAlone ? "shapeScale" : std::string(row.engineWhat));
        storeFaceFit(piece.kind, before);
        break;
    }
    }
}

void FilterState::fitNotice(PieceRef piece)
{
    emit fitWritten(piece);
    if (std::find(heldFits_.begin(), heldFits_.end(), piece) == heldFits_.end())
        heldFits_.push_back(piece);
    gesture_.changed();
}

void FilterState::storeFaceFit(PieceKind kind, const Fit& before)
{
    if (shape_.size != before.size) {
        auto sizes = stored::numbersIn(store(), "shapeSizes");
        sizes[text(effect_)] = shape_.size;
        stored::writeNumbers(store(), "shapeSizes", sizes);
    }
    if (kind == PieceKind::shape) {
        if ((shape_.x != before.x || shape_.y != before.y || shape_.tilt != before.tilt) && !restoringShapeNudge_) {
            auto dict = stored::numberListsIn(store(), "shapeNudges");
            dict[text(effect_)] = {shape_.x, shape_.y, shape_.tilt};
            stored::writeNumberLists(store(), "shapeNudges", dict);
        }
        return;
    }
    if (restoringNudge_ || !selectedFace_)
        return;
    if (photoFace_.x != before.x || photoFace_.y != before.y) {
        auto dict = stored::numberListsIn(store(), "faceNudges");
        dict[*selectedFace_] = {photoFace_.x, photoFace_.y};
        stored::writeNumberLists(store(), "faceNudges", dict);
    }
    if (photoFace_.tilt != before.tilt) {
        auto dict = stored::numbersIn(store(), "faceTilts");
        dict[*selectedFace_] = photoFace_.tilt;
        stored::writeNumbers(store(), "faceTilts", dict);
    }
}

std::optional<std::string> FilterState::wornItem(AccessoryKind kind) const
{
    if (kind == AccessoryKind::wig) {
        if (wig_ == facetta::Wig::none)
            return std::nullopt;
        return std::string(facetta::textValue(wig_));
    }
    auto it = worn_.find(kind);
    if (it == worn_.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> FilterState::accessoryFitKey(AccessoryKind kind) const
{
    auto item = wornItem(kind);
    if (!item)
        return std::nullopt;
    std::string context;
    if (effect_ == Effect::custom) {
        if (!selectedFace_)
            return std::nullopt;
        context = "face:" + *selectedFace_;
    } else {
        context = text(effect_);
    }
    return text(kind) + "_" + *item + "|" + context;
}

std::optional<std::vector<double>> FilterState::storedAccessoryFit(const std::string& key) const
{
    auto dict = stored::numberListsIn(store(), "accessoryFits");
    auto it = dict.find(key);
    if (it == dict.end())
        return std::nullopt;
    return it->second;
}

namespace {
// A stored accessory fit within its limits.
std::array<double, 4> limitedAccFit(const std::vector<double>& a)
{
    const Fit f = pieceRow(PieceKind::worn).limits.limit({a[0], a[1], a[2], a[3]});
    return {f.size, f.x, f.y, f.tilt};
}
}  // namespace

std::array<double, 4> FilterState::savedAccessoryFit(AccessoryKind kind) const
{
    if (auto key = accessoryFitKey(kind))
        if (auto a = storedAccessoryFit(*key); a && a->size() == 4)
            return limitedAccFit(*a);
    return {1, 0, 0, 0};
}

void FilterState::restoreAccessoryFit()
{
    const auto f = savedAccessoryFit(accKind_);
    restoringAcc_ = true;
    setFit({PieceKind::worn, static_cast<int>(accKind_)}, {f[0], f[1], f[2], f[3]});
    restoringAcc_ = false;
    sendAccessoryFits();
}

void FilterState::applyAccessoryFit(bool changed)
{
    if (!changed || restoringAcc_)
        return;
    auto key = accessoryFitKey(accKind_);
    if (!key)
        return;
    auto dict = stored::numberListsIn(store(), "accessoryFits");
    dict[*key] = {acc_.size, acc_.x, acc_.y, acc_.tilt};
    stored::writeNumberLists(store(), "accessoryFits", dict);
    sendAccessoryFits();
}

void FilterState::sendAccessoryFits()
{
    const auto dict = stored::numberListsIn(store(), "accessoryFits");
    std::map<AccessoryKind, facetta::AccessoryFit> fits;
    for (AccessoryKind kind : facetta::allCases<AccessoryKind>()) {
        facetta::AccessoryFit fit;
        if (auto key = accessoryFitKey(kind))
            if (auto it = dict.find(*key); it != dict.end() && it->second.size() == 4) {
                auto a = limitedAccFit(it->second);
                fit = {a[0], a[1], a[2], toRadians(a[3])};
            }
        fits[kind] = fit;
    }
    settings().fits = std::move(fits);
    push("fits");
}

bool FilterState::canWearAccessories() const
{
    if (effect_ == Effect::none)
        return true;
    if (effect_ == Effect::animal) {
        auto set = host_.wearableAnimalFaces ? host_.wearableAnimalFaces() : std::set<std::string>{};
        auto a = host_.selectedAnimal ? host_.selectedAnimal() : std::nullopt;
        return set.count(a.value_or("")) > 0;
    }
    return facetta::acceptsWear(effect_);
}

// ---------------------------------------------------------------------- torso, visitor, yourself, props

void FilterState::setTorso(const std::string& name)
{
    const std::string previous = torso_;
    torso_ = name;
    emit torsoChanged();
    store().set(choiceRow(ChoiceKind::torso).storeKey, name);
    // The body's own fit comes back with it.
    auto dict = stored::numberListsIn(store(), "torsoFits");
    Fit f;
    // Fits written before the tilt existed hold three numbers: the tilt is 0 then.
    if (auto it = dict.find(name); it != dict.end() && it->second.size() >= 3) {
        const auto& v = it->second;
        f = pieceRow(PieceKind::torso).limits.limit({v[0], v[1], v[2], v.size() >= 4 ? v[3] : 0.0});
    }
    restoringTorsoFit_ = true;
    setFit({PieceKind::torso}, f);
    restoringTorsoFit_ = false;
    emit choiceChanged(ChoiceKind::torso, previous);
}

void FilterState::applyTorsoFit(bool changed)
{
    const PieceRow& row = pieceRow(PieceKind::torso);
    row.feed(settings(), torsoFit_);
    push(std::string(row.engineWhat));
    if (changed && !restoringTorsoFit_ && torso_ != "none") {
        auto dict = stored::numberListsIn(store(), "torsoFits");
        dict[torso_] = {torsoFit_.size, torsoFit_.x, torsoFit_.y, torsoFit_.tilt};
        stored::writeNumberLists(store(), "torsoFits", dict);
    }
}

void FilterState::setVisitor(const std::string& name)
{
    const std::string previous = visitor_;
    visitor_ = name;
    emit visitorChanged();
    store().set(choiceRow(ChoiceKind::visitor).storeKey, name);
    auto dict = stored::numberListsIn(store(), "visitorFits");
    Fit f;
    if (auto it = dict.find(name); it != dict.end() && it->second.size() == 4) {
        const auto& v = it->second;
        f = pieceRow(PieceKind::visitor).limits.limit({v[0], v[1], v[2], v[3]});
    }
    restoringVisitorFit_ = true;
    setFit({PieceKind::visitor}, f);
    restoringVisitorFit_ = false;
    emit choiceChanged(ChoiceKind::visitor, previous);
}

void FilterState::applyVisitorFit(bool restart)
{
    if (restoringVisitorFit_)
        return;
    if (visitor_ != "none") {
        auto dict = stored::numberListsIn(store(), "visitorFits");
        dict[visitor_] = {visitorFit_.size, visitorFit_.x, visitorFit_.y, visitorFit_.tilt};
        stored::writeNumberLists(store(), "visitorFits", dict);
    }
    if (host_.applyVisitorFit)
        host_.applyVisitorFit(restart);
}

void FilterState::applySubjectFit()
{
    const PieceRow& row = pieceRow(PieceKind::you);
    store().set(row.storeKeys[3], subject_.tilt);
    row.feed(settings(), subject_);
    push(std::string(row.engineWhat));
    store().set(row.storeKeys[0], subject_.size);
    store().set(row.storeKeys[1], subject_.x);
    store().set(row.storeKeys[2], subject_.y);
}

void FilterState::setProps(std::vector<PlacedProp> props)
{
    props_ = std::move(props);
    storeProps();
    fitNotice({PieceKind::prop, PieceRef::allProps});
}

void FilterState::storeProps()
{
    nlohmann::json j = props_;
    const std::string bytes = j.dump();
    store().set("props", platform::Defaults::Bytes(bytes.begin(), bytes.end()));
}

void FilterState::storePerFaceValue(double value, double previous, const char* key)
{
    if (value == previous || !selectedFace_)
        return;
    auto dict = stored::numbersIn(store(), key);
    dict[*selectedFace_] = value;
    stored::writeNumbers(store(), key, dict);
    if (host_.remakeFace)
        host_.remakeFace(*selectedFace_);
}

void FilterState::setNeck(double value)
{
    const double previous = neck_;
    neck_ = value;
    emit neckChanged();
    storePerFaceValue(value, previous, "necks");
}

void FilterState::setHair(double value)
{
    const double previous = hair_;
    hair_ = value;
    emit hairChanged();
    storePerFaceValue(value, previous, "hairs");
}

void FilterState::selectFace(const std::string& id, bool wearWhenLoaded)
{
    auto& d = store();
    selectedFace_ = id;
    emit selectedFaceChanged();
    if (host_.faceChosen)
        host_.faceChosen(id);
    restoreAccessoryFit();  // its stored key depends on the chosen face
    {
        auto necks = stored::numbersIn(d, "necks");
        auto hairs = stored::numbersIn(d, "hairs");
        setNeck(necks.count(id) ? stored::finite(necks[id], 0) : 0);
        setHair(hairs.count(id) ? stored::finite(hairs[id], 0) : 0);
        auto eyes = stored::switchesIn(d, "photoEyes");
        auto mouth = stored::switchesIn(d, "photoMouth");
        setPhotoEyes(eyes.count(id) ? eyes[id] : true);
        setPhotoMouth(mouth.count(id) ? mouth[id] : true);
    }
    restoringNudge_ = true;
    {
        auto nudges = stored::numberListsIn(d, "faceNudges");
        auto n = nudges.count(id) ? nudges[id] : std::vector<double>{};
        auto tilts = stored::numbersIn(d, "faceTilts");
        const Fit f = pieceRow(PieceKind::photoFace)
                          .limits.limit({shape_.size, n.size() == 2 ? n[0] : 0, n.size() == 2 ? n[1] : 0,
                                         tilts.count(id) ? tilts[id] : 0});
        setFit({PieceKind::photoFace}, f);
        auto tones = stored::numberListsIn(d, "faceTones");
        auto t = tones.count(id) ? tones[id] : std::vector<double>{};
        auto tone = [](double v) { return stored::finite(v, 0); };
        setFaceTone(Tone::exposure, t.size() >= 2 ? tone(t[0]) : 0);
        setFaceTone(Tone::warmth, t.size() >= 2 ? tone(t[1]) : 0);
        setFaceTone(Tone::tan, t.size() >= 3 ? tone(t[2]) : 0);
    }
    restoringNudge_ = false;
    d.set("faceID", id);
    if (host_.loadFace)
        host_.loadFace(id, wearWhenLoaded);
}

void FilterState::clearSelectedFace()
{
    selectedFace_.reset();
    emit selectedFaceChanged();
    store().remove("faceID");
}

void FilterState::setModel(const std::string& name)
{
    const std::string previous = model_;
    model_ = name;
    emit modelChanged();
    store().set(choiceRow(ChoiceKind::model).storeKey, name);
    emit choiceChanged(ChoiceKind::model, previous);
}

void FilterState::restoreModel(const std::string& name)
{
    model_ = name;
    emit modelChanged();
}

void FilterState::forgetModelFit(const std::string& name)
{
    if (!modelFits_.erase(name))
        return;
    emit modelFitsChanged();
    storeModelFits();
}

void FilterState::setModelFit(const std::string& name, const facetta::ModelFit& fit)
{
    modelFits_[name] = fit;
    emit modelFitsChanged();
    storeModelFits();
    if (name == model_) {
        settings().modelFit = fit;
        push("modelFit");
    }
    if (host_.applyModelFit)
        host_.applyModelFit();
}

void FilterState::storeModelFits()
{
    nlohmann::json all = nlohmann::json::object();
    for (const auto& [n, f] : modelFits_)
        all[n] = {{"scale", f.scale}, {"dx", f.dx},         {"dy", f.dy},     {"dz", f.dz},
                  {"turn", f.turn},   {"tip", f.tip},       {"tilt", f.tilt}, {"bright", f.bright},
                  {"warm", f.warm},   {"colour", f.colour}, {"tan", f.tan},   {"mouth", f.mouth}};
    const std::string bytes = all.dump();
    store().set("modelFits", platform::Defaults::Bytes(bytes.begin(), bytes.end()));
}

// ---------------------------------------------------------------------- filters off, Reset all, yourself

void FilterState::setMainOn(bool on)
{
    mainOff_ = !on;
    emit mainOffChanged();
    if (host_.toPeople)
        host_.toPeople([off = !on](PeopleEngine& e) { e.setMainOff(off); });
}

void FilterState::allFiltersOff()
{
    asOne("filtersOff", [this] { turnEverythingOff(); });
    status("All filters off. Your saved faces and backgrounds are still here.");
}

void FilterState::turnEverythingOff()
{
    setEffect(Effect::none);
    setPaint("");
    setModel("");
    setWig(facetta::Wig::none);
    setWorn({});
    setTorso("none");
    setVisitor("none");
    {
        ParamChanges off;
        for (const auto& row : parameters())
            if (row.has(turnedOff))
                off.emplace_back(row.id, row.fallback);
        apply(off);
    }
    applyVisitorFit(false);
    setProps({});
    untagAll();
    setMainOn(true);
    chooseBackground("none");
    if (host_.setActiveScene)
        host_.setActiveScene("builtin.none");
}

void FilterState::resetAll()
{
    asOne("reset", [this] { resetEverything(); });
    status("Everything is back to default. Your faces, scenes, backgrounds and loop are still here.");
}

void FilterState::resetEverything()
{
    turnEverythingOff();
    {
        ParamChanges back;
        for (const auto& row : parameters())
            if (row.has(onReset))
                back.emplace_back(row.id, row.fallback);
        apply(back);
    }
    applyVisitorFit(false);
    // Tilts of the torso, the visitor and the face shape stay.
    setFit({PieceKind::torso}, {1, 0, 0, torsoFit_.tilt});
    setFit({PieceKind::visitor}, {1, 0, 0, visitorFit_.tilt});
    setFit({PieceKind::worn, static_cast<int>(accKind_)}, {});
    setFit({PieceKind::shape}, {1, 0, 0, shape_.tilt});
    setNeck(0);
    setHair(0);
    setFit({PieceKind::photoFace}, {});
    setFaceTone(Tone::exposure, 0);
    setFaceTone(Tone::warmth, 0);
    setFaceTone(Tone::tan, 0);
    setPhotoEyes(true);
    setPhotoMouth(true);
    for (const auto& row : itemParameters())
        if (row.has(resetForgets))
            store().remove(row.key);
    for (const auto& row : parameters())
        if (row.has(resetForgets))
            store().remove(row.key);
    sendAccessoryFits();
}

void FilterState::placeSubject(int side)
{
    markUndo();
    setFit({PieceKind::you}, side != 0 ? Fit{0.45, side * 0.245, 0, subject_.tilt} : Fit{});
    refreshUndoState();
}

}  // namespace pipeline
