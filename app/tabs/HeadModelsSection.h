#pragma once
// The 3D heads rows of the Faces tab ("3D Mapping"): the first grid ("None" and the built-in busts,
// downloaded on first use), the header "Import your model" with "Find models", the own models with
// "Remove" and the import ring, the "Import" tile, and, for a worn own model, its mouth and detail
// buttons and "Paint and Face…", which opens the cut editor on it. The rows are mounted in the Faces tab's places
// (`mount`); the work is the Pipeline's head models' (pipeline/HeadModels.h). Main thread.

#include "app/tabs/FaceGrid.h"
#include "facetta/heads/HeadModel.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

class QDialog;
class QLabel;
class QPushButton;

namespace app::cutedit {
class CutEditorSheet;
}
namespace pipeline {
class Pipeline;
}

namespace app::tabs {

class FacesTab;

struct HeadModelsOptions {
    FaceGrid::TileMaker tileMaker;  // the window's face tile; empty: the grid's plain one
    // The import ring over the worn own model's picture (the window's, showing `importing`).
    std::function<QWidget*()> importRing;
    // Asks for one GLB file; none when cancelled. Empty: the system's file panel.
    std::function<std::optional<std::filesystem::path>(QWidget*)> chooseModelFile;
    // Opens an address in the default browser. Empty: the desktop's.
    std::function<void(const QUrl&)> openUrl;
};

// The mouth options offered, in order, and the detail titles (indices 0, 1, 2).
inline constexpr facetta::ModelMouth offeredMouths[] = {facetta::ModelMouth::builtIn, facetta::ModelMouth::hinge,
                                                        facetta::ModelMouth::stretch, facetta::ModelMouth::hole};
inline constexpr const char* detailTitles[] = {"Fast", "Balanced", "Sharp"};

// The note under the mouth buttons: what the worn file says about its mouth rig (facts are (rig, hard));
// empty while the file has not been read.
QString modelRigNote(const std::optional<std::pair<std::string, bool>>& facts);

class HeadModelsSection : public QObject {
    Q_OBJECT
public:
    HeadModelsSection(pipeline::Pipeline& model, HeadModelsOptions options, QObject* parent = nullptr);

    // Puts the rows into the tab (busts, header, own models, own-model controls) and follows the
    // Pipeline; the section lives as long as the tab.
    static HeadModelsSection* mount(FacesTab& tab, pipeline::Pipeline& model, HeadModelsOptions options);

    QWidget* bustsRow() const { return busts_; }
    QWidget* headerRow() const { return header_; }
    QWidget* ownRow() const { return own_; }
    QWidget* controlsRow() const { return controls_; }
    FaceGrid* bustGrid() const { return bustGrid_; }
    FaceGrid* ownGrid() const { return ownGrid_; }
    QPushButton* findModelsButton() const { return find_; }
    QPushButton* mouthButton(facetta::ModelMouth mouth) const;
    QPushButton* detailButton(int index) const;
    QPushButton* cutButton() const { return cut_; }
    QLabel* rigNote() const { return rigNote_; }
    QWidget* detailRow() const { return detailRow_; }
    QWidget* cutRow() const { return cutRow_; }
    // The open cut editor sheet, and the own model it edits; none while no sheet is open.
    app::cutedit::CutEditorSheet* cutEditor() const;
    const std::optional<std::string>& cutEditing() const { return cutEditing_; }
    // Whether a button is the prominent (current) one.
    static bool prominent(const QPushButton* button);

    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshControls();
    std::vector<GridTile> firstTiles();
    std::vector<GridTile> ownTiles();
    void chooseModelFile();
    void openCutEditor();

    pipeline::Pipeline& model_;
    HeadModelsOptions options_;
    QWidget *busts_, *header_, *own_, *controls_;
    FaceGrid *bustGrid_, *ownGrid_;
    QPushButton* find_;
    std::map<facetta::ModelMouth, QPushButton*> mouthButtons_;
    std::vector<QPushButton*> detailButtons_;
    QPushButton* cut_;
    QLabel* rigNote_;
    QWidget *detailRow_, *cutRow_;
    QPointer<QDialog> cutSheet_;  // the cut editor sheet
    std::optional<std::string> cutEditing_;
};

}  // namespace app::tabs
