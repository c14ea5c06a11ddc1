#pragma once
// The cut editor sheet for one imported 3D head model: a title, an instruction line that follows the
// tool, the 3D paint view (or the loading progress, or the failure sentence), and a row of controls: the
// tool picker, the brush size or "Reset face", Undo, Reset, Cancel and Done. It reads the model and its
// stored edits itself and stores nothing: Done and Cancel hand the result to `onDone` (the caller saves
// it with `HeadModel::saveEdits`), then the sheet closes. Main thread.
//
//   auto* sheet = new CutEditorSheet(label, modelFile, [=](const CutEditorSheet::Result& r) {
//       if (r.dabs || r.dots) HeadModel::saveEdits(modelFile, r.dabs, r.dots);
//   }, window);
//   sheet->setAttribute(Qt::WA_DeleteOnClose);
//   sheet->open();

#include "app/cutedit/CutEditorState.h"

#include <QDialog>

#include <filesystem>
#include <functional>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QStackedWidget;

namespace app::cutedit {

class PaintView;

class CutEditorSheet : public QDialog {
    Q_OBJECT
public:
    // Dabs: none = no change, empty = remove the stored cut. Dots: none = no change, none inside = remove.
    using Result = facetta::heads::CutScene::Edits;
    using OnDone = std::function<void(const Result&)>;

    CutEditorSheet(const QString& label, std::filesystem::path url, OnDone onDone, QWidget* parent = nullptr,
                   CutEditorState::Opener opener = {});
    ~CutEditorSheet() override;

    // What Done reports for a scene (no change for both without one).
    static Result finish(const facetta::heads::CutScene* scene);
    static QString instructions(const facetta::heads::CutScene* scene, CutTool tool);

    CutEditorState& state() { return ed_; }
    PaintView* paintView() const { return paint_; }
    QString instructionText() const;
    QAbstractButton* toolButton(CutTool tool) const;
    QPushButton* undoButton() const { return undo_; }
    QPushButton* resetButton() const { return reset_; }
    QPushButton* resetFaceButton() const { return resetFace_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* doneButton() const { return done_; }
    QSlider* brushSlider() const { return brush_; }
    QProgressBar* progressBar() const { return progress_; }
    QLabel* problemLabel() const { return problem_; }

public slots:
    void accept() override;  // Done
    void reject() override;  // Cancel, Escape, the window's close button

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void deliver(const Result& result);

    std::filesystem::path url_;
    OnDone onDone_;
    CutEditorState ed_;
    bool delivered_ = false;
    QLabel* instructions_;
    QStackedWidget* area_;
    QProgressBar* progress_;
    QLabel* stage_;
    QLabel* problem_;
    PaintView* paint_ = nullptr;
    QButtonGroup* tools_;
    QLabel* brushLabel_;
    QSlider* brush_;
    QPushButton* resetFace_;
    QPushButton* undo_;
    QPushButton* reset_;
    QPushButton* cancel_;
    QPushButton* done_;
};

}  // namespace app::cutedit
