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
    , gesture_([this] { emit gestureFieldsChanged(); })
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
    subject_ = {limited(objectNumber(d, "subjectSize", 1.0), 0.2, 1.0, 1.0),
                limited(objectNumber(d, "subjectX", 0), -0.7, 0.7, 0),
                limited(objectNumber(d, "subjectY", 0), -0.8, 0.8, 0),
                limited(objectNumber(d, "subjectTilt", 0), -45, 45, 0)};
    settings().subjectFit = {subject_[0], subject_[1], subject_[2], toRadians(subject_[3])};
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
        setShapeSize(it == sizes.end() ? 1.0 : stored::limited(it->second, 0.6, 1.6, 1.0));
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
    setShapeX(v.size() >= 2 ? stored::limited(v[0], -0.25, 0.25, 0) : 0);
    setShapeY(v.size() >= 2 ? stored::limited(v[1], -0.25, 0.25, 0) : 0);
    setShapeTilt(v.size() >= 3 ? stored::limited(v[2], -45, 45, 0) : 0);
    restoringShapeNudge_ = false;
    applyShapeNudge(false);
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

void FilterState::setShapeSize(double size)
{
    const double previous = shapeSize_;
    shapeSize_ = size;
    gestureNotice();
    applyShapeSize(previous);
}

void FilterState::applyShapeSize(double previous)
{
    settings().shapeScale = shapeSize_;
    push("shapeScale");
    if (shapeSize_ != previous) {
        auto sizes = stored::numbersIn(store(), "shapeSizes");
        sizes[text(effect_)] = shapeSize_;
        stored::writeNumbers(store(), "shapeSizes", sizes);
    }
}

void FilterState::setShapeNudgePart(int i, double v)
{
    const bool changed = shapeNudge_[i] != v;
    shapeNudge_[i] = v;
    gestureNotice();
    applyShapeNudge(changed);
}

void FilterState::applyShapeNudge(bool changed)
{
    settings().shapeNudge = QPointF(shapeNudge_[0], shapeNudge_[1]);
    settings().shapeTilt = toRadians(shapeNudge_[2]);
    push("shapeNudge");
    if (changed && !restoringShapeNudge_) {
        auto dict = stored::numberListsIn(store(), "shapeNudges");
        dict[text(effect_)] = {shapeNudge_[0], shapeNudge_[1], shapeNudge_[2]};
        stored::writeNumberLists(store(), "shapeNudges", dict);
    }
}

void FilterState::setFaceNudgePart(int i, double v)
{
    const bool changed = faceNudge_[i] != v;
    faceNudge_[i] = v;
    gestureNotice();
    applyFaceNudge(changed);
}

void FilterState::applyFaceNudge(bool changed)
{
    settings().faceNudge = QPointF(faceNudge_[0], faceNudge_[1]);
    push("faceNudge");
    if (changed && !restoringNudge_ && selectedFace_) {
        auto dict = stored::numberListsIn(store(), "faceNudges");
        dict[*selectedFace_] = {faceNudge_[0], faceNudge_[1]};
        stored::writeNumberLists(store(), "faceNudges", dict);
    }
}

void FilterState::setFaceTilt(double degrees)
{
    const double previous = faceTilt_;
    faceTilt_ = degrees;
    gestureNotice();
    applyFaceTilt(previous);
}

void FilterState::applyFaceTilt(double previous)
{
    settings().faceTilt = toRadians(faceTilt_);
    push("faceTilt");
    if (faceTilt_ != previous && !restoringNudge_ && selectedFace_) {
        auto dict = stored::numbersIn(store(), "faceTilts");
        dict[*selectedFace_] = faceTilt_;
        stored::writeNumbers(store(), "faceTilts", dict);
    }
}

