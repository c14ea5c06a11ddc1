/*
 * Builds the room's Props and Room visitors sections and the FitSlider both use. The state lives
 * in the pipeline: tiles, rows and sliders call the filter state or the room extras, and the
 * change signals from there lead back to the rebuild and refresh methods. Grids are made anew on
 * each rebuild, while the placed list and its sliders are remade just when the names or the
 * selection differ, so a slider survives its own drag. Widgets are removed with deleteLater, as a
 * rebuild can start from a click on one of them.
 */
#include "app/tabs/RoomSections.h"

#include "app/tabs/FigureTile.h"
#include "app/tabs/FitBindings.h"
#include "facetta/core/ThingBoxes.h"
#include "pipeline/FilterState.h"
#include "pipeline/PackStore.h"
#include "pipeline/Pipeline.h"
#include "pipeline/RoomExtras.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace app::tabs {

using facetta::Thing;
using pipeline::Param;
using pipeline::Fit;

namespace {

constexpr int kSteps = 1000;
// Sets the height of a placed row and also turns the pointer's y into a row number on a drop. The
// two uses must agree, and the list layout must keep its spacing of 0.
constexpr int kRowHeight = 30;

// Four columns of equal width. The rebuildGrid methods place cells with i / 4 and i % 4, so a
// change of the column count has to be made there too. The host widget owns the layout.
QGridLayout* tileGrid(QWidget* host)
{
    auto* grid = new QGridLayout(host);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    for (int c = 0; c < 4; ++c)
        grid->setColumnStretch(c, 1);
    return grid;
}

// The layout items go at once, but the widgets wait for the event loop, because the caller may be
// running inside a click on one of them. They still exist for a moment after this, so callers must
// also drop the pointers they stored.
void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
}

// A "plus" over the "Add yours" tile, or a spinner-like dot row while a cut-out runs.
class PlusBadge : public QLabel {
public:
    PlusBadge(bool busy, QWidget* parent)
        : QLabel(busy ? QStringLiteral("\u2026") : QStringLiteral("+"), parent)
    {
        setAlignment(Qt::AlignCenter);
        QFont f = font();
        f.setPointSize(20);
        f.setWeight(QFont::Medium);
        setFont(f);
        setStyleSheet(QStringLiteral("QLabel { color: palette(highlight); background: rgb(41, 41, 41);"
                                     " border-radius: 18px; }"));
    }
    // Half of 36 is the 18 pixel border radius, which makes the badge a circle at this size.
    QSize sizeHint() const override { return {36, 36}; }
};

// The grip of a placed row: dragging it up or down drops the row before the one under the pointer.
class DragHandle : public QLabel {
public:
    // The handle knows nothing about rows. It reports where the mouse was let go, in screen
    // coordinates, and the list works out the target.
    DragHandle(std::function<void(QPoint global)> dropped, QWidget* parent)
        : QLabel(QStringLiteral("\u2261"), parent)
        , dropped_(std::move(dropped))
    {
        setCursor(Qt::OpenHandCursor);
        setForegroundRole(QPalette::PlaceholderText);
        setToolTip(QStringLiteral("Drag up or down to put it behind or in front of the others"));
    }

protected:
    // Accepting the press makes Qt send the release to this handle too, even when the pointer has
    // left it by then.
    void mousePressEvent(QMouseEvent* e) override
    {
        pressed_ = true;
        setCursor(Qt::ClosedHandCursor);
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        setCursor(Qt::OpenHandCursor);
        // The callback can lead to a rebuild that removes this very handle. The write to pressed_
        // after it depends on clearLayout deferring the deletion.
        if (pressed_ && dropped_)
            dropped_(e->globalPosition().toPoint());
        pressed_ = false;
    }

private:
    std::function<void(QPoint)> dropped_;
    bool pressed_ = false;
};

}  // namespace

// ---------------------------------------------------------------------- FitSlider

