// quillora-window-shot OUT.png [--video FILE] [--size WxH] [--pictures N] [--timeout SECONDS]
// Opens the real main window with its own settings (the user's are never read or written), plays the
// video as the source when one is given, waits until the preview has shown N pictures, and writes the
// window's picture. Without a video it shows what a new user without a camera sees. With --pick-you the
// studio blue backdrop is chosen and the person selected, so the picture shows the selection outline;
// --move then moves the person aside and makes it a little smaller, so Undo and Redo show over the preview. With
// --record a recording runs (into the tool's own temporary folder) when the picture is taken. With --away LOOP the
// loop is stored and Unattended mode runs when the picture is taken. With --presenter the files become slides and the
// first shows zoomed, with the character pointing. With --assign Assign mode is on and the picture shows its people
// boxes. With --prompter FILE the file becomes the script and the teleprompter shows over the preview, a little way
// in. With --scenes N that many saved scenes are stored and the Scenes tab is open. With --tour DIR the window
// keeps the size it opens at on this screen, and the whole screen is pictured into DIR once per state: every setup
// tab, the Presenter controls, Assign mode, the Settings popover with a failed enable, Go Live, the first-run sheet,
// the rename sheet, the mini window in both shapes and Unattended mode (with the video as the loop). Every window
// shown must lie wholly on the screen; the tool names those that don't and fails. With --background (one or
// more times) the Background tab is opened and each value in turn is chosen there: a background id ("blur",
// "studio.pink") clicks its tile, a file is added as the user's own. With --keep-recording FILE the recording of
// --record is stopped after the picture and kept there. With --web-page URL a YouTube link is added from the
// Background tab, and its player page is loaded from URL instead (a page of ours that says it plays).

#include "app/AppShell.h"
#include "app/ContentView.h"
#include "app/ControlsTabs.h"
#include "app/GoLiveButton.h"
#include "app/MiniPanel.h"
#include "app/MiniPanelView.h"
#include "app/PreviewView.h"
#include "app/RowParts.h"
#include "app/SetupPanel.h"
#include "app/Theme.h"
#include "app/TopBar.h"
#include "app/tabs/BackgroundTab.h"
#include "outputs/vcam/ExtensionInstaller.h"
#include "pipeline/AwayMode.h"
#include "pipeline/Backgrounds.h"
#include "pipeline/FilterState.h"
#include "pipeline/HeadModels.h"
#include "pipeline/PipelineScenes.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/Recording.h"
#include "pipeline/ScenesFile.h"
#include "pipeline/web/WebBackground.h"
#include "platform/Defaults.h"
#include "teleprompter/Prompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>

#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

namespace {

int fail(const QString& sentence)
{
    std::fprintf(stderr, "quillora-window-shot: %s\n", qPrintable(sentence));
    return 1;
}

// Runs the event loop until `done` or the time is up.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// The windows on screen that reach past its free area, named.
QStringList offScreen(const QRect& room)
{
    QStringList out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->windowType() == Qt::ToolTip)
            continue;
        const QRect frame = w->frameGeometry();
        if (!room.contains(frame))
            out << QStringLiteral("%1 at %2,%3 %4x%5")
                       .arg(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                      : w->objectName())
                       .arg(frame.x())
                       .arg(frame.y())
                       .arg(frame.width())
                       .arg(frame.height());
    }
    return out;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

