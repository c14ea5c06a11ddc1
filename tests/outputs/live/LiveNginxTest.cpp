// The real peer: a private nginx with the RTMP module on loopback, recording what it receives, and a
// TLS front (stream module) with a self-signed certificate for rtmps. quillora-live-test publishes
// 5 seconds of test pattern and tone; ffprobe reads the recording back.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const char* nginxBinary = "/usr/sbin/nginx";
const char* rtmpModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";
const char* streamModule = "/usr/lib/nginx/modules/ngx_stream_module.so";
const QString secretKey = "quillora-test-KEY-5d1e";

int freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

QString run(const QString& program, const QStringList& args, int* exitCode = nullptr, int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

class LiveNginx : public testing::Test {
protected:
    void SetUp() override
    {
        if (!QFile::exists(nginxBinary) || !QFile::exists(rtmpModule) || !QFile::exists(streamModule))
            GTEST_SKIP() << "nginx with the RTMP and stream modules is not installed";
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path();
        // The worker runs as nobody when started as root: it must reach and write the recordings.
        ::chmod(root_.toLocal8Bit().constData(), 0755);
        ASSERT_TRUE(QDir(root_).mkdir("rec"));
        ::chmod((root_ + "/rec").toLocal8Bit().constData(), 0777);
        int rc = 0;
        const QString out = run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                            root_ + "/key.pem", "-out", root_ + "/cert.pem", "-days", "2", "-subj",
                                            "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                                &rc);
        ASSERT_EQ(rc, 0) << out.toStdString();
        // A port taken between choosing and binding makes nginx exit: try again with others.
        for (int attempt = 0; attempt < 5 && !started_; ++attempt)
            startNginx();
        ASSERT_TRUE(started_) << log().toStdString();
    }

    void TearDown() override
    {
        if (nginx_.state() != QProcess::NotRunning) {
            nginx_.terminate();
            if (!nginx_.waitForFinished(30000)) {
                nginx_.kill();
                nginx_.waitForFinished();
            }
        }
    }

    void startNginx()
    {
        rtmpPort_ = freePort();
        tlsPort_ = freePort();
        QFile conf(root_ + "/nginx.conf");
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
        conf.write(QString(R"(load_module %1;
load_module %2;
daemon off;
worker_processes 1;
pid %3/nginx.pid;
error_log %3/error.log info;
events { worker_connections 64; }
rtmp {
  server {
    listen 127.0.0.1:%4;
    chunk_size 4096;
    application live { live on; record all; record_path %3/rec; record_unique on; }
  }
}
stream {
  server {
    listen 127.0.0.1:%5 ssl;
    ssl_certificate %3/cert.pem;
    ssl_certificate_key %3/key.pem;
    proxy_pass 127.0.0.1:%4;
  }
}
)")
                       .arg(rtmpModule, streamModule, root_)
                       .arg(rtmpPort_)
                       .arg(tlsPort_)
                       .toUtf8());
        conf.close();
        nginx_.setProcessChannelMode(QProcess::MergedChannels);
        nginx_.start(nginxBinary, {"-p", root_, "-c", root_ + "/nginx.conf", "-e", root_ + "/error.log"});
        if (!nginx_.waitForStarted(30000))
            return;
        // Ready when both ports take connections; an exit means a port was taken.
        for (int i = 0; i < 300 && nginx_.state() == QProcess::Running; ++i) {
            QTcpSocket a, b;
            a.connectToHost(QHostAddress::LocalHost, quint16(rtmpPort_));
            b.connectToHost(QHostAddress::LocalHost, quint16(tlsPort_));
            if (a.waitForConnected(1000) && b.waitForConnected(1000)) {
                started_ = true;
                return;
            }
            QThread::msleep(100);
        }
        nginx_.kill();
        nginx_.waitForFinished();
    }

    QString log() const
    {
        QFile f(root_ + "/error.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Publishes through the tool and returns its output.
    QString publish(const QString& url, const QStringList& extra = {})
    {
        int rc = -1;
        const QString out = run(QUILLORA_LIVE_TEST_TOOL, QStringList{url, secretKey, "--seconds", "5"} + extra, &rc);
        EXPECT_EQ(rc, 0) << out.toStdString() << log().toStdString();
        EXPECT_FALSE(out.contains(secretKey)) << out.toStdString();
        return out;
    }

    // The one recording nginx wrote, once its size has settled (nginx closes it when the publisher leaves).
    QString recording()
    {
        for (int i = 0; i < 300; ++i) {
            const auto files = QDir(root_ + "/rec").entryList({"*.flv"}, QDir::Files);
            if (files.size() == 1) {
                const QString path = root_ + "/rec/" + files[0];
                const qint64 a = QFileInfo(path).size();
                QThread::msleep(300);
                if (a > 0 && QFileInfo(path).size() == a)
                    return path;
            }
            QThread::msleep(100);
        }
        return {};
    }

    void expectRecording()
    {
        const QString file = recording();
        ASSERT_FALSE(file.isEmpty()) << log().toStdString();
        int rc = -1;
        const QString out = run("ffprobe", {"-v", "error", "-count_packets", "-show_entries",
                                            "stream=codec_type,codec_name,width,height,nb_read_packets:format=duration",
                                            "-of", "json", file},
                                &rc);
        ASSERT_EQ(rc, 0) << out.toStdString();
        const auto doc = QJsonDocument::fromJson(out.toUtf8()).object();
        bool video = false, audio = false;
        for (const auto& v : doc["streams"].toArray()) {
            const auto s = v.toObject();
            if (s["codec_type"] == "video") {
                video = true;
                EXPECT_EQ(s["codec_name"].toString(), "h264");
                EXPECT_EQ(s["width"].toInt(), 1280);
                EXPECT_EQ(s["height"].toInt(), 720);
                EXPECT_GE(s["nb_read_packets"].toString().toInt(), 30) << out.toStdString();
            } else if (s["codec_type"] == "audio") {
                audio = true;
                EXPECT_EQ(s["codec_name"].toString(), "aac");
                EXPECT_GE(s["nb_read_packets"].toString().toInt(), 100) << out.toStdString();
            }
        }
        EXPECT_TRUE(video) << out.toStdString();
        EXPECT_TRUE(audio) << out.toStdString();
        const double duration = doc["format"].toObject()["duration"].toString().toDouble();
        EXPECT_GT(duration, 4.0) << out.toStdString();
        EXPECT_LT(duration, 7.0) << out.toStdString();
        // It plays back: every picture and sound frame decodes without an error line.
        const QString decode = run("ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                                               "stream=nb_read_frames", "-of", "csv=p=0", file},
                                   &rc);
        EXPECT_EQ(rc, 0) << decode.toStdString();
        for (const QString& line : decode.split('\n', Qt::SkipEmptyParts)) {
            bool number = false;
            EXPECT_GT(line.trimmed().toInt(&number), 0) << decode.toStdString();
            EXPECT_TRUE(number) << decode.toStdString();
        }
    }

    QTemporaryDir dir_{QDir::tempPath() + "/quillora-live-XXXXXX"};
    QString root_;
    QProcess nginx_;
    bool started_ = false;
    int rtmpPort_ = 0;
    int tlsPort_ = 0;
};

TEST_F(LiveNginx, PublishesOverRtmpAndPlaysBack)
{
    publish(QString("rtmp://127.0.0.1:%1/live").arg(rtmpPort_));
    expectRecording();
}

TEST_F(LiveNginx, PublishesOverRtmpsWithVerifiedCertificate)
{
    publish(QString("rtmps://localhost:%1/live").arg(tlsPort_), {"--ca", root_ + "/cert.pem"});
    expectRecording();
}

TEST_F(LiveNginx, RefusesAnUntrustedCertificate)
{
    int rc = -1;
    const QString out = run(QUILLORA_LIVE_TEST_TOOL,
                            {QString("rtmps://localhost:%1/live").arg(tlsPort_), secretKey, "--seconds", "1"}, &rc);
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(out.contains("The stream stopped. Couldn't reach the server (")) << out.toStdString();
    EXPECT_TRUE(QDir(root_ + "/rec").entryList({"*.flv"}, QDir::Files).isEmpty());
}

TEST_F(LiveNginx, UnknownApplicationIsRefused)
{
    int rc = -1;
    const QString out = run(QUILLORA_LIVE_TEST_TOOL,
                            {QString("rtmp://127.0.0.1:%1/nosuchapp").arg(rtmpPort_), secretKey, "--seconds", "1"}, &rc);
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(out.contains("The stream stopped. The server")) << out.toStdString();
}

} // namespace
