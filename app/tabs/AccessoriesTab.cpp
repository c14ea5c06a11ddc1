/*
 * Shows the accessory controls' state as a column of blocks and rebuilds the whole column instead
 * of updating tiles in place. refresh() gets plain values from accessoryBlocks(), and makeBlock()
 * turns a block into widgets, with pictures from thumbnail(). A click passes through
 * chooseAccessory() to the controls and then calls refresh(), so the outline moves because new
 * tiles are made. The tab listens to no change signal, so a change made elsewhere shows after the
 * next refresh() call. The picture tables are shared by all tabs in the process.
 */
#include "app/tabs/AccessoriesTab.h"

#include "facetta/wearables/Accessory.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <map>
#include <mutex>

namespace app {

using facetta::AccessoryKind;

namespace {

// Height of a tile's picture strip in points. The tables keep pictures at twice this, 88 pixels,
// so they stay sharp on a screen with a pixel ratio of 2.
constexpr int kThumb = 44;

// Sets bold either way, so a bold base font comes out regular when `bold` is false.
QFont sized(const QFont& base, double factor, bool bold)
{
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * factor);
    f.setBold(bold);
    return f;
}

// Reads every picture of one table; missing or unreadable ones leave no entry.
std::map<std::string, QPixmap> loadTable(const std::filesystem::path& art, bool wigs)
{
    std::map<std::string, QPixmap> table;
    const auto add = [&](const std::string& key, const std::string& file) {
        QPixmap pm(QString::fromStdString((art / file).string()));
        // Only the height is fixed and the width follows: a 100 by 200 picture is kept as 44 by
        // 88.
        if (!pm.isNull())
            table[key] = pm.scaledToHeight(kThumb * 2, Qt::SmoothTransformation);
    };
    if (wigs) {
        // The keys have to equal the choice ids from accessoryChoices(), since makeBlock() looks
        // pictures up by them. For a wig that is the style's text value, for other items the
        // item's id.
        for (facetta::Wig w : facetta::allCases<facetta::Wig>()) {
            const std::string raw(facetta::textValue(w));
            add(raw, "wig_" + raw + ".png");
        }
    } else {
        for (AccessoryKind k : facetta::allCases<AccessoryKind>())
            for (const facetta::AccessoryItem& item : facetta::AccessoryLibrary::items(k))
                add(item.id(), "acc_" + item.id() + ".png");
    }
    return table;
}

// A tile: picture over title, outlined in the accent colour while current.
class ChoiceTile : public QPushButton {
public:
    // The values are fixed for the tile's life; a new state means a new tile.
    ChoiceTile(const QPixmap& picture, const QIcon& symbol, const QString& title, bool current, QWidget* parent)
        : QPushButton(parent)
        , picture_(picture)
        , symbol_(symbol)
        , title_(title)
        , current_(current)
    {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        // The tiny minimum width lets three columns shrink with the panel, and a long title is
        // elided instead of forcing the tile wider. The height is 44 + 34 = 78.
        setMinimumSize(10, kThumb + 34);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The title is painted by hand and the button's own text is empty, so screen readers need
        // the name given here.
        setAccessibleName(title);
        setCheckable(false);
    }

protected:
    // Draws everything itself without the base class, so the pressed look also has to come from
    // here, as a stronger fill.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by half the 3-point pen, so the outline isn't cut off at the widget's edge.
        const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        // A faint tint of the text colour stands out from the background in both light and dark
        // themes.
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(isDown() ? 0.12f : 0.06f);
        p.setBrush(fill);
        p.setPen(current_ ? QPen(palette().color(QPalette::Highlight), 3) : Qt::NoPen);
        p.drawRoundedRect(r, 8, 8);
        const QRect pic(rect().x() + 5, rect().y() + 5, rect().width() - 10, kThumb);
        if (!picture_.isNull()) {
            // Scaled in device pixels, then drawn at the size in points. In a tile 100 wide at
            // ratio 2, the strip is 90 by 44 points or 180 by 88 pixels; a square picture becomes
            // 88 by 88 pixels and is drawn 44 by 44, centred.
            const QPixmap scaled = picture_.scaled(pic.size() * devicePixelRatioF(), Qt::KeepAspectRatio,
                                                   Qt::SmoothTransformation);
            const QSizeF s = QSizeF(scaled.size()) / devicePixelRatioF();
            p.drawPixmap(QRectF(pic.center().x() - s.width() / 2, pic.center().y() - s.height() / 2, s.width(),
                                s.height()),
                         scaled, QRectF(scaled.rect()));
        } else if (!symbol_.isNull()) {
            const int side = 26;
            symbol_.paint(&p, QRect(pic.center().x() - side / 2, pic.center().y() - side / 2, side, side));
        }
        // The pen still holds the outline, or no pen at all, with which the text would not appear.
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(sized(font(), 0.85, false));
        // bottom() is the last row inside the strip, 48 in a 78-point tile at the origin, so the
        // text starts at 50 and has 78 - 44 - 9 = 25 points of height.
        const QRect text(rect().x() + 5, pic.bottom() + 2, rect().width() - 10, rect().height() - kThumb - 9);
        p.drawText(text, Qt::AlignHCenter | Qt::AlignTop,
                   p.fontMetrics().elidedText(title_, Qt::ElideRight, text.width()));
    }

private:
    QPixmap picture_;
    QIcon symbol_;
    QString title_;
    bool current_;
};

}  // namespace

