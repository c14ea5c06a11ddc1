#pragma once
// The Background tab's room company: the props section (a group picker, the prop tiles with "Add
// yours", the reorderable list of placed props and the selected one's sliders) and the room-visitors
// section (the "Nobody" and visitor tiles, "Send now", the visitor's sliders and "Ghost"). Both read
// and write the Pipeline's filter state and room extras; they keep no state of their own but the
// clear-all confirmation. Main thread.

#include "app/tabs/TabControls.h"

#include <QIcon>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace pipeline {
class Pipeline;
}

namespace app::tabs {

class FigureTile;
class SegmentedPicker;

struct RoomSectionHooks {
    std::function<QIcon(std::string_view symbol)> symbol;  // the app's symbols; empty: no icons
    // The pack store's download tiles for the catalogue's not-yet-installed packs of a kind ("prop",
    // "visitor") in a group ("General", "Seasonal"; visitors: ""), in catalogue order; each tile starts
    // its own install. Empty: no pack catalogue, no download tiles.
    std::function<std::vector<QWidget*>(const std::string& kind, const std::string& group, QWidget* parent)>
        packDownloadTiles;
    // The catalogue group of a listed prop; empty: "General".
    std::function<std::string(const std::string& name)> propGroup;
    // The file for "Add yours"; none when the user cancels. Empty: the system's open dialog.
    std::function<std::optional<std::filesystem::path>(QWidget* parent)> chooseFile;
    UndoHooks undo;
};

// One fit slider: symbol, title, a "Reset" link while the value differs from its reset value, and the
// slider between its two end words.
class FitSlider : public QWidget {
    Q_OBJECT
public:
    struct Spec {
        std::string_view symbol;
        QString title;
        double low, high, reset;
        QString lowText, highText;
    };
    FitSlider(const Spec& spec, std::function<double()> get, std::function<void(double)> set, UndoHooks undo,
              QIcon icon, QWidget* parent = nullptr);
    void refresh();
    double shown() const;
    QToolButton* resetButton() const { return reset_; }
    QSlider* slider() const { return slider_; }
    const QString& title() const { return spec_.title; }

private:
    Spec spec_;
    std::function<double()> get_;
    std::function<void(double)> set_;
    UndoHooks undo_;
    QSlider* slider_;
    QToolButton* reset_;
    bool updating_ = false;
};

class PropsSection : public QWidget {
    Q_OBJECT
public:
    PropsSection(pipeline::Pipeline& pipeline, RoomSectionHooks hooks, QWidget* parent = nullptr);

    // What a user sees and presses (tests and the window shots).
    std::vector<FigureTile*> tiles() const;
    FigureTile* addYoursTile() const { return addYours_; }
    QLabel* emptyGroupText() const { return emptyGroup_; }
    QLabel* inYourRoom() const { return count_; }
    QToolButton* clearAllButton() const { return clearAll_; }
    std::vector<QPushButton*> placedRows() const { return rowButtons_; }
    std::vector<QToolButton*> removeButtons() const { return removeButtons_; }
    std::vector<FitSlider*> sliders() const { return sliders_; }
    QLabel* help() const { return help_; }
    SegmentedPicker* groupPicker() const { return picker_; }
    // The clear-all question answered (tests): true clears.
    std::function<bool(int count)> confirmClear;
    // Drags row `from` of the placed list before row `to` (what a drop does).
    void dropRow(int from, int to);

private:
    void rebuildGrid();
    void rebuildPlaced();
    void refreshValues();
    QIcon symbol(std::string_view name) const;

    pipeline::Pipeline& p_;
    RoomSectionHooks hooks_;
    SegmentedPicker* picker_;
    QWidget* grid_;
    QGridLayout* gridLayout_;
    FigureTile* addYours_ = nullptr;
    QLabel* emptyGroup_ = nullptr;
    QWidget* roomRow_;
    QLabel* count_;
    QToolButton* clearAll_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QWidget* controls_;
    QLabel* controlsTitle_;
    QVBoxLayout* controlsLayout_;
    QLabel* help_;
    std::vector<FigureTile*> tiles_;
    std::vector<QPushButton*> rowButtons_;
    std::vector<QToolButton*> removeButtons_;
    std::vector<FitSlider*> sliders_;
    std::vector<std::string> shownNames_;
    std::optional<int> shownSelection_;
    bool built_ = false;
};

class VisitorsSection : public QWidget {
    Q_OBJECT
public:
    VisitorsSection(pipeline::Pipeline& pipeline, RoomSectionHooks hooks, QWidget* parent = nullptr);

    std::vector<FigureTile*> tiles() const { return tiles_; }  // "Nobody" first
    QPushButton* sendNow() const { return sendNow_; }
    std::vector<FitSlider*> sliders() const { return sliders_; }
    QCheckBox* ghost() const { return ghost_; }
    QWidget* controls() const { return controls_; }
    QLabel* help() const { return help_; }

private:
    void rebuildGrid();
    void refreshControls();
    QIcon symbol(std::string_view name) const;

    pipeline::Pipeline& p_;
    RoomSectionHooks hooks_;
    QWidget* grid_;
    QGridLayout* gridLayout_;
    QWidget* controls_;
    QPushButton* sendNow_;
    QCheckBox* ghost_;
    QLabel* help_;
    std::vector<FigureTile*> tiles_;
    std::vector<FitSlider*> sliders_;
};

}  // namespace app::tabs
