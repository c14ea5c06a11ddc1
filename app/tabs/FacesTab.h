#pragma once
// The setup panel's Faces tab: nineteen rows from top to bottom, each shown by a pure function of the
// model's state (`facesTabRows`). The tab builds the touch-up section, the face grid with the photo
// faces and "Add yours", the hint under it, the "Face" options of a shape face, the "Adjust" button,
// the photo face settings (neck, long hair, eyes and mouth), "Age", "Painted face" and the frame of
// the 3D rows. Rows that other features build (floating head, head cut-out, the 3D head grids and
// their controls) keep their places: mount them with `setRowWidget`.
//
// The tab keeps no state: everything comes from `FacesBinding`; `refresh()` rebuilds the rows (the
// window calls it whenever one of the fields it reads changes). Main thread.

#include "app/tabs/FaceGrid.h"
#include "app/tabs/TouchUpSection.h"
#include "facetta/core/FaceChoices.h"
#include "facetta/core/Look.h"

#include <QIcon>
#include <QImage>
#include <QWidget>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace app::tabs {

// The rows of the tab, in their order.
enum class FacesRow {
    touchUp = 1,
    divider,
    floatingHead,
    headCutout,
    faceGrid,
    addHint,
    faceOptions,
    adjust,
    photoSettings,
    age,
    paintedFace,
    divider3D,
    heading3D,
    busts,
    ownModelsHeader,
    ownModels,
    slimmingNote,
    importHint,
    ownModelControls,
};

// What the rows depend on.
struct FacesTabState {
    facetta::Effect effect = facetta::Effect::none;
    std::string model;  // empty: no 3D head model worn
    bool bodyless = false;
    std::optional<std::string> selectedFace;
    bool oldNetworkPresent = false, allLooksEnabled = false;
    std::vector<std::string> paintNames;
    std::optional<std::pair<long long, long long>> modelWeight;   // (file, drawn) triangles
    std::optional<std::pair<std::string, bool>> modelMouthFacts;  // (rig, hard)
};

std::vector<FacesRow> facesTabRows(const FacesTabState& state);

// An effect of the face grid's built-in tiles and animal faces (every effect but none, googly, custom).
bool isShapeEffect(facetta::Effect effect);
// "Clown" for "clown", "Big Top" for "big top".
QString capitalisedName(const std::string& name);
// The "Face" picker's options (title, ShapeFace as int) for the worn face.
std::vector<std::pair<QString, int>> shapeFaceOptions(facetta::Effect effect, bool plainAnimal);
// The note under the "Face" picker.
QString shapeFaceNote(facetta::Effect effect);
// The two options of a photo choice: the first tagged true (1), then the second false (0).
std::vector<std::pair<QString, int>> photoChoiceOptions(const QString& first, const QString& second);
// "None" (the empty name, tag 0) and then each paint, capitalised (tag i + 1).
std::vector<std::pair<QString, int>> paintOptions(const std::vector<std::string>& names);

struct PhotoFaceTile {
    std::string id;
    QImage thumb;
};

