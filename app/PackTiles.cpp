/*
 * Turns catalogue packs that are not installed into download tiles and finishes each install by
 * showing what arrived. A tab's function picks the packs and builds tiles around an install
 * callback; a click goes through installPack() to the store, and when that ends a set of
 * PackListHooks reloads the tab's list and applies the new content, or sends the failure text to
 * the status line. PackTilePicture follows the store's signals meanwhile. The callbacks outlive
 * the functions that make them and refer to the store and the model, so both must live longer than
 * the tiles and the running installs.
 */
#include "app/PackTiles.h"

#include "app/Icons.h"
#include "app/SharedWidgets.h"
#include "app/tabs/AnimalFaceTiles.h"
#include "app/tabs/FacesTab.h"
#include "app/tabs/FigureTile.h"
#include "app/tabs/PipelineFaces.h"
#include "pipeline/AnimalFaces.h"
#include "pipeline/FilterState.h"
#include "pipeline/PackStore.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/RoomExtras.h"
#include "pipeline/Torsos.h"

#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

// The answer holds for the moment of the call; a grid has to ask again to lose the tile of a pack
// that has since been installed.
std::vector<pipeline::Pack> offeredPacks(const pipeline::PackStore& store, const std::string& kind)
{
    std::vector<pipeline::Pack> out;
    for (auto& p : store.packsOfKind(kind))
        if (!store.packInstalled(p))
            out.push_back(std::move(p));
    return out;
}

QString packHelpText(const pipeline::Pack& pack)
{
    return QString::fromStdString(pack.title) + QStringLiteral(": download (") + pipeline::packSizeText(pack) +
           QStringLiteral(")");
}

// ---------------------------------------------------------------------------- PackTilePicture

PackTilePicture::PackTilePicture(pipeline::PackStore& store, pipeline::Pack pack, PackTileLook look, QWidget* parent)
    : QWidget(parent)
    , store_(store)
    , pack_(std::move(pack))
    , look_(std::move(look))
    , sizeText_(look_.sizeOnBadge ? pipeline::packSizeText(pack_) : QString())
    , badge_(new DownloadBadge(std::nullopt, std::nullopt, this))
{
    // Clicks pass through to the button or tile that holds the picture.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&store_, &pipeline::PackStore::progressChanged, this, &PackTilePicture::follow);
    connect(&store_, &pipeline::PackStore::thumbsChanged, this, &PackTilePicture::follow);
    // Picks up a picture or a running install that the store had before the signals were
    // connected.
    follow();
}

void PackTilePicture::follow()
{
    const auto& progress = store_.progress();
    auto p = progress.find(pack_.id);
    // No entry means that the store reports no progress for this pack. An entry of 0.0 is still a
    // value, so a download that has just begun differs from none.
    const std::optional<double> now = p != progress.end() ? std::optional<double>(p->second) : std::nullopt;
    if (shownProgress_ != now) {
        shownProgress_ = now;
        badge_->set(now, look_.sizeOnBadge ? std::optional<QString>(sizeText_) : std::nullopt);
    }
    const auto& thumbs = store_.thumbs();
    auto t = thumbs.find(pack_.id);
    QImage picture = t != thumbs.end() ? t->second : QImage();
    // Copies of a QImage share their cache key, so this tells a new picture from the shown one
    // without comparing pixels. Null images have the key 0, so a pack that still has no picture
    // causes no repaint.
    if (picture.cacheKey() != picture_.cacheKey()) {
        picture_ = std::move(picture);
        update();
    }
}

void PackTilePicture::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No layout manages the badge, so it is stretched over the whole picture by hand.
    badge_->setGeometry(rect());
}

