/*
 * Lays out the cut editor dialog and connects its controls to a CutEditorState. Showing the dialog
 * starts the load; after that each change of the state emits changed(), and refresh() brings the
 * page, the texts and the buttons in line with it. Once a scene exists, refresh() creates the
 * PaintView, which edits the scene directly and reports finished edits back to the state. Done and
 * Cancel both go through deliver(), which calls the callback at most once.
 */
#include "app/cutedit/CutEditorSheet.h"

#include "app/cutedit/PaintView.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace app::cutedit {

using facetta::heads::CutScene;

namespace {

constexpr int kBrushSteps = 1000;  // the slider's positions over 0.02 … 0.25

// Inverse of brushFor, rounded to the nearest step: a brush of 0.06 gives 0.04 / 0.23 * 1000 =
// 173.9, so position 174. A position turned into a brush and back gives the same position, so
// refresh() does not push the handle while it is dragged.
int sliderFor(double brush)
{
    return int(std::lround((brush - 0.02) / (0.25 - 0.02) * kBrushSteps));
}

double brushFor(int position)
{
    return 0.02 + (0.25 - 0.02) * position / kBrushSteps;
}

}  // namespace

CutEditorSheet::CutEditorSheet(const QString& label, std::filesystem::path url, OnDone onDone, QWidget* parent,
                               CutEditorState::Opener opener)
    : QDialog(parent)
    , url_(std::move(url))
    , onDone_(std::move(onDone))
    , ed_(std::move(opener))
{
    setWindowTitle(QStringLiteral("Cut – ") + label);
    setMinimumSize(880, 640);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto* title = new QLabel(QStringLiteral("Cut – ") + label, this);
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.4);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    column->addWidget(title);

    instructions_ = new QLabel(this);
    instructions_->setWordWrap(true);
    instructions_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(instructions_);

    area_ = new QStackedWidget(this);
    area_->setMinimumSize(640, 520);
    area_->setAutoFillBackground(true);
    QPalette black = area_->palette();
    black.setColor(QPalette::Window, Qt::black);
    area_->setPalette(black);
    auto* loadingPage = new QWidget(area_);
    auto* loadingColumn = new QVBoxLayout(loadingPage);
    loadingColumn->setSpacing(8);
    loadingColumn->addStretch();
    progress_ = new QProgressBar(loadingPage);
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(260);
    loadingColumn->addWidget(progress_, 0, Qt::AlignHCenter);
    stage_ = new QLabel(loadingPage);
    stage_->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 204);"));
    loadingColumn->addWidget(stage_, 0, Qt::AlignHCenter);
    loadingColumn->addStretch();
    // The first page added to the stack is its current one, so the sheet opens on the loading page
    // without an explicit switch.
    area_->addWidget(loadingPage);
    problem_ = new QLabel(area_);
    problem_->setAlignment(Qt::AlignCenter);
    problem_->setStyleSheet(QStringLiteral("color: white;"));
    area_->addWidget(problem_);
    column->addWidget(area_, 1);

    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    tools_ = new QButtonGroup(this);
    tools_->setExclusive(true);
    auto* picker = new QWidget(this);
    picker->setAccessibleName(QStringLiteral("Tool"));
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(0);
    // Fusion marks a checked button only by a slightly darker grey: the chosen tool is filled amber.
    picker->setStyleSheet(QStringLiteral(
        "QToolButton { padding: 4px 10px; color: #ececee; background: rgba(255,255,255,16);"
        " border: 1px solid rgba(255,255,255,45); }"
        "QToolButton:hover { background: rgba(255,255,255,32); }"
        "QToolButton:checked { background: rgb(240,168,59); color: black; border-color: rgb(240,168,59); }"
        "QToolButton:disabled { color: rgba(255,255,255,95); }"));
    for (CutTool t : allCutTools) {
        auto* b = new QToolButton(picker);
        b->setText(cutToolTitle(t));
        b->setCheckable(true);
        b->setChecked(t == ed_.tool());
        // The enum value serves as the button's id; toolButton(), refresh() and the idClicked
        // handler all convert between the two.
        tools_->addButton(b, int(t));
        pickerRow->addWidget(b);
    }
    // idClicked comes from clicks only, so setChecked() in refresh() does not call back into the
    // state.
    connect(tools_, &QButtonGroup::idClicked, this, [this](int id) { ed_.setTool(CutTool(id)); });
    row->addWidget(picker);

    resetFace_ = new QPushButton(QStringLiteral("Reset face"), this);
    resetFace_->setToolTip(QStringLiteral("Back to the face as it was found"));
    connect(resetFace_, &QPushButton::clicked, this, [this] {
        ed_.perform(&CutScene::resetDots);
        if (paint_)
            paint_->relayout();  // a model without a face gets new guesses
    });
    row->addWidget(resetFace_);
    brushLabel_ = new QLabel(QStringLiteral("Brush"), this);
    row->addWidget(brushLabel_);
    brush_ = new QSlider(Qt::Horizontal, this);
    brush_->setRange(0, kBrushSteps);
    brush_->setFixedWidth(130);
    brush_->setValue(sliderFor(ed_.brush()));
    brush_->setAccessibleName(QStringLiteral("Brush"));
    connect(brush_, &QSlider::valueChanged, this, [this](int v) { ed_.setBrush(brushFor(v)); });
    row->addWidget(brush_);

    undo_ = new QPushButton(QStringLiteral("Undo"), this);
    undo_->setShortcut(QKeySequence::Undo);
    connect(undo_, &QPushButton::clicked, this, [this] { ed_.perform(&CutScene::undoStroke); });
    row->addWidget(undo_);
    reset_ = new QPushButton(QStringLiteral("Reset"), this);
    reset_->setToolTip(QStringLiteral("Back to the automatic cut"));
    connect(reset_, &QPushButton::clicked, this, [this] { ed_.perform(&CutScene::clearPaint); });
    row->addWidget(reset_);
    row->addSpacing(12);
    row->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    connect(cancel_, &QPushButton::clicked, this, &CutEditorSheet::reject);
    row->addWidget(cancel_);
    done_ = new QPushButton(QStringLiteral("Done"), this);
    done_->setDefault(true);
    connect(done_, &QPushButton::clicked, this, &CutEditorSheet::accept);
    row->addWidget(done_);
    // Push buttons in a dialog are auto-default, so Enter would press whichever of these has the
    // focus. With that off, Enter goes to Done.
    for (auto* b : {resetFace_, undo_, reset_, cancel_})
        b->setAutoDefault(false);
    column->addLayout(row);

    // Connected only after all the controls exist, because refresh() uses them without null
    // checks.
    connect(&ed_, &CutEditorState::changed, this, &CutEditorSheet::refresh);
    refresh();
}

