/*
 * Draws a settings page that mirrors a shared filter model: a switch, a grid of body choices, and
 * buttons that appear when they apply. Clicks go into the model; its change signals lead back to
 * refresh(), which sets the widgets from the model's values. refresh() also compares the torso
 * names with listed_, the copy the grid was built from, and calls rebuildTiles() when they differ.
 * Catalogue and install signals call rebuildTiles() directly, which reuses listed_ and asks the
 * packTiles hook again.
 */
#include "app/tabs/BodyTab.h"

#include "app/tabs/GreenSwitch.h"
#include "app/tabs/TabControls.h"
#include "facetta/core/ThingBoxes.h"
#include "pipeline/FilterState.h"
#include "pipeline/PackStore.h"
#include "pipeline/Parameters.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Torsos.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace app::tabs {

namespace {

// The first letter of every word upper-case, the others lower-case.
QString capitalised(const QString& text)
{
    QString out = text.toLower();
    bool start = true;
    for (QChar& c : out) {
        if (c.isSpace()) {
            start = true;
        } else if (start) {
            c = c.toUpper();
            start = false;
        }
    }
    return out;
}

constexpr int kPictureHeight = 40;

}  // namespace

// The two builder ids are matched before the split: body_builder_big has three parts too and would
// otherwise come out as "Big F". Only a three-part id starting with body gets a letter, M when the
// middle part is exactly male and F for anything else. Other ids keep their underscores, since
// only white space starts a new word in capitalised().
QString bodyDisplayName(const std::string& id)
{
    if (id == "body_builder_big")
        return QStringLiteral("Bodybuilder XL");
    if (id == "body_builder")
        return QStringLiteral("Bodybuilder");
    const QStringList parts = QString::fromStdString(id).split(QLatin1Char('_'), Qt::SkipEmptyParts);
    if (parts.size() == 3 && parts[0] == QLatin1String("body"))
        return capitalised(parts[2]) +
               (parts[1] == QLatin1String("male") ? QStringLiteral(" M") : QStringLiteral(" F"));
    return capitalised(QString::fromStdString(id));
}

// ---------------------------------------------------------------------- TorsoTile

TorsoTile::TorsoTile(QString title, std::optional<QImage> picture, QIcon none, QWidget* parent)
    : QAbstractButton(parent)
    , picture_(std::move(picture))
    , none_(std::move(none))
{
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TorsoTile::setOn(bool on)
{
    // refresh() calls this on every tile after each model change, so an unchanged state must not
    // cost a repaint.
    if (on_ == on)
        return;
    on_ = on;
    update();
}

void TorsoTile::setPictureView(QWidget* view)
{
    // The old view goes first, so the view passed in must be a different one. Null only removes
    // it, and the tile paints its own picture or sign again.
    delete pictureView_;
    pictureView_ = view;
    if (pictureView_) {
        pictureView_->setParent(this);
        // The view covers part of the button; letting the mouse through keeps that part clickable.
        pictureView_->setAttribute(Qt::WA_TransparentForMouseEvents);
        pictureView_->setGeometry(pictureBox());
        // setParent() hides a widget, so the view has to be shown again here.
        pictureView_->show();
    }
    update();
}

void TorsoTile::setSecondaryTitle(bool on)
{
    secondaryTitle_ = on;
    update();
}

QRect TorsoTile::pictureBox() const
{
    // Shared by the painting and the child view, so both land in the same place: a tile 80 wide
    // gives a box 72 by 40 at (4, 4).
    const QRect inner = rect().adjusted(4, 4, -4, -4);
    return {inner.x(), inner.y(), inner.width(), kPictureHeight};
}

void TorsoTile::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    if (pictureView_)
        pictureView_->setGeometry(pictureBox());
}

QSize TorsoTile::sizeHint() const
{
    // Must match the title box in paintEvent(). With a font 16 high this is 4 + 40 + 2 + 16 + 4 =
    // 66; there inner.bottom() is 61 and pictureBox.bottom() is 43, which leaves 61 - 43 - 2 = 16
    // for the title, exactly one line.
    return {80, 4 + kPictureHeight + 2 + fontMetrics().height() + 4};
}

void TorsoTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect inner = rect().adjusted(4, 4, -4, -4);
    const QRect pictureBox = this->pictureBox();
    if (pictureView_) {
        // The view draws the picture.
    } else if (picture_ && !picture_->isNull()) {
        // The whole image is fitted without cropping and sits at the top of the box: 100 by 200 in
        // a box 72 by 40 becomes 20 by 40. center() names a whole pixel, hence the half added to
        // reach its middle.
        QSizeF s = picture_->size();
        s.scale(pictureBox.size(), Qt::KeepAspectRatio);
        const QRectF at(pictureBox.center().x() - s.width() / 2 + 0.5, pictureBox.y(), s.width(), s.height());
        p.drawImage(at, *picture_);
    } else {
        const int side = 26;
        none_.paint(&p, QRect(pictureBox.center().x() - side / 2, pictureBox.center().y() - side / 2, side, side));
    }
    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    p.setFont(caption);
    p.setPen(palette().color(secondaryTitle_ ? QPalette::PlaceholderText : QPalette::WindowText));
    const QRect titleBox(inner.x(), pictureBox.bottom() + 3, inner.width(), inner.bottom() - pictureBox.bottom() - 2);
    p.drawText(titleBox, Qt::AlignHCenter | Qt::AlignTop,
               p.fontMetrics().elidedText(text(), Qt::ElideRight, titleBox.width()));
    if (on_) {
        QPainterPath outline;
        // A pen 3 wide reaches 1.5 to each side of its path, so this inset keeps the whole stroke
        // inside the tile.
        outline.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
        p.setPen(QPen(palette().color(QPalette::Highlight), 3));
        p.setBrush(Qt::NoBrush);
        p.drawPath(outline);
    }
}

// ---------------------------------------------------------------------- BodyTab

BodyTab::BodyTab(pipeline::Pipeline& pipeline, Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
    , hooks_(std::move(hooks))
{
    setObjectName(QStringLiteral("bodyTab"));
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);

    floating_ = new GreenSwitch(tr("Floating head"), this);
    rows->addWidget(floating_, 0, Qt::AlignLeft);
    rows->addWidget(
        callout(tr("Removes the body and keeps the head, for everyone who wears the face. Other people stay as "
                   "they are."),
                this));

    rows->addWidget(headline(tr("Torso"), this));
    auto* gridBox = new QWidget(this);
    grid_ = new QGridLayout(gridBox);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(4);
    grid_->setVerticalSpacing(8);
    for (int c = 0; c < 3; ++c)
        grid_->setColumnStretch(c, 1);
    rows->addWidget(gridBox);

    adjust_ = new QPushButton(tr("Adjust"), this);
    if (hooks_.symbol)
        adjust_->setIcon(hooks_.symbol("arrow.up.and.down.and.arrow.left.and.right"));
    adjust_->setToolTip(tr("Move, size, tilt and colour it in the Adjust tray"));
    rows->addWidget(adjust_, 0, Qt::AlignLeft);
    rows->addWidget(
        callout(tr("A little animated body under your head. It gestures while you talk. Replaces your own body."),
                this));

    rows->addWidget(headline(tr("Others in frame"), this));
    hint_ = callout(tr("Press Assign above the preview, then click who should wear the face: people, cats and dogs "
                       "(up to %1). With Floating head on, people float too.")
                        .arg(pipeline::PeopleEngine::maxTagged + 1),
                    this);
    rows->addWidget(hint_);
    takeOff_ = new QPushButton(this);
    rows->addWidget(takeOff_, 0, Qt::AlignLeft);
    rows->addStretch(1);

    // The handlers below keep references into the pipeline, so it must outlive this tab.
    auto& filters = pipeline_.filters();
    connect(floating_, &GreenSwitch::toggled, this,
            [&filters](bool on) { filters.set(pipeline::Param::bodyless, on); });
    connect(adjust_, &QPushButton::clicked, this, [this] {
        if (hooks_.adjust)
            hooks_.adjust();
    });
    connect(takeOff_, &QPushButton::clicked, &filters, &pipeline::FilterState::untagAll);
    connect(&filters, &pipeline::FilterState::parameterChanged, this, &BodyTab::refresh);
    connect(&filters, &pipeline::FilterState::torsoChanged, this, &BodyTab::refresh);
    connect(&filters, &pipeline::FilterState::taggedCountChanged, this, &BodyTab::refresh);
    connect(&pipeline_.torsos(), &pipeline::Torsos::namesChanged, this, &BodyTab::refresh);
    // What the catalogue offers changes with it and with every install.
    connect(&pipeline_.packs(), &pipeline::PackStore::catalogChanged, this, &BodyTab::rebuildTiles);
    connect(&pipeline_.packs(), &pipeline::PackStore::installedVersionChanged, this, &BodyTab::rebuildTiles);
    // tiles_ is still empty here, so this first call also builds the grid.
    refresh();
}

