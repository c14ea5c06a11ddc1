// quillora-window-shot OUT.png [--video FILE] [--size WxH] [--pictures N] [--timeout SECONDS]
// Opens the real main window with its own settings (the user's are never read or written), plays the
// video as the source when one is given, waits until the preview has shown N pictures, and writes the
// window's picture. Without a video it shows what a new user without a camera sees. With --pick-you the
// studio blue backdrop is chosen and the person selected, so the picture shows the selection outline;
// --move then moves the person aside and makes it a little smaller, so Undo and Redo show over the preview. With
// --record a recording runs (into the tool's own temporary folder) when the picture is taken. With --away LOOP the
// loop is stored and Unattended mode runs when the picture is taken. With --presenter the files become slides and the
// first shows zoomed, with the character pointing. With --assign Assign mode is on and the picture shows its people
// boxes. With --scenes N that many saved scenes are stored and the Scenes tab is open.

#include "app/AppShell.h"
#include "app/ContentView.h"
#include "app/ControlsTabs.h"
#include "app/MiniPanel.h"
#include "app/MiniPanelView.h"
#include "app/PreviewView.h"
#include "app/Theme.h"
#include "pipeline/FilterState.h"
#include "pipeline/PipelineScenes.h"
#include "pipeline/ScenesFile.h"
#include "platform/Defaults.h"
#include "teleprompter/Prompter.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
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

}  // namespace

int main(int argc, char** argv)
{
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
    parser.addOptions({videoOption, sizeOption, picturesOption, timeoutOption, pickYouOption, moveOption,
                       recordOption, prompterOption, awayOption, presenterOption});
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
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        return fail(QStringLiteral("give the PNG file to write."));
    const QString out = parser.positionalArguments().front();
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
    platform::Defaults defaults((dir.path() + QStringLiteral("/settings.json")).toStdString());
    app::theme::apply(app);
    if (parser.isSet(prompterOption))
        defaults.set("setupTab", std::string("Script"));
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
    window->resize(width, height);

    const app::PreviewView* preview = window->content()->preview();
    const auto wanted = static_cast<std::uint64_t>(hasVideo ? pictures : 0);
    if (!pumpUntil([&] { return preview->picturesShown() >= wanted; }, int(timeout * 1000)))
        return fail(QStringLiteral("the preview showed %1 of %2 pictures in time; status: %3")
                        .arg(preview->picturesShown())
                        .arg(wanted)
                        .arg(shell.pipeline().status()));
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
    if (parser.isSet(assignOption)) {
        shell.pipeline().filters().setPeopleMode(true);
        if (!pumpUntil([&] { return !preview->peopleBoxes().empty(); }, int(timeout * 1000)))
            return fail(QStringLiteral("no people boxes were drawn in time."));
    }
    if (parser.isSet(recordOption)) {
        pipeline::Pipeline::RecordingServices recording;
        recording.folder = (dir.path() + QStringLiteral("/Videos/Quillora")).toStdString();
        recording.reveal = [](const std::filesystem::path&) {};
        shell.pipeline().setRecordingServices(recording);
        shell.pipeline().startRecording();
        if (!pumpUntil([&] { return shell.pipeline().recordingSince().has_value(); }, int(timeout * 1000)))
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
        std::filesystem::copy_file(loop, model.loopURL(), std::filesystem::copy_options::overwrite_existing, ec);
        auto meta = loop;
        meta.replace_extension("json");
        if (std::filesystem::exists(meta))
            std::filesystem::copy_file(meta, model.loopURL().replace_extension("json"),
                                       std::filesystem::copy_options::overwrite_existing, ec);
        model.refreshLoopState();
        model.setUnattended(true);
        if (!model.isUnattended())
            return fail(QStringLiteral("Unattended mode did not start: ") + model.status());
        const auto shown = preview->picturesShown();
        pumpUntil([&] { return preview->picturesShown() >= shown + 45; }, int(timeout * 1000));
    }
    if (parser.isSet(presenterOption)) {
        auto& p = shell.pipeline();
        std::vector<std::filesystem::path> files;
        for (const QString& f : parser.value(presenterOption).split(QLatin1Char(',')))
            files.emplace_back(QFileInfo(f).absoluteFilePath().toStdString());
        p.addSlideFiles(files);
        if (p.presenterSlides().empty())
            return fail(QStringLiteral("no slide was added; status: ") + p.status());
        window->content()->controlsTabs()->select(QStringLiteral("Presenter"));
        p.setPresenter(true);
        p.showSlide(0);
        p.zoomSlide(1.25, QPointF(0.7, 0.35));
        p.zoomSlide(1.25, QPointF(0.7, 0.35));
        p.pointAt(QPointF(0.3, 0.35));
        p.setSlidePointed(QPointF(0.7, 0.35));
        const std::uint64_t shown = preview->picturesShown();
        pumpUntil([&] { return preview->picturesShown() >= shown + 30; }, int(timeout * 1000));
    }
    QWidget* shown = window;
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
    const QImage shot = shown->grab().toImage();
    shell.quitSteps();
    if (shot.isNull() || !shot.save(out))
        return fail(QStringLiteral("couldn't write ") + out);
    std::printf("%s: %dx%d, %llu pictures shown\n", qPrintable(out), shot.width(), shot.height(),
                static_cast<unsigned long long>(preview->picturesShown()));
    return 0;
}
