// bench_web_background: what the web background's snapshots cost. A player page served on 127.0.0.1
// plays in the off-screen view; the process's processor time is measured over a few seconds while
// the page shows without snapshots, then while it is snapshotted 30 times a second. Needs an X
// display (run it under xvfb-run); prints cores used (processor seconds per wall-clock second).
#include "pipeline/web/WebBackground.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // A moving page, as a video is: a box crossing the picture.
    const QByteArray page =
        "<html><body style=\"margin:0;background:#124;overflow:hidden\"><div id=b style=\"position:absolute;"
        "width:300px;height:300px;background:#e83\"></div><script>var x=0;setInterval(function(){x=(x+7)%1000;"
        "document.getElementById('b').style.left=x+'px';},16);</script></body></html>";
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, &page] {
                if (!s->readAll().contains("\r\n\r\n"))
                    return;
                s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                         QByteArray::number(page.size()) + "\r\n\r\n" + page);
                s->disconnectFromHost();
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()));
    int shots = 0;
    // The page never says "playing" by itself here: the first measure is the page alone.
    pipeline::WebBackground web(url, {[&](const QImage&) { ++shots; }, {}}, 0);
    runFor(3000);  // loaded and drawing
    const int seconds = 5;
    double cpu0 = processCpuSeconds();
    runFor(seconds * 1000);
    const double alone = (processCpuSeconds() - cpu0) / seconds;
    web.handleMessage(QStringLiteral("playing"));
    runFor(500);
    shots = 0;
    cpu0 = processCpuSeconds();
    runFor(seconds * 1000);
    const double snapping = (processCpuSeconds() - cpu0) / seconds;
    std::printf("web background page alone             %.2f cores\n", alone);
    std::printf("page + snapshots (%.1f a second)      %.2f cores\n", double(shots) / seconds, snapping);
    std::printf("snapshots' own cost                   %.2f cores\n", snapping - alone);
    web.stop();
    return 0;
}
