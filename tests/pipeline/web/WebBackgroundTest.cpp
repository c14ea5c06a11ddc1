// The web background on the real WebEngine road: a player page served on 127.0.0.1 that posts
// "playing" like the services' pages do, its snapshots, its error sentences, its stop, and its
// pictures through the Pipeline's backgrounds into the rendered frame. The test starts its own Xvfb.
#include "pipeline/web/WebBackground.h"

#include "facetta/engine/FilterEngine.h"
#include "pipeline/Backgrounds.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PresenterSlides.h"
#include "platform/Defaults.h"
#include "tests/support/QuietPipeline.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <QWindow>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <fstream>

using namespace pipeline;
using namespace std::chrono_literals;
using quillora::test::pumpUntil;
using quillora::test::quietOptions;
using quillora::test::TempDir;

namespace {

// A private X server and the application, made once for the binary when its tests run (not when
// they are listed).
class WebEnvironment : public ::testing::Environment {
public:
    // Each early return leaves app null, and WebRoad's SetUp turns that into a skip, so a machine
    // without a working Xvfb reports no failures.
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty())
            return;
        // With -displayfd 1, Xvfb picks a free display number itself and writes it to its standard
        // output, so two runs on one machine don't fight over a fixed number.
        xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
        if (!xvfb.waitForStarted(10000))
            return;
        QByteArray number;
        // The number may arrive in pieces, so reading goes on until its closing newline. The loop
        // gives up when Xvfb exits or stays silent for ten seconds; with nothing read, toInt fails
        // and no application is made. An output of "99\n" becomes DISPLAY ":99".
        while (!number.contains('\n') && xvfb.state() != QProcess::NotRunning && xvfb.waitForReadyRead(10000))
            number += xvfb.readAllStandardOutput();
        bool ok = false;
        const int display = number.trimmed().toInt(&ok);
        if (!ok)
            return;
        // DISPLAY and the platform name are read while QApplication is constructed, so they have
        // to be in the environment before that.
        qputenv("DISPLAY", QByteArray(":") + QByteArray::number(display));
        qputenv("QT_QPA_PLATFORM", "xcb");
        // Software drawing, and no sandbox: CI machines have no GPU and run the tests as any user.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        // Qt takes this attribute into account only when it is set before the application object
        // exists, and WebEngine relies on the shared contexts.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        // QApplication keeps a reference to argc and the argv pointers for its whole life, so they
        // are static instead of locals of SetUp.
        static int argc = 1;
        static char name[] = "pipeline_web_tests";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    void TearDown() override
    {
        // Ends the private X server and gives it up to five seconds to go.
        if (xvfb.state() != QProcess::NotRunning) {
            xvfb.terminate();
            xvfb.waitForFinished(5000);
        }
    }
    QProcess xvfb;
    QApplication* app = nullptr;
};

// GoogleTest owns the registered environment and deletes it, so nothing here may. Registering
// happens during static initialisation, while SetUp waits until the tests run.
WebEnvironment* environment = static_cast<WebEnvironment*>(::testing::AddGlobalTestEnvironment(new WebEnvironment));

// Serves one page to every request on 127.0.0.1.
class PageServer : public QObject {
public:
    explicit PageServer(QByteArray page)
        : page_(std::move(page))
    {
        // No port is given, so the system chooses a free one, and url() reads it back from the
        // server.
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // emptied until it returns null.
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // The blank line ends the request's headers. Method and path aren't looked at,
                    // so a request for an icon gets the page as well.
                    if (!s->readAll().contains("\r\n\r\n"))
                        return;
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                             QByteArray::number(page_.size()) + "\r\n\r\n" + page_);
                    // The socket closes only after the written bytes have gone out, so the page
                    // isn't cut short.
                    s->disconnectFromHost();
                });
                // The signal comes from the socket itself, so it can't be deleted on the spot;
                // deletion waits for the event loop.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/player").arg(server_.serverPort())); }

private:
    QTcpServer server_;
    QByteArray page_;
};

