#pragma once
// The animal-face part of the Faces tab's face grid: which installed animal faces get a tile, in what
// order and group, each tile's title, picture and mark, and its context menu. The grid lays the tiles
// out with the other face tiles: turvel variants right after the "Googly turvel" tile, the other
// animal faces after the built-in effect tiles and before the photo faces. Main thread.

#include "facetta/core/FaceChoices.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAbstractButton;
class QMenu;

namespace pipeline {
class AnimalFaces;
}

namespace app::tabs {

// Faces that belong with the turvels: ids that end in "turvel", and "coffeebean".
bool isTurvelVariant(std::string_view id);

struct AnimalTile {
    std::string id;
    QString title;
    QImage picture;  // null: the paw sign stands in
    bool on = false;

    bool operator==(const AnimalTile&) const = default;
};

struct AnimalTileGroups {
    std::vector<AnimalTile> turvelVariants;  // shown right after "Googly turvel"
    std::vector<AnimalTile> animals;         // the other installed faces, in list order
};

// The tiles of the installed faces `names` (in their list order). A tile is marked when the effect is
// the animal effect and its face is the chosen one.
AnimalTileGroups animalTileGroups(const std::vector<std::string>& names,
                                  const std::map<std::string, std::string>& titles,
                                  const std::map<std::string, QImage>& thumbs, facetta::Effect effect,
                                  const std::optional<std::string>& selected);
// The same from the Pipeline's animal faces.
AnimalTileGroups animalTileGroups(const pipeline::AnimalFaces& faces, facetta::Effect effect);

// A tile's picture: the thumbnail fitted inside with 4 points of space on every side, or a paw.
class AnimalTilePicture : public QWidget {
    Q_OBJECT
public:
    explicit AnimalTilePicture(QImage picture, QWidget* parent = nullptr);
    const QImage& image() const { return picture_; }
    // Where the fitted picture lies in the widget (empty for the paw).
    QRectF pictureArea() const;
    // Lays `overlay` (taken over) exactly over the fitted picture, following its size.
    void setOverlay(QWidget* overlay);
    QWidget* overlay() const { return overlay_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage picture_;
    QWidget* overlay_ = nullptr;
};

// The context menu of an animal tile: "Delete from this computer", destructive.
QMenu* animalTileMenu(QWidget* parent, std::function<void()> remove);

// What a tile does. `remove` deletes the face; the pack store offers its pack again once it lands.
struct AnimalTileActions {
    std::function<void(const std::string& id)> select;
    std::function<void(const std::string& id)> remove;
};
AnimalTileActions animalTileActions(pipeline::AnimalFaces& faces, std::function<void()> packsChanged = {});

// Gives a tile made by the grid (a FaceTile holding an AnimalTilePicture) its click and its menu.
void connectAnimalTile(QAbstractButton* tile, const AnimalTile& entry, const AnimalTileActions& actions);

}  // namespace app::tabs
