#pragma once
// Pack download tiles: the catalogue packs a grid offers (not installed yet, in catalogue order), the
// tile that offers one (its list picture with a download badge that follows the install, its size,
// its help text), the install it starts and the completions that list and apply what arrived.
//
// Any grid built of `GridTile`s drops the tiles in as a section of its own, e.g. a background grid:
//
//   grid->addSection("packs", order, [&store, &model] {
//       return app::packDownloadTiles(store, "background", [&](const pipeline::Pack& pack) {
//           app::installPack(store, pack, [&](bool ok, const pipeline::Pack& p) {
//               app::backgroundPackInstalled(ok, p, model.packs().failure(), {reload, select, status});
//           });
//       });
//   });
//   // and rebuilds it on PackStore::catalogChanged and PackStore::installedVersionChanged.
//
// Main thread.

#include "app/tabs/FaceGrid.h"
#include "app/tabs/PipelineFaces.h"
#include "pipeline/PackCatalog.h"

#include <QIcon>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pipeline {
class PackStore;
class Pipeline;
}  // namespace pipeline

namespace app {

class DownloadBadge;

// The packs of `kind` that are not installed, in catalogue order ("face" also takes "face_states").
std::vector<pipeline::Pack> offeredPacks(const pipeline::PackStore& store, const std::string& kind);
// "Title: download (1.2 MB)".
QString packHelpText(const pipeline::Pack& pack);

// How a grid shows a pack tile's picture.
struct PackTileLook {
    bool sizeOnBadge = true;  // the badge says the size while the pack is offered
    QIcon fallback;           // drawn (disabled) while the pack has no list picture; none: nothing
};

// A pack tile's picture: the list picture at 80 % inside a 4-point margin (the fallback while there
// is none) under a download badge with the size, or the install's progress while it runs.
class PackTilePicture : public QWidget {
    Q_OBJECT
public:
    PackTilePicture(pipeline::PackStore& store, pipeline::Pack pack, PackTileLook look = {},
                    QWidget* parent = nullptr);
    const DownloadBadge* badge() const { return badge_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void follow();
    pipeline::PackStore& store_;
    pipeline::Pack pack_;
    PackTileLook look_;
    QString sizeText_;  // worked out once: every tile follows every progress report
    std::optional<std::optional<double>> shownProgress_;  // what the badge shows; none before the first
    QImage picture_;
    DownloadBadge* badge_;
};

// One download tile: key "pack:" + id, the pack's title, its picture and help text; a click runs
// `install` (a second click while the pack downloads starts nothing: the store ignores it).
tabs::GridTile packDownloadTile(pipeline::PackStore& store, const pipeline::Pack& pack,
                                std::function<void(const pipeline::Pack&)> install, PackTileLook look = {});
// The tiles of every offered pack of `kind`.
std::vector<tabs::GridTile> packDownloadTiles(pipeline::PackStore& store, const std::string& kind,
                                              std::function<void(const pipeline::Pack&)> install,
                                              PackTileLook look = {});

// Installs `pack`; `done` gets the outcome and the pack.
void installPack(pipeline::PackStore& store, const pipeline::Pack& pack,
                 std::function<void(bool, const pipeline::Pack&)> done);

// The name a pack's content goes by: the last component of its first ".json" file, less `prefix`
// characters in front and ".json"; none without such a file.
std::optional<std::string> packContentName(const pipeline::Pack& pack, std::size_t prefix);

// What the completions use of their list.
struct PackListHooks {
    std::function<void()> reload;
    std::function<std::vector<std::string>()> names;
    std::function<void(const std::string&)> apply;
    std::function<void(const QString&)> setStatus;
};
// Faces (prefix 5, "face_"), props (5, "prop_"), torsos (6, "torso_"), visitors (8, "visitor_"):
// on failure the status line gets `failure`; on success the list is reloaded and the pack's content,
// when listed, applied.
void packInstalled(bool ok, const pipeline::Pack& pack, const QString& failure, std::size_t prefix,
                   const PackListHooks& hooks);
// Backgrounds: the pack's first file, whatever its type, is selected after the reload.
void backgroundPackInstalled(bool ok, const pipeline::Pack& pack, const QString& failure, const PackListHooks& hooks);

// The Background grid's packs: one button per offered background pack (its picture with the download
// badge, its title under it); a click installs the pack, then the list is reloaded and its first file
// chosen, or the failure sentence goes to the status line.
std::vector<QWidget*> backgroundPackTiles(pipeline::Pipeline& model, QWidget* parent);

// The Body tab's packs: a download tile per offered torso pack, titled with its title, " · " and its
// size (its badge without the size); a downloaded torso is listed and worn.
std::vector<tabs::GridTile> torsoPackTiles(pipeline::Pipeline& model);

// The props and room-visitor grids' packs ("prop" packs of `group`, "General" when they have none;
// "visitor" packs whatever the group) as dimmed figure tiles with the standing figure until their
// picture comes; a downloaded prop is placed, a downloaded visitor chosen.
std::vector<QWidget*> roomPackTiles(pipeline::Pipeline& model, const std::string& kind, const std::string& group,
                                    QWidget* parent);
// The catalogue group of a listed prop: its pack's ("prop_" + name), "General" without one.
std::string propPackGroup(const pipeline::PackStore& store, const std::string& name);

// The Faces tab's packs (for tabs::followPipeline): download tiles after the installed animal faces,
// turvel variants offered right after "Googly turvel", deleted faces offered again; a downloaded
// face is listed and worn.
tabs::FacePackTiles facePackTiles(pipeline::Pipeline& model);

}  // namespace app
