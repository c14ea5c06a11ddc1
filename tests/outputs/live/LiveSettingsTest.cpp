// Live settings and stream keys against a real Secret Service: a private session bus with
// gnome-keyring (skipped when it is not installed). One bus for the whole binary, because libsecret
// keeps its connection for the life of the process.
#include "outputs/live/LiveSettings.h"
#include "outputs/live/StreamKeyStore.h"
#include "platform/Defaults.h"
#include "tests/support/Rows.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

using namespace outputs;
using Service = LiveSettings::Service;

namespace {

// Each early return in SetUp leaves ready false, so a machine without the daemons skips the
// LiveKeys tests instead of failing them. The environment variables are set for the whole process,
// before the first use of StreamKeyStore, so both the daemons and this process see the private bus
// and the temporary home.
class Keyring : public testing::Environment {
public:
    void SetUp() override
    {
        if (QStandardPathsLike::find("dbus-daemon").isEmpty() ||
            QStandardPathsLike::find("gnome-keyring-daemon").isEmpty())
            return;
        root_ = dir_.path();
        // The runtime directory is closed to other users (0700), as the XDG rules ask. The bus
        // also puts its socket here.
        QDir(root_).mkpath("run");
        ::chmod((root_ + "/run").toLocal8Bit().constData(), 0700);
        QDir(root_).mkpath("home");
        qputenv("XDG_RUNTIME_DIR", (root_ + "/run").toLocal8Bit());
        qputenv("HOME", (root_ + "/home").toLocal8Bit());
        qputenv("XDG_DATA_HOME", (root_ + "/home/data").toLocal8Bit());
        // A bus without service files: nothing can be started behind the test's back (an activated
        // keyring would outlive the bus).
        QFile conf(root_ + "/bus.conf");
        if (!conf.open(QIODevice::WriteOnly))
            return;
        conf.write(QString("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(root_ + "/run")
                       .toUtf8());
        conf.close();
        // With --fork the started process exits once the bus runs in the background, so
        // waitForFinished returns while the bus lives on. QProcess no longer controls it, which is
        // why its pid is kept for TearDown.
        QProcess bus;
        bus.start("dbus-daemon",
                  {"--config-file=" + root_ + "/bus.conf", "--fork", "--print-address=1", "--print-pid=1"});
        if (!bus.waitForFinished(30000))
            return;
        // The first line is the address and the second the pid. Fewer than two lines means there
        // is no usable bus.
        const QStringList lines = QString::fromUtf8(bus.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        if (lines.size() < 2)
            return;
        busPid_ = lines[1].trimmed().toInt();
        qputenv("DBUS_SESSION_BUS_ADDRESS", lines[0].trimmed().toLocal8Bit());
        // Taken only now, so that the copy holds the bus address and the directories set above.
        keyring_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        keyring_.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
        if (!keyring_.waitForStarted(30000))
            return;
        // The password of the fresh login keyring (an empty one leaves it locked).
        keyring_.write("quillora-test");
        keyring_.waitForBytesWritten(10000);  // no event loop here to send it
        // The daemon reads the password up to the end of its input, so it waits until this channel
        // is closed.
        keyring_.closeWriteChannel();
        // libsecret keeps what it first finds: ask only once the login keyring exists.
        for (int i = 0; i < 300 && !QFile::exists(root_ + "/home/data/keyrings/login.keyring"); ++i)
            QThread::msleep(100);
        // Ready once a write goes through.
        for (int i = 0; i < 100; ++i) {
            // The probe is removed at once by writing an empty value under the same name. Up to
            // 100 tries with 200 ms between them give a slow keyring at least 20 seconds, and the
            // last failure prints what the daemon said.
            if (StreamKeyStore::standard().write("probe", "liveKey.Probe") == StreamKeyStore::Status::ok) {
                StreamKeyStore::standard().write("", "liveKey.Probe");
                ready = true;
                break;
            }
            if (i == 99)
                std::fprintf(stderr, "keyring not ready: %s\n", keyring_.readAll().constData());
            QThread::msleep(200);
        }
    }
    void TearDown() override
    {
        // The keyring is a client of the bus, so it stops first.
        if (keyring_.state() != QProcess::NotRunning) {
            keyring_.terminate();
            keyring_.waitForFinished(10000);
        }
        // The pid stays 0 when the bus never started or its line wasn't a number. kill() with 0
        // would signal the test's own process group.
        if (busPid_ > 0)
            ::kill(busPid_, SIGTERM);
    }
    static inline bool ready = false;

private:
    // Searches PATH in order and gives the first existing file, or an empty string when there is
    // none.
    struct QStandardPathsLike {
        static QString find(const QString& name)
        {
            for (const QString& d : qEnvironmentVariable("PATH").split(':'))
                if (QFile::exists(d + "/" + name))
                    return d + "/" + name;
            return {};
        }
    };
    // Declared before keyring_, so it is destroyed after it: the directory is removed once the
    // process object is gone.
    QTemporaryDir dir_{QDir::tempPath() + "/quillora-keys-XXXXXX"};
    QString root_;
    QProcess keyring_;
    int busPid_ = 0;
};

// Initialising this variable registers the environment before main runs. GoogleTest owns the
// object and deletes it.
const auto* keyringEnvironment = testing::AddGlobalTestEnvironment(new Keyring);

// Every test shares one keyring, so SetUp clears the key of each service by writing an empty
// value. GTEST_SKIP returns from SetUp, so the store isn't touched when there is no keyring. The
// settings file is new for each test, and dir_ must stay above defaults_, whose initialiser uses
// its path.
class LiveKeys : public testing::Test {
protected:
    void SetUp() override
    {
        if (!Keyring::ready)
            GTEST_SKIP() << "no Secret Service (dbus-daemon and gnome-keyring-daemon are needed)";
        for (Service s : LiveSettings::allServices)
            StreamKeyStore::standard().write("", ("liveKey." + LiveSettings::rawValue(s)).toStdString());
    }
    QTemporaryDir dir_;
    platform::Defaults defaults_{(dir_.path() + "/settings.json").toStdString()};
};

// The value with bytes beyond ASCII must come back unchanged. After the empty write, read gives
// nullopt, not an empty string.
TEST_F(LiveKeys, StoreReplacesReadsAndRemoves)
{
    auto& store = StreamKeyStore::standard();
    EXPECT_EQ(store.write("first", "liveKey.Twitch"), StreamKeyStore::Status::ok);
    EXPECT_EQ(store.write("second \xC3\xA9", "liveKey.Twitch"), StreamKeyStore::Status::ok);
    StreamKeyStore::Status status;
    EXPECT_EQ(store.read("liveKey.Twitch", &status), "second \xC3\xA9");
    EXPECT_EQ(status, StreamKeyStore::Status::ok);
    EXPECT_EQ(store.write("", "liveKey.Twitch"), StreamKeyStore::Status::ok);
    EXPECT_EQ(store.read("liveKey.Twitch"), std::nullopt);
}

// The service is known before load() is called. A key that was never stored is not a problem to
// report, so keyStoreProblem() stays empty.
TEST_F(LiveKeys, FirstRunIsTikTokWithEmptyFields)
{
    LiveSettings s(defaults_, StreamKeyStore::standard());
    EXPECT_EQ(s.service(), Service::tiktok);
    s.load();
    EXPECT_TRUE(s.server().isEmpty());
    EXPECT_TRUE(s.key().isEmpty());
    EXPECT_TRUE(s.keyStoreProblem().isEmpty());
}

// A name that matches no service falls back to TikTok. The second half shows that the fallback
// doesn't hide a valid name.
TEST_F(LiveKeys, UnknownStoredServiceGivesTikTok)
{
    defaults_.set("liveService", "MySpace");
    EXPECT_EQ(LiveSettings(defaults_, StreamKeyStore::standard()).service(), Service::tiktok);
    defaults_.set("liveService", "Twitch");
    EXPECT_EQ(LiveSettings(defaults_, StreamKeyStore::standard()).service(), Service::twitch);
}

// setService also brings in the stored server and key of the service it switches to, without a
// call to load(). Each save() comes before the next switch, so the values seen on return come from
// storage.
TEST_F(LiveKeys, ServicesKeepTheirOwnServerAndKey)
{
    LiveSettings s(defaults_, StreamKeyStore::standard());
    s.setService(Service::youtube);
    EXPECT_EQ(defaults_.string("liveService"), "YouTube");
    EXPECT_TRUE(s.server().endsWith("/live2"));
    EXPECT_TRUE(s.server().startsWith("rtmps://"));
    // The blanks and the line break around a pasted key are dropped: it reads back as "yt-key".
    s.setKey(" yt-key \n");
    s.save();
    s.setService(Service::twitch);
    EXPECT_TRUE(s.server().endsWith("/app"));
    EXPECT_TRUE(s.key().isEmpty());
    s.setServer("rtmp://example.net/app");
    s.setKey("tw-key");
    s.save();
    s.setService(Service::youtube);
    EXPECT_EQ(s.key(), "yt-key");
    s.setService(Service::twitch);
    EXPECT_EQ(s.server(), "rtmp://example.net/app");
    EXPECT_EQ(s.key(), "tw-key");
    // An empty stored server gives the default again.
    defaults_.set("liveServer.YouTube", "");
    s.setService(Service::youtube);
    EXPECT_EQ(s.server(), LiveSettings::defaultServer(Service::youtube));
    // Saving an empty key removes the item.
    s.setKey("");
    s.save();
    // Loading again shows that the field is empty because the store is, not just because it was
    // cleared above.
    s.load();
    EXPECT_TRUE(s.key().isEmpty());
    EXPECT_EQ(StreamKeyStore::standard().read("liveKey.YouTube"), std::nullopt);
}

struct SplitCase {
    const char* name;
    QString typed;
    QString storedServer;
    QString storedKey;
};

class LiveKeysSplit : public LiveKeys, public testing::WithParamInterface<SplitCase> {};

TEST_P(LiveKeysSplit, KeyInAddressGoesToTheKeyring)
{
    LiveSettings s(defaults_, StreamKeyStore::standard());
    s.setService(Service::custom);
    s.setServer(GetParam().typed);
    s.save();
    // value_or makes a missing entry equal to an empty one, which the row without a key needs.
    EXPECT_EQ(QString::fromStdString(defaults_.string("liveServer.Custom").value_or("")), GetParam().storedServer);
    EXPECT_EQ(QString::fromStdString(StreamKeyStore::standard().read("liveKey.Custom").value_or("")),
              GetParam().storedKey);
    // The published fields are not changed by saving.
    EXPECT_EQ(s.server(), GetParam().typed);
}

// The first path part is the application and what follows is the key, with its query:
// "app/k1?pw=2" gives "app" and "k1?pw=2". With one part only, nothing is taken as a key.
INSTANTIATE_TEST_SUITE_P(Table, LiveKeysSplit,
                         testing::Values(SplitCase{"fullAddress", " rtmp://host.example/live/abc123 ",
                                                   "rtmp://host.example/live", "abc123"},
                                         SplitCase{"withQuery", "rtmp://host.example:1936/app/k1?pw=2",
                                                   "rtmp://host.example:1936/app", "k1?pw=2"},
                                         SplitCase{"noScheme", "host.example/app/k2", "host.example/app", "k2"},
                                         SplitCase{"noKeyPart", "rtmp://host.example/app", "rtmp://host.example/app",
                                                   ""}),
                         quillora::test::RowName());

}  // namespace
