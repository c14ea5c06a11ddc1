#pragma once
// The Scenes tab of the setup panel: the title, a two-column grid of scene tiles (built-in scenes
// first), the save row (a "Name" field and "Save scene"; Return in the field saves too), and the
// quick switches: "Filters on", "Background", "Floating head" and "Remove all filters". All work is
// the Pipeline's. Main thread.
//
// Tiles are made a page at a time, each page a grid of its own: the first page at once, the next one
// when the end of the last is scrolled into view. Thousands of scenes never hold the window, and a
// new page lays out only itself.

#include <QWidget>

#include <cstddef>
#include <functional>
#include <string>

class QVBoxLayout;
class QLineEdit;
class QPushButton;

namespace pipeline {
class Pipeline;
}
namespace platform {
class Defaults;
}

namespace app {

class SceneTile;
class BackgroundSwitch;
class GreenSwitch;

class ScenesTab : public QWidget {
    Q_OBJECT
public:
    ScenesTab(pipeline::Pipeline& pipeline, platform::Defaults& defaults, QWidget* parent = nullptr);

    // What a tile's "Rename…" does (the main window's rename sheet): given the scene's id and its
    // current name. Without one, tiles offer no renaming.
    using RenameAction = std::function<void(const std::string& id, const QString& name)>;
    void setRenameAction(RenameAction action);

    QLineEdit* nameField() const { return name_; }
    QPushButton* saveButton() const { return save_; }
    GreenSwitch* filtersSwitch() const { return filters_; }
    BackgroundSwitch* backgroundSwitch() const { return background_; }
    GreenSwitch* floatingHeadSwitch() const { return floating_; }
    QPushButton* removeAllButton() const { return removeAll_; }
    SceneTile* tile(const std::string& id) const;
    // The tiles made so far (all of them once tilesPending() is false).
    std::vector<SceneTile*> tiles() const;
    bool tilesPending() const { return more_ != nullptr; }

    static constexpr int tilesPerPage = 60;

private:
    void rebuildGrid();
    void addPage(std::size_t from);
    void saveTyped();

    pipeline::Pipeline& pipeline_;
    platform::Defaults& defaults_;
    RenameAction rename_;
    QVBoxLayout* pages_ = nullptr;  // of grids of tilesPerPage tiles, then `more_` while tiles remain
    QLineEdit* name_ = nullptr;
    QPushButton* save_ = nullptr;
    GreenSwitch* filters_ = nullptr;
    BackgroundSwitch* background_ = nullptr;
    GreenSwitch* floating_ = nullptr;
    QPushButton* removeAll_ = nullptr;
    QWidget* more_ = nullptr;
};

}  // namespace app
