/*
 * Builds the background picker and keeps it in step with the Pipeline. A click on a background's
 * tile sends its id through the filters, and the Pipeline's change signal then moves the chosen
 * frame; the tiles don't mark themselves. A change in the list of backgrounds or slides deletes
 * the grid's tiles and makes new ones, so tile pointers last until the next rebuild. Files, pasted
 * pictures and links are handed to the Pipeline's objects, and the grid follows from their
 * signals. The sliders and place buttons work on the user's own fit and allow for a mirrored
 * preview.
 */
#include "app/tabs/BackgroundTab.h"

#include "app/tabs/FitBindings.h"
#include "app/tabs/FitSliderRow.h"
#include "app/tabs/TabControls.h"
#include "app/tabs/WindowSheets.h"
#include "pipeline/Backgrounds.h"
#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/StudioBackdrop.h"
#include "pipeline/WindowBackgrounds.h"
#include "presenter/BackgroundLinks.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <array>
#include <cmath>

namespace app {

namespace fs = std::filesystem;

namespace {

// Size hint of a picture tile. The pictures are made larger than this: backdrops at 132 by 104,
// twice the size, and picture files scaled to cover 264 by 208, four times the size.
constexpr int kTileW = 66, kTileH = 52;

using tabs::helpNote;
using tabs::sectionTitle;

// The QImage is a mere view of the Mat's pixels, with the Mat's own row step, as rows may be
// padded. `copy()` gives it memory of its own, so the result doesn't depend on how long `img`
// lives. The pixels must be four 8-bit channels with premultiplied alpha.
QPixmap fromImg(const facetta::image::Img& img)
{
    const cv::Mat& px = img.px;
    return QPixmap::fromImage(
        QImage(px.data, px.cols, px.rows, int(px.step), QImage::Format_ARGB32_Premultiplied).copy());
}

QPixmap backdropPicture(pipeline::StudioBackdrop backdrop)
{
    static std::map<pipeline::StudioBackdrop, QPixmap> made;
    // A first lookup inserts a null pixmap, so null doubles as "not made yet" and the picture is
    // drawn once per backdrop. Later grid rebuilds share the stored pixmap.
    auto& p = made[backdrop];
    if (p.isNull())
        p = fromImg(pipeline::studioBackdropImage(backdrop, 132, 104));
    return p;
}

const char* backdropTitle(pipeline::StudioBackdrop backdrop)
{
    switch (backdrop) {
    case pipeline::StudioBackdrop::grey: return "Dark grey";
    case pipeline::StudioBackdrop::blue: return "Blue";
    case pipeline::StudioBackdrop::pink: return "Pink";
    }
    return "";
}

// Space-separated patterns, the form a QFileDialog filter takes between its brackets. Videos are
// listed along with pictures.
const QString kPictureTypes = QStringLiteral(
    "*.png *.jpg *.jpeg *.gif *.bmp *.webp *.tif *.tiff *.heic *.heif *.mp4 *.m4v *.mov *.qt *.mkv *.webm *.avi "
    "*.mpg *.mpeg *.3gp");

}  // namespace

// ---------------------------------------------------------------------- tile

BackgroundTile::BackgroundTile(std::string id, Look look, QWidget* parent)
    : QAbstractButton(parent)
    , id_(std::move(id))
    , look_(look)
{
    // Built from `id_`, because the parameter `id` has been moved from by now. The tile for "blur"
    // is named "bg:blur".
    setObjectName(QString::fromStdString("bg:" + id_));
    setCursor(Qt::PointingHandCursor);
    // The width stretches with the grid column, while the height stays at what `sizeHint` gives.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void BackgroundTile::setChosen(bool on)
{
    if (chosen_ == on)
        return;
    chosen_ = on;
    update();
}

QSize BackgroundTile::sizeHint() const
{
    // Tiles with a title under the symbol are 8 taller: 66 by 60 instead of 66 by 52.
    return look_ == Look::picture ? QSize(kTileW, kTileH) : QSize(kTileW, kTileH + 8);
}

void BackgroundTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset is half the width of the 3-wide chosen frame, which is drawn centred on this
    // outline; without it the widget's edge would cut the frame.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QPainterPath rounded;
    rounded.addRoundedRect(box, 8, 8);
    if (look_ == Look::picture) {
        // The rounded clip is for the picture alone. It ends at `restore()`, so the badge and the
        // chosen frame are drawn without it.
        p.save();
        p.setClipPath(rounded);
        if (picture_.isNull()) {
            p.fillPath(rounded, QColor(255, 255, 255, 15));
            if (!symbol_.isNull())
                symbol_.paint(&p, box.center().x() - 12, box.center().y() - 12, 24, 24);
        } else {
            // Fills the tile, cut to its proportions.
            const QSizeF size = QSizeF(picture_.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
            // Centred, so the overhang is cut evenly on both sides. On a 66 by 52 tile the box is
            // 63 by 49; a 1600 by 900 picture scales to about 87 by 49, and some 12 go on the left
            // and on the right.
            const QRectF target(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2,
                                size.width(), size.height());
            p.drawPixmap(target, picture_, QRectF(picture_.rect()));
        }
        p.restore();
        if (!badge_.isNull()) {
            // On a 66 by 52 tile this square starts at (45, 31) and is 16 wide, which leaves about
            // 3.5 to the box's right and bottom edges. The half-clear dark disc sets the badge off
            // from the picture.
            const QRect corner(int(box.right()) - 19, int(box.bottom()) - 19, 16, 16);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 84));
            p.drawEllipse(corner.adjusted(1, 1, 1, 1));
            badge_.paint(&p, corner);
        }
    } else {
        const QRect iconBox(int(box.center().x()) - 12, int(box.top()) + 8, 24, 24);
        if (!symbol_.isNull())
            symbol_.paint(&p, iconBox);
        QFont f = font();
        f.setPointSizeF(f.pointSizeF() * 0.85);
        p.setFont(f);
        p.setPen(palette().color(QPalette::WindowText));
        // The title gets what is left of the box below the icon, so its room grows with the tile's
        // height.
        p.drawText(QRectF(box.left(), iconBox.bottom() + 2, box.width(), box.bottom() - iconBox.bottom() - 2),
                   Qt::AlignHCenter | Qt::AlignTop, text());
        if (look_ == Look::dashed) {
            QColor c = palette().color(QPalette::Disabled, QPalette::WindowText);
            c.setAlphaF(0.4f);
            QPen dash(c, 1);
            dash.setDashPattern({4, 3});
            p.setPen(dash);
            p.setBrush(Qt::NoBrush);
            p.drawPath(rounded);
        }
    }
    // Drawn last, to lie over the picture. A dashed tile keeps its dashed outline and takes no
    // chosen frame, since it stands for an action and not for a background.
    if (chosen_ && look_ != Look::dashed) {
        p.setPen(QPen(accent_, 3));
        p.setBrush(Qt::NoBrush);
        p.drawPath(rounded);
    }
}

