/*
 * Shows the presenter's slides as a row of tiles and turns clicks, drops and menu choices into
 * calls on the pipeline's slides. The tiles hold no state of their own that must last: refresh()
 * drops them all and makes new ones whenever the pipeline signals a change, so an edit travels
 * from tile to strip to pipeline and comes back as a rebuild. Moves and removals therefore wait
 * for the next turn of the event loop, when the tile that asked for them has finished its own
 * handling. Thumbnails outlive the rebuilds in `thumbs_`.
 */
#include "app/tabs/SlideStrip.h"

#include "app/tabs/WindowSheets.h"

#include "pipeline/Pipeline.h"
#include "pipeline/PresenterSlides.h"
#include "presenter/SlideFiles.h"
#include "presenter/SlideTexts.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>

namespace app::tabs {

namespace {

// SlideTile::sizeHint() in the header repeats these numbers, so change both together. Thumbnails
// are made at about twice this size.
constexpr int kTileW = 84, kTileH = 58;

// The "Add" tile: a plus over "Add", outlined by a dashed rounded rectangle.
class AddTile : public QToolButton {
public:
    explicit AddTile(QWidget* parent)
        : QToolButton(parent)
    {
        setFixedSize(kTileW, kTileH);
        // A click opens the menu at once; the button has no action of its own.
        setPopupMode(QToolButton::InstantPopup);
        setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
        setToolTip(QStringLiteral("Add a picture or video. Each gets a number."));
        setAccessibleName(QStringLiteral("Add"));
    }

protected:
    // Draws the whole button without the base class, so the style adds no frame, hover or pressed
    // look.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor secondary = palette().color(QPalette::PlaceholderText);
        // Dash lengths are in pen widths: at width 1, four pixels drawn and four left out.
        QPen pen(secondary, 1, Qt::CustomDashLine);
        pen.setDashPattern({4, 4});
        p.setPen(pen);
        // The half-pixel inset puts the middle of the one-pixel line on pixel centres; on the bare
        // edge, half of it would be cut off.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        QFont big = font();
        big.setPointSizeF(font().pointSizeF() * 1.4);
        p.setFont(big);
        p.setPen(secondary);
        // The plus takes the band from 6 to 32 and the word below it the band from 32 to 50, out
        // of a height of 58.
        p.drawText(QRect(0, 6, width(), 26), Qt::AlignCenter, QStringLiteral("+"));
        QFont small = font();
        small.setPointSizeF(font().pointSizeF() * 0.85);
        p.setFont(small);
        p.drawText(QRect(0, 32, width(), 18), Qt::AlignCenter, QStringLiteral("Add"));
    }
};

}  // namespace

// ---------------------------------------------------------------------- a tile

SlideTile::SlideTile(int position, std::string id, QImage thumbnail, bool video, bool live, QWidget* parent)
    : QAbstractButton(parent)
    , position_(position)
    , id_(std::move(id))
    , thumbnail_(std::move(thumbnail))
    , video_(video)
    , live_(live)
{
    setFixedSize(kTileW, kTileH);
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    // `position` counts from 0 and users count from 1, so position 0 reads "Slide 1" here and "1"
    // on the badge.
    setToolTip(QString::fromStdString(presenter::slideHelpText(position + 1)));
    setAccessibleName(QStringLiteral("Slide %1").arg(position + 1));
}

void SlideTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF r = rect();
    QPainterPath clip;
    clip.addRoundedRect(r, 8, 8);
    p.setClipPath(clip);
    // Remains visible where there is no thumbnail or where the picture is transparent.
    p.fillRect(r, QColor(40, 40, 44));
    if (!thumbnail_.isNull()) {
        // Fill the tile, cut on the longer side.
        const QSizeF s = QSizeF(thumbnail_.size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
        // Centred, so the excess is cut equally on both sides: a 1600 by 900 picture becomes about
        // 103 by 58 and loses some 9.5 pixels left and right. The clip path does the cutting.
        p.drawImage(QRectF(r.center() - QPointF(s.width() / 2, s.height() / 2), s), thumbnail_);
    }
    // The number, top left, on a dark capsule.
    QFont bold = font();
    bold.setBold(true);
    bold.setPointSizeF(font().pointSizeF() * 0.85);
    p.setFont(bold);
    const QString number = QString::number(position_ + 1);
    // The minimum equals the badge's height, so a single digit sits in a circle; longer numbers
    // get 5 pixels on each side.
    const int w = std::max(20, QFontMetrics(bold).horizontalAdvance(number) + 10);
    const QRectF badge(4, 4, w, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 178));
    p.drawRoundedRect(badge, 10, 10);
    p.setPen(Qt::white);
    p.drawText(badge, Qt::AlignCenter, number);
    if (video_) {
        // A film mark, bottom right.
        const QRectF film(r.width() - 4 - 20, r.height() - 4 - 16, 20, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 153));
        p.drawRoundedRect(film, 4, 4);
        p.setBrush(Qt::white);
        const QRectF body = film.adjusted(5, 4, -5, -4);
        p.drawRect(body);
        p.setBrush(QColor(0, 0, 0, 153));
        // Holes down both sides, 3 pixels apart, each column 1 pixel in from the body's edge.
        for (int i = 0; i < 3; ++i) {
            p.drawRect(QRectF(body.left() + 1, body.top() + 1 + i * 3, 1.5, 1.5));
            p.drawRect(QRectF(body.right() - 2.5, body.top() + 1 + i * 3, 1.5, 1.5));
        }
    }
    // The clip has to go before the outline is drawn, or it would trim the line at the corners.
    // Each outline is inset by half its pen width, so its outer side lies on the tile's edge.
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    if (live_) {
        p.setPen(QPen(palette().color(QPalette::Highlight), 3));
        p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
    } else {
        p.setPen(QPen(QColor(255, 255, 255, 38), 1));
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
}

