#include "pipeline/PipelineSceneBridge.h"

#include "pipeline/AnimalFaces.h"
#include "pipeline/FilterState.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/PhotoFaces.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/RoomExtras.h"
#include "platform/Defaults.h"
#include "platform/SettingKeys.h"

namespace pipeline {

// What a scene reads and sets goes through the filter state, so it is stored, handed to the engine
// and undone like any other change.

platform::Defaults& PipelineSceneBridge::store()
{
    return p_.defaults();
}
FilterState& PipelineSceneBridge::filters()
{
    return p_.filters();
}
QImage PipelineSceneBridge::previewPicture() const
{
    return p_.frames().lastPreviewPicture();
}
void PipelineSceneBridge::pictureWithoutHead(std::function<void(QImage)> done)
{
    p_.frames().pictureWithoutHead(std::move(done));
}
std::vector<std::string> PipelineSceneBridge::installed(Listed what) const
{
    std::vector<std::string> ids;
    switch (what) {
    case Listed::faces:
        for (const auto& face : p_.photoFaces().faces())
            ids.push_back(face.id);
        break;
    case Listed::animals: ids = p_.animalNames(); break;
    case Listed::torsos: ids = p_.torsoNames(); break;
    case Listed::visitors: ids = p_.roomExtras().visitorNames(); break;
    case Listed::props: ids = p_.roomExtras().propNames(); break;
    case Listed::backgrounds:
        for (const auto& background : p_.slides().backgrounds())
            ids.push_back(background.id);
        break;
    }
    return ids;
}
void PipelineSceneBridge::reload(Listed what)
{
    if (what == Listed::animals)
        p_.animals().reloadAnimals();
    else if (what == Listed::backgrounds)
        p_.slides().reloadBackgrounds();
}
void PipelineSceneBridge::applyAsScene(const std::function<void()>& change)
{
    p_.frames().beginSceneFade();
    // A background chosen now waits for the scene fade's clock.
    const bool was = p_.applyingScene_;
    p_.applyingScene_ = true;
    p_.asOneChange("scene", change);
    p_.applyingScene_ = was;
}
void PipelineSceneBridge::selectFace(const std::string& id, bool wearWhenLoaded)
{
    p_.photoFaces().selectFace(id, wearWhenLoaded);
}
std::optional<std::string> PipelineSceneBridge::selectedAnimal() const
{
    if (auto animal = p_.animals().selectedAnimal())
        return animal;
    return p_.defaults().string(platform::keys::animalID);
}
void PipelineSceneBridge::selectAnimal(const std::string& id)
{
    // Only a listed face is chosen and loaded; the stored choice follows the scene either way.
    if (!p_.animals().selectAnimal(id))
        p_.defaults().set(platform::keys::animalID, id);
}
void PipelineSceneBridge::setStatus(const QString& text)
{
    p_.setStatus(text);
}

}  // namespace pipeline