// What the tab reads and writes of the Pipeline.
struct FacesBinding {
    TouchUpBinding touchUp;
    std::function<facetta::Effect()> effect;
    std::function<std::string()> model;
    std::function<bool()> bodyless;
    std::function<std::optional<std::string>()> selectedFace;
    std::function<facetta::Look()> look;
    std::function<void(facetta::Look)> applyLook;  // sets, stores and hands the look to the engine
    std::function<std::string()> paint;
    std::function<void(const std::string&)> setPaint;
    std::function<std::vector<std::string>()> paintNames;
    std::function<facetta::ShapeFace()> shapeFace;
    std::function<void(facetta::ShapeFace)> setShapeFace;
    std::function<std::optional<std::string>()> selectedAnimal;
    std::function<bool(const std::string&)> hasPlainAnimalPicture;
    std::function<double()> neck, hair;
    std::function<void(double)> setNeck, setHair;
    std::function<bool()> photoEyes, photoMouth;
    std::function<void(bool)> setPhotoEyes, setPhotoMouth;
    std::function<void()> adjustFace;  // select the face and open the adjust tray
    std::function<std::optional<std::pair<long long, long long>>()> modelWeight;
    std::function<std::optional<std::pair<std::string, bool>>()> modelMouthFacts;
    // Photo faces.
    std::function<std::vector<PhotoFaceTile>()> faces;
    std::function<void(const std::string&)> wearFace;    // choose it, worn once loaded
    std::function<void(const std::string&)> removeFace;  // delete it
    std::function<void(const std::filesystem::path&)> addFace;
    // Asks for one picture file; none when cancelled. Empty: the system's file panel.
    std::function<std::optional<std::filesystem::path>(QWidget*)> chooseFaceFile;
    UndoHooks undo;
    // The window's icon table in the tint colour (the "Neck" and "Long hair" rows); empty: no icons.
    std::function<QIcon(std::string_view)> symbol;
};

class FacesTab : public QWidget {
    Q_OBJECT
public:
    FacesTab(FacesBinding binding, QIcon wand = {}, QWidget* parent = nullptr);
    // The touch-up section alone (the look controls), as before the other rows.
    FacesTab(TouchUpBinding touchUp, QIcon wand = {}, QWidget* parent = nullptr);

    void refresh();
    FacesTabState state() const;

    // Mounts another feature's widget in its row (floating head, head cut-out, 3D grids, ...).
    void setRowWidget(FacesRow row, QWidget* widget);
    QWidget* row(FacesRow row) const { return rows_[std::size_t(int(row) - 1)]; }
    std::vector<FacesRow> shownRows() const;

    TouchUpSection* touchUp() const { return touchUp_; }
    FaceGrid* faceGrid() const { return grid_; }
    SegmentedPicker* shapeFacePicker() const { return shapePicker_; }
    QLabel* shapeFaceNoteLabel() const { return shapeNote_; }
    SegmentedPicker* agePicker() const { return agePicker_; }
    SegmentedPicker* paintPicker() const { return paintPicker_; }
    SegmentedPicker* eyesPicker() const { return eyesPicker_; }
    SegmentedPicker* mouthPicker() const { return mouthPicker_; }
    QSlider* neckSlider() const { return neck_.slider; }
    QSlider* hairSlider() const { return hair_.slider; }
    QPushButton* neckReset() const { return neck_.reset; }
    QPushButton* hairReset() const { return hair_.reset; }
    QPushButton* adjustButton() const { return adjust_; }
    QLabel* slimmingNote() const { return slimNote_; }

private:
    struct AmountRow {
        QWidget* box = nullptr;
        QSlider* slider = nullptr;
        QPushButton* reset = nullptr;
    };
    void build(QIcon wand);
    AmountRow amountRow(std::string_view symbol, const QString& title, const QString& low, const QString& high,
                        std::function<double()> get, std::function<void(double)> set);
    std::vector<GridTile> photoTiles() const;
    std::vector<GridTile> addTile();

    FacesBinding binding_;
    bool touchUpOnly_ = false;
    std::array<QWidget*, 19> rows_{};
    QVBoxLayout* column_ = nullptr;
    TouchUpSection* touchUp_ = nullptr;
    FaceGrid* grid_ = nullptr;
    SegmentedPicker* shapePicker_ = nullptr;
    QLabel* shapeNote_ = nullptr;
    QPushButton* adjust_ = nullptr;
    AmountRow neck_, hair_;
    SegmentedPicker* eyesPicker_ = nullptr;
    SegmentedPicker* mouthPicker_ = nullptr;
    SegmentedPicker* agePicker_ = nullptr;
    SegmentedPicker* paintPicker_ = nullptr;
    QLabel* slimNote_ = nullptr;
    bool refreshing_ = false;
};

}  // namespace app::tabs