void SlideTile::mousePressEvent(QMouseEvent* event)
{
    // Kept for two uses in mouseMoveEvent(): the distance that starts a drag, and the hot spot of
    // the drag picture.
    pressAt_ = event->position().toPoint();
    QAbstractButton::mousePressEvent(event);
}

void SlideTile::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) ||
        (event->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance())
        return QAbstractButton::mouseMoveEvent(event);
    // A button that is no longer down does not count the later release as a click, so dragging a
    // slide does not also show it.
    setDown(false);
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(presenter::slideDragText(id_)));
    drag->setMimeData(data);
    drag->setPixmap(grab());
    // The picture is the tile itself, held at the point where it was pressed.
    drag->setHotSpot(pressAt_);
    // Runs until the drag ends. The result is not needed: the tile that takes the drop starts the
    // move through its onDrop.
    drag->exec(Qt::MoveAction);
}

QMenu* SlideTile::makeMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // The slide being shown cannot be taken out from here; a disabled line says why.
    if (live_) {
        menu->addAction(QStringLiteral("Showing now. Pick another number first."))->setEnabled(false);
    } else {
        connect(menu->addAction(QStringLiteral("Take out of the list")), &QAction::triggered, this, [this] {
            // Tested when the item is chosen, so onTakeOut may be set after the menu was made.
            if (onTakeOut)
                onTakeOut();
        });
    }
    return menu;
}

void SlideTile::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = makeMenu(this);
    // popup() returns at once, so the menu has to free itself when it closes; otherwise each
    // opening would leave one behind until the tile goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void SlideTile::dragEnterEvent(QDragEnterEvent* event)
{
    // Any text is let in here; whether it names a slide is decided in SlideStrip::receiveDrop().
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
}

void SlideTile::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasText()) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
}

void SlideTile::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasText())
        return;
    event->setDropAction(Qt::MoveAction);
    event->accept();
    // Hands on the drag text as it came, not yet a slide id; receiveDrop() gets the id out of it.
    if (onDrop)
        onDrop(event->mimeData()->text().toStdString());
}

// ---------------------------------------------------------------------- the strip

SlideStrip::SlideStrip(pipeline::Pipeline& pipeline, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
{
    setObjectName(QStringLiteral("slideStrip"));
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 2, 0, 2);
    row_->setSpacing(10);
    add_ = new AddTile(this);
    menu_ = new QMenu(add_);
    add_->setMenu(menu_);
    connect(menu_, &QMenu::aboutToShow, this, &SlideStrip::fillMenu);
    // The row is the "Add" tile at index 0, then the slides, then the stretch; refresh() counts on
    // this order.
    row_->addWidget(add_);
    row_->addStretch(1);

    for (auto signal :
         {&pipeline::PresenterSlides::presenterSlidesChanged, &pipeline::PresenterSlides::backgroundsChanged})
        connect(&pipeline_.slides(), signal, this, &SlideStrip::refresh);
    connect(&pipeline_, &pipeline::Pipeline::selectedBackgroundChanged, this, &SlideStrip::refresh);
    // Filled once now so that addMenu() has items before the first opening; after that,
    // aboutToShow keeps them current.
    fillMenu();
    refresh();
}

void SlideStrip::setFileChooser(std::function<std::vector<std::filesystem::path>(QWidget*)> choose)
{
    choose_ = std::move(choose);
}

// The cast passes over the "Add" tile and the stretch, which has no widget, and leaves the slides
// from left to right.
std::vector<SlideTile*> SlideStrip::tiles() const
{
    std::vector<SlideTile*> out;
    for (int i = 0; i < row_->count(); ++i)
        if (auto* tile = qobject_cast<SlideTile*>(row_->itemAt(i)->widget()))
            out.push_back(tile);
    return out;
}

