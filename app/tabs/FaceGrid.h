#pragma once
// The face grid of the Faces tab: three columns of tiles, one per face the user can wear. The grid is
// made of sections, each a function that lists its tiles anew on every rebuild; sections are laid out
// by their order number. The photo faces ("photos") and the "Add yours" tile ("add") are built here;
// other features add their own sections (built-in and animal faces, face packs) with `addSection`:
//
//   grid->addSection("animals", FaceGrid::animalsOrder, [&] { return animalTiles(model); });
//
// The grid keeps no state of its own: `rebuild()` asks every section again. The first tiles are made
// at once, the rest a batch per turn of the event loop, so a long catalogue's tiles never hold the
// window. Main thread.

#include <QString>
#include <QWidget>

#include <cstdint>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QAbstractButton;
class QGridLayout;

namespace app::tabs {

// One tile: a square picture, an optional title under it, the selection mark, a click, and the items
// of its context menu (each shown in the destructive role).
struct GridTile {
    QString key;                   // stable within its section (an id), for finding it again
    std::optional<QString> title;  // none: no caption
    std::function<QWidget*()> picture;
    bool on = false;
    std::function<void()> click;
    std::vector<std::pair<QString, std::function<void()>>> menu;
    QString help;  // the tooltip; empty: the maker's own
};

using TileSection = std::function<std::vector<GridTile>()>;

class FaceGrid : public QWidget {
    Q_OBJECT
public:
    // Section order numbers: the built-in faces with the turvel variants, the installed animal faces,
    // the face packs offered, the photo faces, "Add yours".
    static constexpr int effectsOrder = 10, animalsOrder = 20, packsOrder = 30, photosOrder = 40, addOrder = 50;
    static constexpr int columns = 3;
    // Tiles made at once on a rebuild, and per later turn of the event loop.
    static constexpr std::size_t tilesPerBatch = 120;

    // Makes a tile's button from its title and picture; the default is a plain square button. The
    // window passes its `FaceTile`.
    using TileMaker = std::function<QAbstractButton*(std::optional<QString> title, QWidget* picture, bool on)>;

    explicit FaceGrid(QWidget* parent = nullptr);

    // Adds (or replaces, by name) a section of tiles, and rebuilds.
    void addSection(const QString& name, int order, TileSection tiles);
    void setTileMaker(TileMaker maker) { maker_ = std::move(maker); }
    // Lists every section again and lays out its tiles.
    void rebuild();

    // What is shown now, in order (tests and the window's checks).
    const std::vector<GridTile>& tiles() const { return shown_; }
    // The tile's button; one not made yet is made now, with those before it.
    QAbstractButton* button(const QString& key);
    // Every tile has its button.
    bool complete() const { return buttons_.size() == shown_.size(); }
    // Runs the context-menu item `item` of the tile `key`, as a user would (tests).
    bool chooseMenuItem(const QString& key, const QString& item);

private:
    struct Section {
        QString name;
        int order;
        TileSection tiles;
    };
    void makeButtons(std::size_t until);
    std::vector<Section> sections_;
    std::uint64_t generation_ = 0;  // a newer rebuild drops an older one's remaining batches
    std::vector<GridTile> shown_;
    std::vector<QAbstractButton*> buttons_;
    QGridLayout* layout_;
    TileMaker maker_;
};

}  // namespace app::tabs
