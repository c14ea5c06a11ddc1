/*
 * Supplies the parts of the animal face tiles: their values in two groups, the picture widget, the
 * menu and the click handling. Names, titles and pictures flow from the faces object into
 * AnimalTile values, and the user's actions return to it as ids through AnimalTileActions. The
 * groups are a snapshot, so they have to be built again after a selection or deletion;
 * packsChanged reports the latter.
 */
#include "app/tabs/AnimalFaceTiles.h"

#include "pipeline/AnimalFaces.h"

#include <QAbstractButton>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace app::tabs {

// Matches the ending, or the one id that lacks it. The length is checked first because substr()
// would throw when the subtraction wraps round for a shorter id.
bool isTurvelVariant(std::string_view id)
{
    constexpr std::string_view tail = "turvel";
    return id == "coffeebean" || (id.size() >= tail.size() && id.substr(id.size() - tail.size()) == tail);
}

// `names` alone decides which tiles exist and their order within a group. An id without a title
// gets one made from the id itself, and one without a picture keeps a null image.
AnimalTileGroups animalTileGroups(const std::vector<std::string>& names,
                                  const std::map<std::string, std::string>& titles,
                                  const std::map<std::string, QImage>& thumbs, facetta::Effect effect,
                                  const std::optional<std::string>& selected)
{
    AnimalTileGroups groups;
    for (const std::string& id : names) {
        AnimalTile tile;
        tile.id = id;
        auto t = titles.find(id);
        tile.title = QString::fromStdString(t != titles.end() ? t->second : pipeline::capitalisedWords(id));
        if (auto p = thumbs.find(id); p != thumbs.end())
            tile.picture = p->second;
        // Both conditions count: a selected animal isn't marked while another effect is active,
        // and an empty selection equals no id.
        tile.on = effect == facetta::Effect::animal && selected == id;
        (isTurvelVariant(id) ? groups.turvelVariants : groups.animals).push_back(std::move(tile));
    }
    return groups;
}

AnimalTileGroups animalTileGroups(const pipeline::AnimalFaces& faces, facetta::Effect effect)
{
    return animalTileGroups(faces.animalNames(), faces.animalTitles(), faces.animalThumbs(), effect,
                            faces.selectedAnimal());
}

AnimalTilePicture::AnimalTilePicture(QImage picture, QWidget* parent)
    : QWidget(parent)
    , picture_(std::move(picture))
{
    // Lets clicks pass through to the tile underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Fits the picture inside a 4-point margin, keeping its shape. A 108 by 58 widget leaves 100 by
// 50, so a 200 by 200 picture becomes 50 by 50 at x 29, y 4. Without a picture the result is an
// empty rectangle.
QRectF AnimalTilePicture::pictureArea() const
{
    const QRectF area = QRectF(rect()).adjusted(4, 4, -4, -4);
    if (picture_.isNull() || area.isEmpty())
        return {};
    QSizeF size = picture_.size();
    size.scale(area.size(), Qt::KeepAspectRatio);
    return {area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(), size.height()};
}

// Takes ownership of the overlay and deletes the previous one first, so the widget passed must not
// be the one already set. Null just removes it. A widget is hidden by setParent(), hence the
// show().
void AnimalTilePicture::setOverlay(QWidget* overlay)
{
    delete overlay_;
    overlay_ = overlay;
    if (!overlay_)
        return;
    overlay_->setParent(this);
    overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay_->setGeometry(pictureArea().toAlignedRect());
    overlay_->show();
}

void AnimalTilePicture::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The overlay is in no layout, so it has to be moved along with the picture by hand.
    if (overlay_)
        overlay_->setGeometry(pictureArea().toAlignedRect());
}

void AnimalTilePicture::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area = QRectF(rect()).adjusted(4, 4, -4, -4);
    if (!picture_.isNull()) {
        p.drawImage(pictureArea(), picture_);
        return;
    }
    // A paw: one pad and four toes, about 30 points across.
    const double s = std::min(30.0, std::min(area.width(), area.height())) / 30.0;
    const QPointF c = area.center();
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::WindowText));
    p.drawEllipse(QPointF(c.x(), c.y() + 5 * s), 8 * s, 7 * s);
    for (const QPointF& toe : {QPointF(-10, -3), QPointF(-4, -10), QPointF(4, -10), QPointF(10, -3)})
        p.drawEllipse(c + toe * s, 3.6 * s, 4.4 * s);
}

QMenu* animalTileMenu(QWidget* parent, std::function<void()> remove)
{
    auto* menu = new QMenu(parent);
    QAction* del = menu->addAction(QObject::tr("Delete from this computer"));
    // Destructive: shown in the warning colour.
    del->setProperty("destructive", true);
    // The menu is the connection's context, so the callback goes away with it.
    QObject::connect(del, &QAction::triggered, menu, [remove = std::move(remove)] {
        if (remove)
            remove();
    });
    return menu;
}

// The actions hold `faces` by reference and must not be used after it is gone.
AnimalTileActions animalTileActions(pipeline::AnimalFaces& faces, std::function<void()> packsChanged)
{
    AnimalTileActions a;
    a.select = [&faces](const std::string& id) { faces.selectAnimal(id); };
    // packsChanged runs after the deletion call, so a caller can rebuild its tiles from it.
    a.remove = [&faces, packsChanged = std::move(packsChanged)](const std::string& id) {
        faces.deleteAnimal(id);
        if (packsChanged)
            packsChanged();
    };
    return a;
}

// The handlers copy the id and the functions, since `entry` and `actions` need not live as long as
// the tile.
void connectAnimalTile(QAbstractButton* tile, const AnimalTile& entry, const AnimalTileActions& actions)
{
    const std::string id = entry.id;
    QObject::connect(tile, &QAbstractButton::clicked, tile, [id, select = actions.select] {
        if (select)
            select(id);
    });
    tile->setContextMenuPolicy(Qt::CustomContextMenu);
    // Made once as a child of the tile and deleted with it, so right-clicks reuse the same menu.
    QMenu* menu = animalTileMenu(tile, [id, remove = actions.remove] {
        if (remove)
            remove(id);
    });
    // The signal gives a point in the tile's own coordinates, while popup() expects screen
    // coordinates.
    QObject::connect(tile, &QWidget::customContextMenuRequested, tile,
                     [tile, menu](const QPoint& at) { menu->popup(tile->mapToGlobal(at)); });
}

}  // namespace app::tabs
