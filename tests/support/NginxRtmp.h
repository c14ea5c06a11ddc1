#pragma once
// A private nginx with the RTMP module on loopback, recording what it receives into its own folder, and
// a TLS front (stream module) with a self-signed certificate for rtmps. Free ports, its own folder,
// stopped when the object goes, so tests can run side by side.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include "tests/support/Wait.h"

#include <chrono>

#include <sys/stat.h>

namespace live_testing {

inline const char* nginxBinary = "/usr/sbin/nginx";
inline const char* rtmpModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";
inline const char* streamModule = "/usr/lib/nginx/modules/ngx_stream_module.so";

inline bool nginxInstalled()
{
    return QFile::exists(nginxBinary) && QFile::exists(rtmpModule) && QFile::exists(streamModule);
}

inline int freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

inline QString run(const QString& program, const QStringList& args, int* exitCode = nullptr, int timeoutMs = 120000)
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

// A self-signed certificate for localhost and 127.0.0.1 as ROOT/cert.pem with ROOT/key.pem; empty,
// or what openssl said when it failed.
inline QString makeTestCertificate(const QString& root)
{
    int rc = 0;
    const QString out = run("openssl",
                            {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", root + "/key.pem", "-out",
                             root + "/cert.pem", "-days", "2", "-subj", "/CN=localhost", "-addext",
                             "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                            &rc);
    return rc == 0 ? QString() : out;
}

// Starts nginx on ROOT/nginx.conf and waits until each of `ports` takes connections. False, with
// nginx stopped, when it exits first (a port was taken) or the ports stay shut.
inline bool startNginx(QProcess& nginx, const QString& root, const QList<int>& ports)
{
    nginx.setProcessChannelMode(QProcess::MergedChannels);
    nginx.start(nginxBinary, {"-p", root, "-c", root + "/nginx.conf", "-e", root + "/error.log"});
    if (!nginx.waitForStarted(30000))
        return false;
    for (int i = 0; i < 300 && nginx.state() == QProcess::Running; ++i) {
        bool all = true;
        for (int port : ports) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, quint16(port));
            all = all && s.waitForConnected(1000);
        }
        if (all)
            return true;
        QThread::msleep(100);
    }
    nginx.kill();
    nginx.waitForFinished();
    return false;
}

inline void stopNginx(QProcess& nginx)
{
    if (nginx.state() == QProcess::NotRunning)
        return;
    nginx.terminate();
    if (!nginx.waitForFinished(30000)) {
        nginx.kill();
        nginx.waitForFinished();
    }
}

// What ffprobe reads back from a recording.
struct Probe {
    bool ok = false;
    QString text;  // ffprobe's output, for messages
    bool video = false, audio = false;
    QString videoCodec, audioCodec;
    int width = 0, height = 0;
    int videoPackets = 0, audioPackets = 0;
    double duration = 0;
};

class NginxRtmp {
public:
    // Starts the server; `problem` says why when it returns false.
    bool start(QString& problem)
    {
        if (!dir_.isValid()) {
            problem = "no temporary folder";
            return false;
        }
        root_ = dir_.path();
        // The worker runs as nobody when started as root: it must reach and write the recordings.
        ::chmod(root_.toLocal8Bit().constData(), 0755);
        QDir(root_).mkdir("rec");
        ::chmod((root_ + "/rec").toLocal8Bit().constData(), 0777);
        if (const QString out = makeTestCertificate(root_); !out.isEmpty()) {
            problem = out;
            return false;
        }
        // A port taken between choosing and binding makes nginx exit: try again with others.
        for (int attempt = 0; attempt < 5 && !started_; ++attempt)
            startOnce();
        if (!started_)
            problem = log();
        return started_;
    }

    ~NginxRtmp() { stopNginx(nginx_); }

    QString rtmpUrl() const { return QString("rtmp://127.0.0.1:%1/live").arg(rtmpPort_); }
    QString rtmpsUrl() const { return QString("rtmps://localhost:%1/live").arg(tlsPort_); }
    int rtmpPort() const { return rtmpPort_; }
    int tlsPort() const { return tlsPort_; }
    QString root() const { return root_; }
    QString certificate() const { return root_ + "/cert.pem"; }

    QString log() const
    {
        QFile f(root_ + "/error.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QStringList recordings() const { return QDir(root_ + "/rec").entryList({"*.flv"}, QDir::Files); }

    // The one recording nginx wrote, once nginx has closed it (when the publisher leaves, it marks the
    // file done); empty when there is none by then.
    QString recording(std::chrono::milliseconds patience = std::chrono::seconds(120)) const
    {
        QString done;
        quillora::test::waitUntil(
            [&] {
                const auto files = recordings();
                if (files.size() != 1)
                    return false;
                const QString path = root_ + "/rec/" + files[0];
                if (!QFileInfo::exists(path.chopped(4) + ".done"))
                    return false;
                done = path;
                return true;
            },
            patience);
        return done;
    }

    static Probe probe(const QString& file)
    {
        Probe p;
        int rc = -1;
        p.text = run("ffprobe",
                     {"-v", "error", "-count_packets", "-show_entries",
                      "stream=codec_type,codec_name,width,height,nb_read_packets:format=duration", "-of", "json",
                      file},
                     &rc);
        p.ok = rc == 0;
        const auto doc = QJsonDocument::fromJson(p.text.toUtf8()).object();
        for (const auto& v : doc["streams"].toArray()) {
            const auto s = v.toObject();
            if (s["codec_type"] == "video") {
                p.video = true;
                p.videoCodec = s["codec_name"].toString();
                p.width = s["width"].toInt();
                p.height = s["height"].toInt();
                p.videoPackets = s["nb_read_packets"].toString().toInt();
            } else if (s["codec_type"] == "audio") {
                p.audio = true;
                p.audioCodec = s["codec_name"].toString();
                p.audioPackets = s["nb_read_packets"].toString().toInt();
            }
        }
        p.duration = doc["format"].toObject()["duration"].toString().toDouble();
        return p;
    }

    // Whether every picture and sound frame decodes: each stream's decoded frame count, or the error.
    static QString decodeProblem(const QString& file)
    {
        int rc = -1;
        const QString decode = run("ffprobe",
                                   {"-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of",
                                    "csv=p=0", file},
                                   &rc);
        if (rc != 0)
            return decode;
        for (const QString& line : decode.split('\n', Qt::SkipEmptyParts)) {
            bool number = false;
            if (line.trimmed().toInt(&number) <= 0 || !number)
                return decode;
        }
        return {};
    }

private:
    void startOnce()
    {
        rtmpPort_ = freePort();
        tlsPort_ = freePort();
        QFile conf(root_ + "/nginx.conf");
        if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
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
    application live {
      live on; record all; record_path %3/rec; record_unique on;
      exec_record_done /usr/bin/touch $dirname/$basename.done;
    }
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
        started_ = startNginx(nginx_, root_, {rtmpPort_, tlsPort_});
    }

    QTemporaryDir dir_{QDir::tempPath() + "/quillora-live-XXXXXX"};
    QString root_;
    QProcess nginx_;
    bool started_ = false;
    int rtmpPort_ = 0;
    int tlsPort_ = 0;
};

}  // namespace live_testing
