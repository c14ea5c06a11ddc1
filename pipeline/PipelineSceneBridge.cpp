#include "pipeline/PipelineSceneBridge.h"

#include "pipeline/AnimalFaces.h"
#include "pipeline/RoomExtras.h"
#include "platform/SettingKeys.h"

#include "facetta/engine/FilterEngine.h"
#include "pipeline/FilterState.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/PhotoFaces.h"
#include "pipeline/PipelineScenes.h"
#include "pipeline/PresenterSlides.h"
#include "platform/Defaults.h"

namespace pipeline {

// What a scene reads and sets goes through the filter state, so it is stored, handed to the engine
// and undone like any other change.

platform::Defaults& PipelineSceneBridge::store()
{
    return p_.defaults();
}
facetta::Effect PipelineSceneBridge::effect() const
{
    return p_.filters().effect();
}
std::optional<std::string> PipelineSceneBridge::selectedFace() const
{
    return p_.filters().selectedFace();
}
std::optional<std::string> PipelineSceneBridge::selectedAnimal() const
{
    if (auto animal = p_.animals().selectedAnimal())
        return animal;
    return p_.defaults().string(platform::keys::animalID);
}
facetta::Wig PipelineSceneBridge::wig() const
{
    return p_.filters().wig();
}
std::map<facetta::AccessoryKind, std::string> PipelineSceneBridge::worn() const
{
    return p_.filters().worn();
}
std::optional<std::string> PipelineSceneBridge::accessoryFitKey(facetta::AccessoryKind kind) const
{
    return p_.filters().accessoryFitKey(kind);
}
std::string PipelineSceneBridge::torso() const
{
    return p_.filters().torso();
}
std::string PipelineSceneBridge::selectedBackground() const
{
    return p_.selectedBackground();
}
std::string PipelineSceneBridge::visitor() const
{
    return p_.filters().visitor();
}
ParamValue PipelineSceneBridge::parameter(Param p) const
{
    return p_.filters().value(p);
}
std::vector<PlacedProp> PipelineSceneBridge::props() const
{
    return p_.filters().props();
}
std::array<double, 4> PipelineSceneBridge::subjectFit() const
{
    const Fit f = p_.filters().fit({PieceKind::you});
    return {f.size, f.x, f.y, f.tilt};
}
QImage PipelineSceneBridge::previewPicture() const
{
    return p_.frames().lastPreviewPicture();
}
bool PipelineSceneBridge::headModelWorn() const
{
    return p_.filters().modelWorn();
}
void PipelineSceneBridge::pictureWithoutHead(std::function<void(QImage)> done)
{
    p_.frames().pictureWithoutHead(std::move(done));
}
std::vector<std::string> PipelineSceneBridge::faceIds() const
{
    std::vector<std::string> ids;
    for (const auto& face : p_.photoFaces().faces())
        ids.push_back(face.id);
    return ids;
}
std::vector<std::string> PipelineSceneBridge::animalNames() const
{
    return p_.animalNames();
}
std::vector<std::string> PipelineSceneBridge::torsoNames() const
{
    return p_.torsoNames();
}
std::vector<std::string> PipelineSceneBridge::visitorNames() const
{
    return p_.roomExtras().visitorNames();
}
std::vector<std::string> PipelineSceneBridge::propNames() const
{
    return p_.roomExtras().propNames();
}
std::vector<std::string> PipelineSceneBridge::backgroundIds() const
{
    std::vector<std::string> ids;
    for (const auto& background : p_.slides().backgrounds())
        ids.push_back(background.id);
    return ids;
}
void PipelineSceneBridge::beginSceneFade()
{
    p_.frames().beginSceneFade();
}
void PipelineSceneBridge::asOneChange(const std::function<void()>& change)
{
    p_.asOneChange("scene", change);
}
void PipelineSceneBridge::selectFace(const std::string& id, bool wearWhenLoaded)
{
    p_.photoFaces().selectFace(id, wearWhenLoaded);
}
void PipelineSceneBridge::selectAnimal(const std::string& id)
{
    // Only a listed face is chosen and loaded; the stored choice follows the scene either way.
    if (!p_.animals().selectAnimal(id))
        p_.defaults().set(platform::keys::animalID, id);
}
void PipelineSceneBridge::setEffect(facetta::Effect effect)
{
    p_.filters().setEffect(effect);
}
void PipelineSceneBridge::setWig(facetta::Wig wig)
{
    p_.filters().setWig(wig);
}
void PipelineSceneBridge::setWorn(std::map<facetta::AccessoryKind, std::string> worn)
{
    p_.filters().setWorn(std::move(worn));
}
void PipelineSceneBridge::setTorso(const std::string& name)
{
    p_.filters().setTorso(name);
}
void PipelineSceneBridge::applyParameters(const ParamChanges& changes)
{
    p_.filters().apply(changes);
}
void PipelineSceneBridge::setVisitor(const std::string& name)
{
    p_.filters().setVisitor(name);
}
void PipelineSceneBridge::setProps(std::vector<PlacedProp> props)
{
    p_.filters().setProps(std::move(props));
}
void PipelineSceneBridge::setSubjectFit(double size, double x, double y, double tiltDegrees)
{
    p_.filters().setFit({PieceKind::you}, {size, x, y, tiltDegrees});
}
void PipelineSceneBridge::selectBackground(const std::string& id, bool onlyWhenChanged, bool forScene)
{
    p_.selectBackground(id, onlyWhenChanged, forScene);
}
void PipelineSceneBridge::turnFiltersOff()
{
    p_.filters().allFiltersOff();
}
void PipelineSceneBridge::reloadAnimals()
{
    p_.animals().reloadAnimals();
}
void PipelineSceneBridge::reloadBackgrounds()
{
    p_.slides().reloadBackgrounds();
}
void PipelineSceneBridge::setStatus(const QString& text)
{
    p_.setStatus(text);
}

}  // namespace pipeline
