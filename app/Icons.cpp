/*
 * Turns symbol names into tinted icons. A fixed table maps each symbol either to a name in the
 * desktop's icon theme or to an SVG built into the program; icon() looks the symbol up, recolours
 * the picture at several sizes and keeps the result by symbol and colour. installTheme() sets
 * where Qt looks for theme icons and belongs before the first icon() call, because finished icons
 * aren't made again. The cache has no lock and holds pixmaps, so it belongs to the GUI thread.
 */
#include "app/Icons.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

// The shipped icons live in this static library: register them before the first use.
static void registerShippedIcons()
{
    // The static's initialiser runs once, so later calls cost next to nothing. The function stands
    // outside the namespace because Q_INIT_RESOURCE declares an external function, which inside a
    // namespace would get the wrong name and fail to link.
    static const bool done = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)done;
}

namespace app::icons {

const std::vector<Entry>& table()
{
    // A row gives the symbol, then a theme icon name or a resource path, with the other one left
    // empty. Several symbols may share one theme icon, as mic and mic.fill do, but a symbol should
    // appear once: find() stops at the first match. The search is linear, so the order of rows has
    // no other effect.
    static const std::vector<Entry> entries = {
        {"arrow.counterclockwise", "view-refresh-symbolic", {}},
        {"arrow.down.circle.fill", "folder-download-symbolic", {}},
        {"arrow.down.right.and.arrow.up.left", "view-restore-symbolic", {}},
        {"arrow.left.and.right", "object-flip-horizontal-symbolic", {}},
        {"arrow.triangle.2.circlepath", {}, ":/quillora/arrow.triangle.2.circlepath.svg"},
        {"arrow.up.and.down", "object-flip-vertical-symbolic", {}},
        {"arrow.up.and.down.and.arrow.left.and.right", "view-fullscreen-symbolic", {}},
        {"arrow.up.and.down.circle", {}, ":/quillora/arrow.up.and.down.circle.svg"},
        {"arrow.up.backward.and.arrow.down.forward", {}, ":/quillora/arrow.up.backward.and.arrow.down.forward.svg"},
        {"arrow.up.left.and.arrow.down.right", "view-fullscreen-symbolic", {}},
        {"arrow.up.left.and.down.right.magnifyingglass", "zoom-fit-best-symbolic", {}},
        {"arrow.up.to.line", "go-top-symbolic", {}},
        {"arrow.uturn.backward", "edit-undo-symbolic", {}},
        {"arrow.uturn.backward.circle", "edit-undo-symbolic", {}},
        {"arrow.uturn.forward", "edit-redo-symbolic", {}},
        {"backward.end.fill", "media-skip-backward-symbolic", {}},
        {"camera.filters", {}, ":/quillora/camera.filters.svg"},
        {"checkmark", "object-select-symbolic", {}},
        {"checkmark.circle.fill", "emblem-ok-symbolic", {}},
        {"chevron.left", "go-previous-symbolic", {}},
        {"chevron.right", "go-next-symbolic", {}},
        {"circle.dashed", "image-loading-symbolic", {}},
        {"circle.tophalf.filled", "display-brightness-symbolic", {}},
        {"clock", "preferences-system-time-symbolic", {}},
        {"comb", {}, ":/quillora/comb.svg"},
        {"dial.medium", "microphone-sensitivity-medium-symbolic", {}},
        {"doc.text", "x-office-document-symbolic", {}},
        {"dot.radiowaves.left.and.right", "network-transmit-symbolic", {}},
        {"drop.fill", "color-select-symbolic", {}},
        {"drop.halffull", "color-select-symbolic", {}},
        {"exclamationmark.triangle.fill", "dialog-warning-symbolic", {}},
        {"eyeglasses", "face-glasses-symbolic", {}},
        {"face.smiling", "face-smile-symbolic", {}},
        {"figure.arms.open", {}, ":/quillora/figure.arms.open.svg"},
        {"figure.stand", {}, ":/quillora/figure.stand.svg"},
        {"figure.walk", {}, ":/quillora/figure.walk.svg"},
        {"film", "video-x-generic-symbolic", {}},
        {"gearshape.fill", "emblem-system-symbolic", {}},
        {"hourglass", "content-loading-symbolic", {}},
        {"iphone", "phone-symbolic", {}},
        {"line.3.horizontal", "open-menu-symbolic", {}},
        {"macwindow", "video-single-display-symbolic", {}},
        {"mic", "audio-input-microphone-symbolic", {}},
        {"mic.fill", "audio-input-microphone-symbolic", {}},
        {"mic.slash", "microphone-disabled-symbolic", {}},
        {"mic.slash.fill", "microphone-disabled-symbolic", {}},
        {"minus.magnifyingglass", "zoom-out-symbolic", {}},
        {"moon.zzz", "weather-clear-night-symbolic", {}},
        {"moon.zzz.fill", "weather-clear-night-symbolic", {}},
        {"nosign", "action-unavailable-symbolic", {}},
        {"paintpalette", {}, ":/quillora/paintpalette.svg"},
        {"pause.fill", "media-playback-pause-symbolic", {}},
        {"pawprint.fill", "emoji-nature-symbolic", {}},
        {"person.bust", "avatar-default-symbolic", {}},
        {"person.crop.circle", "avatar-default-symbolic", {}},
        {"photo", "image-x-generic-symbolic", {}},
        {"photo.on.rectangle", "image-x-generic-symbolic", {}},
        {"play.circle", "media-playback-start-symbolic", {}},
        {"play.circle.fill", "media-playback-start-symbolic", {}},
        {"play.fill", "media-playback-start-symbolic", {}},
        {"play.rectangle.fill", "multimedia-player-symbolic", {}},
        {"plus", "list-add-symbolic", {}},
        {"plus.magnifyingglass", "zoom-in-symbolic", {}},
        {"record.circle", "media-record-symbolic", {}},
        {"record.circle.fill", "media-record-symbolic", {}},
        {"rectangle.inset.filled", "video-display-symbolic", {}},
        {"rectangle.portrait", "x-office-document-symbolic", {}},
        {"rectangle.split.3x1", "view-dual-symbolic", {}},
        {"repeat", "media-playlist-repeat-symbolic", {}},
        {"rotate.3d", "object-rotate-right-symbolic", {}},
        {"rotate.right", "object-rotate-right-symbolic", {}},
        {"slider.horizontal.3", "preferences-system-symbolic", {}},
        {"speaker.slash", "audio-volume-muted-symbolic", {}},
        {"speaker.wave.2", "audio-volume-medium-symbolic", {}},
        {"speaker.wave.2.fill", "audio-volume-high-symbolic", {}},
        {"square.and.arrow.down", "document-save-symbolic", {}},
        {"square.grid.2x2", "view-grid-symbolic", {}},
        {"stop.circle.fill", "media-playback-stop-symbolic", {}},
        {"stop.fill", "media-playback-stop-symbolic", {}},
        {"sun.haze", {}, ":/quillora/sun.haze.svg"},
        {"sun.max", {}, ":/quillora/sun.max.svg"},
        {"text.alignleft", "format-justify-left-symbolic", {}},
        {"thermometer.medium", {}, ":/quillora/thermometer.medium.svg"},
        {"trash", "user-trash-symbolic", {}},
        {"video", "camera-video-symbolic", {}},
        {"video.slash", "camera-disabled-symbolic", {}},
        {"wand.and.stars", "star-new-symbolic", {}},
        {"waveform", "audio-x-generic-symbolic", {}},
        {"xmark", "window-close-symbolic", {}},
        {"xmark.circle.fill", "edit-clear-symbolic", {}},
    };
    return entries;
}

std::optional<Entry> find(std::string_view symbol)
{
    const auto& t = table();
    auto it = std::find_if(t.begin(), t.end(), [&](const Entry& e) { return e.symbol == symbol; });
    if (it == t.end())
        return std::nullopt;
    // Returns a copy of the row; an unknown symbol gives nullopt, which icon() turns into an empty
    // icon.
    return *it;
}

void installTheme()
{
    registerShippedIcons();
    // Without a desktop's platform theme Qt searches no system folder: add the XDG ones.
    QStringList paths = QIcon::themeSearchPaths();
    // The user's own data folder goes in first, so among the added paths its icons are found
    // before the system's.
    QStringList dataDirs;
    const QString home = qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"));
    dataDirs << home;
    // When the variable is unset, the two default folders lead to /usr/local/share/icons and
    // /usr/share/icons.
    const QString dirs = qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    dataDirs << dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& d : dataDirs) {
        const QString icons = d + QStringLiteral("/icons");
        // Skips folders that Qt already searches or that don't exist, so calling this again adds
        // no duplicates.
        if (!paths.contains(icons) && QDir(icons).exists())
            paths << icons;
    }
    QIcon::setThemeSearchPaths(paths);
    // Serves the names that the current theme lacks, whichever theme that is.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    const QString current = QIcon::themeName();
    // hicolor is the bare fallback theme of the icon theme standard and can't be counted on for
    // the symbolic names in the table. Any other theme chosen by the desktop is kept.
    if (current.isEmpty() || current == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
}

namespace {

// Symbolic icons are drawn dark; recolour every pixel keeping its coverage.
QPixmap tinted(const QIcon& source, int size, const QColor& tint)
{
    // The pixmap may come back smaller than asked, since QIcon doesn't scale bitmaps up; the fill
    // below therefore uses the pixmap's own rectangle.
    QPixmap pm = source.pixmap(size, size);
    // A painter can't begin on a null pixmap, so the caller gets it back and leaves that size out.
    if (pm.isNull())
        return pm;
    QPainter p(&pm);
    // SourceIn takes the colour from the fill and multiplies its alpha by that of the pixel
    // already there. An edge pixel of alpha 128 stays at 128 under an opaque tint and drops to
    // about 64 under a half-transparent one, so smooth edges survive.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pm.rect(), tint);
    return pm;
}

// Every tinted icon is new pixmaps, and Qt's pixmap cache files each size it draws under that
// pixmap's own key: an icon built on every refresh or paint fills the cache with copies of the same
// picture. One icon per symbol and colour, kept until the application goes.
using MadeIcons = std::map<std::pair<std::string, QRgb>, QIcon>;

MadeIcons& madeIcons()
{
    static MadeIcons* made = [] {
        // Pixmaps must not outlive the GUI application, so the icons are dropped while it shuts
        // down. The map itself is never deleted, which leaves a valid, empty map for a call that
        // comes later still.
        qAddPostRoutine([] { madeIcons().clear(); });
        return new MadeIcons;
    }();
    return *made;
}

QIcon tintedIcon(const Entry& entry, const QColor& tint)
{
    QIcon source;
    // A shipped picture goes before the theme name. Data and size are passed together, so the text
    // needs no terminating zero.
    if (!entry.shipped.empty())
        source = QIcon(QString::fromUtf8(entry.shipped.data(), qsizetype(entry.shipped.size())));
    else
        source = QIcon::fromTheme(QString::fromUtf8(entry.theme.data(), qsizetype(entry.theme.size())));
    // Happens when neither the current theme nor the fallback has the name.
    if (source.isNull())
        return {};
    QIcon out;
    // Each size is drawn from the source rather than scaled from one picture, and Qt later picks
    // the best match for the size it paints. If no size can be drawn, the result is an empty icon.
    for (int size : {16, 24, 32, 48, 64}) {
        const QPixmap pm = tinted(source, size, tint);
        if (!pm.isNull())
            out.addPixmap(pm);
    }
    return out;
}

}  // namespace

QIcon icon(std::string_view symbol, const QColor& tint)
{
    // Repeated here so that shipped icons also load when installTheme() hasn't run.
    registerShippedIcons();
    const auto entry = find(symbol);
    if (!entry)
        return {};
    auto& made = madeIcons();
    // The symbol is copied into the key because the view may not outlive the call. The colour
    // counts with its alpha, so two tints that differ only in opacity get separate icons.
    const auto key = std::make_pair(std::string(symbol), tint.rgba());
    if (auto it = made.find(key); it != made.end())
        return it->second;
    QIcon out = tintedIcon(*entry, tint);
    // An empty result isn't kept, so the next call tries again and can succeed once the theme
    // paths are set.
    if (!out.isNull())
        made.emplace(key, out);
    return out;
}

QIcon appIcon()
{
    // Goes round the table, the tint and the cache: the application's picture keeps its own
    // colours.
    registerShippedIcons();
    return QIcon(QStringLiteral(":/quillora/quillora.svg"));
}

}  // namespace app::icons
