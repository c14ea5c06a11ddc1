#include "pipeline/PipelineSceneBridge.h"

#include "facetta/engine/FilterEngine.h"
#include "pipeline/PipelineFrameState.h"
#include "pipeline/PipelineScenes.h"
#include "platform/Defaults.h"

namespace pipeline {

// ---------------------------------------------------------------------------- Pipeline's side

PipelineScenes& Pipeline::scenes()
{
    return *scenes_;
}

const std::optional<std::string>& Pipeline::activeScene() const
{
    return scenes_->activeScene();
}

void Pipeline::makeScenes()
{
    sceneBridge_ = std::make_unique<SceneBridge>(*this);
    scenes_ = std::make_unique<PipelineScenes>(*sceneBridge_, scenesDir_, options_.scenePacks);
    scenes_->loadScenes();
}

void Pipeline::beginSceneFade()
{
    // Queued ahead of the scene's settings: the engine fades from the last picture made before them.
    toEngine("sceneFade", [frame = frame_.get()](facetta::FilterEngine& e) {
        if (!frame->lastDst)
            return;
        e.beginFade(frame->lastDst, frame->lastPreview);
        frame->sceneStep = 1;
    });
}

// ---------------------------------------------------------------------------- the bridge

platform::Defaults& Pipeline::SceneBridge::store()
{
    return p_.defaults();
}
facetta::Effect Pipeline::SceneBridge::effect() const
{
    return p_.effect_;
}
std::optional<std::string> Pipeline::SceneBridge::selectedFace() const
{
    return std::nullopt;
}
std::optional<std::string> Pipeline::SceneBridge::selectedAnimal() const
{
    return p_.defaults().string("animalID");
}
facetta::Wig Pipeline::SceneBridge::wig() const
{
    return p_.wig_;
}
std::map<facetta::AccessoryKind, std::string> Pipeline::SceneBridge::worn() const
{
    return p_.worn_;
}
std::optional<std::string> Pipeline::SceneBridge::accessoryFitKey(facetta::AccessoryKind kind) const
{
    std::optional<std::string> item;
    if (kind == facetta::AccessoryKind::wig) {
        if (p_.wig_ != facetta::Wig::none)
            item = std::string(facetta::textValue(p_.wig_));
    } else if (auto it = p_.worn_.find(kind); it != p_.worn_.end()) {
        item = it->second;
    }
    if (!item)
        return std::nullopt;
    std::string context;
    if (p_.effect_ == facetta::Effect::custom) {
        auto face = selectedFace();
        if (!face)
            return std::nullopt;
        context = "face:" + *face;
    } else {
        context = std::string(facetta::textValue(p_.effect_));
    }
    return std::string(facetta::textValue(kind)) + "_" + *item + "|" + context;
}
std::string Pipeline::SceneBridge::torso() const
{
    return p_.torso_;
}
std::string Pipeline::SceneBridge::selectedBackground() const
{
    return p_.selectedBackground_;
}
bool Pipeline::SceneBridge::bodyless() const
{
    return p_.bodyless_;
}
double Pipeline::SceneBridge::headSize() const
{
    return p_.headSize_;
}
std::string Pipeline::SceneBridge::visitor() const
{
    return "none";
}
bool Pipeline::SceneBridge::visitorGhost() const
{
    return false;
}
double Pipeline::SceneBridge::visitorEvery() const
{
    return 15.0;
}
facetta::Look Pipeline::SceneBridge::look() const
{
    return p_.look_;
}
double Pipeline::SceneBridge::lookStrength() const
{
    return p_.lookStrength_;
}
bool Pipeline::SceneBridge::lookMasculine() const
{
    return p_.lookMasculine_;
}
std::vector<PlacedProp> Pipeline::SceneBridge::props() const
{
    return p_.props_;
}
std::array<double, 4> Pipeline::SceneBridge::subjectFit() const
{
    return {p_.subjectSize_, p_.subjectX_, p_.subjectY_, p_.subjectTilt_};
}
QImage Pipeline::SceneBridge::previewPicture() const
{
    return p_.lastPreviewPicture_;
}
std::vector<std::string> Pipeline::SceneBridge::faceIds() const
{
    return {};
}
std::vector<std::string> Pipeline::SceneBridge::animalNames() const
{
    return p_.animalNames_;
}
std::vector<std::string> Pipeline::SceneBridge::torsoNames() const
{
    return p_.torsoNames_;
}
std::vector<std::string> Pipeline::SceneBridge::visitorNames() const
{
    return {};
}
std::vector<std::string> Pipeline::SceneBridge::propNames() const
{
    return {};
}
std::vector<std::string> Pipeline::SceneBridge::backgroundIds() const
{
    return {};
}
void Pipeline::SceneBridge::beginSceneFade()
{
    p_.beginSceneFade();
}
void Pipeline::SceneBridge::selectFace(const std::string&, bool)
{
    // No photo faces yet: the face list is empty, so a scene never gets here.
}
void Pipeline::SceneBridge::selectAnimal(const std::string& id)
{
    p_.defaults().set("animalID", id);
}
void Pipeline::SceneBridge::setEffect(facetta::Effect effect)
{
    p_.setEffect(effect);
}
void Pipeline::SceneBridge::setWig(facetta::Wig wig)
{
    p_.setWig(wig);
}
void Pipeline::SceneBridge::setWorn(std::map<facetta::AccessoryKind, std::string> worn)
{
    p_.setWorn(std::move(worn));
}
void Pipeline::SceneBridge::setTorso(const std::string& name)
{
    p_.setTorso(name);
}
void Pipeline::SceneBridge::setBodyless(bool on)
{
    p_.setBodyless(on);
}
void Pipeline::SceneBridge::setHeadSize(double size)
{
    p_.setHeadSize(size);
}
void Pipeline::SceneBridge::setLook(facetta::Look look)
{
    p_.setLook(look);
}
void Pipeline::SceneBridge::setLookStrength(double strength)
{
    p_.setLookStrength(strength);
}
void Pipeline::SceneBridge::setLookMasculine(bool on)
{
    p_.setLookMasculine(on);
}
void Pipeline::SceneBridge::setVisitor(const std::string&) {}
void Pipeline::SceneBridge::setVisitorGhost(bool) {}
void Pipeline::SceneBridge::setVisitorEvery(double) {}
void Pipeline::SceneBridge::setProps(std::vector<PlacedProp> props)
{
    if (props == p_.props_)
        return;
    p_.props_ = std::move(props);
    p_.gesture_.changed();
    p_.defaults().setArray("props", nlohmann::json(p_.props_));
}
void Pipeline::SceneBridge::setSubjectFit(double size, double x, double y, double tiltDegrees)
{
    p_.setSubjectFit(size, x, y, tiltDegrees);
}
void Pipeline::SceneBridge::selectBackground(const std::string& id, bool onlyWhenChanged, bool forScene)
{
    p_.selectBackground(id, onlyWhenChanged, forScene);
}
void Pipeline::SceneBridge::turnFiltersOff()
{
    p_.setEffect(facetta::Effect::none);
    p_.setLook(facetta::Look::none);
    p_.setPaint("");
    p_.setWig(facetta::Wig::none);
    p_.setWorn({});
    p_.setTorso("none");
    p_.setBodyless(false);
    setProps({});
    p_.selectBackground("none", false);
}
void Pipeline::SceneBridge::reloadAnimals() {}
void Pipeline::SceneBridge::reloadBackgrounds() {}
void Pipeline::SceneBridge::setStatus(const QString& text)
{
    p_.setStatus(text);
}

}  // namespace pipeline