// A property of 32-bit values (windows, cardinals); empty when missing.
std::vector<std::uint32_t> values(xcb_connection_t* c, xcb_window_t window, const char* name)
{
    std::vector<std::uint32_t> out;
    const xcb_atom_t property = atom(c, name);
    if (property == XCB_ATOM_NONE)
        return out;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
    if (reply && reply->format == 32) {
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        out.assign(v, v + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return out;
}

QString nameOf(const QWidget* w)
{
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

// The desk as the X server and its window manager see it: every window whose frame (the window
// manager's title bar and borders too) reaches past the screen, and every sheet (a window with a
// parent window) stacked below its parent. Popups are left out: no window manager places them.
QStringList deskProblems()
{
    QStringList out;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return out;
    xcb_connection_t* c = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const QRect whole(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    // Bottom first: the window manager's list, or without one the server's own order.
    std::vector<std::uint32_t> stack = values(c, screen->root, "_NET_CLIENT_LIST_STACKING");
    if (stack.empty()) {
        if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr)) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            stack.assign(children, children + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
    }
    auto level = [&](WId id) {
        const auto at = std::find(stack.begin(), stack.end(), std::uint32_t(id));
        return at == stack.end() ? -1 : int(at - stack.begin());
    };
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip ||
            !w->windowHandle())
            continue;
        const auto id = xcb_window_t(w->winId());
        xcb_get_geometry_reply_t* size = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
        xcb_translate_coordinates_reply_t* at =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, screen->root, 0, 0), nullptr);
        if (size && at) {
            std::vector<std::uint32_t> e = values(c, id, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
            e.resize(4, 0);
            const QRect frame(at->dst_x - int(e[0]), at->dst_y - int(e[2]), size->width + int(e[0] + e[1]),
                              size->height + int(e[2] + e[3]));
            if (!whole.contains(frame))
                out << QStringLiteral("%1's frame at %2,%3 %4x%5 reaches past the %6x%7 screen")
                           .arg(nameOf(w))
                           .arg(frame.x())
                           .arg(frame.y())
                           .arg(frame.width())
                           .arg(frame.height())
                           .arg(whole.width())
                           .arg(whole.height());
        }
        std::free(size);
        std::free(at);
        const QWindow* parent = w->windowHandle()->transientParent();
        if (parent && parent->isVisible() && level(w->winId()) < level(parent->winId()))
            out << QStringLiteral("%1 lies below its window").arg(nameOf(w));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // as the app: the web page draws with it
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillora"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a picture of Quillora's main window."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("out"), QStringLiteral("The PNG file to write."));
    const QCommandLineOption videoOption(QStringLiteral("video"), QStringLiteral("A video to play as the source."),
                                         QStringLiteral("file"));
    const QCommandLineOption sizeOption(QStringLiteral("size"), QStringLiteral("The window's size (1440x900)."),
                                        QStringLiteral("WxH"), QStringLiteral("1440x900"));
    const QCommandLineOption picturesOption(QStringLiteral("pictures"),
                                            QStringLiteral("Pictures the preview shows first (30)."),
                                            QStringLiteral("n"), QStringLiteral("30"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
                                           QStringLiteral("Seconds to wait at most (120)."), QStringLiteral("s"),
                                           QStringLiteral("120"));
    const QCommandLineOption pickYouOption(QStringLiteral("pick-you"),
                                           QStringLiteral("Studio blue backdrop, the person selected."));
    const QCommandLineOption presenterOption(
        QStringLiteral("presenter"),
        QStringLiteral(
            "Pictures or videos (comma-separated) added as slides; the first shows zoomed and pointed at."),
        QStringLiteral("files"));
    const QCommandLineOption prompterOption(QStringLiteral("prompter"),
                                            QStringLiteral(
                                                "A document to import as a script, shown over the preview."),
                                            QStringLiteral("file"));
    const QCommandLineOption moveOption(QStringLiteral("move"),
                                        QStringLiteral("With --pick-you: move the person, so Undo shows."));
    const QCommandLineOption recordOption(QStringLiteral("record"),
                                          QStringLiteral("Record for a few seconds before the picture."));
    const QCommandLineOption awayOption(QStringLiteral("away"),
                                        QStringLiteral("Go Unattended with this loop (its loop.json beside it)."),
                                        QStringLiteral("loop"));
    const QCommandLineOption backgroundOption(
        QStringLiteral("background"),
        QStringLiteral("A background id or a picture or video file to choose (repeatable)."),
        QStringLiteral("id-or-file"));
    const QCommandLineOption keepRecordingOption(QStringLiteral("keep-recording"),
                                                 QStringLiteral("With --record: keep the recording as this file."),
                                                 QStringLiteral("file"));
    const QCommandLineOption webPageOption(QStringLiteral("web-page"),
                                           QStringLiteral("Add a YouTube link whose player page is this address."),
                                           QStringLiteral("url"));
    parser.addOptions({videoOption, sizeOption, picturesOption, timeoutOption, pickYouOption, moveOption,
                       recordOption, prompterOption, awayOption, presenterOption, backgroundOption,
                       keepRecordingOption, webPageOption});
    const QCommandLineOption miniOption(QStringLiteral("mini"),
                                        QStringLiteral("Picture the mini window (opened with Compact) instead."));
    parser.addOption(miniOption);
    const QCommandLineOption stripOption(QStringLiteral("strip"),
                                         QStringLiteral("With --mini: the filmstrip shape."));
    parser.addOption(stripOption);
    const QCommandLineOption assignOption(QStringLiteral("assign"),
                                          QStringLiteral("Assign mode on, with a box round every person."));
    parser.addOption(assignOption);
    const QCommandLineOption scenesOption(QStringLiteral("scenes"),
                                          QStringLiteral("Saved scenes to store, with the Scenes tab open."),
                                          QStringLiteral("n"));
    parser.addOption(scenesOption);
    const QCommandLineOption tourOption(QStringLiteral("tour"),
                                        QStringLiteral("Picture every tab, sheet and mode into this folder."),
                                        QStringLiteral("folder"));
    parser.addOption(tourOption);
    const QCommandLineOption torsoOption(QStringLiteral("torso"),
                                         QStringLiteral("Open the Body tab and click this torso's tile."),
                                         QStringLiteral("name"));
    parser.addOption(torsoOption);
    const QCommandLineOption modelOption(
        QStringLiteral("model"),
        QStringLiteral("With --tour: import and wear this 3D model (.glb) and picture the Adjust panel with its 3D "
                       "rows open."),
        QStringLiteral("file"));
    parser.addOption(modelOption);
    parser.process(app);
    const bool tour = parser.isSet(tourOption);
    if (parser.positionalArguments().size() != (tour ? 0 : 1))
        return fail(QStringLiteral("give the PNG file to write (or --tour FOLDER alone)."));
    const QString out = tour ? QString() : parser.positionalArguments().front();
    const QStringList size = parser.value(sizeOption).split(QLatin1Char('x'));
    bool wOk = false, hOk = false, nOk = false, tOk = false;
    const int width = size.size() == 2 ? size[0].toInt(&wOk) : 0;
    const int height = size.size() == 2 ? size[1].toInt(&hOk) : 0;
    const int pictures = parser.value(picturesOption).toInt(&nOk);
    const double timeout = parser.value(timeoutOption).toDouble(&tOk);
    if (!wOk || !hOk || width <= 0 || height <= 0)
        return fail(QStringLiteral("the size reads like 1440x900."));
    if (!nOk || pictures < 0 || !tOk || timeout <= 0)
        return fail(QStringLiteral("pictures and timeout are positive numbers."));

    QTemporaryDir dir;
    if (!dir.isValid())
        return fail(QStringLiteral("no temporary folder: ") + dir.errorString());
    // What keeps its files in the standard places (the teleprompter's scripts and its switch) keeps them
    // here too, so a picture never changes the user's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + QStringLiteral("/share")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + QStringLiteral("/config")));
    platform::Defaults defaults((dir.path() + QStringLiteral("/settings.json")).toStdString());
    app::theme::apply(app);
    if (parser.isSet(prompterOption))
        defaults.set("setupTab", std::string("Script"));
    if (parser.isSet(torsoOption))
        defaults.set("setupTab", std::string("Body"));
    if (parser.isSet(scenesOption)) {
        std::vector<pipeline::SavedScene> scenes;
        for (int i = 0; i < parser.value(scenesOption).toInt(); ++i) {
            pipeline::SavedScene s;
            s.id = pipeline::PipelineScenes::newSceneId();
            s.name = "Scene " + std::to_string(i + 1);
            scenes.push_back(std::move(s));
        }
        const std::filesystem::path folder = (dir.path() + QStringLiteral("/data/Scenes")).toStdString();
        std::filesystem::create_directories(folder);
        if (!pipeline::writeScenesFile(folder / "scenes.json", scenes))
            return fail(QStringLiteral("the scenes could not be stored."));
        defaults.set("setupTab", std::string("Scenes"));
    }

    app::AppShell::Options options;
    options.defaults = &defaults;
    options.pipeline.appData = (dir.path() + QStringLiteral("/data")).toStdString();
    options.pipeline.inhibitSleep = false;
    options.pipeline.playSound = false;
    options.trayIcon = false;
    const bool hasVideo = parser.isSet(videoOption);
    if (hasVideo) {
        const QFileInfo video(parser.value(videoOption));
        if (!video.isFile())
            return fail(QStringLiteral("no video at ") + video.filePath());
        options.startVideo = video.absoluteFilePath().toStdString();
    }
    app::AppShell shell(std::move(options));
    shell.start();
    app::MainWindow* window = shell.mainWindow();
    if (!window)
        return fail(QStringLiteral("the main window did not open."));
    if (!tour)
        window->resize(width, height);

    const app::PreviewView* preview = window->content()->preview();
    const auto wanted = static_cast<std::uint64_t>(hasVideo ? pictures : 0);
    if (!pumpUntil([&] { return preview->picturesShown() >= wanted; }, int(timeout * 1000)))
        return fail(QStringLiteral("the preview showed %1 of %2 pictures in time; status: %3")
                        .arg(preview->picturesShown())
                        .arg(wanted)
                        .arg(shell.pipeline().status()));
    if (tour) {
        const QDir folder(parser.value(tourOption));
        if (!folder.mkpath(QStringLiteral(".")))
            return fail(QStringLiteral("couldn't make ") + folder.path());
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect room = screen->availableGeometry();
        QStringList problems;
        auto settle = [&](int ms = 600) { pumpUntil([] { return false; }, ms); };
        auto picture = [&](const QString& name) {
            settle();
            const QImage shot = screen->grabWindow(0).toImage();
            if (shot.isNull() || !shot.save(folder.filePath(name + QStringLiteral(".png"))))
                problems << name + QStringLiteral(": couldn't write the picture");
            for (const QString& w : offScreen(room))
                problems << name + QStringLiteral(": ") + w + QStringLiteral(" reaches past the screen");
            for (const QString& p : deskProblems())
                problems << name + QStringLiteral(": ") + p;
            std::printf("%s: %dx%d\n", qPrintable(folder.filePath(name + QStringLiteral(".png"))), shot.width(),
                        shot.height());
        };
        app::ContentView* content = window->content();
        // A new profile opens the first-run sheet at once, on top and with the focus; it gets its own
        // picture later.
        auto* sheet = window->findChild<QDialog*>(QStringLiteral("welcomeSheet"));
        pumpUntil(
            [&] {
                sheet = window->findChild<QDialog*>(QStringLiteral("welcomeSheet"));
                return sheet && sheet->isVisible() && QGuiApplication::focusWindow() == sheet->windowHandle();
            },
            5000);
        settle();
        if (!sheet || !sheet->isVisible())
            problems << QStringLiteral("start: no first-run sheet");
        else if (QGuiApplication::focusWindow() != sheet->windowHandle())
            problems << QStringLiteral("start: the first-run sheet hasn't the focus");
        for (const QString& p : deskProblems())
            problems << QStringLiteral("start: ") + p;
        if (sheet)
            sheet->reject();
        for (const auto& tab : app::setupTabs()) {
            if (QLatin1String(tab.name) == QLatin1String("Script"))
                continue;  // last: it may show the teleprompter over the preview
            content->setupPanel()->selectSetupTab(QString::fromLatin1(tab.name));
            picture(QStringLiteral("tab-") + QString::fromLatin1(tab.name).toLower());
        }
        content->setupPanel()->selectSetupTab(QStringLiteral("Faces"));
        content->controlsTabs()->select(QStringLiteral("Presenter"));
        picture(QStringLiteral("controls-presenter"));
        content->controlsTabs()->select(QStringLiteral("Video"));

        shell.pipeline().filters().setPeopleMode(true);
        picture(QStringLiteral("assign-mode"));
        shell.pipeline().filters().setPeopleMode(false);

        // What a user without pkexec reads after clicking Enable Quillora in the open popover.
        content->topBar()->settingsPopover()->setShown(true);
        settle();
        shell.installer().didFail(outputs::ExtensionInstaller::Request::activation,
                                  outputs::VirtualCameraSystem::kNoPasswordHelper,
                                  outputs::ExtensionInstaller::runFailure(
                                      {outputs::VirtualCameraSystem::kNoPasswordHelper, "pkexec is not installed"},
                                      QStringLiteral("Enable Quillora")));
        picture(QStringLiteral("sheet-settings"));
        content->topBar()->settingsPopover()->setShown(false);

        if (auto* goLive = content->findChild<app::GoLiveButton*>()) {
            goLive->setAsking(true);
            picture(QStringLiteral("sheet-go-live"));
            goLive->setAsking(false);
        }

        emit shell.showWelcome();
        picture(QStringLiteral("sheet-first-run"));
        if (auto* sheet = window->findChild<QDialog*>(QStringLiteral("welcomeSheet")))
            sheet->reject();

        const auto& scenes = shell.pipeline().scenes().scenes();
        if (!scenes.empty()) {
            content->setupPanel()->renameScene(scenes.front().id, QString::fromStdString(scenes.front().name),
                                               [](const std::string&, const QString&) {});
            picture(QStringLiteral("sheet-rename-scene"));
            for (QDialog* d : window->findChildren<QDialog*>())
                if (d->isVisible())
                    d->reject();
        }

        // The Adjust panel on the face, once it has slid in.
        content->openAdjust(facetta::Thing::face());
        pumpUntil([&] { return !content->adjustTray()->sliding(); }, 5000);
        picture(QStringLiteral("sheet-adjust"));
        app::FitPanel::shared().hide();
        shell.pipeline().filters().select(std::nullopt);
        pumpUntil([&] { return !content->adjustTray()->isVisible(); }, 5000);

        // The same with a 3D model worn and its 3D rows open: the tray's tallest state.
        if (parser.isSet(modelOption)) {
            auto& filters = shell.pipeline().filters();
            shell.pipeline().models().importModel(parser.value(modelOption).toStdString());
            if (!pumpUntil([&] { return !filters.model().empty(); }, int(timeout * 1000))) {
                problems << QStringLiteral("sheet-adjust-3d: the model was not worn: ") + shell.pipeline().status();
            } else {
                content->adjustTray()->setOpen3D(true);
                content->openAdjust(facetta::Thing::face());
                pumpUntil([&] { return !content->adjustTray()->sliding(); }, 5000);
                picture(QStringLiteral("sheet-adjust-3d"));
                app::FitPanel::shared().hide();
                filters.select(std::nullopt);
                pumpUntil([&] { return !content->adjustTray()->isVisible(); }, 5000);
            }
            filters.setModel({});
        }

        if (auto* compact = window->findChild<QPushButton*>(QStringLiteral("compactButton"))) {
            compact->click();
            app::MiniPanel* mini = shell.miniPanel();
            picture(QStringLiteral("mini-window"));
            if (mini && mini->view()) {
                mini->view()->setStrip(true);
                pumpUntil([&] { return mini->panel()->size() == app::MiniPanelView::stripFrame; }, 5000);
                picture(QStringLiteral("mini-strip"));
                mini->view()->setStrip(false);
                pumpUntil([&] { return mini->panel()->size() == app::MiniPanelView::fullFrame; }, 5000);
                mini->backToFullWindow();
            }
        }

        content->setupPanel()->selectSetupTab(QStringLiteral("Script"));
        picture(QStringLiteral("tab-script"));
        content->setupPanel()->selectSetupTab(QStringLiteral("Faces"));

        if (hasVideo) {
            // The clip stands in for a recorded loop.
            auto& model = shell.pipeline();
            std::error_code ec;
            std::filesystem::create_directories(model.away().loopURL().parent_path(), ec);
            std::filesystem::copy_file(parser.value(videoOption).toStdString(), model.away().loopURL(),
                                       std::filesystem::copy_options::overwrite_existing, ec);
            model.away().refreshLoopState();
            model.away().setUnattended(true);
            if (!model.away().isUnattended()) {
                problems << QStringLiteral("unattended: did not start: ") + model.status();
            } else {
                const auto shown = preview->picturesShown();
                pumpUntil([&] { return preview->picturesShown() >= shown + 20; }, int(timeout * 1000));
                if (app::MiniPanel* mini = shell.miniPanel(); mini && mini->panel() && mini->panel()->isVisible())
                    mini->putAway();
                window->show();
                picture(QStringLiteral("unattended"));
                const QRect previewRect(preview->mapTo(window, QPoint(0, 0)), preview->size());
                if (const QWidget* transport = content->transportRow(); transport && transport->isVisible()) {
                    const QRect bar(transport->mapTo(window, QPoint(0, 0)), transport->size());
                    if (previewRect.bottom() >= bar.top())
                        problems << QStringLiteral("unattended: the preview (bottom %1) runs under the playback bar (top %2)")
                                        .arg(previewRect.bottom())
                                        .arg(bar.top());
                }
                model.away().setUnattended(false);
            }
        }
        shell.quitSteps();
        for (const QString& p : problems)
            std::fprintf(stderr, "quillora-window-shot: %s\n", qPrintable(p));
        return problems.isEmpty() ? 0 : 1;
    }
    if (parser.isSet(torsoOption)) {
        const QString name = QStringLiteral("torso_") + parser.value(torsoOption);
        auto* tile = window->findChild<QAbstractButton*>(name);
        if (!tile)
            return fail(QStringLiteral("the Body tab has no tile ") + name);
        tile->click();
        const std::uint64_t before = preview->picturesShown();
        pumpUntil([&] { return preview->picturesShown() >= before + 90; }, int(timeout * 1000));
    }
    if (parser.isSet(pickYouOption)) {
        auto& filters = shell.pipeline().filters();
        shell.pipeline().selectBackground("studio.blue", false);
        std::optional<QRectF> you;
        const bool drawn = pumpUntil(
            [&] {
                for (const auto& b : filters.things())
                    if (b.thing == facetta::Thing::you())
                        you = b.rect;
                return you.has_value();
            },
            int(timeout * 1000));
        if (!drawn || !filters.pickThing(you->center().x(), you->center().y()))
            return fail(QStringLiteral("the person was not drawn over the backdrop in time."));
        if (parser.isSet(moveOption)) {
            // As a resize on the preview does: the step to undo first, then the change.
            filters.markUndo();
            filters.dragSelected(0.08, 0.0);
            filters.scaleSelected(0.85);
            filters.refreshUndoState();
            if (!filters.canUndo())
                return fail(QStringLiteral("moving the person left nothing to undo."));
        }
    }
    if (parser.isSet(backgroundOption)) {
        auto& p = shell.pipeline();
        window->content()->setupPanel()->selectSetupTab(QStringLiteral("Background"));
        for (const QString& value : parser.values(backgroundOption)) {
            const QFileInfo file(value);
            if (file.isFile()) {
                const auto before = p.slides().backgrounds().size();
                p.slides().addBackground(file.absoluteFilePath().toStdString());
                if (p.slides().backgrounds().size() != before + 1)
                    return fail(QStringLiteral("the background wasn't added: ") + p.status());
            } else {
                auto* tile = window->findChild<QAbstractButton*>(QStringLiteral("bg:") + value);
                if (!tile)
                    return fail(QStringLiteral("the Background tab has no tile ") + value);
                tile->click();
                if (p.selectedBackground() != value.toStdString())
                    return fail(QStringLiteral("clicking the tile didn't choose ") + value);
            }
            const std::uint64_t shown = preview->picturesShown();
            pumpUntil([&] { return preview->picturesShown() >= shown + 20; }, int(timeout * 1000));
            std::printf("background %s: %s\n", qPrintable(value), p.selectedBackground().c_str());
        }
    }
    if (parser.isSet(webPageOption)) {
        auto& p = shell.pipeline();
        const QUrl page(parser.value(webPageOption));
        // After the shell installed its own player (half a second in).
        pumpUntil([] { return false; }, 700);
        p.backgroundState().setWebPlayer(
            pipeline::webPlayer([page](const presenter::WebSite&) { return page; }, 1000));
        window->content()->setupPanel()->selectSetupTab(QStringLiteral("Background"));
        auto* tab = window->findChild<app::BackgroundTab*>();
        if (!tab)
            return fail(QStringLiteral("no Background tab"));
        QApplication::clipboard()->setText(QStringLiteral("https://youtu.be/dQw4w9WgXcQ"));
        tab->paste();
        if (!p.selectedBackground().ends_with(".link"))
            return fail(QStringLiteral("the link wasn't added: ") + p.status());
        if (!pumpUntil([&] { return p.status() == QStringLiteral("Playing the video as your background (muted)."); },
                       int(timeout * 1000)))
            return fail(QStringLiteral("the page didn't play: ") + p.status());
        const std::uint64_t shown = preview->picturesShown();
        pumpUntil([&] { return preview->picturesShown() >= shown + 30; }, int(timeout * 1000));
    }
    if (parser.isSet(assignOption)) {
        shell.pipeline().filters().setPeopleMode(true);
        if (!pumpUntil([&] { return !preview->peopleBoxes().empty(); }, int(timeout * 1000)))
            return fail(QStringLiteral("no people boxes were drawn in time."));
    }
    if (parser.isSet(recordOption)) {
        pipeline::Recording::Services recording;
        // --keep-recording copies the finished file out; the recording itself stays in the private folder.
        recording.folder = (dir.path() + QStringLiteral("/Videos/Quillora")).toStdString();
        recording.reveal = [](const std::filesystem::path&) {};
        shell.pipeline().recording().setServices(recording);
        shell.pipeline().recording().startRecording();
        if (!pumpUntil([&] { return shell.pipeline().recording().recordingSince().has_value(); },
                       int(timeout * 1000)))
            return fail(QStringLiteral("the recording did not start: ") + shell.pipeline().status());
        // Let the clock on the Record button count a few seconds.
        pumpUntil([] { return false; }, 3200);
    }
    if (parser.isSet(prompterOption)) {
        // The script a little way in, as while reading it aloud.
        auto& prompter = teleprompter::Prompter::shared();
        prompter.importFiles({parser.value(prompterOption).toStdString()});
        if (!pumpUntil([&] { return prompter.importsRunning() == 0; }, int(timeout * 1000)) || !prompter.currentID())
            return fail(QStringLiteral("the script was not imported: ") + prompter.note().value_or(QString()));
        prompter.setShowing(true);
        prompter.place(std::min<double>(40, double(prompter.wordKeys().size()) / 3));
        pumpUntil([] { return false; }, 2000);  // the text glides to its place
    }
    if (parser.isSet(awayOption)) {
        // The loop goes where a recorded one is stored; the microphones are muted as in the app.
        auto& model = shell.pipeline();
        const std::filesystem::path loop = parser.value(awayOption).toStdString();
        std::error_code ec;
        std::filesystem::copy_file(loop, model.away().loopURL(), std::filesystem::copy_options::overwrite_existing,
                                   ec);
        auto meta = loop;
        meta.replace_extension("json");
        if (std::filesystem::exists(meta))
            std::filesystem::copy_file(meta, model.away().loopURL().replace_extension("json"),
                                       std::filesystem::copy_options::overwrite_existing, ec);
        model.away().refreshLoopState();
        model.away().setUnattended(true);
        if (!model.away().isUnattended())
            return fail(QStringLiteral("Unattended mode did not start: ") + model.status());
        const auto shown = preview->picturesShown();
        pumpUntil([&] { return preview->picturesShown() >= shown + 45; }, int(timeout * 1000));
    }
    if (parser.isSet(presenterOption)) {
        auto& p = shell.pipeline();
        std::vector<std::filesystem::path> files;
        for (const QString& f : parser.value(presenterOption).split(QLatin1Char(',')))
            files.emplace_back(QFileInfo(f).absoluteFilePath().toStdString());
        p.slides().addSlideFiles(files);
        if (p.slides().presenterSlides().empty())
            return fail(QStringLiteral("no slide was added; status: ") + p.status());
        window->content()->controlsTabs()->select(QStringLiteral("Presenter"));
        p.slides().setPresenter(true);
        p.slides().showSlide(0);
        p.slides().zoomSlide(1.25, QPointF(0.7, 0.35));
        p.slides().zoomSlide(1.25, QPointF(0.7, 0.35));
        p.slides().pointAt(QPointF(0.3, 0.35));
        p.slides().setSlidePointed(QPointF(0.7, 0.35));
        const std::uint64_t shown = preview->picturesShown();
        pumpUntil([&] { return preview->picturesShown() >= shown + 30; }, int(timeout * 1000));
    }
    QWidget* shown = window;
    std::optional<QImage> early;
    if (parser.isSet(keepRecordingOption) && parser.isSet(recordOption)) {
        // The picture first, while it records; then the recording is finished and kept.
        pumpUntil([] { return false; }, 300);
        early = window->grab().toImage();
        auto& p = shell.pipeline();
        p.recording().stopRecording();
        const auto file = p.recording().recordingFile();
        if (!file || !pumpUntil([&] { return std::filesystem::exists(*file) && !p.recording().recordingSince(); },
                                int(timeout * 1000)))
            return fail(QStringLiteral("the recording wasn't written: ") + p.status());
        // The file is finished in the background: wait until its size stops changing.
        std::uintmax_t size = 0;
        pumpUntil(
            [&] {
                std::error_code ec;
                const auto now = std::filesystem::file_size(*file, ec);
                const bool still = !ec && now > 0 && now == size;
                size = now;
                return still;
            },
            int(timeout * 1000));
        std::error_code ec;
        std::filesystem::copy_file(*file, parser.value(keepRecordingOption).toStdString(),
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec)
            return fail(QStringLiteral("couldn't keep the recording: ") + QString::fromStdString(ec.message()));
    }
    if (parser.isSet(miniOption)) {
        auto* compact = window->findChild<QPushButton*>(QStringLiteral("compactButton"));
        if (!compact)
            return fail(QStringLiteral("the window has no Compact button."));
        compact->click();
        app::MiniPanel* mini = shell.miniPanel();
        if (!mini || !mini->panel() || !mini->panel()->isVisible())
            return fail(QStringLiteral("the mini window did not open."));
        const app::PreviewView* small = mini->view()->preview();
        const auto wantedSmall = static_cast<std::uint64_t>(hasVideo ? 10 : 0);
        pumpUntil([&] { return small->picturesShown() >= wantedSmall; }, int(timeout * 1000));
        shown = mini->panel();
        if (parser.isSet(stripOption)) {
            mini->view()->setStrip(true);
            const QSize strip = app::MiniPanelView::stripFrame;
            pumpUntil([&] { return mini->panel()->size() == strip; }, int(timeout * 1000));
        }
    }
    pumpUntil([] { return false; }, 300);  // let the rows settle after the last picture
    const QImage shot = early ? *early : shown->grab().toImage();
    shell.quitSteps();
    if (shot.isNull() || !shot.save(out))
        return fail(QStringLiteral("couldn't write ") + out);
    std::printf("%s: %dx%d, %llu pictures shown\n", qPrintable(out), shot.width(), shot.height(),
                static_cast<unsigned long long>(preview->picturesShown()));
    return 0;
}