// Each of the two tables is loaded whole at its first request. `art` therefore matters just for
// that call; a later call with another folder still gets the pictures already loaded.
QPixmap AccessoriesTab::thumbnail(const std::filesystem::path& art, AccessoryKind kind, const std::string& id)
{
    static std::once_flag wigOnce, accOnce;
    static std::map<std::string, QPixmap> wigThumbs, accessoryThumbs;
    std::map<std::string, QPixmap>* table = nullptr;
    if (kind == AccessoryKind::wig) {
        std::call_once(wigOnce, [&] { wigThumbs = loadTable(art, true); });
        table = &wigThumbs;
    } else {
        std::call_once(accOnce, [&] { accessoryThumbs = loadTable(art, false); });
        table = &accessoryThumbs;
    }
    const auto it = table->find(id);
    return it == table->end() ? QPixmap() : it->second;
}

// `controls` is kept by reference and must outlive the tab. `symbol` may be empty; makeBlock()
// checks before calling it.
AccessoriesTab::AccessoriesTab(AccessoryControls& controls, std::filesystem::path art,
                               std::function<QIcon(std::string_view)> symbol, QWidget* parent)
    : QWidget(parent)
    , controls_(controls)
    , art_(std::move(art))
    , symbol_(std::move(symbol))
{
    setObjectName("accessoriesTab");
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(14);
    refresh();
}

void AccessoriesTab::refresh()
{
    // The item is ours to delete after takeAt(). The widgets must wait for deleteLater(), because
    // a tile's click handler calls refresh() and that tile sits in a block being removed here. The
    // closing stretch is an item without a widget.
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    if (!controls_.canWearAccessories()) {
        auto* title = new QLabel("Accessories", this);
        title->setFont(sized(font(), 1.6, true));
        auto* note = new QLabel("This face doesn't take accessories. Under Faces, pick My face (they go on your real "
                                "face) or a photo face.",
                                this);
        note->setObjectName("accessoriesNote");
        note->setWordWrap(true);
        // Fades the theme's own text colour to 60 percent, so the note stays readable when the
        // theme changes from dark to light.
        QPalette pal = note->palette();
        QColor secondary = pal.color(QPalette::WindowText);
        secondary.setAlphaF(0.6f);
        pal.setColor(QPalette::WindowText, secondary);
        note->setPalette(pal);
        column_->addWidget(title);
        column_->addWidget(note);
        column_->addStretch(1);
        return;
    }
    const auto blocks = accessoryBlocks(controls_);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        column_->addWidget(makeBlock(blocks[i]));
        // Puts lines between blocks and none after the last. Adding to i avoids size() - 1, which
        // would wrap round for an empty list.
        if (i + 1 < blocks.size()) {
            auto* line = new QFrame(this);
            line->setFrameShape(QFrame::HLine);
            line->setObjectName("accDivider");
            column_->addWidget(line);
        }
    }
    // Takes up the spare height, so the blocks stay together at the top.
    column_->addStretch(1);
}

// Returns a box that is already a child of the tab; refresh() puts it in the column. The object
// names come from the block and choice ids, so widgets can be found by them.
QWidget* AccessoriesTab::makeBlock(const AccessoryBlock& block)
{
    auto* box = new QWidget(this);
    box->setObjectName(QString::fromStdString(block.identifier));
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    auto* title = new QLabel(QString::fromStdString(block.title), box);
    title->setFont(sized(font(), 1.3, true));
    col->addWidget(title);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    // Equal stretch keeps the columns the same width whatever their tiles hold.
    for (int c = 0; c < 3; ++c)
        grid->setColumnStretch(c, 1);
    for (std::size_t i = 0; i < block.choices.size(); ++i) {
        const AccessoryChoice& choice = block.choices[i];
        // The first tile has no name and never looks for a picture, so it gets a symbol. So does a
        // named choice whose picture is missing.
        const QPixmap thumb = choice.name ? thumbnail(art_, block.kind, choice.id) : QPixmap();
        const QIcon symbol = thumb.isNull() && symbol_
                                 ? symbol_(choice.id == "bald" ? "circle.tophalf.filled" : "nosign")
                                 : QIcon();
        // An empty `current` equals no index, so no tile is outlined then.
        auto* tile = new ChoiceTile(thumb, symbol, QString::fromStdString(choice.title), block.current == i, box);
        tile->setObjectName(QString::fromStdString(choice.id));
        // `block` lives in a local list of refresh() and is gone by the time of a click, so the
        // handler captures copies.
        const AccessoryKind kind = block.kind;
        const std::optional<std::string> name = choice.name;
        connect(tile, &QPushButton::clicked, this, [this, kind, name] {
            chooseAccessory(controls_, kind, name);
            refresh();
        });
        // Fills row by row: index 4 goes to row 1, column 1.
        grid->addWidget(tile, int(i / 3), int(i % 3));
    }
    col->addLayout(grid);

    if (block.adjustable && controls_.canAdjust()) {
        auto* adjust = new QPushButton("Adjust", box);
        adjust->setObjectName("adjust");
        if (symbol_)
            adjust->setIcon(symbol_("arrow.up.and.down.and.arrow.left.and.right"));
        adjust->setToolTip("Move, size, tilt and colour it in the Adjust tray");
        const AccessoryKind kind = block.kind;
        connect(adjust, &QPushButton::clicked, this, [this, kind] { controls_.adjust(kind); });
        col->addWidget(adjust, 0, Qt::AlignLeft);
    }
    return box;
}

}  // namespace app