// ---------------------------------------------------------------------- link dialog

VideoLinkDialog::VideoLinkDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Add a YouTube link"));
    auto* column = new QVBoxLayout(this);
    column->addWidget(sectionTitle(QStringLiteral("Play a YouTube video as your background"), this));
    column->addWidget(
        helpNote(QStringLiteral("Paste the video's link. It streams through YouTube's own player, muted, and loops."),
                 this));
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("videoLink"));
    field_->setFixedSize(360, 24);
    field_->setPlaceholderText(QStringLiteral("https://www.youtube.com/watch?v=\u2026"));
    // What the clipboard holds, when it is a video link.
    const QString pasted = QApplication::clipboard()->text();
    if (!pasted.isEmpty() && presenter::WebSite::parse(pasted.toStdString()))
        field_->setText(pasted);
    column->addWidget(field_);
    auto* buttons = new QDialogButtonBox(this);
    add_ = buttons->addButton(QStringLiteral("Add"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    // Enter in the link field then presses "Add".
    add_->setDefault(true);
    column->addWidget(buttons);
    // The dialog just reports the outcome. Whoever opened it reads `field()` on `accepted`, as
    // `addVideoLinkDialog` does.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    field_->setFocus();
}

// ---------------------------------------------------------------------- tab

BackgroundTab::BackgroundTab(pipeline::Pipeline& pipeline, Options options, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
    , options_(std::move(options))
{
    setObjectName(QStringLiteral("backgroundTab"));
    // Without an icon table the icons are null, and `BackgroundTile` leaves null icons out when it
    // paints.
    auto symbol = [this](std::string_view name) { return options_.symbol ? options_.symbol(name) : QIcon(); };
    auto& filters = pipeline_.filters();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 8, 14, 14);
    column->setSpacing(10);
    column->addWidget(sectionTitle(QStringLiteral("Background"), this));

    gridBox_ = new QWidget(this);
    grid_ = new QGridLayout(gridBox_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setVerticalSpacing(8);
    grid_->setHorizontalSpacing(8);
    // Equal stretch shares the width evenly, and the small minimum lets the columns shrink with
    // the panel. The count of three must match the `index / 3` and `index % 3` used to place the
    // tiles.
    for (int c = 0; c < 3; ++c) {
        grid_->setColumnStretch(c, 1);
        grid_->setColumnMinimumWidth(c, 10);
    }
    column->addWidget(gridBox_);

    // You in the picture
    subject_ = new QWidget(this);
    subject_->setObjectName(QStringLiteral("youInThePicture"));
    auto* subjectColumn = new QVBoxLayout(subject_);
    subjectColumn->setContentsMargins(0, 0, 0, 0);
    subjectColumn->addWidget(sectionTitle(QStringLiteral("You in the picture"), subject_));
    // Asks for the flag at the time of the call, so the tilt binding below follows a mirror
    // setting changed later on.
    auto mirrored = [&filters] { return filters.flag(pipeline::Param::mirrorPreview); };
    const tabs::UndoHooks undo{[&filters] { filters.markUndo(); }, [&filters] { filters.refreshUndoState(); }};
    // Makes a getter and setter for one member of the user's own fit, so the rows below differ
    // just in the member they name.
    auto you = [&filters](double pipeline::Fit::*field) {
        return fitBinding(filters, {pipeline::PieceKind::you}, field);
    };
    // The order of the calls is the index that `subjectRow` takes: 0 size, 1 left/right, 2
    // up/down, 3 tilt. `rows_` is also what `refreshSubject` walks through.
    auto row = [&](FitSliderRow::Spec spec, std::function<double()> get, std::function<void(double)> set) {
        auto* r = new FitSliderRow(std::move(spec), {std::move(get), std::move(set), undo}, subject_);
        rows_.push_back(r);
        subjectColumn->addWidget(r);
    };
    row(
        {symbol("arrow.up.left.and.arrow.down.right"), QStringLiteral("Size"), 0.2, 1.0, QStringLiteral("Smaller"),
         QStringLiteral("Full size"), 1.0},
        you(&pipeline::Fit::size).get, you(&pipeline::Fit::size).set);
    // Left on the slider is left on the screen: the stored value is for the true picture.
    const DoubleBinding x = mirroredBinding(filters, you(&pipeline::Fit::x));
    row({symbol("arrow.left.and.right"), QStringLiteral("Left / right"), -0.7, 0.7, QStringLiteral("Left"),
         QStringLiteral("Right"), 0},
        x.get, x.set);
    row(
        {symbol("arrow.up.and.down"), QStringLiteral("Up / down"), -0.8, 0.8, QStringLiteral("Down"),
         QStringLiteral("Up"), 0},
        you(&pipeline::Fit::y).get, you(&pipeline::Fit::y).set);
    // The slider shows the turn as seen on the screen, while the stored tilt is for the true
    // picture. A slider at 10 stores 10 with the mirror on and -10 with it off. The getter applies
    // the same sign, so a value reads back as it was set; change both together or the slider
    // jumps.
    row(
        {symbol("rotate.right"), QStringLiteral("Tilt"), -45, 45, QStringLiteral("\u21BA"), QStringLiteral("\u21BB"),
         0},
        [tilt = you(&pipeline::Fit::tilt), mirrored] { return mirrored() ? tilt.get() : -tilt.get(); },
        [tilt = you(&pipeline::Fit::tilt), mirrored](double v) { tilt.set(mirrored() ? v : -v); });
    auto* placeRow = new QHBoxLayout();
    // The order fixes the indexes: `place_[0]` sends -1, `place_[1]` sends 1 and `place_[2]` sends
    // 0. `refreshSubject` relies on it when it sets the labels, which are left empty here.
    for (int side : {-1, 1, 0}) {
        auto* b = new QPushButton(subject_);
        connect(b, &QPushButton::clicked, this, [&filters, side] { filters.placeSubject(side); });
        place_.push_back(b);
        placeRow->addWidget(b);
    }
    subjectColumn->addLayout(placeRow);
    subjectColumn->addWidget(helpNote(
        QStringLiteral(
            "Drag yourself in the preview to move, pinch or scroll to resize. Anything you wear comes along."),
        subject_));
    column->addWidget(subject_);

    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("windowProblem"));
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: rgb(255,149,0);"));
    column->addWidget(problem_);

    // Two buttons a line: the side panel is narrow.
    auto* addRow = new QGridLayout();
    addFile_ = new QPushButton(QStringLiteral("Add a background\u2026"), this);
    addLink_ = new QPushButton(QStringLiteral("Add a YouTube link\u2026"), this);
    connect(addFile_, &QPushButton::clicked, this, &BackgroundTab::chooseBackgroundFile);
    connect(addLink_, &QPushButton::clicked, this, &BackgroundTab::addVideoLinkDialog);
    addRow->addWidget(addFile_, 0, 0);
    addRow->addWidget(addLink_, 0, 1);
    // A picked window becomes a background (not a slide) and is chosen; a browser's crop sheet follows.
    windowSheets_ = new tabs::WindowSheets(pipeline_, false, this);
    showWindow_ = new QPushButton(QStringLiteral("Show a window\u2026"), this);
    connect(showWindow_, &QPushButton::clicked, windowSheets_, &tabs::WindowSheets::openPicker);
    addRow->addWidget(showWindow_, 1, 0);
    column->addLayout(addRow);
    column->addWidget(
        helpNote(QStringLiteral("Any picture or video (videos loop), a YouTube link played live by "
                                "YouTube's own player (muted; YouTube's ads can show), or a window on "
                                "this computer shown live. Everyone in the picture stays in front of it. "
                                "Right-click one to remove it."),
                 this));
    if (options_.moreSections)
        for (QWidget* section : options_.moreSections(this))
            column->addWidget(section);
    // Takes up the spare height, so the sections stay together at the top.
    column->addStretch(1);

    auto* pasteKey = new QShortcut(QKeySequence::Paste, this);
    // Ctrl+V works while the focus is in this tab or a widget inside it, and leaves the rest of
    // the window alone.
    pasteKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(pasteKey, &QShortcut::activated, this, &BackgroundTab::paste);

    connect(&pipeline_.slides(), &pipeline::PresenterSlides::backgroundsChanged, this, &BackgroundTab::rebuildGrid);
    // A background turned into a slide, or back, changes which tiles `rebuildGrid` skips, though
    // the list itself is the same.
    connect(&pipeline_.slides(), &pipeline::PresenterSlides::slideOnlyChanged, this, &BackgroundTab::rebuildGrid);
    // The tiles stay as they are when the selection changes. The subject group is refreshed too,
    // because it shows just for picture backgrounds.
    connect(&pipeline_, &pipeline::Pipeline::selectedBackgroundChanged, this, [this] {
        refreshChosen();
        refreshSubject();
    });
    connect(&filters, &pipeline::FilterState::fitChanged, this, [this](pipeline::PieceRef piece) {
        if (piece.kind == pipeline::PieceKind::you)
            refreshSubject();
    });
    // The stored fit stays the same when the mirror is switched, but the slider positions and the
    // button labels depend on it, so they need a refresh of their own.
    connect(&filters, &pipeline::FilterState::parameterChanged, this, [this](pipeline::Param p) {
        if (p == pipeline::Param::mirrorPreview)
            refreshSubject();
    });
    connect(&pipeline_.windows(), &pipeline::WindowBackgrounds::windowProblemChanged, this,
            &BackgroundTab::refreshProblem);
    // These come last: they fill widgets made above, and `refreshSubject` indexes the three place
    // buttons.
    rebuildGrid();
    refreshSubject();
    refreshProblem();
}

// `index` is the next free cell, counted row by row, and is moved on for the caller: 4 lands in
// row 1, column 1. Noting the tile in `gridItems_` is what gets it deleted at the next rebuild.
BackgroundTile* BackgroundTab::addTile(BackgroundTile* tile, int& index)
{
    tile->setAccent(options_.accent);
    grid_->addWidget(tile, index / 3, index % 3);
    gridItems_.push_back(tile);
    ++index;
    return tile;
}

void BackgroundTab::rebuildGrid()
{
    // Deleted at once, which also takes the widgets out of the layout and frees their cells. A
    // rebuild must therefore not run from inside a tile's own event, which is why "Remove" is
    // queued in `tileActions`. Pack tiles go too, so `packTiles` has to hand over new widgets on
    // each call.
    for (QWidget* w : gridItems_)
        delete w;
    gridItems_.clear();
    auto symbol = [this](std::string_view name) { return options_.symbol ? options_.symbol(name) : QIcon(); };
    int index = 0;
    // Copied into the click handlers, which outlive this call. It sets no frame itself; that
    // follows from `selectedBackgroundChanged`.
    auto select = [this](const std::string& id) { pipeline_.filters().choose(pipeline::ChoiceKind::background, id); };

    for (auto [id, sign, title] : {std::tuple{"none", "nosign", "None"}, std::tuple{"blur", "drop.fill", "Blur"}}) {
        auto* t = addTile(new BackgroundTile(id, BackgroundTile::Look::symbol, gridBox_), index);
        t->setSymbol(symbol(sign));
        t->setText(QString::fromLatin1(title));
        connect(t, &QAbstractButton::clicked, this, [select, id = std::string(id)] { select(id); });
    }
    // "add" names the tile and is not a background id, so its click opens the file chooser instead
    // of calling `select`.
    auto* add = addTile(new BackgroundTile("add", BackgroundTile::Look::dashed, gridBox_), index);
    add->setSymbol(symbol("plus"));
    add->setText(QStringLiteral("Add yours"));
    add->setToolTip(QStringLiteral("Add your own picture or video as a background"));
    connect(add, &QAbstractButton::clicked, this, &BackgroundTab::chooseBackgroundFile);

    for (pipeline::StudioBackdrop backdrop : pipeline::allStudioBackdrops) {
        const std::string id(pipeline::rawValue(backdrop));
        auto* t = addTile(new BackgroundTile(id, BackgroundTile::Look::picture, gridBox_), index);
        t->setPicture(backdropPicture(backdrop));
        t->setToolTip(QString::fromLatin1(backdropTitle(backdrop)));
        connect(t, &QAbstractButton::clicked, this, [select, id] { select(id); });
    }

    const auto& slideOnly = pipeline_.slides().slideOnly();
    for (const auto& entry : pipeline_.slides().backgrounds()) {
        // Slides only show in the Presenter tab.
        if (slideOnly.count(entry.id))
            continue;
        auto* t = addTile(new BackgroundTile(entry.id, BackgroundTile::Look::picture, gridBox_), index);
        if (entry.site || entry.window) {
            // A link or a window has no picture file of its own to read, so its tile uses the list
            // picture kept for it. The pixmap is null when that can't be loaded, and a symbol
            // takes its place.
            const fs::path listPicture = presenter::listPictureOf(entry.url);
            QPixmap picture(QString::fromStdString(listPicture.string()));
            if (picture.isNull())
                t->setSymbol(symbol(entry.site ? "play.rectangle.fill" : "macwindow"));
            else
                t->setPicture(picture);
        } else {
            t->setPicture(thumbnail(entry.url, entry.isVideo));
        }
        if (entry.isVideo)
            t->setBadge(symbol("play.circle.fill"));
        else if (entry.window)
            t->setBadge(symbol("macwindow"));
        if (entry.window)
            t->setToolTip(QString::fromStdString(entry.window->displayName() + ": shown live"));
        connect(t, &QAbstractButton::clicked, this, [select, id = entry.id] { select(id); });
        // Just the tiles of this loop get a menu; "None", "Blur", "Add yours" and the studio
        // backdrops can't be removed.
        t->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(t, &QWidget::customContextMenuRequested, this, [this, t](const QPoint& at) {
            QMenu menu(t);
            for (QAction* a : tileActions(t)) {
                // `tileActions` makes the actions as children of the tile. Moved to the menu, they
                // go with it when this handler ends and don't pile up on the tile each time the
                // menu is opened.
                a->setParent(&menu);
                menu.addAction(a);
            }
            menu.exec(t->mapToGlobal(at));
        });
    }
    // Background packs not installed yet come after the user's own.
    if (options_.packTiles)
        for (QWidget* w : options_.packTiles(gridBox_)) {
            // Placed by hand, as `addTile` takes a `BackgroundTile` and these may be another kind
            // of widget. They carry on from the same `index`.
            grid_->addWidget(w, index / 3, index % 3);
            gridItems_.push_back(w);
            ++index;
        }
    // The tiles are new and start unmarked, so the frame has to be put back.
    refreshChosen();
}

std::vector<QAction*> BackgroundTab::tileActions(BackgroundTile* tile)
{
    std::vector<QAction*> actions;
    const std::string id = tile->id();
    // Null when the list has no such id; the tile then gets "Remove" without "Crop…". The handlers
    // below keep the id and not this pointer, because the list may have changed by the time an
    // action is triggered.
    const auto* entry = pipeline_.slides().findBackground(id);
    if (entry && entry->window) {
        auto* crop = new QAction(QStringLiteral("Crop\u2026"), tile);
        connect(crop, &QAction::triggered, this, [this, id] { windowSheets_->openCrop(id); });
        actions.push_back(crop);
    }
    auto* remove = new QAction(QStringLiteral("Remove"), tile);
    // Queued: the tile itself goes with the list it is removed from.
    connect(remove, &QAction::triggered, this, [this, id] {
        QMetaObject::invokeMethod(
            this, [this, id] { pipeline_.slides().deleteSlideBackground(id); }, Qt::QueuedConnection);
    });
    actions.push_back(remove);
    return actions;
}

void BackgroundTab::refreshChosen()
{
    // If the chosen id has no tile, for instance because it is now a slide, no tile is framed.
    const std::string& chosen = pipeline_.selectedBackground();
    for (BackgroundTile* t : tiles())
        t->setChosen(t->id() == chosen);
}

void BackgroundTab::refreshSubject()
{
    const bool show = pipeline_.slides().hasPictureBackground();
    subject_->setVisible(show);
    // Done even while the group is hidden, so the sliders are right when it shows.
    for (FitSliderRow* r : rows_)
        r->refresh();
    // With the mirror on, the button that sends -1 reads "Bottom right" and the one that sends 1
    // reads "Bottom left".
    const bool mirrored = pipeline_.filters().flag(pipeline::Param::mirrorPreview);
    // Each label names the side where the user sees themselves; the side in the true picture stays.
    place_[0]->setText(mirrored ? QStringLiteral("Bottom right") : QStringLiteral("Bottom left"));
    place_[1]->setText(mirrored ? QStringLiteral("Bottom left") : QStringLiteral("Bottom right"));
    place_[2]->setText(QStringLiteral("Full size"));
}

void BackgroundTab::refreshProblem()
{
    const auto& problem = pipeline_.windows().windowProblem();
    problem_->setText(problem ? QStringLiteral("\u26A0 ") + QString::fromStdString(*problem) : QString());
    // Hidden when there is no problem, so that the empty label takes no room in the column.
    problem_->setVisible(problem.has_value());
}

std::vector<BackgroundTile*> BackgroundTab::tiles() const
{
    std::vector<BackgroundTile*> out;
    // The cast passes over pack tiles that are not a `BackgroundTile`.
    for (QWidget* w : gridItems_)
        if (auto* t = qobject_cast<BackgroundTile*>(w))
            out.push_back(t);
    return out;
}

BackgroundTile* BackgroundTab::tile(const std::string& id) const
{
    for (BackgroundTile* t : tiles())
        if (t->id() == id)
            return t;
    return nullptr;
}

void BackgroundTab::chooseBackgroundFile()
{
    // Stays empty when the user cancels, whether a supplied chooser or the file dialog asked, and
    // then nothing is added.
    std::optional<fs::path> file;
    if (options_.chooseFile) {
        file = options_.chooseFile(this);
    } else {
        const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Add a background"),
                                                            QDir::homePath(),
                                                            QStringLiteral("Pictures and videos (") + kPictureTypes +
                                                                QStringLiteral(")"));
        if (!chosen.isEmpty())
            file = fs::path(chosen.toStdString());
    }
    if (file)
        pipeline_.slides().addBackground(*file);
}

