#include "app/tabs/PipelineFaces.h"

#include "app/tabs/AnimalFaceTiles.h"
#include "app/tabs/FaceGrid.h"
#include "app/tabs/PipelineTouchUp.h"
#include "pipeline/AnimalFaces.h"
#include "pipeline/FilterState.h"
#include "pipeline/PhotoFaces.h"
#include "pipeline/Pipeline.h"

namespace app::tabs {

FacesBinding facesBinding(pipeline::Pipeline& model, std::function<void()> adjustFace)
{
    FacesBinding b;
    pipeline::FilterState* f = &model.filters();
    pipeline::PhotoFaces* faces = &model.photoFaces();
    b.touchUp = touchUpBinding(model);
    b.effect = [f] { return f->effect(); };
    b.model = [f] { return f->model(); };
    b.bodyless = [f] { return f->bodyless(); };
    b.selectedFace = [f] { return f->selectedFace(); };
    b.selectedAnimal = [&model] { return model.animals().selectedAnimal(); };
    b.look = [f] { return f->look(); };
    b.applyLook = [f](facetta::Look l) { f->setLook(l); };
    b.paint = [f] { return f->paint(); };
    b.setPaint = [f](const std::string& name) { f->setPaint(name); };
    b.paintNames = [f] { return f->paintNames(); };
    b.shapeFace = [f] { return f->shapeFace(); };
    b.setShapeFace = [f](facetta::ShapeFace s) { f->setShapeFace(s); };
    b.neck = [f] { return f->neck(); };
    b.hair = [f] { return f->hair(); };
    b.setNeck = [f](double v) { f->setNeck(v); };
    b.setHair = [f](double v) { f->setHair(v); };
    b.photoEyes = [f] { return f->photoEyes(); };
    b.photoMouth = [f] { return f->photoMouth(); };
    b.setPhotoEyes = [f](bool on) { f->setPhotoEyes(on); };
    b.setPhotoMouth = [f](bool on) { f->setPhotoMouth(on); };
    b.adjustFace = std::move(adjustFace);
    b.faces = [faces] {
        std::vector<PhotoFaceTile> out;
        for (const auto& s : faces->faces())
            out.push_back({s.id, s.thumb});
        return out;
    };
    b.wearFace = [faces](const std::string& id) { faces->selectFace(id, true); };
    b.removeFace = [faces](const std::string& id) { faces->deleteFace(id); };
    b.addFace = [faces](const std::filesystem::path& file) { faces->addFace(file); };
    b.undo.markUndo = [f] { f->markUndo(); };
    b.undo.refreshUndoState = [f] { f->refreshUndoState(); };
    return b;
}

void followPipeline(FacesTab& tab, pipeline::Pipeline& model)
{
    using F = pipeline::FilterState;
    auto* f = &model.filters();
    for (auto signal :
         {&F::effectChanged, &F::modelChanged, &F::bodylessChanged, &F::selectedFaceChanged, &F::lookChanged,
          &F::lookStrengthChanged, &F::lookMasculineChanged, &F::paintChanged, &F::shapeFaceChanged, &F::neckChanged,
          &F::hairChanged, &F::photoEyesChanged, &F::photoMouthChanged})
        QObject::connect(f, signal, &tab, &FacesTab::refresh, Qt::UniqueConnection);
    QObject::connect(&model.photoFaces(), &pipeline::PhotoFaces::facesChanged, &tab, &FacesTab::refresh);

    // The installed animal faces: the turvel variants with the built-in faces, the others after them.
    auto* animals = &model.animals();
    const auto section = [animals, f](bool variants) {
        return [animals, f, variants] {
            const AnimalTileGroups groups = animalTileGroups(*animals, f->effect());
            const AnimalTileActions actions = animalTileActions(*animals);
            std::vector<GridTile> tiles;
            for (const AnimalTile& t : variants ? groups.turvelVariants : groups.animals) {
                GridTile tile;
                tile.key = QString::fromStdString(t.id);
                tile.title = t.title;
                tile.picture = [picture = t.picture] { return new AnimalTilePicture(picture); };
                tile.on = t.on;
                tile.click = [select = actions.select, id = t.id] { select(id); };
                tile.menu.emplace_back(QObject::tr("Delete from this computer"),
                                       [remove = actions.remove, id = t.id] { remove(id); });
                tiles.push_back(std::move(tile));
            }
            return tiles;
        };
    };
    tab.faceGrid()->addSection("turvelVariants", FaceGrid::effectsOrder + 1, section(true));
    tab.faceGrid()->addSection("animals", FaceGrid::animalsOrder, section(false));
    for (auto signal : {&pipeline::AnimalFaces::animalNamesChanged, &pipeline::AnimalFaces::selectedAnimalChanged,
                        &pipeline::AnimalFaces::animalTitlesChanged, &pipeline::AnimalFaces::animalThumbsChanged})
        QObject::connect(animals, signal, &tab, &FacesTab::refresh);
}

}  // namespace app::tabs
