/*
 * Connects the Faces tab to the pipeline in two halves. facesBinding fills a struct of small
 * functions through which the tab reads and writes the filter state, photo faces, animal faces and
 * head models. followPipeline connects the pipeline's change signals to the tab's refresh and
 * gives the face grid functions that build its tiles. A click on a built-in face thus changes the
 * filter state, whose signal refreshes the tab. The functions hold plain pointers and references
 * into the pipeline, so it must outlive them.
 */
#include "app/tabs/PipelineFaces.h"

#include "app/tabs/AnimalFaceTiles.h"
#include "app/tabs/FaceGrid.h"
#include "app/tabs/PipelineTouchUp.h"
#include "pipeline/AnimalFaces.h"
#include "pipeline/FilterState.h"
#include "pipeline/HeadModels.h"
#include "pipeline/PackStore.h"
#include "pipeline/PhotoFaces.h"
#include "pipeline/Pipeline.h"

#include <QPainter>

#include <algorithm>
#include <filesystem>
#include <map>

namespace app::tabs {

namespace {

// One built-in face as the grid shows it. `file` points at a string literal, so it stays valid for
// the whole run and needs no owner.
struct EffectTileInfo {
    QString title;
    const char* file;  // the built-in picture; null for "My face"
};

// Turvel and Googly turvel share one picture file and differ by title; the eyes are laid over it
// later, in followPipeline. The default case takes Effect::none and also an effect without a case
// here, so a newly added effect shows as "My face" until it gets its own line.
EffectTileInfo effectTileInfo(facetta::Effect effect)
{
    using facetta::Effect;
    switch (effect) {
    case Effect::turvel: return {QObject::tr("Turvel"), "turvel.png"};
    case Effect::googly: return {QObject::tr("Googly turvel"), "turvel.png"};
    case Effect::orange: return {QObject::tr("Orange"), "orange.png"};
    case Effect::banana: return {QObject::tr("Banana"), "banana.png"};
    case Effect::broccoli: return {QObject::tr("Broccoli"), "broccoli.png"};
    case Effect::lostKitten: return {QObject::tr("Lost kitten"), "kitten_face.png"};
    default: return {QObject::tr("My face"), nullptr};
    }
}

// The effect's built-in picture at tile size, read once; "My face" is a drawn head and shoulders.
QImage effectPicture(const std::filesystem::path& resources, facetta::Effect effect)
{
    // Keyed by the effect alone, so the folder given at the first call for an effect counts and a
    // different one later has no influence. A file that fails to load is kept as a null picture
    // and isn't tried again. The map has no lock and relies on the main thread.
    static std::map<facetta::Effect, QImage> cache;
    if (auto known = cache.find(effect); known != cache.end())
        return known->second;
    QImage picture;
    if (const char* file = effectTileInfo(effect).file) {
        // The files are about 900 pixels tall (4 MB each decoded); a tile is drawn at most about 128
        // pixels, twice that on a high-density screen.
        constexpr int tileMost = 256;
        picture = QImage(QString::fromStdString((resources / file).string()));
        // The longer side sets the scale: 450 by 900 becomes 128 by 256. A picture that failed to
        // load has size 0 and skips this.
        if (picture.width() > tileMost || picture.height() > tileMost)
            picture = picture.scaled(tileMost, tileMost, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    } else {
        picture = QImage(96, 96, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, so it must be cleared before the strokes go on.
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(160, 160, 160), 5));
        p.drawEllipse(QPointF(48, 48), 42, 42);
        p.setBrush(QColor(160, 160, 160));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(48, 38), 15, 15);
        // Qt counts these angles in sixteenths of a degree, so 180 * 16 is half a turn: the upper
        // half of the ellipse, from y 58 down to a flat edge at y 80, makes the shoulders.
        p.drawChord(QRectF(22, 58, 52, 44), 0, 180 * 16);
    }
    cache[effect] = picture;
    return picture;
}

}  // namespace