void BackgroundTab::addVideoLinkDialog()
{
    // `open()` returns at once, so the dialog lives on the heap and deletes itself when closed.
    // The link is read on `accepted`, while the dialog still exists.
    auto* dialog = new VideoLinkDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this,
            [this, dialog] { pipeline_.backgroundState().addVideoLink(dialog->field()->text().toStdString()); });
    dialog->open();
}

void BackgroundTab::paste()
{
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data)
        return;
    // Files come first, as a copied file can bring text or a picture along. The first local file
    // is taken and the others are ignored. A web address is not a local file, so it falls through
    // to the steps below and can still be taken as a video link.
    if (data->hasUrls()) {
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) {
                pipeline_.slides().addBackground(fs::path(url.toLocalFile().toStdString()));
                return;
            }
    }
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        // The folder and the picture in it are deleted at the end of this block, so
        // `addBackground` has to be done with the file when it returns.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Pasted picture.png"));
        // A folder that couldn't be made, an unreadable picture and a failed save share one
        // message. Text on the clipboard is not tried after that.
        if (dir.isValid() && !image.isNull() && image.save(file, "PNG"))
            pipeline_.slides().addBackground(fs::path(file.toStdString()));
        else
            pipeline_.setStatus(QStringLiteral("Couldn't add that background: the pasted picture couldn't be read."));
        return;
    }
    if (data->hasText()) {
        const std::string text = data->text().toStdString();
        // Text that is no video link is ignored without a message.
        if (presenter::WebSite::parse(text))
            pipeline_.backgroundState().addVideoLink(text);
    }
}