// A red page that says it plays, as the first service's player page does once the video runs.
QByteArray playingPage(const char* colour, const char* message = "playing")
{
    // The message goes into a single-quoted script string, so it must not hold a quote. The script
    // posts as soon as it is parsed, which needs window.bg to be there before the page's own
    // scripts run.
    return QByteArray("<html><body style=\"margin:0;background:") + colour +
           ";overflow:hidden\"><script>window.bg.postMessage('" + message + "');</script></body></html>";
}

class WebRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, which would otherwise create web
        // views and widgets without a QApplication.
        if (!environment->app)
            GTEST_SKIP() << "needs Xvfb (scripts/packages)";
    }
};

// The margins allow for small colour shifts on the way, yet the grey camera frame used below (128,
// 128, 128) fails on red, as does a black picture.
bool reddish(const QColor& c)
{
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}

TEST_F(WebRoad, APageThatSaysItPlaysIsSnapshottedAfterItsDelayAndNotAfterStop)
{
    PageServer server(playingPage("#ff0000"));
    std::vector<QImage> shots;
    std::vector<QString> errors;
    // The callbacks write to shots and errors, which are declared first and so outlive web; keep
    // that order.
    WebBackground web(server.url(),
                      {[&](const QImage& s) { shots.push_back(s); }, [&](const QString& e) { errors.push_back(e); }},
                      300);
    // Waiting for three pictures shows that snapshots repeat. The long limit covers the start of
    // the web engine.
    ASSERT_TRUE(pumpUntil([&] { return shots.size() >= 3; }, 60s)) << "no snapshots";
    EXPECT_TRUE(web.playing());
    EXPECT_EQ(shots.back().size(), QSize(1280, 720));
    EXPECT_TRUE(reddish(shots.back().pixelColor(640, 360))) << shots.back().pixelColor(640, 360).name().toStdString();
    EXPECT_TRUE(errors.empty());

    web.stop();
    // The condition is never true, so the event loop runs for the full 300 ms and a late snapshot
    // would still be counted.
    const auto taken = shots.size();
    pumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(shots.size(), taken);
}

TEST_F(WebRoad, TheServicesCodesBecomeSentencesAndAPageThatNeverPlaysGivesNoPicture)
{
    // The page posts an error code in place of "playing", so the sentence must arrive and no
    // picture may follow, even after another half second of events.
    PageServer server(playingPage("#00ff00", "yt150"));
    std::vector<QString> errors;
    int shots = 0;
    WebBackground web(server.url(), {[&](const QImage&) { ++shots; }, [&](const QString& e) { errors.push_back(e); }},
                      100);
    ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }, 60s));
    EXPECT_EQ(errors.front(), "That video's owner doesn't let it play outside YouTube. Try another one.");
    pumpUntil([] { return false; }, 500ms);
    EXPECT_EQ(shots, 0);

    // Codes 101 and 153 share the sentence of 150, while yt5 shows the general sentence, which
    // quotes the code.
    const struct {
        const char* message;
        const char* sentence;
    } table[] = {
        {"yt101", "That video's owner doesn't let it play outside YouTube. Try another one."},
        {"yt153", "That video's owner doesn't let it play outside YouTube. Try another one."},
        {"yt100", "That YouTube video is private or was removed."},
        {"yt5", "YouTube couldn't play that video (yt5)."},
    };
    for (const auto& row : table)
        EXPECT_EQ(WebBackground::errorSentence(row.message), row.sentence);
}

TEST_F(WebRoad, AFailedLoadIsSaid)
{
    // A port nobody listens on.
    QTcpServer closed;
    // Listening and closing again yields a port that was free a moment ago, so the connection is
    // refused. The port must be read before close(), after which serverPort() returns 0.
    closed.listen(QHostAddress::LocalHost);
    const QUrl gone(QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort()));
    closed.close();
    std::vector<QString> errors;
    WebBackground web(gone, {{}, [&](const QString& e) { errors.push_back(e); }}, 100);
    ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }, 60s));
    EXPECT_TRUE(errors.front().startsWith("Couldn't load the video: ")) << errors.front().toStdString();
}