void PackTilePicture::paintEvent(QPaintEvent*)
{
    if (picture_.isNull()) {
        if (!look_.fallback.isNull()) {
            QPainter p(this);
            // The icon's square starts 14 to the left of and 14 above the centre, which puts its
            // middle there.
            const int s = 28;
            look_.fallback.paint(&p, QRect(rect().center() - QPoint(s / 2, s / 2), QSize(s, s)), Qt::AlignCenter,
                                 QIcon::Disabled);
        }
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area = QRectF(rect()).adjusted(4, 4, -4, -4);
    QSizeF size = picture_.size();
    // Fits the picture into the area without distortion, enlarging a small one. In a widget of 66
    // x 48 the area is 58 x 40; a picture of 200 x 100 becomes 58 x 29 and is centred with 5.5
    // free above and below.
    size.scale(area.size(), Qt::KeepAspectRatio);
    p.setOpacity(0.8);
    p.drawImage(QRectF(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(),
                       size.height()),
                picture_);
}

// ---------------------------------------------------------------------------- tiles

tabs::GridTile packDownloadTile(pipeline::PackStore& store, const pipeline::Pack& pack,
                                std::function<void(const pipeline::Pack&)> install, PackTileLook look)
{
    tabs::GridTile tile;
    // torsoPackTiles() gets the pack id back by cutting the five characters of "pack:" off again,
    // so the two must change together.
    tile.key = QStringLiteral("pack:") + QString::fromStdString(pack.id);
    tile.title = QString::fromStdString(pack.title);
    // Makes a new widget without a parent on each call; whoever calls it has to take ownership.
    // The pack and the look are copied into the callback, the store is only referred to.
    tile.picture = [&store, pack, look] { return new PackTilePicture(store, pack, look); };
    tile.click = [install = std::move(install), pack] {
        if (install)
            install(pack);
    };
    tile.help = packHelpText(pack);
    return tile;
}

std::vector<tabs::GridTile> packDownloadTiles(pipeline::PackStore& store, const std::string& kind,
                                              std::function<void(const pipeline::Pack&)> install, PackTileLook look)
{
    std::vector<tabs::GridTile> tiles;
    for (const auto& pack : offeredPacks(store, kind))
        tiles.push_back(packDownloadTile(store, pack, install, look));
    return tiles;
}

void installPack(pipeline::PackStore& store, const pipeline::Pack& pack,
                 std::function<void(bool, const pipeline::Pack&)> done)
{
    // The completion holds its own copy of the pack, since the tile that started the install may
    // be gone when it ends.
    store.install(pack, [done = std::move(done), pack](bool ok) {
        if (done)
            done(ok, pack);
    });
}

// ---------------------------------------------------------------------------- completions

std::optional<std::string> packContentName(const pipeline::Pack& pack, std::size_t prefix)
{
    for (const auto& f : pack.files) {
        const std::string& path = f.path;
        // The comparison is case-sensitive, and the first match decides: later .json files are not
        // looked at.
        if (path.size() < 5 || path.compare(path.size() - 5, 5, ".json") != 0)
            continue;
        // The prefix is cut from the installed name, not from the path: "face_fox.json" with
        // prefix 5 leaves "fox.json", and taking off the last five characters gives "fox".
        std::string name = pipeline::installedName(f);
        // Too short for its prefix: no name at all.
        name = name.size() > prefix ? name.substr(prefix) : std::string();
        // An empty name is still a value, unlike the nullopt of a pack without a .json file.
        // packInstalled() therefore goes on to look it up in the list and applies it only if found
        // there.
        return name.size() >= 5 ? name.substr(0, name.size() - 5) : std::string();
    }
    return std::nullopt;
}

namespace {

// Common to every completion: a failure shows the store's sentence; a success lists the new content.
bool listed(bool ok, const QString& failure, const PackListHooks& hooks)
{
    // The result tells the caller whether to go on and apply the content. A missing hook is
    // skipped and does not change that result.
    if (!ok) {
        if (hooks.setStatus)
            hooks.setStatus(failure);
        return false;
    }
    if (hooks.reload)
        hooks.reload();
    return true;
}

}  // namespace

void packInstalled(bool ok, const pipeline::Pack& pack, const QString& failure, std::size_t prefix,
                   const PackListHooks& hooks)
{
    if (!listed(ok, failure, hooks))
        return;
    const auto name = packContentName(pack, prefix);
    // With no name to look for, or without these two hooks, the pack is listed but nothing is
    // chosen.
    if (!name || !hooks.names || !hooks.apply)
        return;
    // Asked for only after listed() has reloaded; names taken earlier would lack the new content,
    // and it would not be applied.
    const auto names = hooks.names();
    if (std::find(names.begin(), names.end(), *name) != names.end())
        hooks.apply(*name);
}

void backgroundPackInstalled(bool ok, const pipeline::Pack& pack, const QString& failure, const PackListHooks& hooks)
{
    // The order of the tests matters: listed() reports or reloads first, even for a pack without
    // files, and front() is reached only when there is a file. No list is consulted here, so the
    // name is applied unchecked.
    if (listed(ok, failure, hooks) && !pack.files.empty() && hooks.apply)
        hooks.apply(pipeline::installedName(pack.files.front()));
}

// ---------------------------------------------------------------------------- the Background tab

std::vector<QWidget*> backgroundPackTiles(pipeline::Pipeline& model, QWidget* parent)
{
    pipeline::PackStore* store = &model.packs();
    // The click comes after this function has returned, so the local pointer is captured by value;
    // capturing it by reference would leave it dangling.
    const auto install = [store, &model](const pipeline::Pack& pack) {
        installPack(*store, pack, [store, &model](bool ok, const pipeline::Pack& done) {
            PackListHooks hooks;
            hooks.reload = [&model] { model.slides().reloadBackgrounds(); };
            hooks.apply = [&model](const std::string& id) { model.filters().choose(pipeline::ChoiceKind::background, id); };
            hooks.setStatus = [&model](const QString& text) { model.setStatus(text); };
            // The failure text is read when the install ends, not when it is started.
            backgroundPackInstalled(ok, done, store->failure(), hooks);
        });
    };
    std::vector<QWidget*> out;
    for (const tabs::GridTile& tile : packDownloadTiles(*store, "background", install)) {
        auto* button = new QToolButton(parent);
        button->setObjectName(tile.key);
        button->setToolTip(tile.help);
        button->setAutoRaise(true);
        auto* column = new QVBoxLayout(button);
        column->setContentsMargins(2, 2, 2, 2);
        column->setSpacing(2);
        // The picture arrives without a parent, and the button becomes its owner.
        QWidget* picture = tile.picture();
        picture->setParent(button);
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        picture->setMinimumSize(62, 40);
        picture->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        column->addWidget(picture, 1);
        if (tile.title) {
            auto* title = new QLabel(*tile.title, button);
            title->setAttribute(Qt::WA_TransparentForMouseEvents);
            title->setAlignment(Qt::AlignHCenter);
            QFont small = title->font();
            small.setPointSizeF(small.pointSizeF() * 0.85);
            title->setFont(small);
            column->addWidget(title);
        }
        // As wide as the grid's other tiles.
        button->setMinimumSize(66, 60);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Overrides the minimum height of 60 set above. The minimum width of 66 is the picture's
        // 62 plus the column's margin of 2 on either side.
        button->setFixedHeight(64);
        // The handler copies the click callback because the list of tiles is gone after the loop.
        // With the button as context, the connection ends when the button is destroyed.
        QObject::connect(button, &QToolButton::clicked, button, [click = tile.click] {
            if (click)
                click();
        });
        out.push_back(button);
    }
    return out;
}

// ---------------------------------------------------------------------------- the Body tab

std::vector<tabs::GridTile> torsoPackTiles(pipeline::Pipeline& model)
{
    pipeline::PackStore* store = &model.packs();
    const auto install = [store, &model](const pipeline::Pack& pack) {
        installPack(*store, pack, [store, &model](bool ok, const pipeline::Pack& done) {
            PackListHooks hooks;
            hooks.reload = [&model] { model.torsos().reload(); };
            hooks.names = [&model] { return model.torsos().names(); };
            hooks.apply = [&model](const std::string& name) { model.filters().choose(pipeline::ChoiceKind::torso, name); };
            hooks.setStatus = [&model](const QString& text) { model.setStatus(text); };
            packInstalled(ok, done, store->failure(), 6, hooks);
        });
    };
    PackTileLook look;
    // The size goes into the title below, so the badge leaves it out.
    look.sizeOnBadge = false;
    auto tiles = packDownloadTiles(*store, "torso", install, look);
    // Finds each tile's pack again through its key: "pack:torso_a" without its first five
    // characters is the id "torso_a". A tile whose pack is not found keeps its plain title.
    for (auto& tile : tiles)
        if (const pipeline::Pack* pack = store->find(tile.key.mid(5).toStdString()))
            tile.title = *tile.title + QStringLiteral(" \u00B7 ") + pipeline::packSizeText(*pack);
    return tiles;
}

// ---------------------------------------------------------------------------- props and visitors

std::string propPackGroup(const pipeline::PackStore& store, const std::string& name)
{
    // A prop named "lamp" is looked up as "prop_lamp". The fallback has to match the one
    // roomPackTiles() filters by, or a prop would change groups once it is installed.
    const pipeline::Pack* pack = store.find("prop_" + name);
    return pack && pack->group ? *pack->group : std::string("General");
}

std::vector<QWidget*> roomPackTiles(pipeline::Pipeline& model, const std::string& kind, const std::string& group,
                                    QWidget* parent)
{
    pipeline::PackStore* store = &model.packs();
    const bool props = kind == "prop";
    const auto install = [store, &model, props](const pipeline::Pack& pack) {
        installPack(*store, pack, [store, &model, props](bool ok, const pipeline::Pack& done) {
            auto& extras = model.roomExtras();
            PackListHooks hooks;
            hooks.setStatus = [&model](const QString& text) { model.setStatus(text); };
            // Both kinds share this completion but differ in their effect: a prop is placed
            // through the room extras, while a visitor becomes a filter choice.
            if (props) {
                hooks.reload = [&extras] { extras.reloadProps(); };
                hooks.names = [&extras] { return extras.propNames(); };
                hooks.apply = [&extras](const std::string& name) { extras.placeProp(name); };
            } else {
                hooks.reload = [&extras] { extras.reloadVisitors(); };
                hooks.names = [&extras] { return extras.visitorNames(); };
                hooks.apply = [&model](const std::string& name) { model.filters().choose(pipeline::ChoiceKind::visitor, name); };
            }
            packInstalled(ok, done, store->failure(), props ? 5 : 8, hooks);
        });
    };
    PackTileLook look;
    look.fallback = icons::icon("figure.stand");
    std::vector<QWidget*> out;
    for (const auto& pack : offeredPacks(*store, kind)) {
        // Only props are split by group; for visitors the group argument has no effect.
        if (props && pack.group.value_or("General") != group)
            continue;
        const tabs::GridTile tile = packDownloadTile(*store, pack, install, look);
        auto* figure = new tabs::FigureTile(std::nullopt, true, tile.title.value_or(QString()), QIcon(), parent);
        figure->setObjectName(tile.key);
        figure->setToolTip(tile.help);
        figure->setPictureView(tile.picture());
        QObject::connect(figure, &QAbstractButton::clicked, figure, [click = tile.click] {
            if (click)
                click();
        });
        out.push_back(figure);
    }
    return out;
}

// ---------------------------------------------------------------------------- the Faces tab

tabs::FacePackTiles facePackTiles(pipeline::Pipeline& model)
{
    pipeline::PackStore* store = &model.packs();
    pipeline::AnimalFaces* animals = &model.animals();
    const auto install = [store, animals, &model](const pipeline::Pack& pack) {
        installPack(*store, pack, [store, animals, &model](bool ok, const pipeline::Pack& done) {
            PackListHooks hooks;
            hooks.reload = [animals] { animals->reloadAnimals(); };
            hooks.names = [animals] { return animals->animalNames(); };
            hooks.apply = [animals](const std::string& name) { animals->selectAnimal(name); };
            hooks.setStatus = [&model](const QString& text) { model.setStatus(text); };
            packInstalled(ok, done, store->failure(), 5, hooks);
        });
    };
    // The callbacks set below are used after this function returns, so they hold copies of the
    // store pointer, the install callback and nameOf.
    tabs::FacePackTiles t;
    // Drops the five characters of "face_", so "face_fox" becomes "fox". An id of five characters
    // or fewer gives an empty name.
    const auto nameOf = [](const pipeline::Pack& p) { return p.id.size() > 5 ? p.id.substr(5) : std::string(); };
    // Installed packs are named here as well, whereas t.offered leaves them out.
    t.packNames = [store, nameOf] {
        std::vector<std::string> names;
        for (const auto& p : store->packsOfKind("face"))
            names.push_back(nameOf(p));
        return names;
    };
    // The first catalogue pack of this name decides: once installed it yields nothing, otherwise
    // its download tile. An unknown name yields nothing too, so the caller cannot tell the two
    // cases apart.
    t.tileFor = [store, install, nameOf](const std::string& name) -> std::optional<tabs::GridTile> {
        // Asked once per variant on every rebuild: the catalogue is walked in place, not copied.
        for (const auto& p : store->catalog())
            if ((p.kind == "face" || p.kind == "face_states") && nameOf(p) == name)
                return store->packInstalled(p) ? std::nullopt
                                               : std::optional<tabs::GridTile>(packDownloadTile(*store, p, install));
        return std::nullopt;
    };
    // Turvel variants are left out because their tiles come through t.tileFor, next to the face
    // they belong to; here they would appear a second time.
    t.offered = [store, install, nameOf] {
        std::vector<tabs::GridTile> tiles;
        for (const auto& p : offeredPacks(*store, "face"))
            if (!tabs::isTurvelVariant(nameOf(p)))
                tiles.push_back(packDownloadTile(*store, p, install));
        return tiles;
    };
    // Deleting a face changes what is installed without an install having run, so the version is
    // raised by hand for the grids that rebuild on it.
    t.deleted = [store] { store->raiseInstalledVersion(); };
    return t;
}

}  // namespace app
