// quillora-window-shot OUT.png [--video FILE] [--size WxH] [--pictures N] [--timeout SECONDS]
// Opens the real main window with its own settings (the user's are never read or written), plays the
// video as the source when one is given, waits until the preview has shown N pictures, and writes the
// window's picture. Without a video it shows what a new user without a camera sees. With --pick-you the
// studio blue backdrop is chosen and the person selected, so the picture shows the selection outline.
// With --presenter the files become slides and the first shows zoomed, with the character pointing.

#include "app/AppShell.h"
#include "app/ContentView.h"
#include "app/ControlsTabs.h"
#include "app/PreviewView.h"
#include "app/Theme.h"
#include "pipeline/FilterState.h"
#include "platform/Defaults.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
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
        QStringLiteral("Pictures or videos (comma-separated) added as slides; the first shows zoomed and pointed at."),
        QStringLiteral("files"));
    parser.addOptions({videoOption, sizeOption, picturesOption, timeoutOption, pickYouOption, presenterOption});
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
    pumpUntil([] { return false; }, 300);  // let the rows settle after the last picture
    const QImage shot = window->grab().toImage();
    shell.quitSteps();
    if (shot.isNull() || !shot.save(out))
        return fail(QStringLiteral("couldn't write ") + out);
    std::printf("%s: %dx%d, %llu pictures shown\n", qPrintable(out), shot.width(), shot.height(),
                static_cast<unsigned long long>(preview->picturesShown()));
    return 0;
}