TEST_F(WebRoad, ASavedLinksPagePicturesReachTheRenderedFrame)
{
    TempDir dir;
    platform::Defaults store(dir.path / "settings.json");
    Pipeline p(quietOptions(store, dir.path));
    PageServer server(playingPage("#ff0000"));
    // The function ignores the site named by the link and returns the local server's address, so
    // the red page is loaded whatever A.link says. The player is set before the link is selected.
    p.backgroundState().setWebPlayer(webPlayer([&](const presenter::WebSite&) { return server.url(); }, 300));
    std::ofstream(p.backgroundState().linksDir() / "A.link") << "https://youtu.be/dQw4w9WgXcQ";
    // The link file was written after the Pipeline was made, so the list is read again before
    // "A.link" is selected by its id.
    p.slides().reloadBackgrounds();
    p.selectBackground("A.link", false);
    EXPECT_EQ(p.status(), "Loading the video\u2026");

    QColor seen;
    // Keeps just the middle pixel of the latest preview; seen stays invalid until the first one
    // arrives.
    QObject::connect(&p.frames(), &FrameRoad::previewReady, [&](const QImage& picture, std::optional<double>) {
        seen = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    });
    // Every byte of the camera frame is 128, so red in the preview can't come from the frame and
    // must come from the web page.
    auto frame = platform::PixelBuffer::create(1280, 720);
    for (int y = 0; y < frame->height(); ++y)
        std::memset(frame->row(y), 128, std::size_t(frame->width()) * 4);
    std::uint64_t sent = 0;
    const bool shown = pumpUntil(
        [&] {
            // Keeps at most two frames unfinished. With nothing done, sent 0 and 1 both pass the
            // test (0 <= 1, 1 <= 1), but sent 2 waits until one frame is counted as rendered or
            // dropped. Without this the polling would pile up frames faster than they are drawn.
            const auto done = p.frames().frameCounters();
            if (sent <= done.rendered + done.dropped + 1) {
                ++sent;
                p.toEngine("test", [&p, frame](facetta::FilterEngine&) { p.frames().deliverFrame(frame); });
            }
            return seen.isValid() && reddish(seen);
        },
        90s);
    EXPECT_TRUE(shown) << "last seen " << seen.name().toStdString();
    // The status text and the list picture A.jpg may come later than the first red frame, so both
    // are waited for.
    EXPECT_TRUE(pumpUntil([&] { return p.status() == "Playing the video as your background (muted)."; }));
    EXPECT_TRUE(pumpUntil([&] { return std::filesystem::exists(p.backgroundState().linksDir() / "A.jpg"); }));
    // Queued frame work refers to p and the preview handler writes to seen, so the background is
    // dropped and the queue drained before these locals go.
    p.selectBackground("none", false);
    p.drainFrameQueue();
}

