#pragma once
// A private X server (Xvfb) on a free display, for tests that need a real X connection (OpenGL through
// GLX, window capture, web pages). Header only: it needs Qt Core's QProcess, which its users link.

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <string>

namespace quillora::test {

class PrivateXServer {
public:
    // Starts Xvfb; `display()` is empty when it is not installed or did not come up.
    explicit PrivateXServer(const QString& screen = QStringLiteral("1920x1080x24"))
    {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty())
            return;
        // Xvfb picks a free display and writes its number to the given descriptor (here its output).
        server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
        if (!server_.waitForStarted(10000))
            return;
        QByteArray number;
        while (!number.contains('\n') && server_.state() != QProcess::NotRunning && server_.waitForReadyRead(10000))
            number += server_.readAllStandardOutput();
        bool ok = false;
        const int n = number.trimmed().toInt(&ok);
        if (ok)
            display_ = ":" + std::to_string(n);
    }
    ~PrivateXServer()
    {
        if (server_.state() == QProcess::NotRunning)
            return;
        server_.terminate();
        if (!server_.waitForFinished(5000))
            server_.kill();
        server_.waitForFinished(5000);
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const std::string& display() const { return display_; }
    // Ends the server now, as a lost display does to its clients.
    void end()
    {
        server_.kill();
        server_.waitForFinished(5000);
    }

private:
    QProcess server_;
    std::string display_;
};

}  // namespace quillora::test
