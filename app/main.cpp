// Quillora: the application's entry.

#include "app/AppShell.h"
#include "app/Icons.h"
#include "app/PerfProbe.h"
#include "app/SingleInstance.h"
#include "app/Theme.h"
#include "outputs/away/MicMute.h"
#include "platform/Defaults.h"
#include "platform/DispatchQueue.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <malloc.h>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[0], &c, 1);
}

// SIGTERM (session end, kill) and SIGINT (Ctrl-C) quit through the normal quit steps.
void quitOnSignals(QApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char c;
        [[maybe_unused]] auto n = ::read(signalPipe[1], &c, 1);
        app.quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

// A library may end the process with exit() while the app runs: Qt's X connection when the display
// goes away, or another library that gives up. exit() then destroys static objects while our threads
// still use them. Before that, the app ends as a quit does, and the process ends at once after.
app::AppShell* runningShell = nullptr;

void endedUnderTheApp()
{
    app::AppShell* shell = std::exchange(runningShell, nullptr);
    if (!shell || !platform::isMainThread())
        return;
    std::fputs("Quillora: the process is being ended (the display went away?); saving and stopping first.\n",
               stderr);
    shell->endUnderway();
    std::fflush(nullptr);
    ::_exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    // Blocks from half a megabyte up get pages of their own, given back when freed. Left to itself
    // the allocator raises that bound to the largest block freed so far (a picture, 8 MB), and its
    // per-thread heaps then keep what the frame threads once held (about 13 MB while recording).
    ::mallopt(M_MMAP_THRESHOLD, 512 * 1024);
    // Without HOME the settings would go to the shared temporary folder: only into a folder of ours.
    if (std::string problem; !platform::Defaults::standardPath(&problem)) {
        std::fprintf(stderr, "Quillora can't start: %s.\n", problem.c_str());
        return 1;
    }
    // No context shared by all from the start: it would load the OpenGL drivers in every session. The
    // web background's engine gets its own when it is first loaded (app/WebEngineLoader.cpp).
    QApplication app(argc, argv);
    // Qt takes the user's locale for the C library too; its number formatting would then write
    // "25,0" into lines and files read back as numbers. Qt's own formatting goes by QLocale.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("Quillora"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillora"));
    QApplication::setDesktopFileName(QStringLiteral("org.quillora.Quillora"));
    QApplication::setWindowIcon(app::icons::appIcon());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Quillora: a live face-filter camera."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("video"), QStringLiteral("A video file to play as the source."),
                                 QStringLiteral("[video]"));
    const QCommandLineOption restoreMics(
        QStringLiteral("restore-microphones"),
        QStringLiteral(
            "Put back the microphones an Unattended run left muted (after the app was killed), then exit."));
    parser.addOption(restoreMics);
    parser.process(app);
    if (parser.isSet(restoreMics)) {
        const int restored = outputs::MicMute::restore(platform::Defaults::standard());
        const auto left = outputs::MicMute::loadSaved(platform::Defaults::standard());
        std::printf("Microphones put back: %d.\n", restored);
        if (!left.empty())
            std::printf("Still waiting to be put back (not present, or the sound server did not answer): %zu.\n",
                        left.size());
        return left.empty() ? 0 : 1;
    }
    std::optional<std::filesystem::path> video;
    if (const QStringList given = parser.positionalArguments(); !given.isEmpty()) {
        if (given.size() > 1) {
            std::fprintf(stderr, "Quillora plays one video at a time: give one file.\n");
            return 2;
        }
        video = QFileInfo(given.front()).absoluteFilePath().toStdString();
    }

    app::SingleInstance instance;
    switch (instance.claim()) {
    case app::SingleInstance::Role::secondary:
        std::fputs(video ? "Quillora is already running: its window was brought forward. Play the video "
                           "from there (Add video).\n"
                         : "Quillora is already running: its window was brought forward.\n",
                   stderr);
        return 0;
    case app::SingleInstance::Role::failed:
        std::fprintf(stderr, "Quillora: could not watch for a second launch (%s); going on.\n",
                     qPrintable(instance.error()));
        break;
    case app::SingleInstance::Role::primary: break;
    }

    app::theme::apply(app);
    quitOnSignals(app);
    // Before anything reads the settings: the performance run's snapshot, or what a killed run left.
    app::PerfProbe::backupSettings(
        platform::Defaults::standard(),
        std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString()) /
            "Quillora");

    app::AppShell::Options options;
    options.startVideo = video;
    app::AppShell shell(std::move(options));
    QObject::connect(&instance, &app::SingleInstance::showRequested, &shell, &app::AppShell::showMainWindow);
    QObject::connect(&app, &QApplication::aboutToQuit, &shell, &app::AppShell::quitSteps);
    shell.start();
    // Registered after what start() made, so it runs before their destructors.
    runningShell = &shell;
    std::atexit(endedUnderTheApp);
    const int code = app.exec();
    runningShell = nullptr;
    return code;
}
