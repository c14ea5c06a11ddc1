#pragma once
// The setup panel of the side column: Adjust and "Reset all", the bar of six remembered tabs, the
// accessory chips of the Wear tab, the model import banner and the scrolling content of the chosen tab.
// Also the adjust panel's shown state (FitPanel), the adjust tray's placement over the preview column
// and the "Rename scene" dialog.
// Main thread.

#include "facetta/core/FaceChoices.h"

#include <QDialog>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace pipeline {
class Pipeline;
}
namespace platform {
class Defaults;
}

namespace app {

// ------------------------------------------------------------------ tables

struct SetupTab {
    const char* name;     // stored under "setupTab"
    const char* symbol;   // icon
    const char* caption;  // in the bar
    bool ownTitle;        // a bold title over the content
};
const std::array<SetupTab, 6>& setupTabs();

// The stored "setupTab" when it names one of the tabs, else "Faces".
QString currentSetupTab(const platform::Defaults& defaults);

struct AccessoryChip {
    facetta::AccessoryKind kind;
    const char* text;
    const char* raw;  // the Wear tab's section is "acc-" + raw
};
const std::array<AccessoryChip, 4>& accessoryChips();
// The chip's text: " •" follows while an item of that kind is worn.
QString accessoryChipText(const AccessoryChip& chip, bool worn);

// The adjust tray's wanted height, and the height it is placed at in a column `columnHeight` tall.
enum class AdjustWorn { other, model3D, photoFace };
int adjustTrayHeight(bool faceSelected, AdjustWorn worn, bool open3D, bool openColour);
int placedTrayHeight(int wanted, int columnHeight);
inline constexpr int kTrayTop = 92;

// ------------------------------------------------------------------ the adjust panel's state

// Whether the adjust panel is open, and the Pipeline it acts on (not owned).
class FitPanel : public QObject {
    Q_OBJECT
public:
    static FitPanel& shared();
    bool shown() const { return shown_; }
    pipeline::Pipeline* pipeline() const { return pipeline_; }
    void setPipeline(pipeline::Pipeline* p) { pipeline_ = p; }
    void show();
    void hide();

signals:
    void shownChanged(bool shown);

private:
    bool shown_ = false;
    QPointer<pipeline::Pipeline> pipeline_;
};

// The tray's place over the preview column: hugging the right edge, 92 below the top, sized by the
// table above; it slides in from the trailing edge when the panel opens and out when it closes.
class AdjustTrayOverlay : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        std::function<bool()> faceSelected;
        std::function<AdjustWorn()> worn;
    };
    AdjustTrayOverlay(FitPanel& panel, Inputs inputs, QWidget* column);
    void setTray(QWidget* tray);
    bool open3D() const { return open3D_; }
    bool openColour() const { return openColour_; }
    void setOpen3D(bool open);
    void setOpenColour(bool open);
    void place();
    QWidget* tray() const { return tray_; }
    bool sliding() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FitPanel& panel_;
    Inputs inputs_;
    QWidget* tray_ = nullptr;
    QPropertyAnimation* slide_ = nullptr;
    bool open3D_ = false, openColour_ = false;
};

// ------------------------------------------------------------------ the panel

// "Rename scene": a Name field, Rename and Cancel. Rename hands the typed name to `rename`.
class RenameSceneDialog : public QDialog {
    Q_OBJECT
public:
    RenameSceneDialog(std::string id, const QString& name,
                      std::function<void(const std::string&, const QString&)> rename, QWidget* parent = nullptr);
    QLineEdit* nameField() const { return field_; }
    QPushButton* renameButton() const { return renameButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

private:
    QLineEdit* field_;
    QPushButton* renameButton_;
    QPushButton* cancelButton_;
};

class SetupPanel : public QWidget {
    Q_OBJECT
public:
    // What the panel takes from features that land separately; each may be left empty.
    struct Hooks {
        std::function<void()> resetAll;  // puts everything back to default
        std::function<bool()> canWearAccessories;
        std::function<std::optional<std::string>(facetta::AccessoryKind)> wornItem;
        std::function<void()> selectNone;  // drops an adjust-bar selection
        std::function<bool()> isUnattended;
        // The tab contents by tab name; a tab without one shows its title alone.
        std::map<std::string, std::function<QWidget*(QWidget* parent)>> tabs;
        // Asks the user before Reset all; true to go ahead. Empty: a real message box.
        std::function<bool(QWidget* parent)> confirmReset;
        // What the banner of a running model import or download shows, and its Cancel.
        struct ImportShown {
            QString label;
            QPixmap thumb;
            bool downloading = false;
        };
        std::function<ImportShown()> importShown;
        std::function<void()> cancelImport;
    };

    SetupPanel(pipeline::Pipeline& pipeline, platform::Defaults& defaults, FitPanel& fitPanel, Hooks hooks,
               QWidget* parent = nullptr);

    QString current() const { return currentSetupTab(defaults_); }
    void selectSetupTab(const QString& name);
    QToolButton* tabButton(const QString& name) const;
    QPushButton* resetButton() const { return reset_; }
    QPushButton* adjustButton() const { return adjust_; }
    QWidget* chipsRow() const { return chips_; }
    QPushButton* chip(facetta::AccessoryKind kind) const;
    QLabel* contentTitle() const { return title_; }
    QWidget* content() const { return content_; }
    QScrollArea* scroll() const { return scroll_; }
    QWidget* importBanner() const { return banner_; }

    void askResetAll();
    void toggleAdjustPanel();
    // Reads the chips' state again (worn items, whether accessories can be worn).
    void refreshChips();
    // The content of the tab again (after a feature's content changed).
    void refreshContent();
    // Opens the rename dialog for a scene tile's rename action.
    void renameScene(std::string id, const QString& name,
                     std::function<void(const std::string&, const QString&)> rename);

private:
    void refreshTabs();
    void refreshBanner();
    void refreshAdjust();
    void scrollToKind(const AccessoryChip& chip);

    pipeline::Pipeline& pipeline_;
    platform::Defaults& defaults_;
    FitPanel& fitPanel_;
    Hooks hooks_;
    QPushButton* adjust_;
    QPushButton* reset_;
    std::map<QString, QToolButton*> tabButtons_;
    QWidget* chips_;
    std::map<facetta::AccessoryKind, QPushButton*> chipButtons_;
    QVBoxLayout* rows_;
    QWidget* banner_ = nullptr;
    bool bannerDownloading_ = false;  // the banner shows a download
    QScrollArea* scroll_;
    QWidget* page_;
    QVBoxLayout* pageRows_;
    QLabel* title_;
    QWidget* content_ = nullptr;
};

}  // namespace app