FitSlider::FitSlider(const Spec& spec, std::function<double()> get, std::function<void(double)> set, UndoHooks undo,
                     QIcon icon, QWidget* parent)
    : QWidget(parent)
    , spec_(spec)
    , get_(std::move(get))
    , set_(std::move(set))
    , undo_(std::move(undo))
{
    // Two lines: icon, title and Reset above; the slider between its two end words below. The
    // value isn't kept in the widget: get_ and set_ reach the real one, and refresh moves the
    // slider to it.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 5, 0, 5);
    column->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    auto* symbol = new QLabel(this);
    // The fixed width lines up the titles of stacked sliders, with or without an icon.
    symbol->setFixedWidth(20);
    if (!icon.isNull())
        symbol->setPixmap(icon.pixmap(16, 16));
    head->addWidget(symbol);
    auto* title = new QLabel(spec.title, this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    head->addWidget(title);
    head->addStretch(1);
    reset_ = new QToolButton(this);
    reset_->setText(QStringLiteral("Reset"));
    reset_->setAutoRaise(true);
    reset_->setCursor(Qt::PointingHandCursor);
    reset_->setStyleSheet(QStringLiteral("QToolButton { color: palette(highlight); border: none; }"));
    head->addWidget(reset_);
    column->addLayout(head);
    auto* line = new QHBoxLayout;
    auto* low = new QLabel(spec.lowText, this);
    auto* high = new QLabel(spec.highText, this);
    for (QLabel* l : {low, high}) {
        l->setForegroundRole(QPalette::PlaceholderText);
        QFont f = l->font();
        // Two points smaller, but not below 7: 12 becomes 10 and 8 becomes 7. A font sized in
        // pixels reports -1 here and ends up at 7 as well.
        f.setPointSizeF(std::max(7.0, f.pointSizeF() - 2));
        l->setFont(f);
    }
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, kSteps);
    line->addWidget(low);
    line->addWidget(slider_, 1);
    line->addWidget(high);
    column->addLayout(line);
    // Press and release mark the start and end of one drag for the undo hooks, apart from the many
    // value changes between them.
    connect(slider_, &QSlider::sliderPressed, this, [this] { sliderEditing(undo_, true); });
    connect(slider_, &QSlider::sliderReleased, this, [this] { sliderEditing(undo_, false); });
    // Turns the step back into a value: for 0.2 to 3.0, step 500 gives 0.2 + 2.8 * 0.5 = 1.6. The
    // updating_ test lets through what the user moves and holds back what refresh sets.
    connect(slider_, &QSlider::valueChanged, this, [this](int v) {
        if (!updating_)
            set_(spec_.low + (spec_.high - spec_.low) * v / kSteps);
    });
    // Writes the reset value itself and not a slider step, so refresh can compare for equality and
    // hide the button.
    connect(reset_, &QToolButton::clicked, this, [this] { resetWithUndo(undo_, set_, spec_.reset); });
    refresh();
}

// Asks the getter, so this is the stored value, which can lie outside the slider's range or
// between two steps.
double FitSlider::shown() const
{
    return get_();
}

// Shows the stored value without changing it. Size 1.0 in 0.2 to 3.0 lies at 0.8 / 2.8, which
// rounds to step 286; read back, that step would be 1.0008, so updating_ must be set while the
// slider moves. Values out of range stop at an end, and one that isn't finite goes to the left
// end.
void FitSlider::refresh()
{
    const double v = get_();
    updating_ = true;
    const double t = std::isfinite(v) ? (std::clamp(v, spec_.low, spec_.high) - spec_.low) / (spec_.high - spec_.low)
                                      : 0;
    slider_->setValue(int(std::lround(t * kSteps)));
    updating_ = false;
    // An exact comparison: the smallest difference from the reset value brings the button up, and
    // so does a NaN, which equals nothing.
    reset_->setVisible(!(v == spec_.reset));
}

// ---------------------------------------------------------------------- props