void FilterState::setAccPart(int i, double v)
{
    const bool changed = acc_[i] != v;
    acc_[i] = v;
    gestureNotice();
    applyAccessoryFit(changed);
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
// A stored accessory fit within its limits (hand-edited files may hold anything).
std::array<double, 4> limitedAccFit(const std::vector<double>& a)
{
    return {stored::limited(a[0], 0.5, 1.6, 1), stored::limited(a[1], -0.4, 0.4, 0),
            stored::limited(a[2], -0.4, 0.4, 0), stored::limited(a[3], -30, 30, 0)};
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
    setAccSize(f[0]);
    setAccX(f[1]);
    setAccY(f[2]);
    setAccTilt(f[3]);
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
    dict[*key] = {acc_[0], acc_[1], acc_[2], acc_[3]};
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
    std::array<double, 4> f{1, 0, 0, 0};
    // Fits written before the tilt existed hold three numbers: the tilt is 0 then.
    if (auto it = dict.find(name); it != dict.end() && it->second.size() >= 3)
        f = {stored::limited(it->second[0], 0.6, 1.5, 1), stored::limited(it->second[1], -0.6, 0.6, 0),
             stored::limited(it->second[2], -0.6, 0.6, 0),
             it->second.size() >= 4 ? stored::limited(it->second[3], -30, 30, 0) : 0.0};
    restoringTorsoFit_ = true;
    for (int i = 0; i < 4; ++i)
        setTorsoPart(i, f[i]);
    restoringTorsoFit_ = false;
    emit choiceChanged(ChoiceKind::torso, previous);
}

void FilterState::setTorsoPart(int i, double v)
{
    const bool changed = torsoFit_[i] != v;
    torsoFit_[i] = v;
    gestureNotice();
    applyTorsoFit(changed);
}

void FilterState::applyTorsoFit(bool changed)
{
    settings().torsoFit = {torsoFit_[0], torsoFit_[1], torsoFit_[2], toRadians(torsoFit_[3])};
    push("torsoFit");
    if (changed && !restoringTorsoFit_ && torso_ != "none") {
        auto dict = stored::numberListsIn(store(), "torsoFits");
        dict[torso_] = {torsoFit_[0], torsoFit_[1], torsoFit_[2], torsoFit_[3]};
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
    std::array<double, 4> f{1, 0, 0, 0};
    if (auto it = dict.find(name); it != dict.end() && it->second.size() == 4)
        f = {stored::limited(it->second[0], 0.3, 2.5, 1), stored::limited(it->second[1], -0.6, 0.6, 0),
             stored::limited(it->second[2], -0.5, 0.5, 0), stored::limited(it->second[3], -45, 45, 0)};
    restoringVisitorFit_ = true;
    for (int i = 0; i < 4; ++i)
        setVisitorPart(i, f[i]);
    restoringVisitorFit_ = false;
    emit choiceChanged(ChoiceKind::visitor, previous);
}

void FilterState::setVisitorPart(int i, double v)
{
    visitorFit_[i] = v;
    gestureNotice();
    applyVisitorFit(false);
}

void FilterState::applyVisitorFit(bool restart)
{
    if (restoringVisitorFit_)
        return;
    if (visitor_ != "none") {
        auto dict = stored::numberListsIn(store(), "visitorFits");
        dict[visitor_] = {visitorFit_[0], visitorFit_[1], visitorFit_[2], visitorFit_[3]};
        stored::writeNumberLists(store(), "visitorFits", dict);
    }
    if (host_.applyVisitorFit)
        host_.applyVisitorFit(restart);
}

void FilterState::setSubjectPart(int i, double v)
{
    subject_[i] = v;
    gestureNotice();
    applySubjectFit();
}

void FilterState::applySubjectFit()
{
    store().set("subjectTilt", subject_[3]);
    settings().subjectFit = {subject_[0], subject_[1], subject_[2], toRadians(subject_[3])};
    push("subjectFit");
    store().set("subjectSize", subject_[0]);
    store().set("subjectX", subject_[1]);
    store().set("subjectY", subject_[2]);
}

void FilterState::setProps(std::vector<PlacedProp> props)
{
    props_ = std::move(props);
    gestureNotice();
    nlohmann::json j = props_;
    const std::string bytes = j.dump();
    store().set("props", platform::Defaults::Bytes(bytes.begin(), bytes.end()));
    if (host_.saveProps)
        host_.saveProps();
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
        setNudgeX(n.size() == 2 ? stored::limited(n[0], -0.25, 0.25, 0) : 0);
        setNudgeY(n.size() == 2 ? stored::limited(n[1], -0.25, 0.25, 0) : 0);
        auto tilts = stored::numbersIn(d, "faceTilts");
        setFaceTilt(tilts.count(id) ? stored::limited(tilts[id], -25, 25, 0) : 0);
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
    setTorsoSize(1);
    setTorsoX(0);
    setTorsoY(0);
    setVisitorSize(1);
    setVisitorX(0);
    setVisitorY(0);
    setAccSize(1);
    setAccX(0);
    setAccY(0);
    setAccTilt(0);
    setShapeSize(1);
    setShapeX(0);
    setShapeY(0);
    setNeck(0);
    setHair(0);
    setNudgeX(0);
    setNudgeY(0);
    setFaceTilt(0);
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
    if (side != 0) {
        setSubjectSize(0.45);
        setSubjectX(side * 0.245);
        setSubjectY(0);
    } else {
        setSubjectSize(1);
        setSubjectX(0);
        setSubjectY(0);
        setSubjectTilt(0);
    }
    refreshUndoState();
}

}  // namespace pipeline
