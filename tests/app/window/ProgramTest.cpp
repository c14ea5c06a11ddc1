// The quillora program: one instance per user, a second launch hands over and ends, SIGTERM ends the
// app through its quit steps with exit status 0, and a display that goes away ends it without a crash.
#include "tests/support/PrivateXServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

namespace {

// Launches the built executable as a child process and judges it from outside, by its exit status,
// its exit code, what it prints and the files it leaves. SetUp points the runtime, config, data
// and home folders into one temporary folder, so two launches in a test meet each other but not
// the user's own session. Changes to env must come before the launch, because the process takes
// its environment from env at that point. The display test launches the process itself, since it
// passes a clip and merges the two output channels.
class ProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The XDG rules want the runtime folder open to its owner alone, which is mode 0700.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", dir.path());
        env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
        env.insert("XDG_DATA_HOME", dir.path() + "/data");
        env.insert("HOME", dir.path());
        env.insert("QV_ALLOW_NAP", "1");
    }
    void start(QProcess& p)
    {
        p.setProcessEnvironment(env);
        p.start(QUILLORA_APP_EXE, {});
        ASSERT_TRUE(p.waitForStarted(10'000));
    }
    QTemporaryDir dir;
    QProcessEnvironment env;
};

}  // namespace

TEST_F(ProgramTest, SecondLaunchHandsOverAndTheFirstQuitsOnTerm)
{
    QProcess first;
    start(first);
    const QString socket = dir.path() + "/quillora.socket";
    // The socket file shows that the first instance is ready to be found. A second launch before
    // that could miss it and start as a first instance itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(socket); }, 60'000))
        << first.readAllStandardError().toStdString();

    QProcess second;
    start(second);
    ASSERT_TRUE(second.waitForFinished(20'000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("already running"));
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();  // SIGTERM
    ASSERT_TRUE(first.waitForFinished(60'000));
    // QProcess reports a death by signal as CrashExit, so NormalExit shows that the app caught
    // SIGTERM and returned by itself.
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << first.readAllStandardError().toStdString();
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(socket));
}

TEST_F(ProgramTest, WithoutHomeRefusesASettingsFolderPlantedInTheSharedTemporaryFolder)
{
    env.remove("HOME");
    env.remove("XDG_CONFIG_HOME");
    env.insert("TMPDIR", dir.path());
    // For user id 1000 this is "quillora-1000" inside the folder TMPDIR names, the same path the
    // app's message must quote.
    const QString planted = dir.path() + "/quillora-" + QString::number(::geteuid());
    {
        // The inner scope closes the file, so its bytes are on disk before the app starts.
        QFile f(planted);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("planted");
    }
    QProcess app;
    start(app);
    ASSERT_TRUE(app.waitForFinished(20'000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 1);
    const QString said = QString::fromUtf8(app.readAllStandardError());
    EXPECT_TRUE(said.contains("Quillora can't start: HOME is not set and the settings folder " + planted +
                              " is not a folder; set HOME and start again."))
        << said.toStdString();
    // The refusal must leave the planted file as it was, neither replaced nor written to.
    QFile f(planted);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "planted");
}

TEST_F(ProgramTest, LosingTheDisplayEndsTheAppWithoutACrashAndLeavesItsSettingsWhole)
{
    quillora::test::PrivateXServer x(QStringLiteral("1366x768x24"));
    if (x.display().empty())
        GTEST_SKIP() << "needs Xvfb (scripts/packages)";
    env.insert("DISPLAY", QString::fromStdString(x.display()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("PULSE_SERVER", "unix:" + dir.path() + "/no-sound-server");
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QUILLORA_APP_EXE, {QStringLiteral(QUILLORA_SOURCE_DIR "/resources/media/generated/sample.mp4")});
    ASSERT_TRUE(app.waitForStarted(10'000));
    // Running: the clip's frames are being made.
    QByteArray said;
    QElapsedTimer waited;
    waited.start();
    // Output is added up over the reads because the phrase may arrive in two pieces. The loop also
    // stops when the app ends early, which the check after it reports with the output so far.
    while (!said.contains("frames made") && app.state() == QProcess::Running && waited.elapsed() < 90'000) {
        app.waitForReadyRead(1000);
        said += app.readAll();
    }
    ASSERT_EQ(app.state(), QProcess::Running) << said.toStdString();

    x.end();
    ASSERT_TRUE(app.waitForFinished(60'000));
    said += app.readAll();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << said.toStdString();  // no abort, no crash
    EXPECT_EQ(app.exitCode(), 1) << said.toStdString();
    // A settings file cut off in the middle of a write, or left empty, does not parse as JSON, so
    // a clean parse shows a whole file.
    QFile settings(dir.path() + "/config/Quillora/settings.json");
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    QJsonParseError error;
    QJsonDocument::fromJson(settings.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
}