PropsSection::PropsSection(pipeline::Pipeline& pipeline, RoomSectionHooks hooks, QWidget* parent)
    : QWidget(parent)
    , p_(pipeline)
    , hooks_(std::move(hooks))
{
    // Lays out the parts from top to bottom: group picker, tile grid, count with "Clear all
    // props", placed rows, sliders of the selected prop and help text. Grid, rows and sliders stay
    // empty until the two rebuild calls at the end.
    setObjectName(QStringLiteral("propsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(headline(QStringLiteral("Props"), this));
    picker_ = new SegmentedPicker(QStringLiteral("Prop group"), this);
    column->addWidget(picker_);
    grid_ = new QWidget(this);
    gridLayout_ = tileGrid(grid_);
    column->addWidget(grid_);

    roomRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(roomRow_);
    row->setContentsMargins(0, 0, 0, 0);
    count_ = callout(QString(), roomRow_);
    count_->setWordWrap(false);
    row->addWidget(count_);
    row->addStretch(1);
    clearAll_ = new QToolButton(roomRow_);
    clearAll_->setText(QStringLiteral("Clear all props"));
    clearAll_->setIcon(symbol("trash"));
    clearAll_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    clearAll_->setStyleSheet(QStringLiteral("QToolButton { color: rgb(255, 105, 97); }"));
    row->addWidget(clearAll_);
    column->addWidget(roomRow_);
    list_ = new QWidget(this);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 2, 0, 2);
    listLayout_->setSpacing(0);
    column->addWidget(list_);

    controls_ = new QWidget(this);
    controlsLayout_ = new QVBoxLayout(controls_);
    controlsLayout_->setContentsMargins(0, 4, 0, 0);
    controlsLayout_->setSpacing(0);
    controlsTitle_ = new QLabel(controls_);
    QFont semibold = controlsTitle_->font();
    semibold.setWeight(QFont::DemiBold);
    controlsTitle_->setFont(semibold);
    controlsLayout_->addWidget(controlsTitle_);
    column->addWidget(controls_);
    help_ = callout(QString(), this);
    column->addWidget(help_);

    // A replaceable function member, so the question can be answered without a dialog. Closing the
    // box or choosing Cancel counts as no, since only the button made here compares equal. exec()
    // blocks until the answer, and the comparison has to happen while the box still exists.
    confirmClear = [this](int n) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Clear all %1 props from your room?").arg(n),
                        QStringLiteral("Clear all %1 props from your room?").arg(n), QMessageBox::NoButton, this);
        box.setInformativeText(
            QStringLiteral("They leave the room; their tiles stay, and Undo (Ctrl+Z) puts them back."));
        auto* clear = box.addButton(QStringLiteral("Clear all"), QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        return box.clickedButton() == clear;
    };
    connect(clearAll_, &QToolButton::clicked, this, [this] {
        // Counted at the click, so the question names the current number. With no props nothing is
        // asked, and an empty confirmClear clears nothing.
        const int n = int(p_.filters().props().size());
        if (n > 0 && confirmClear && confirmClear(n))
            p_.roomExtras().clearAllProps();
    });
    // Tag 1 means Seasonal and any other tag General. rebuildGrid uses the same numbers to mark
    // the picker, so the two must change together.
    connect(picker_, &SegmentedPicker::chosen, this,
            [this](int tag) { p_.filters().set(Param::propGroup, std::string(tag == 1 ? "Seasonal" : "General")); });

    auto& extras = p_.roomExtras();
    auto& filters = p_.filters();
    connect(&extras, &pipeline::RoomExtras::propNamesChanged, this, &PropsSection::rebuildGrid);
    connect(&extras, &pipeline::RoomExtras::propTitlesChanged, this, [this] {
        rebuildGrid();
        rebuildPlaced();
    });
    connect(&extras, &pipeline::RoomExtras::importingPropChanged, this, &PropsSection::rebuildGrid);
    // The download tiles follow the catalogue and every install or deletion.
    connect(&p_.packs(), &pipeline::PackStore::catalogChanged, this, &PropsSection::rebuildGrid);
    connect(&p_.packs(), &pipeline::PackStore::installedVersionChanged, this, &PropsSection::rebuildGrid);
    // The group decides which tiles show. Mirroring changes no stored value, but the sliders for
    // left/right and tilt show it flipped, so they have to be read again.
    connect(&filters, &pipeline::FilterState::parameterChanged, this, [this](Param p) {
        if (p == Param::propGroup)
            rebuildGrid();
        if (p == Param::mirrorPreview)
            refreshValues();
    });
    // Fit changes also come for other kinds of piece; those leave the props alone. A slider drag
    // passes through here as well, where rebuildPlaced sees unchanged names and only refreshes
    // values.
    connect(&filters, &pipeline::FilterState::fitChanged, this, [this](pipeline::PieceRef piece) {
        if (piece.kind == pipeline::PieceKind::prop)
            rebuildPlaced();
    });
    connect(&filters, &pipeline::FilterState::selectedThingChanged, this, &PropsSection::rebuildPlaced);
    rebuildGrid();
    rebuildPlaced();
}

