// A saved recording is shown in the file manager through org.freedesktop.FileManager1.ShowItems, here
// answered by a stand-in on a private session bus that the test starts and stops.
#include "../PipelineTestSupport.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/Recording.h"

#include "outputs/recorder/Recorder.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QUrl>

#include <cstring>

using namespace pipeline;
using namespace pipeline::testing;

namespace {

// Registered as a virtual object, so calls to its path arrive in handleMessage. The mutex is there
// because Qt may deliver them on another thread than the one that polls seen().
class FileManager : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // False tells Qt that the call wasn't handled here.
        if (message.interface() != "org.freedesktop.FileManager1" || message.member() != "ShowItems")
            return false;
        {
            std::lock_guard g(lock);
            // The first argument of ShowItems is the list of URIs; a call without arguments gives
            // an empty list.
            shown = message.arguments().value(0).toStringList();
        }
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
    QStringList seen()
    {
        std::lock_guard g(lock);
        return shown;
    }

private:
    std::mutex lock;
    QStringList shown;
};

TEST(RevealRecording, SavedMovieIsShownInTheFileManager)
{
    QProcess bus;
    // --nofork keeps the daemon as this process's child, so kill() reaches it, and the address is
    // printed to standard output, where readLine() picks it up.
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!bus.waitForStarted(5000) || !bus.waitForReadyRead(5000))
        GTEST_SKIP() << "dbus-daemon is not available";
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    const QByteArray oldAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // Set before the pipeline is built, so that a session bus looked up from here on is the
    // private one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    FileManager manager;
    {
        // Qt keeps the connection under its name after fm goes out of scope, until
        // disconnectFromBus().
        auto fm = QDBusConnection::connectToBus(address, "file-manager");
        ASSERT_TRUE(fm.isConnected());
        ASSERT_TRUE(fm.registerService("org.freedesktop.FileManager1"));
        ASSERT_TRUE(fm.registerVirtualObject("/org/freedesktop/FileManager1", &manager));
    }

    TempDir dir;
    platform::Defaults store(dir.path / "settings.json");
    Pipeline::Options o = quietOptions(store, dir.path);
    {
        // The inner block destroys the pipeline while the private bus is still running.
        Pipeline p(std::move(o));
        // reveal is left unset, so the pipeline's own way of showing a file runs and ends in the
        // D-Bus call.
        Recording::Services s;
        s.folder = dir.path / "Videos" / "Quillora";
        s.makeRecorder = [](const fs::path& file, int w, int h, bool, std::int64_t rate) {
            outputs::RecorderOptions options;
            options.preset = "ultrafast";
            // Sound is off whatever was asked for, so the test needs no microphone.
            return outputs::Recorder::create(file, w, h, false, rate, std::move(options));
        };
        p.recording().setServices(s);

        p.recording().startRecording();
        platform::PixelBufferPool pool(1920, 1080, 2);
        auto picture = pool.take();
        // Fills the buffer in one go, including any padding at the ends of rows.
        std::memset(picture->data(), 100, picture->bytesPerRow() * std::size_t(picture->height()));
        p.toEngine("test picture", [&p, picture](facetta::FilterEngine&) { p.frames().deliverFrame(picture); });
        p.drainFrameQueue();
        p.recording().stopRecording();
        ASSERT_TRUE(pumpUntil([&] { return manager.seen().size() == 1; })) << p.status().toStdString();
        const QString file = QUrl(manager.seen().front()).toLocalFile();
        EXPECT_TRUE(file.startsWith(QString::fromStdString(s.folder.string()) + "/Quillora ")) << file.toStdString();
        EXPECT_TRUE(fs::exists(file.toStdString()));
        EXPECT_TRUE(p.status().startsWith("Saved ")) << p.status().toStdString();
    }
    QDBusConnection::disconnectFromBus("file-manager");
    bus.kill();
    bus.waitForFinished(5000);
    // An address that wasn't set before is removed again, not left empty.
    oldAddress.isNull() ? qunsetenv("DBUS_SESSION_BUS_ADDRESS") : qputenv("DBUS_SESSION_BUS_ADDRESS", oldAddress);
}

}  // namespace