void BodyTab::rebuildTiles()
{
    for (auto& [id, tile] : tiles_)
        delete tile;
    tiles_.clear();
    std::vector<std::string> ids{"none"};
    // listed_ is only renewed in refresh(); a rebuild caused by the catalogue signals shows the
    // names from the last refresh.
    ids.insert(ids.end(), listed_.begin(), listed_.end());
    const auto& thumbs = pipeline_.torsos().thumbs();
    const QIcon none = hooks_.symbol ? hooks_.symbol("nosign") : QIcon();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string& id = ids[i];
        std::optional<QImage> picture;
        // An id without a thumbnail leaves the picture unset, and its tile paints the sign
        // instead. "none" takes this path too unless thumbs has an entry for it.
        if (auto it = thumbs.find(id); it != thumbs.end())
            picture = it->second;
        auto* tile = new TorsoTile(id == "none" ? tr("None") : bodyDisplayName(id), picture, none,
                                   grid_->parentWidget());
        tile->setObjectName(QString::fromStdString("torso_" + id));
        tile->setOn(pipeline_.filters().torso() == id);
        // The id is captured by value because ids ends with this function. The outline is not
        // moved here; that follows from the model's torsoChanged signal.
        connect(tile, &QAbstractButton::clicked, this, [this, id] { pipeline_.filters().choose(pipeline::ChoiceKind::torso, id); });
        grid_->addWidget(tile, int(i / 3), int(i % 3));
        tiles_.emplace_back(id, tile);
    }
    // Later: the install a tile's click started may finish within that click.
    for (auto& [key, tile] : packTiles_) {
        // Until they are really deleted the old tiles still sit in cells that new ones are given
        // below; hidden, they take no space.
        tile->hide();
        tile->deleteLater();
    }
    packTiles_.clear();
    if (!hooks_.packTiles)
        return;
    // The count goes on from the torso tiles, so both kinds share rows: with "None" and four
    // torsos the first pack has i = 5, row 1, column 2.
    std::size_t i = ids.size();
    for (const GridTile& pack : hooks_.packTiles()) {
        auto* tile = new TorsoTile(pack.title.value_or(QString()), std::nullopt, QIcon(), grid_->parentWidget());
        tile->setObjectName(pack.key);
        tile->setToolTip(pack.help);
        tile->setSecondaryTitle(true);
        if (pack.picture)
            tile->setPictureView(pack.picture());
        // The vector the hook returned is gone after the loop, so the click is copied into the
        // handler.
        connect(tile, &QAbstractButton::clicked, this, [click = pack.click] {
            if (click)
                click();
        });
        grid_->addWidget(tile, int(i / 3), int(i % 3));
        ++i;
        packTiles_.emplace_back(pack.key, tile);
    }
}

void BodyTab::refresh()
{
    const auto& filters = pipeline_.filters();
    {
        // Keeps setOn() from reaching the toggled handler, which would write the value back into
        // the filters.
        const QSignalBlocker quiet(floating_);
        floating_->setOn(filters.flag(pipeline::Param::bodyless));
    }
    // The empty test matters on the first call: with no torso names at all the two lists are
    // equal, yet "None" still needs its tile. Later, a mere change of choice skips the rebuild,
    // which deletes torso tiles at once, and only moves the outline.
    if (tiles_.empty() || pipeline_.torsoNames() != listed_) {
        listed_ = pipeline_.torsoNames();
        rebuildTiles();
    }
    for (auto& [id, tile] : tiles_)
        tile->setOn(filters.torso() == id);
    adjust_->setVisible(filters.torso() != "none");
    const int tagged = filters.taggedCount();
    takeOff_->setVisible(tagged >= 1);
    takeOff_->setText(tr("Take it off everyone else (%1)").arg(tagged));
}

}  // namespace app::tabs
