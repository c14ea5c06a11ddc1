/*
 * Draws one scene as a clickable picture tile and turns clicks and menu choices into calls on the
 * pipeline's scenes object. The tile stores just the scene's id and looks up name, picture and
 * active state there when needed, so a repaint is enough to show a change. Both signals connected
 * in the constructor therefore lead straight to a repaint. Layout and painting share the same 16:9
 * arithmetic and must be changed together.
 */
#include "app/tabs/SceneTile.h"

#include "pipeline/Pipeline.h"
#include "pipeline/PipelineScenes.h"

#include <QContextMenuEvent>
#include <QImageReader>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace app {

namespace {

// Used both in the height calculation and when placing the name, so the reserved space matches
// what is painted.
constexpr int nameGap = 4;
constexpr qreal corner = 8;

QColor accent()
{
    return QColor::fromRgbF(0.94f, 0.66f, 0.23f);
}

// The built-in animal scene's picture from the art folder, read once; null when it can't be read.
QImage evilTurvelPicture(const std::filesystem::path& resources)
{
    // The first call's path decides the picture for the rest of the run; a failed read is kept as
    // a null image and not retried.
    static const QImage picture = [&] {
        QImageReader reader(QString::fromStdString((resources / "scene_evilturvel.jpg").string()));
        return reader.read();
    }();
    return picture;
}

// "No sign": a circle with a slash, the "None" scene's mark.
void drawNoSign(QPainter& p, QRectF area, QColor colour)
{
    const qreal r = 13;
    const QPointF c = area.center();
    p.setPen(QPen(colour, 2.4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r, r);
    // 0.7071 is about 1/√2, so the slash ends on the circle: with r = 13, d is about 9.19 along
    // both axes.
    const qreal d = r * 0.7071;
    p.drawLine(QPointF(c.x() - d, c.y() - d), QPointF(c.x() + d, c.y() + d));
}

}  // namespace

SceneTile::SceneTile(pipeline::Pipeline& pipeline, std::string sceneId, bool mirrored, std::function<void()> onRename,
                     QWidget* parent)
    : QAbstractButton(parent)
    , pipeline_(pipeline)
    , id_(std::move(sceneId))
    , mirrored_(mirrored)
    , onRename_(std::move(onRename))
{
    setObjectName(QString::fromStdString("sceneTile:" + id_));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setToolTip(pipeline::isBuiltInScene(id_)
                   ? QStringLiteral("Click to switch.")
                   : QStringLiteral("Click to switch. Right-click to update, rename or delete."));
    setAccessibleName(name());
    connect(this, &QAbstractButton::clicked, this, [this] { pipeline_.scenes().applyScene(id_); });
    auto& scenes = pipeline_.scenes();
    // QWidget::update has several overloads; the empty qOverload picks the one without arguments.
    connect(&scenes, &pipeline::PipelineScenes::activeSceneChanged, this, qOverload<>(&QWidget::update));
    connect(&scenes, &pipeline::PipelineScenes::sceneThumbsChanged, this, qOverload<>(&QWidget::update));
}

QString SceneTile::name() const
{
    for (const auto& s : pipeline_.scenes().scenes())
        if (s.id == id_)
            return QString::fromStdString(s.name);
    return {};
}

bool SceneTile::isActive() const
{
    return pipeline_.scenes().activeScene() == id_;
}

QImage SceneTile::shownPicture() const
{
    // A stored thumbnail wins over the built-in picture. Mirroring flips a copy left to right,
    // leaving the stored image as it is.
    const auto& thumbs = pipeline_.scenes().sceneThumbs();
    if (auto it = thumbs.find(id_); it != thumbs.end())
        return mirrored_ ? it->second.mirrored(true, false) : it->second;
    if (id_ == pipeline::evilTurvelSceneId)
        return evilTurvelPicture(pipeline_.resources());  // never mirrored
    return {};
}

QSize SceneTile::sizeHint() const
{
    return {180, heightForWidth(180)};
}

int SceneTile::heightForWidth(int width) const
{
    // A width of 180 gives 101 for the picture (101.25 cut to an integer), plus 4 for the gap, the
    // font height and 2 spare pixels.
    return int(width * 9.0 / 16.0) + nameGap + fontMetrics().height() + 2;
}

QRectF SceneTile::pictureRect() const
{
    const qreal w = width() - 2;
    return {1, 1, w, w * 9.0 / 16.0};
}

void SceneTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = pictureRect();
    QPainterPath shape;
    shape.addRoundedRect(box, corner, corner);
    p.fillPath(shape, Qt::black);

    const QImage picture = shownPicture();
    // The saved state lets restore() drop the clip, which would otherwise cut the outline and hide
    // the name.
    p.save();
    p.setClipPath(shape);
    if (!picture.isNull()) {
        // Fill the frame, cropping what overflows.
        const QSizeF scaled = QSizeF(picture.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        // Centres the enlarged picture: a square one in a 178 x 100.125 box becomes 178 x 178, and
        // the clip cuts about 39 pixels at top and bottom.
        const QRectF target(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        p.drawImage(target, picture);
    } else if (id_ == pipeline::noneSceneId) {
        drawNoSign(p, box, palette().color(QPalette::Disabled, QPalette::WindowText));
    }
    p.restore();

    const bool active = isActive();
    p.setPen(active ? QPen(accent(), 3) : QPen(QColor(255, 255, 255, 31), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);

    QFont font = this->font();
    font.setWeight(active ? QFont::DemiBold : QFont::Normal);
    p.setFont(font);
    p.setPen(palette().color(active ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QRectF nameBox(0, box.bottom() + nameGap, width(), QFontMetricsF(font).height() + 2);
    // Measured with the font just set, since the heavier active weight can make the same name
    // wider.
    p.drawText(nameBox, Qt::AlignHCenter | Qt::AlignTop,
               QFontMetrics(font).elidedText(name(), Qt::ElideRight, width()));
}

QMenu* SceneTile::makeMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    if (pipeline::isBuiltInScene(id_))
        return menu;
    menu->addAction(QStringLiteral("Update with what's on now"), this,
                    [this] { pipeline_.scenes().updateScene(id_); });
    // Calling an empty std::function throws, so the entry is offered only when there is something
    // to call.
    if (onRename_)
        menu->addAction(QStringLiteral("Rename\u2026"), this, [this] { onRename_(); });
    // The queued call holds its own copy of the id and a pointer to the scenes object, not this
    // tile, which may be gone when it runs.
    menu->addAction(QStringLiteral("Delete"), this, [this] {
        // Deleting rebuilds the grid, this tile with it: leave the menu's call first.
        QMetaObject::invokeMethod(
            &pipeline_.scenes(), [scenes = &pipeline_.scenes(), id = id_] { scenes->deleteScene(id); },
            Qt::QueuedConnection);
    });
    return menu;
}

void SceneTile::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = makeMenu(this);
    // A built-in scene's menu has no entries, so nothing pops up.
    if (!menu->isEmpty())
        menu->exec(event->globalPos());
    menu->deleteLater();
}

}  // namespace app
