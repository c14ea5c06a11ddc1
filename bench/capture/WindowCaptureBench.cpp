// window_capture_bench: a 1920×1080 window of another connection on a private Xvfb, shown through
// WindowBackground as a background would be. It measures the first picture's delay after the pick
// (median of several picks) and, over a few seconds of capture at 30 pictures a second, the cores the
// capture takes in this process and, apart, in the X server. Goals: at most 0.25 core and the first
// picture within 300 ms.
//
//   window_capture_bench [--seconds N]
//
// Exits 1 when a goal is missed, 2 when no Xvfb could be started.
#include "capture/WindowBackground.h"
#include "capture/X11WindowSource.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <ctime>
#include <unistd.h>

// Last: Xlib's macros clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace {

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Another process's CPU time (user + system) in seconds, from /proc.
double otherCpuSeconds(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stod(field);
        if (i == 15)
            stime = std::stod(field);
    }
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Runs the event loop (the watch timer, the sentences) for `seconds`, asleep between events.
void pump(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1.0, std::atof(argv[i + 1]));

    QProcess xvfb;
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "2048x1200x24", "-nolisten", "tcp"});
    if (!xvfb.waitForStarted(10000))
        return std::fprintf(stderr, "window_capture_bench: Xvfb did not start\n"), 2;
    QByteArray number;
    while (!number.contains('\n') && xvfb.state() == QProcess::Running) {
        xvfb.waitForReadyRead(100);
        number += xvfb.readAllStandardOutput();
    }
    const std::string display = ":" + number.trimmed().toStdString();

    // The window: another connection's, 1920×1080, filled in four colours.
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return std::fprintf(stderr, "window_capture_bench: the display did not open\n"), 2;
    const int screen = DefaultScreen(d);
    const Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, 1920, 1080, 0, 0, 0x202020);
    XClassHint hint{const_cast<char*>("benchwindow"), const_cast<char*>("Benchwindow")};
    XSetClassHint(d, w, &hint);
    XStoreName(d, w, "Bench");
    XMapWindow(d, w);
    GC gc = XCreateGC(d, w, 0, nullptr);
    const unsigned long colours[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
    for (int q = 0; q < 4; ++q) {
        XSetForeground(d, gc, colours[q]);
        XFillRectangle(d, w, gc, (q % 2) * 960, (q / 2) * 540, 960, 540);
    }
    XSync(d, False);

    std::string error;
    auto source = capture::X11WindowSource::open(display.c_str(), error);
    if (!source)
        return std::fprintf(stderr, "window_capture_bench: %s\n", error.c_str()), 2;
    capture::WindowPick pick{"Benchwindow", "Benchwindow", "Bench", std::nullopt, std::nullopt, {}};

    // The first picture after the pick, several times.
    std::vector<double> firsts;
    for (int run = 0; run < 7; ++run) {
        std::atomic<bool> got{false};
        QElapsedTimer since;
        since.start();
        std::atomic<qint64> at{0};
        {
            capture::WindowBackground bg(
                pick,
                [&](platform::PixelBufferRef) {
                    if (!got.exchange(true))
                        at = since.nsecsElapsed();
                },
                [](const std::string&) {}, [](const capture::WindowPick&) {}, source);
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (got || since.elapsed() > 5000)
                    loop.quit();
            });
            poll.start(1);
            loop.exec();
        }
        firsts.push_back(got ? double(at) / 1e6 : 5000);
    }
    std::sort(firsts.begin(), firsts.end());
    const double firstMs = firsts[firsts.size() / 2];

    // Steady capture: this process's cores and the X server's.
    std::atomic<int> pictures{0};
    double cores = 0, serverCores = 0, rate = 0;
    {
        capture::WindowBackground bg(
            pick, [&](platform::PixelBufferRef) { ++pictures; }, [](const std::string&) {},
            [](const capture::WindowPick&) {}, source);
        pump(1.0);  // settled
        const int before = pictures;
        const double cpu0 = processCpuSeconds(), server0 = otherCpuSeconds(xvfb.processId());
        const auto wall0 = std::chrono::steady_clock::now();
        pump(seconds);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        cores = (processCpuSeconds() - cpu0) / wall;
        serverCores = (otherCpuSeconds(xvfb.processId()) - server0) / wall;
        rate = (pictures - before) / wall;
    }
    source.reset();

    std::printf("window capture 1920x1080: %.1f pictures/s, %.3f core in the app, %.3f core in the X server\n", rate,
                cores, serverCores);
    std::printf("first picture after the pick: %.1f ms (median of %zu; fastest %.1f, slowest %.1f)\n", firstMs,
                firsts.size(), firsts.front(), firsts.back());
    const bool ok = cores <= 0.25 && firstMs <= 300;
    std::printf("goals (<= 0.25 core, first picture <= 300 ms): %s\n", ok ? "met" : "MISSED");

    XFreeGC(d, gc);
    XCloseDisplay(d);
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return ok ? 0 : 1;
}