void SlideStrip::fillMenu()
{
    // Also deletes the old actions, which the menu owns, and with them their connections.
    menu_->clear();
    connect(menu_->addAction(QStringLiteral("A picture or video file…")), &QAction::triggered, this,
            &SlideStrip::addSlideFiles);
    if (sheets_)
        connect(menu_->addAction(QStringLiteral("A window on this computer…")), &QAction::triggered, sheets_,
                &WindowSheets::openPicker);
    const std::string& now = pipeline_.selectedBackground();
    const auto& slides = pipeline_.slides().presenterSlides();
    // Offered only for a known background that is not a slide yet: with slides a and b, showing c
    // adds the item, showing b does not.
    if (pipeline_.slides().findBackground(now) && std::find(slides.begin(), slides.end(), now) == slides.end()) {
        // The lambda copies the id, so the choice adds the background that was showing when the
        // menu was filled, even if another has been selected since.
        connect(menu_->addAction(QStringLiteral("The background showing now")), &QAction::triggered, this,
                [this, now] { pipeline_.slides().addSlide(now); });
    }
}

void SlideStrip::setWindowSheets(WindowSheets* sheets)
{
    sheets_ = sheets;
    fillMenu();
}

void SlideStrip::addSlideFiles()
{
    std::vector<std::filesystem::path> files;
    if (choose_) {
        files = choose_(this);
    } else {
        const QStringList chosen = QFileDialog::getOpenFileNames(
            this, QStringLiteral("Pictures or videos to present. Each gets a number."),
            QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
            QStringLiteral(
                "Pictures and videos (*.png *.jpg *.jpeg *.gif *.bmp *.webp *.tif *.tiff *.mp4 *.m4v *.mov "
                "*.mkv *.webm *.avi *.mpg *.mpeg *.3gp);;All files (*)"));
        for (const QString& f : chosen)
            files.emplace_back(f.toStdString());
    }
    // A cancelled dialog gives an empty list and changes nothing.
    if (!files.empty())
        pipeline_.slides().addSlideFiles(files);
}

void SlideStrip::receiveDrop(const QString& text, const std::string& target)
{
    const auto dragged = presenter::droppedSlideId(text.toStdString());
    // Text that names no slide, such as a word dragged from another program, is dropped silently.
    if (!dragged)
        return;
    // Not from inside the drop's own handling: the move rebuilds the tiles.
    QTimer::singleShot(0, this, [this, id = *dragged, target] { pipeline_.slides().moveSlide(id, target); });
}

// Gives a null image when the file cannot be read; the tile then shows its dark ground and number
// only.
QImage SlideStrip::thumbnail(const std::filesystem::path& file, bool video)
{
    if (video) {
        const auto t = presenter::videoThumbnail(file, kTileW * 2);
        if (!t)
            return {};
        // The QImage only borrows the pixels of `t`, which are gone on return, so a deep copy is
        // needed.
        return QImage(t->bgra.data(), t->width, t->height, t->width * 4, QImage::Format_ARGB32).copy();
    }
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Asking for a scaled size beforehand lets formats that support it decode less. A 4000 by 3000
    // photo is read as 168 by 126, enough to cover 168 by 116.
    if (size.isValid())
        reader.setScaledSize(size.scaled(QSize(kTileW * 2, kTileH * 2), Qt::KeepAspectRatioByExpanding));
    return reader.read();
}

void SlideStrip::refresh()
{
    // The tiles leave the row at once, so the positions below are right, but are deleted later: a
    // click on one of them may have led here through showSlide().
    for (SlideTile* tile : tiles()) {
        row_->removeWidget(tile);
        tile->deleteLater();
    }
    const auto slides = pipeline_.slides().slideBackgrounds();
    const std::string& live = pipeline_.selectedBackground();
    // Index 0 is the "Add" tile, so slide i is inserted at i + 1, ahead of the stretch.
    int at = 1;
    for (std::size_t i = 0; i < slides.size(); ++i) {
        const auto& slide = slides[i];
        // Reading a file is the slow part, so it happens once per background id. A null image is
        // kept too, so an unreadable file is not tried again at each rebuild.
        auto found = thumbs_.find(slide.id);
        if (found == thumbs_.end())
            // A window shows the tile picture kept beside its file.
            found = thumbs_
                        .emplace(slide.id,
                                 thumbnail(slide.window ? std::filesystem::path(slide.url).replace_extension(".jpg")
                                                        : slide.url,
                                           slide.isVideo))
                        .first;
        auto* tile = new SlideTile(int(i), slide.id, found->second, slide.isVideo, slide.id == live, this);
        // The index stays right as long as the tile lives, since a change of the slides makes new
        // tiles.
        connect(tile, &QAbstractButton::clicked, this, [this, i = int(i)] { pipeline_.slides().showSlide(i); });
        tile->onDrop = [this, id = slide.id](const std::string& text) {
            receiveDrop(QString::fromStdString(text), id);
        };
        // Waits a turn because the removal rebuilds the row while this tile's menu is still
        // handling the choice. The timer holds its own copy of the id, as this lambda belongs to
        // the tile.
        tile->onTakeOut = [this, id = slide.id] {
            QTimer::singleShot(0, this, [this, id] { pipeline_.slides().removeSlide(id); });
        };
        row_->insertWidget(at++, tile);
    }
}

}  // namespace app::tabs
