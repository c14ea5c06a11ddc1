// window_bench: the real main window playing the sample clip offscreen. It measures the main thread's
// CPU time per picture the preview shows,
// first with every row of the window shown and then with the rows hidden (the baseline of the same
// run), and counts the layout passes the rows asked for while pictures went by. The goal: at most
// 4 ms per shown picture at 30 a second with every row shown, and rows that lay out only when what
// they show changes, not once a picture.
//
//   window_bench [--pictures N] [--clip PATH]
//
// Exits 1 when the goal is missed, 2 when the sample clip is missing.
#include "bench/Inputs.h"

#include "app/ActionRow.h"
#include "app/AppShell.h"
#include "app/ContentView.h"
#include "app/PreviewView.h"
#include "app/Theme.h"
#include "app/TopBar.h"
#include "platform/Defaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <ctime>

namespace {

// The main thread's CPU time: what the event loop spent on timers, signals, layout and painting.
double mainThreadMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Counts the layout requests the rows post.
class LayoutCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

// Sleeps between events. (processEvents with a time limit never waits: a loop of it would spin and
// count its own spinning as the window's cost.) The timer wakes the loop to look at the clock.
void pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    QTimer wake;
    wake.start(20);
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

struct Pass {
    double msPerPicture = 0;
    std::uint64_t pictures = 0;
    int layouts = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int pictures = 300;
    std::string clip = bench::mediaFile("sample.mp4").string();
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--pictures") && i + 1 < argc)
            pictures = std::max(30, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--clip") && i + 1 < argc)
            clip = argv[++i];
    }
    bench::requireInputs("window_bench", {clip});

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillora"));
    QTemporaryDir dir;
    platform::Defaults defaults((dir.path() + QStringLiteral("/settings.json")).toStdString());
    app::theme::apply(app);
    app::AppShell::Options options;
    options.defaults = &defaults;
    options.pipeline.appData = (dir.path() + QStringLiteral("/data")).toStdString();
    options.pipeline.inhibitSleep = false;
    options.pipeline.playSound = false;
    options.trayIcon = false;
    options.callVoice = false;
    options.startVideo = clip;
    app::AppShell shell(std::move(options));
    shell.start();
    app::MainWindow* window = shell.mainWindow();
    window->resize(1440, 900);
    app::ContentView* content = window->content();
    const app::PreviewView* preview = content->preview();

    // Warm up: the engine and the pools fill, the rows settle.
    pumpUntil([&] { return preview->picturesShown() >= 60; }, 120'000);
    if (preview->picturesShown() < 60) {
        std::fprintf(stderr, "window_bench: the preview showed %llu pictures; status: %s\n",
                     static_cast<unsigned long long>(preview->picturesShown()),
                     qPrintable(shell.pipeline().status()));
        return 1;
    }

    QWidget* rows[] = {content->slot(app::ContentView::Slot::topBar),
                       content->slot(app::ContentView::Slot::actionRow),
                       content->slot(app::ContentView::Slot::controls),
                       content->slot(app::ContentView::Slot::statusLine)};
    LayoutCounter counter;
    for (QWidget* row : rows) {
        row->installEventFilter(&counter);
        for (QWidget* w : row->findChildren<QWidget*>())
            w->installEventFilter(&counter);
    }

    auto measure = [&] {
        pumpUntil([] { return false; }, 300);
        const double cpuStart = mainThreadMs();
        counter.count = 0;
        const std::uint64_t start = preview->picturesShown();
        pumpUntil([&] { return preview->picturesShown() >= start + std::uint64_t(pictures); }, 600'000);
        Pass pass;
        pass.pictures = preview->picturesShown() - start;
        pass.msPerPicture = pass.pictures ? (mainThreadMs() - cpuStart) / double(pass.pictures) : 0;
        pass.layouts = counter.count;
        return pass;
    };

    const Pass shown = measure();
    for (QWidget* row : rows)
        row->hide();
    const Pass hidden = measure();
    for (QWidget* row : rows)
        row->show();
    shell.quitSteps();

    std::printf("main thread per shown picture, every row shown: %.3f ms over %llu pictures\n", shown.msPerPicture,
                static_cast<unsigned long long>(shown.pictures));
    std::printf("main thread per shown picture, rows hidden:     %.3f ms over %llu pictures\n", hidden.msPerPicture,
                static_cast<unsigned long long>(hidden.pictures));
    std::printf("ratio shown / hidden: %.2f\n",
                hidden.msPerPicture > 0 ? shown.msPerPicture / hidden.msPerPicture : 0);
    std::printf("row layout requests while pictures went by: %d (%.3f per picture)\n", shown.layouts,
                shown.pictures ? double(shown.layouts) / double(shown.pictures) : 0.0);
    const bool fast = shown.msPerPicture <= 4.0;
    const bool still = shown.pictures && double(shown.layouts) / double(shown.pictures) < 0.2;
    std::printf("goal (<= 4 ms per picture): %s; rows still between changes: %s\n", fast ? "met" : "MISSED",
                still ? "yes" : "NO");
    return fast && still ? 0 : 1;
}