QIcon PropsSection::symbol(std::string_view name) const
{
    return hooks_.symbol ? hooks_.symbol(name) : QIcon();
}

std::vector<FigureTile*> PropsSection::tiles() const
{
    return tiles_;
}

// Remakes the whole grid: the group's installed props, then the download tiles, then "Add yours"
// in the General group. It ends early with a line of text when another group has nothing to show.
void PropsSection::rebuildGrid()
{
    const std::string group = p_.filters().choiceText(Param::propGroup);
    picker_->setOptions(twoChoicePickerOptions(QStringLiteral("General"), QStringLiteral("Seasonal")),
                        group == "Seasonal" ? 1 : 0);
    clearLayout(gridLayout_);
    // The old widgets are already on their way to deletion, so the stored pointers are cleared
    // before anything can use them.
    tiles_.clear();
    addYours_ = nullptr;
    emptyGroup_ = nullptr;
    auto& extras = p_.roomExtras();
    std::vector<QWidget*> cells;
    for (const auto& name : extras.propNames()) {
        // Without the hook every prop counts as General.
        const std::string g = hooks_.propGroup ? hooks_.propGroup(name) : "General";
        if (g != group)
            continue;
        const QString title = QString::fromStdString(extras.propTitle(name));
        // The catalogue's list picture under the prop's pack id first, then the prop's own.
        const auto& packThumbs = p_.packs().thumbs();
        const auto packThumb = packThumbs.find("prop_" + name);
        auto* tile = new FigureTile(packThumb != packThumbs.end() ? std::optional<QImage>(packThumb->second)
                                                                  : extras.propThumbnail(name),
                                    false, title, symbol("figure.stand"), grid_);
        tile->setToolTip(QStringLiteral("Add %1 to your room").arg(title));
        // The name is captured by value, because the list the loop runs over can change before the
        // click.
        connect(tile, &FigureTile::clicked, this, [this, name] { p_.roomExtras().placeProp(name); });
        // A prop that can't be deleted gets no context menu at all. The action is a child of its
        // tile and goes with it.
        if (extras.isPropDeletable(name)) {
            tile->setContextMenuPolicy(Qt::ActionsContextMenu);
            auto* remove = new QAction(QStringLiteral("Delete from this computer"), tile);
            connect(remove, &QAction::triggered, this, [this, name] {
                p_.roomExtras().deleteProp(name);
                // A pack's prop gone from disk: its download tile comes back.
                p_.packs().raiseInstalledVersion();
            });
            tile->addAction(remove);
        }
        tiles_.push_back(tile);
        cells.push_back(tile);
    }
    // The pack catalogue's download tiles come next, from the pack store.
    if (hooks_.packDownloadTiles)
        for (QWidget* t : hooks_.packDownloadTiles("prop", group, grid_))
            cells.push_back(t);
    // General can't end up empty, as the "Add yours" tile follows below. The text spans all four
    // columns.
    if (cells.empty() && group != "General") {
        emptyGroup_ = callout(QStringLiteral("No seasonal props right now."), grid_);
        gridLayout_->addWidget(emptyGroup_, 0, 0, 1, 4);
        return;
    }
    if (group == "General") {
        // While one cut-out runs the tile is disabled, so a second can't be started from it.
        // importingPropChanged rebuilds the grid and thereby switches it back on.
        const bool busy = extras.importingProp();
        addYours_ = new FigureTile(std::nullopt, false,
                                   busy ? QStringLiteral("Cutting out\u2026") : QStringLiteral("Add yours"),
                                   symbol("figure.stand"), grid_);
        addYours_->setOverlay(new PlusBadge(busy, addYours_));
        addYours_->setEnabled(!busy);
        addYours_->setToolTip(
            QStringLiteral("A picture or video of one thing on a flat green or blue background (or a "
                           "see-through PNG): it becomes a prop"));
        connect(addYours_, &FigureTile::clicked, this, [this] {
            // Stays empty when the user cancels, and then nothing is made. The chooseFile hook, if
            // set, stands in for the system dialog.
            std::optional<std::filesystem::path> file;
            if (hooks_.chooseFile)
                file = hooks_.chooseFile(this);
            else {
                const QString chosen = QFileDialog::getOpenFileName(
                    this, QStringLiteral("A picture or video of one thing on a flat green or blue background"),
                    QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
                    QStringLiteral(
                        "Pictures and videos (*.png *.jpg *.jpeg *.webp *.bmp *.tif *.tiff *.mp4 *.mov *.m4v "
                        "*.mkv *.webm *.avi)"));
                if (!chosen.isEmpty())
                    file = std::filesystem::path(chosen.toStdString());
            }
            if (file)
                p_.roomExtras().makeProp(*file);
        });
        cells.push_back(addYours_);
    }
    // Fills row by row: cell 5 goes to row 1, column 1, counted from 0.
    for (std::size_t i = 0; i < cells.size(); ++i)
        gridLayout_->addWidget(cells[i], int(i / 4), int(i % 4));
}