// The errors callback serves as the page's voice: a message that is neither "playing" nor a known
// code comes back inside the general sentence, so "confirm:false" can be read from it.
TEST_F(WebRoad, APagesAlertsQuestionsFileChoosersAndPermissionAsksNeverReachTheScreen)
{
    // Each answer comes back as a message: confirm and prompt refused, no files, no camera.
    PageServer server(R"(<html><body style="margin:0;background:#ff0000"><input type="file" id="f"><script>
        alert('hello');
        window.bg.postMessage('confirm:' + confirm('sure?'));
        window.bg.postMessage('prompt:' + prompt('name?', 'x'));
        document.getElementById('f').click();
        navigator.mediaDevices.getUserMedia({video: true}).then(
            function() { window.bg.postMessage('camera:yes'); },
            function() { window.bg.postMessage('camera:no'); });
        window.bg.postMessage('playing');
        </script></body></html>)");
    std::vector<QString> errors;
    int shots = 0;
    // Anything put on the screen is seen, also inside a dialog's own loop.
    std::vector<QString> onScreen;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible() || w->isExposed())
                onScreen.push_back(w->objectName() + " " + w->title());
    });
    look.start(20);
    WebBackground web(server.url(), {[&](const QImage&) { ++shots; }, [&](const QString& e) { errors.push_back(e); }},
                      100);
    // Pictures are required too: "playing" is the script's last step, so a question that blocked
    // the page would end in a timeout.
    ASSERT_TRUE(pumpUntil([&] { return shots >= 2 && errors.size() >= 3; }, 60s)) << errors.size();
    // The wait guarantees three errors, so begin() + 3 is valid. Confirm and prompt answer in
    // script order, and the camera's refusal comes later through its promise.
    const std::vector<QString> said(errors.begin(), errors.begin() + 3);
    EXPECT_EQ(said, (std::vector<QString>{"YouTube couldn't play that video (confirm:false).",
                                          "YouTube couldn't play that video (prompt:null).",
                                          "YouTube couldn't play that video (camera:no)."}));
    // The streamed message is evaluated only when the check fails, so front() isn't called on an
    // empty list.
    EXPECT_TRUE(onScreen.empty()) << onScreen.front().toStdString();
    // The page's own window is never mapped, so no window manager can place it.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->windowHandle() && w->windowHandle()->isExposed()) << w->objectName().toStdString();
}

TEST_F(WebRoad, AnEngineThatCantStartIsSaidAndItsLinkStaysListed)
{
    using Setting = WebBackground::EngineSetting;
    // Read by their results, the first flag means running as root, the third that the helper
    // program is there and the fourth that the sandbox can work. The second, when set, lets the
    // engine start despite the first or the fourth.
    const struct {
        Setting here;
        const char* startsWith;  // empty: the engine starts
    } table[] = {
        {{true, false, true, true}, "Web video backgrounds can't play while Quillora runs as root"},
        {{true, true, true, true}, ""},
        {{false, false, false, true}, "Web video backgrounds can't play: the web engine's helper program"},
        {{false, false, true, false}, "Web video backgrounds can't play here: the web engine's sandbox needs"},
        {{false, true, true, false}, ""},
        {{false, false, true, true}, ""},
    };
    for (const auto& row : table) {
        const QString said = WebBackground::startProblem(row.here);
        EXPECT_EQ(said.isEmpty(), !*row.startsWith) << row.startsWith;
        // Every string starts with an empty one, so rows that expect a start must check for an
        // empty sentence instead.
        EXPECT_TRUE(*row.startsWith ? said.startsWith(row.startsWith) : said.isEmpty()) << said.toStdString();
    }

    // A helper program that isn't there would end the process once the engine starts.
    const QByteArray before = qgetenv("QTWEBENGINEPROCESS_PATH");
    qputenv("QTWEBENGINEPROCESS_PATH", "/nonexistent/QtWebEngineProcess");
    TempDir dir;
    platform::Defaults store(dir.path / "settings.json");
    Pipeline p(quietOptions(store, dir.path));
    p.backgroundState().setWebPlayer(webPlayer());
    // No page server is needed here, since the start problem has to be reported before a page
    // could play.
    std::ofstream(p.backgroundState().linksDir() / "A.link") << "https://youtu.be/dQw4w9WgXcQ";
    p.slides().reloadBackgrounds();
    p.selectBackground("A.link", false);
    EXPECT_TRUE(pumpUntil([&] { return p.status().startsWith("Web video backgrounds can't play: the web engine's"); }))
        << p.status().toStdString();
    EXPECT_FALSE(p.backgroundState().playing());
    const auto& listed = p.slides().backgrounds();
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const auto& b) { return b.id == "A.link"; }));
    p.selectBackground("none", false);
    p.drainFrameQueue();
    // The variable belongs to the whole process, so later tests would inherit the bad path. A null
    // value means it was unset, which differs from set but empty.
    if (before.isNull())
        qunsetenv("QTWEBENGINEPROCESS_PATH");
    else
        qputenv("QTWEBENGINEPROCESS_PATH", before);
}

}  // namespace