// Raises the state's generation, so a load still running on the pool has its later reports
// dropped.
CutEditorSheet::~CutEditorSheet()
{
    ed_.close();
}

QString CutEditorSheet::instructions(const CutScene* scene, CutTool tool)
{
    if (!scene)
        return QStringLiteral("Red parts are cut away.");
    if (tool == CutTool::face)
        return scene->hasFace ? QStringLiteral("Drag each dot onto the model: Left eye, Right eye, Mouth (as you "
                                               "look at it). The face is placed by them when you press Done.")
                              : QStringLiteral("No face was found. Drag each dot onto the model: Left eye, Right "
                                               "eye, Mouth (as you look at it), then press Done.");
    return scene->hasFace ? QStringLiteral("Red parts are cut away. Paint with Keep or Erase. To turn it: drag from "
                                           "the round arrow in the corner, or drag with the right mouse button (or "
                                           "Alt held). Scroll to zoom.")
                          : QStringLiteral("Place the face first (Face), press Done, then open this again to paint.");
}

QString CutEditorSheet::instructionText() const
{
    return instructions_->text();
}

QAbstractButton* CutEditorSheet::toolButton(CutTool tool) const
{
    return tools_->button(int(tool));
}

// Without a scene, as after a failed load, the default Result means no change to dabs and dots.
CutEditorSheet::Result CutEditorSheet::finish(const CutScene* scene)
{
    return scene ? scene->edits() : Result{};
}

// Runs at every showing; load() returns at once when a scene or a problem is already there.
void CutEditorSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    ed_.load(url_);
}

void CutEditorSheet::refresh()
{
    CutScene* scene = ed_.scene();
    // Runs once, on the first refresh after the scene was built. The view keeps a reference to the
    // scene, which the state owns.
    if (scene && !paint_) {
        paint_ = new PaintView(*scene, area_);
        paint_->setOnEdit([this] { ed_.noteEdit(); });
        paint_->setOnDrawingFailed([this] { ed_.fail(QStringLiteral("Could not show this model.")); });
        area_->addWidget(paint_);
        // setTool() emits changed() at once, so refresh() runs nested here. paint_ is already set
        // by then, which keeps the nested call from creating a second view; the outer call goes on
        // with the new tool.
        if (!scene->hasFace)
            ed_.setTool(CutTool::face);  // refreshes again
    }
    const CutTool tool = ed_.tool();
    if (auto* b = tools_->button(int(tool)); b && !b->isChecked())
        b->setChecked(true);
    if (paint_) {
        paint_->setTool(tool);
        paint_->setBrush(ed_.brush());
        paint_->update();  // an undo, reset or dot change rebuilt the scene; show it
    }
    // The problem is checked before the view because fail() can report one while a scene and its
    // view exist.
    if (!ed_.problem().isEmpty()) {
        problem_->setText(ed_.problem());
        area_->setCurrentWidget(problem_);
    } else if (paint_) {
        area_->setCurrentWidget(paint_);
    } else {
        // The fraction is clamped to 0 to 1 and scaled to the bar's 1000 steps, so 0.256 shows as
        // 256.
        progress_->setValue(int(std::lround(std::clamp(ed_.fraction(), 0.0, 1.0) * 1000)));
        stage_->setText(ed_.stage());
    }
    instructions_->setText(instructions(scene, tool));
    const bool face = tool == CutTool::face;
    resetFace_->setVisible(face);
    brushLabel_->setVisible(!face);
    brush_->setVisible(!face);
    if (brush_->value() != sliderFor(ed_.brush()))
        brush_->setValue(sliderFor(ed_.brush()));
    const bool usable = scene && ed_.problem().isEmpty();
    resetFace_->setEnabled(usable);
    undo_->setEnabled(usable && scene->hasPaint());
    reset_->setEnabled(usable);
    // Done is enabled as soon as loading ends, also when it ended with a problem.
    done_->setEnabled(!ed_.loading());
}

// The flag is set before the callback runs, so a callback that closes the sheet again cannot cause
// a second delivery. The callback must not delete the sheet directly: accept() and reject() still
// call QDialog on it afterwards.
void CutEditorSheet::deliver(const Result& result)
{
    if (delivered_)
        return;
    delivered_ = true;
    ed_.close();
    if (onDone_)
        onDone_(result);
}

void CutEditorSheet::accept()
{
    // The disabled button does not cover direct calls of this public slot, so the loading check is
    // repeated here.
    if (ed_.loading())
        return;
    deliver(finish(ed_.scene()));
    QDialog::accept();
}

void CutEditorSheet::reject()
{
    // An empty Result reports no change, so strokes and dots edited in this session are dropped.
    deliver(Result{});
    QDialog::reject();
}

}  // namespace app::cutedit