// The getters look their value up when called, so the tab sees the current state without the
// binding being made again.
FacesBinding facesBinding(pipeline::Pipeline& model, std::function<void()> adjustFace)
{
    FacesBinding b;
    pipeline::FilterState* f = &model.filters();
    pipeline::PhotoFaces* faces = &model.photoFaces();
    b.touchUp = touchUpBinding(model);
    b.effect = [f] { return f->effect(); };
    b.model = [f] { return f->model(); };
    b.bodyless = [f] { return f->flag(pipeline::Param::bodyless); };
    b.selectedFace = [f] { return f->selectedFace(); };
    b.selectedAnimal = [&model] { return model.animals().selectedAnimal(); };
    // Looked up on every rebuild: a pack may add or drop the plain picture at any time.
    b.hasPlainAnimalPicture = [folder = model.facesPackFolder()](const std::string& name) {
        // The folder was copied when the binding was made, but the file is looked for at each
        // call. With the error_code a missing folder gives false instead of an exception. The name
        // "x" leads to "face_x_plain.png".
        std::error_code ec;
        return std::filesystem::is_regular_file(folder / ("face_" + name + "_plain.png"), ec);
    };
    b.look = [f] { return f->choice<facetta::Look>(pipeline::Param::look); };
    b.applyLook = [f](facetta::Look l) { f->set(pipeline::Param::look, l); };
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
    pipeline::HeadModels* models = &model.models();
    b.modelWeight = [models] { return models->modelWeight(); };
    b.modelMouthFacts = [models] { return models->modelMouthFacts(); };
    // Copies id and thumbnail into the tab's own tile type, so the tab doesn't depend on the list
    // inside PhotoFaces, which adding or deleting a face can change.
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

void followPipeline(FacesTab& tab, pipeline::Pipeline& model, std::function<QWidget*()> googlyEyes,
                    FacePackTiles packs)
{
    using F = pipeline::FilterState;
    auto* f = &model.filters();
    // Signals in one list must have the same pointer type; parameterChanged carries a Param and
    // therefore gets its own connect below. UniqueConnection keeps a second call for the same tab
    // from doubling these refreshes.
    for (auto signal :
         {&F::effectChanged, &F::modelChanged, &F::selectedFaceChanged, &F::paintChanged, &F::shapeFaceChanged,
          &F::neckChanged, &F::hairChanged, &F::photoEyesChanged, &F::photoMouthChanged})
        QObject::connect(f, signal, &tab, &FacesTab::refresh, Qt::UniqueConnection);
    QObject::connect(f, &F::parameterChanged, &tab, &FacesTab::refresh, Qt::UniqueConnection);
    // The slimming note and the own model's controls follow the loaded model.
    for (auto signal : {&pipeline::HeadModels::modelWeightChanged, &pipeline::HeadModels::modelMouthFactsChanged})
        QObject::connect(&model.models(), signal, &tab, &FacesTab::refresh);
    QObject::connect(&model.photoFaces(), &pipeline::PhotoFaces::facesChanged, &tab, &FacesTab::refresh);

    // The installed animal faces: the turvel variants with the built-in faces, the others after them.
    auto* animals = &model.animals();
    // Turvel variants: those of the catalogue's face packs in its order, then the other installed
    // ones; each an animal tile when installed, else its pack's download tile.
    const auto section = [animals, f, packs](bool variants) {
        // The inner function is what the grid keeps. It captures `packs` by value because it runs
        // after followPipeline has returned, and it reads the installed faces and the chosen
        // effect afresh on each run.
        return [animals, f, variants, packs] {
            const AnimalTileGroups groups = animalTileGroups(*animals, f->effect());
            const AnimalTileActions actions = animalTileActions(*animals, packs.deleted);
            // This helper borrows `actions` for the length of one run, but the tile's own
            // functions copy the action and the id, since a click comes after `groups` and
            // `actions` are gone.
            const auto animalTile = [&actions](const AnimalTile& t) {
                GridTile tile;
                tile.key = QString::fromStdString(t.id);
                tile.title = t.title;
                tile.picture = [picture = t.picture] { return new AnimalTilePicture(picture); };
                tile.on = t.on;
                tile.click = [select = actions.select, id = t.id] { select(id); };
                tile.menu.emplace_back(QObject::tr("Delete from this computer"),
                                       [remove = actions.remove, id = t.id] { remove(id); });
                return tile;
            };
            std::vector<GridTile> tiles;
            // The plain animals section holds installed faces alone; their download tiles come
            // from packs.offered in a section of its own.
            if (!variants) {
                for (const AnimalTile& t : groups.animals)
                    tiles.push_back(animalTile(t));
                return tiles;
            }
            std::vector<std::string> order;
            // Lets turvel variants through and drops repeats, so a face that is both in the
            // catalogue and installed keeps its catalogue place and gets one tile.
            const auto add = [&order](const std::string& name) {
                if (isTurvelVariant(name) && std::find(order.begin(), order.end(), name) == order.end())
                    order.push_back(name);
            };
            if (packs.packNames)
                for (const std::string& name : packs.packNames())
                    add(name);
            for (const AnimalTile& t : groups.turvelVariants)
                add(t.id);
            // With catalogue names a, b and installed b, c (all variants) the order is a, b, c: a
            // gets its download tile, b and c their animal tiles. A name that is not installed and
            // has no download tile is left out.
            for (const std::string& name : order) {
                auto installed = std::find_if(groups.turvelVariants.begin(), groups.turvelVariants.end(),
                                              [&](const AnimalTile& t) { return t.id == name; });
                if (installed != groups.turvelVariants.end())
                    tiles.push_back(animalTile(*installed));
                else if (auto tile = packs.tileFor ? packs.tileFor(name) : std::nullopt)
                    tiles.push_back(std::move(*tile));
            }
            return tiles;
        };
    };
    // The built-in faces: "My face", the turvels, then (after the turvel variants) the others.
    const auto effects = [f, resources = model.resources(), googlyEyes](bool first) {
        // `first` splits the pickable effects between two sections, so that the turvel variants
        // can stand between them. Each effect passes the test below for just one of the two
        // values.
        return [f, resources, first, googlyEyes] {
            std::vector<GridTile> tiles;
            for (const facetta::Effect effect : facetta::pickableEffects()) {
                const bool early = effect == facetta::Effect::none || effect == facetta::Effect::turvel ||
                                   effect == facetta::Effect::googly;
                if (early != first)
                    continue;
                const EffectTileInfo info = effectTileInfo(effect);
                GridTile tile;
                // The prefix keeps these keys apart from the animal tiles, which use the bare id.
                // The title, not the file, makes the key, because two effects share turvel.png.
                tile.key = QStringLiteral("effect-") + info.title;
                tile.title = info.title;
                // The picture is read now, while the widget is made on each call. For the other
                // effects `googly` is an empty function, so no overlay is asked for; a null
                // picture gets none either.
                tile.picture = [picture = effectPicture(resources, effect),
                                googly = effect == facetta::Effect::googly ? googlyEyes : nullptr] {
                    auto* view = new AnimalTilePicture(picture);
                    if (googly && !picture.isNull())
                        view->setOverlay(googly());
                    return view;
                };
                // With no effect but a 3D head model on, "My face" must not look chosen, so it
                // also needs an empty model name. The other tiles go by the effect alone.
                tile.on = f->effect() == effect && (effect != facetta::Effect::none || f->model().empty());
                tile.click = [f, effect] {
                    f->choose(pipeline::ChoiceKind::effect, std::string(facetta::textValue(effect)));
                    if (effect == facetta::Effect::none)
                        f->choose(pipeline::ChoiceKind::model, "");  // takes a 3D head model off as well
                };
                tiles.push_back(std::move(tile));
            }
            return tiles;
        };
    };
    // The offsets 0, 1 and 2 from effectsOrder put the variants between the two groups of built-in
    // faces. The names identify the sections and the numbers place them, whatever the order of
    // these calls.
    tab.faceGrid()->addSection("effects", FaceGrid::effectsOrder, effects(true));
    tab.faceGrid()->addSection("turvelVariants", FaceGrid::effectsOrder + 1, section(true));
    tab.faceGrid()->addSection("moreEffects", FaceGrid::effectsOrder + 2, effects(false));
    tab.faceGrid()->addSection("animals", FaceGrid::animalsOrder, section(false));
    // Without an `offered` function there is no download section, and the tab doesn't listen to
    // the pack store here.
    if (packs.offered) {
        tab.faceGrid()->addSection("facePacks", FaceGrid::packsOrder, packs.offered);
        // A new catalogue or an install (or a deletion) changes what is offered.
        QObject::connect(&model.packs(), &pipeline::PackStore::catalogChanged, &tab, &FacesTab::refresh);
        QObject::connect(&model.packs(), &pipeline::PackStore::installedVersionChanged, &tab, &FacesTab::refresh);
    }
    // A change of names, selection, titles or thumbnails alters the animal tiles, so all four lead
    // to the same refresh.
    for (auto signal : {&pipeline::AnimalFaces::animalNamesChanged, &pipeline::AnimalFaces::selectedAnimalChanged,
                        &pipeline::AnimalFaces::animalTitlesChanged, &pipeline::AnimalFaces::animalThumbsChanged})
        QObject::connect(animals, signal, &tab, &FacesTab::refresh);
}

}  // namespace app::tabs