QPixmap BackgroundTab::thumbnail(const fs::path& file, bool video)
{
    static std::map<std::pair<std::string, std::int64_t>, QPixmap> made;
    std::error_code ec;
    const auto when = fs::last_write_time(file, ec);
    // A changed file gets a new time and so a new key, and is read again; the old entry stays in
    // the map. When the time can't be read, 0 stands in for it.
    const std::pair key{file.string(), ec ? 0 : std::int64_t(when.time_since_epoch().count())};
    if (auto it = made.find(key); it != made.end())
        return it->second;
    QPixmap picture;
    if (video) {
        // The QImage views the bytes held by `t`, which go at the end of this `if`, hence the
        // copy. `Format_RGB32` ignores the fourth byte, so the thumbnail is opaque.
        if (auto t = presenter::videoThumbnail(file, 132))
            picture = QPixmap::fromImage(
                QImage(t->bgra.data(), t->width, t->height, t->width * 4, QImage::Format_RGB32).copy());
    } else {
        QImageReader reader(QString::fromStdString(file.string()));
        // Turns photos the way their orientation tag says; the reader doesn't do so by default.
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        // Scaling inside the reader avoids keeping a full-size picture and lets some formats
        // decode less. A 4000 by 3000 photo becomes 277 by 208, which still covers 264 by 208.
        // When the size can't be told beforehand, the picture is read at full size.
        if (size.isValid())
            reader.setScaledSize(size.scaled(264, 208, Qt::KeepAspectRatioByExpanding));
        picture = QPixmap::fromImage(reader.read());
    }
    // A null picture is stored too, so an unreadable file isn't tried again at each rebuild until
    // its change time differs.
    made[key] = picture;
    return picture;
}

}  // namespace app
