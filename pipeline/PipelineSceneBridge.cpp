#include "pipeline/PipelineSceneBridge.h"

#include "pipeline/AnimalFaces.h"
#include "pipeline/RoomExtras.h"
#include "platform/SettingKeys.h"

#include "facetta/engine/FilterEngine.h"
#include "pipeline/FilterState.h"
#include "pipeline/PackStore.h"
#include "pipeline/HeldHandOffs.h"
#include "pipeline/PhotoFaces.h"
#include "pipeline/PipelineFrameState.h"
#include "pipeline/PipelineScenes.h"
#include "pipeline/PresenterSlides.h"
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
    scenes_ = std::make_unique<PipelineScenes>(*sceneBridge_, scenesDir_,
                                               options_.scenePacks ? options_.scenePacks : scenePacks_.get());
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

void Pipeline::asOneChange(const std::string& what, const std::function<void()>& change)
{
    assertMain();
    held_->hold();
    change();
    if (auto block = held_->release())
        toEngine(what, std::move(block));
}

// ---------------------------------------------------------------------------- the bridge
// What a scene reads and sets goes through the filter state, so it is stored, handed to the engine
// and undone like any other change.

platform::Defaults& Pipeline::SceneBridge::store()
{
    return p_.defaults();
}
facetta::Effect Pipeline::SceneBridge::effect() const
{
    return p_.filters().effect();
}
std::optional<std::string> Pipeline::SceneBridge::selectedFace() const
{
    return p_.filters().selectedFace();
}
std::optional<std::string> Pipeline::SceneBridge::selectedAnimal() const
{
    if (p_.animals_ && p_.animals_->selectedAnimal())
        return p_.animals_->selectedAnimal();
    return p_.defaults().string(platform::keys::animalID);
}
facetta::Wig Pipeline::SceneBridge::wig() const
{
    return p_.filters().wig();
}
std::map<facetta::AccessoryKind, std::string> Pipeline::SceneBridge::worn() const
{
    return p_.filters().worn();
}
std::optional<std::string> Pipeline::SceneBridge::accessoryFitKey(facetta::AccessoryKind kind) const
{
    return p_.filters().accessoryFitKey(kind);
}
std::string Pipeline::SceneBridge::torso() const
{
    return p_.filters().torso();
}
std::string Pipeline::SceneBridge::selectedBackground() const
{
    return p_.selectedBackground_;
}
std::string Pipeline::SceneBridge::visitor() const
{
    return p_.filters().visitor();
}
ParamValue Pipeline::SceneBridge::parameter(Param p) const
{
    return p_.filters().value(p);
}
std::vector<PlacedProp> Pipeline::SceneBridge::props() const
{
    return p_.filters().props();
}
std::array<double, 4> Pipeline::SceneBridge::subjectFit() const
{
    const auto& f = p_.filters();
    return {f.subjectSize(), f.subjectX(), f.subjectY(), f.subjectTilt()};
}
QImage Pipeline::SceneBridge::previewPicture() const
{
    return p_.lastPreviewPicture_;
}
std::vector<std::string> Pipeline::SceneBridge::faceIds() const
{
    std::vector<std::string> ids;
    for (const auto& face : p_.photoFaces().faces())
        ids.push_back(face.id);
    return ids;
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
    return p_.roomExtras_ ? p_.roomExtras_->visitorNames() : std::vector<std::string>{};
}
std::vector<std::string> Pipeline::SceneBridge::propNames() const
{
    return p_.roomExtras_ ? p_.roomExtras_->propNames() : std::vector<std::string>{};
}
std::vector<std::string> Pipeline::SceneBridge::backgroundIds() const
{
    std::vector<std::string> ids;
    for (const auto& background : p_.slides().backgrounds())
        ids.push_back(background.id);
    return ids;
}
void Pipeline::SceneBridge::beginSceneFade()
{
    p_.beginSceneFade();
}
void Pipeline::SceneBridge::asOneChange(const std::function<void()>& change)
{
    p_.asOneChange("scene", change);
}
void Pipeline::SceneBridge::selectFace(const std::string& id, bool wearWhenLoaded)
{
    p_.photoFaces().selectFace(id, wearWhenLoaded);
}
void Pipeline::SceneBridge::selectAnimal(const std::string& id)
{
    // Only a listed face is chosen and loaded; the stored choice follows the scene either way.
    if (!p_.animals_ || !p_.animals_->selectAnimal(id))
        p_.defaults().set(platform::keys::animalID, id);
}
void Pipeline::SceneBridge::setEffect(facetta::Effect effect)
{
    p_.filters().setEffect(effect);
}
void Pipeline::SceneBridge::setWig(facetta::Wig wig)
{
    p_.filters().setWig(wig);
}
void Pipeline::SceneBridge::setWorn(std::map<facetta::AccessoryKind, std::string> worn)
{
    p_.filters().setWorn(std::move(worn));
}
void Pipeline::SceneBridge::setTorso(const std::string& name)
{
    p_.filters().setTorso(name);
}
void Pipeline::SceneBridge::applyParameters(const ParamChanges& changes)
{
    p_.filters().apply(changes);
}
void Pipeline::SceneBridge::setVisitor(const std::string& name)
{
    p_.filters().setVisitor(name);
}
void Pipeline::SceneBridge::setProps(std::vector<PlacedProp> props)
{
    p_.filters().setProps(std::move(props));
}
void Pipeline::SceneBridge::setSubjectFit(double size, double x, double y, double tiltDegrees)
{
    auto& f = p_.filters();
    f.setSubjectSize(size);
    f.setSubjectX(x);
    f.setSubjectY(y);
    f.setSubjectTilt(tiltDegrees);
}
void Pipeline::SceneBridge::selectBackground(const std::string& id, bool onlyWhenChanged, bool forScene)
{
    p_.selectBackground(id, onlyWhenChanged, forScene);
}
void Pipeline::SceneBridge::turnFiltersOff()
{
    p_.filters().allFiltersOff();
}
void Pipeline::SceneBridge::reloadAnimals()
{
    if (p_.animals_)
        p_.animals_->reloadAnimals();
}
void Pipeline::SceneBridge::reloadBackgrounds()
{
    p_.slides().reloadBackgrounds();
}
void Pipeline::SceneBridge::setStatus(const QString& text)
{
    p_.setStatus(text);
}

}  // namespace pipeline