// `to` is the place to insert before, counted while the row is still in its old position; the drag
// handle's callback works it out that way.
void PropsSection::dropRow(int from, int to)
{
    p_.roomExtras().movePlacedProps({from}, to);
}

// Brings the rows, the selection and its sliders in line with the filter state. It is called for
// each prop fit change, so it first checks whether the set of rows is still the same and does the
// cheap refresh if so.
void PropsSection::rebuildPlaced()
{
    auto& f = p_.filters();
    const auto& props = f.props();
    std::vector<std::string> names;
    for (const auto& p : props)
        names.push_back(p.name);
    // Empty unless the selected thing is a prop whose index lies in the list. The test for a
    // negative index must come before the cast to size_t, which would turn it into a huge number.
    std::optional<int> selected;
    if (auto t = f.selectedThing();
        t && t->which() == Thing::Case::prop && t->propIndex() >= 0 && std::size_t(t->propIndex()) < props.size())
        selected = t->propIndex();
    help_->setText(
        props.empty()
            ? QStringLiteral("Little extras that stay in your room behind you. Add as many as you like. Add "
                             "yours: a picture or short video of one thing on a flat green or blue "
                             "background, like an AI tool makes.")
            : QStringLiteral("Click one to place it with the sliders, or drag it in the preview. Drag the "
                             "list to change who stands in front (top = in front)."));
    // During a drag the names and selection stay the same, and this return keeps the slider under
    // the mouse alive. Swapping two props of one name also ends here, which is enough: rows and
    // sliders go by index and read the values anew. built_ makes the first call go through even
    // with no props.
    if (built_ && names == shownNames_ && selected == shownSelection_) {
        refreshValues();
        return;
    }
    built_ = true;
    shownNames_ = names;
    shownSelection_ = selected;
    roomRow_->setVisible(!props.empty());
    list_->setVisible(!props.empty());
    count_->setText(QStringLiteral("In your room: %1").arg(props.size()));
    clearLayout(listLayout_);
    rowButtons_.clear();
    removeButtons_.clear();
    auto& extras = p_.roomExtras();
    for (std::size_t i = 0; i < props.size(); ++i) {
        const bool on = selected && *selected == int(i);
        auto* row = new QWidget(list_);
        row->setFixedHeight(kRowHeight);
        row->setAutoFillBackground(false);
        row->setStyleSheet(on ? QStringLiteral("background: rgba(255,255,255,26); border-radius: 7px;")
                              : QStringLiteral("background: rgba(255,255,255,10); border-radius: 7px;"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(6, 1, 6, 1);
        // The index is fixed in this row's callbacks. That holds because a change in the number or
        // order of names rebuilds the rows.
        const int index = int(i);
        auto* handle = new DragHandle(
            [this, index](QPoint global) {
                const int y = list_->mapFromGlobal(global).y();
                // y / 30 gives the row under the pointer, held to the first or last row when the
                // drop is outside. Of four rows, row 0 dropped at y 70 has target 2 and is passed
                // on as 3, before the old row 3; row 3 dropped at y 40 has target 1 and is passed
                // on as 1. The one more for a move down makes up for the row leaving its old
                // place.
                const int target = std::clamp(y / kRowHeight, 0, int(p_.filters().props().size()) - 1);
                if (target != index)
                    dropRow(index, target > index ? target + 1 : target);
            },
            row);
        line->addWidget(handle);
        auto* button = new QPushButton(symbol(on ? "checkmark.circle.fill" : "figure.stand"),
                                       QString::fromStdString(extras.propTitle(props[i].name)), row);
        button->setFlat(true);
        button->setStyleSheet(
            on ? QStringLiteral(
                     "QPushButton { text-align: left; color: palette(highlight); background: transparent; }")
               : QStringLiteral("QPushButton { text-align: left; background: transparent; }"));
        // A toggle: clicking the selected row takes the selection away, which hides the sliders.
        connect(button, &QPushButton::clicked, this,
                [this, index] { p_.filters().toggleSelection(Thing::prop(index)); });
        line->addWidget(button, 1);
        auto* remove = new QToolButton(row);
        remove->setIcon(symbol("xmark.circle.fill"));
        remove->setText(QStringLiteral("\u2715"));
        remove->setAutoRaise(true);
        remove->setToolTip(QStringLiteral("Remove this prop"));
        connect(remove, &QToolButton::clicked, this, [this, index] { p_.roomExtras().removePlacedProp(index); });
        line->addWidget(remove);
        listLayout_->addWidget(row);
        rowButtons_.push_back(button);
        removeButtons_.push_back(remove);
    }
    // The 4 is the layout's margin of 2 above and 2 below, so three rows make 94 pixels.
    list_->setFixedHeight(int(props.size()) * kRowHeight + 4);

    // The selected prop's sliders.
    for (FitSlider* s : sliders_)
        s->deleteLater();
    // The old sliders are deleted later, perhaps after this call came from one of them. Emptying
    // the list keeps refreshValues off them.
    sliders_.clear();
    controls_->setVisible(selected.has_value());
    if (!selected)
        return;
    const int i = *selected;
    controlsTitle_->setText(QString::fromStdString(extras.propTitle(props[std::size_t(i)].name)));
    using P = pipeline::Fit;
    // Pairs a slider's look and range with the functions that read and write its value, so that a
    // new slider is one more entry in the table.
    struct Row {
        FitSlider::Spec spec;
        DoubleBinding value;
    };
    // Left on the slider is left on the screen, and the tilt turns the way it looks: both are stored for
    // the true picture.
    const std::vector<Row> rows = {
        {{"arrow.up.left.and.arrow.down.right", QStringLiteral("Size"), 0.2, 3.0, 1.0, QStringLiteral("Smaller"),
          QStringLiteral("Bigger")},
         propBinding(f, i, &P::size)},
        {{"arrow.left.and.right", QStringLiteral("Left / right"), -0.7, 0.7, 0, QStringLiteral("Left"),
          QStringLiteral("Right")},
         mirroredBinding(f, propBinding(f, i, &P::x))},
        {{"arrow.up.and.down", QStringLiteral("Up / down"), -0.2, 0.9, 0.2, QStringLiteral("Down"),
          QStringLiteral("Up")},
         propBinding(f, i, &P::y)},
        {{"rotate.right", QStringLiteral("Tilt"), -45, 45, 0, QStringLiteral("\u21BA"), QStringLiteral("\u21BB")},
         mirroredBinding(f, propBinding(f, i, &P::tilt))},
        {{"figure.walk", QStringLiteral("Walk"), 0, 1, 0, QStringLiteral("Stays put"), QStringLiteral("Far")},
         {[&f, i] { return propWalkValue(f, i); },
          [&f, i](double v) {
              // Changes a copy of the whole list and hands it back through setProps, so the write
              // goes through the filter state. The index is checked again, as the list may have
              // become shorter since the slider was made.
              auto all = f.props();
              if (std::size_t(i) >= all.size())
                  return;
              all[std::size_t(i)].walk = v;
              f.setProps(std::move(all));
          }}},
    };
    for (const auto& r : rows) {
        // The slider takes its starting position from the getter in its constructor, so no refresh
        // is needed here.
        auto* s = new FitSlider(r.spec, r.value.get, r.value.set, hooks_.undo, symbol(r.spec.symbol), controls_);
        controlsLayout_->addWidget(s);
        sliders_.push_back(s);
    }
}

// Updates numbers in the existing widgets without making new ones, so it can run in the middle of
// a drag.
void PropsSection::refreshValues()
{
    count_->setText(QStringLiteral("In your room: %1").arg(p_.filters().props().size()));
    for (FitSlider* s : sliders_)
        s->refresh();
}

// ---------------------------------------------------------------------- visitors

VisitorsSection::VisitorsSection(pipeline::Pipeline& pipeline, RoomSectionHooks hooks, QWidget* parent)
    : QWidget(parent)
    , p_(pipeline)
    , hooks_(std::move(hooks))
{
    // Unlike the sliders for props, these are made once and stay as long as the section;
    // refreshControls hides them while nobody visits.
    setObjectName(QStringLiteral("visitorsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(headline(QStringLiteral("Room visitors"), this));
    grid_ = new QWidget(this);
    gridLayout_ = tileGrid(grid_);
    column->addWidget(grid_);
    controls_ = new QWidget(this);
    auto* c = new QVBoxLayout(controls_);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(0);
    sendNow_ = new QPushButton(QStringLiteral("Send now"), controls_);
    sendNow_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    c->addWidget(sendNow_, 0, Qt::AlignLeft);
    auto& f = p_.filters();
    // Read at each use, so the tilt slider follows a change of the mirror setting. A stored tilt
    // of 10 shows as 10 when mirrored and as -10 when not; the setter flips under the same
    // condition, so a value reads back as it was set.
    auto mirrored = [this] { return p_.filters().flag(Param::mirrorPreview); };
    // Makes the getter and setter for one field of the visitor's fit, chosen by member pointer, so
    // size, place and tilt share the code.
    auto visitor = [&f](double Fit::*field) { return fitBinding(f, {pipeline::PieceKind::visitor}, field); };
    struct Row {
        FitSlider::Spec spec;
        DoubleBinding value;
    };
    // "How often" is no part of the fit but a parameter of its own, from 6 to 120; larger values
    // lie towards "Rarely". Its changes arrive through parameterChanged and not fitChanged.
    const std::vector<Row> rows = {
        {{"arrow.up.left.and.arrow.down.right", QStringLiteral("Size"), 0.3, 2.5, 1.0, QStringLiteral("Smaller"),
          QStringLiteral("Bigger")},
         visitor(&Fit::size)},
        {{"arrow.left.and.right", QStringLiteral("Left / right"), -0.6, 0.6, 0, QStringLiteral("Left"),
          QStringLiteral("Right")},
         mirroredBinding(f, visitor(&Fit::x))},
        {{"arrow.up.and.down", QStringLiteral("Up / down"), -0.5, 0.5, 0, QStringLiteral("Down"),
          QStringLiteral("Up")},
         visitor(&Fit::y)},
        {{"rotate.right", QStringLiteral("Tilt"), -45, 45, 0, QStringLiteral("\u21BA"), QStringLiteral("\u21BB")},
         {[tilt = visitor(&Fit::tilt), mirrored] { return mirrored() ? tilt.get() : -tilt.get(); },
          [tilt = visitor(&Fit::tilt), mirrored](double v) { tilt.set(mirrored() ? v : -v); }}},
        {{"clock", QStringLiteral("How often"), 6, 120, 15.0, QStringLiteral("Often"), QStringLiteral("Rarely")},
         {[&f] { return f.number(Param::visitorEvery); }, [&f](double v) { f.set(Param::visitorEvery, v); }}},
    };
    for (const auto& r : rows) {
        auto* s = new FitSlider(r.spec, r.value.get, r.value.set, hooks_.undo, symbol(r.spec.symbol), controls_);
        c->addWidget(s);
        sliders_.push_back(s);
    }
    ghost_ = new QCheckBox(QStringLiteral("Ghost (see-through)"), controls_);
    c->addWidget(ghost_);
    column->addWidget(controls_);
    help_ = callout(QStringLiteral(
                        "Something shows up in your room behind you. Slide a window visitor over your real "
                        "window."),
                    this);
    column->addWidget(help_);

    // Sends the visitor with the present fit, without changing any setting here.
    connect(sendNow_, &QPushButton::clicked, this, [this] { p_.roomExtras().applyVisitorFit(true); });
    connect(ghost_, &QCheckBox::toggled, this, [this](bool on) {
        // Writes only a real difference, so a toggle that merely repeats the stored flag causes no
        // further change signal.
        if (p_.filters().flag(Param::visitorGhost) != on)
            p_.filters().set(Param::visitorGhost, on);
    });
    connect(&p_.roomExtras(), &pipeline::RoomExtras::visitorNamesChanged, this, &VisitorsSection::rebuildGrid);
    connect(&p_.packs(), &pipeline::PackStore::catalogChanged, this, &VisitorsSection::rebuildGrid);
    connect(&p_.packs(), &pipeline::PackStore::installedVersionChanged, this, &VisitorsSection::rebuildGrid);
    // Another visitor moves the outline in the grid and decides whether the controls show, so both
    // parts are brought up to date.
    connect(&f, &pipeline::FilterState::visitorChanged, this, [this] {
        rebuildGrid();
        refreshControls();
    });
    connect(&f, &pipeline::FilterState::fitChanged, this, [this](pipeline::PieceRef piece) {
        if (piece.kind == pipeline::PieceKind::visitor)
            refreshControls();
    });
    // Listens to every parameter without sorting them, since the ghost flag, the interval and the
    // mirror setting all affect what the controls show.
    connect(&f, &pipeline::FilterState::parameterChanged, this, [this](Param) { refreshControls(); });
    rebuildGrid();
    refreshControls();
}

QIcon VisitorsSection::symbol(std::string_view name) const
{
    return hooks_.symbol ? hooks_.symbol(name) : QIcon();
}

// Puts "Nobody" first, then the installed visitors, then the download tiles. Which one is outlined
// is decided here, so a new choice needs a rebuild.
void VisitorsSection::rebuildGrid()
{
    clearLayout(gridLayout_);
    tiles_.clear();
    auto& extras = p_.roomExtras();
    const std::string chosen = p_.filters().visitor();
    std::vector<QWidget*> cells;
    // "none" is the stored value for no visitor; refreshControls tests for the same word.
    auto* nobody = new FigureTile(std::nullopt, false, QStringLiteral("Nobody"), symbol("nosign"), grid_);
    nobody->setOutline(chosen == "none" ? 2 : 0);
    connect(nobody, &FigureTile::clicked, this, [this] { p_.filters().choose(pipeline::ChoiceKind::visitor, "none"); });
    tiles_.push_back(nobody);
    cells.push_back(nobody);
    for (const auto& name : extras.visitorNames()) {
        std::optional<QImage> thumb;
        // A visitor without a thumbnail keeps the empty optional and its tile is still made.
        if (auto it = extras.visitorThumbs().find(name); it != extras.visitorThumbs().end())
            thumb = it->second;
        auto t = extras.visitorTitles().find(name);
        // Falls back to the plain name when there is no title for it.
        const QString title = QString::fromStdString(t == extras.visitorTitles().end() ? name : t->second);
        auto* tile = new FigureTile(thumb, false, title, symbol("figure.stand"), grid_);
        tile->setOutline(chosen == name ? 2 : 0);
        tile->setToolTip(title + QStringLiteral(" visits your room"));
        connect(tile, &FigureTile::clicked, this, [this, name] { p_.filters().choose(pipeline::ChoiceKind::visitor, name); });
        tiles_.push_back(tile);
        cells.push_back(tile);
    }
    // The pack catalogue's visitor packs not yet installed, from the pack store.
    if (hooks_.packDownloadTiles)
        for (QWidget* t : hooks_.packDownloadTiles("visitor", "", grid_))
            cells.push_back(t);
    for (std::size_t i = 0; i < cells.size(); ++i)
        gridLayout_->addWidget(cells[i], int(i / 4), int(i % 4));
}

// The sliders are refreshed even while hidden, so they are right the moment a visitor is chosen.
void VisitorsSection::refreshControls()
{
    const bool on = p_.filters().visitor() != "none";
    controls_->setVisible(on);
    for (FitSlider* s : sliders_)
        s->refresh();
    const bool ghost = p_.filters().flag(Param::visitorGhost);
    if (ghost_->isChecked() != ghost) {
        // Blocked so that showing the stored flag isn't taken for a click by the toggled handler.
        QSignalBlocker block(ghost_);
        ghost_->setChecked(ghost);
    }
}

}  // namespace app::tabs
