#pragma once
// A private X server (Xvfb) for one test, and client windows of known content on it.

#include "tests/support/PrivateXServer.h"
#include "tests/support/Wait.h"

#include <QProcess>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace quillora::test {

class PrivateDisplay {
public:
    // Starts Xvfb on a free display; `name()` is empty when it did not come up.
    explicit PrivateDisplay(const QString& screen = QStringLiteral("1920x1080x24"))
        : server_(screen)
    {
    }
    ~PrivateDisplay()
    {
        for (auto& client : clients_)
            stop(*client);
    }

    const std::string& name() const { return server_.display(); }

    // A client window of four coloured quarters with this title and class, once it has painted. The
    // display owns the program; `stop` closes it.
    QProcess* openWindow(const QString& title, const QString& windowClass, int width, int height)
    {
        auto client = std::make_unique<QProcess>();
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(name()));
        env.insert("QT_QPA_PLATFORM", "xcb");
        client->setProcessEnvironment(env);
        client->start(QStringLiteral(QUILLORA_WINDOW_CLIENT),
                      {title, windowClass, QString::number(width), QString::number(height)});
        client->waitForStarted(10000);
        QByteArray said;
        waitUntil([&] {
            client->waitForReadyRead(50);
            said += client->readAllStandardOutput();
            return said.contains("painted") || client->state() == QProcess::NotRunning;
        });
        clients_.push_back(std::move(client));
        return clients_.back().get();
    }

    static void stop(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }

private:
    PrivateXServer server_;
    std::vector<std::unique_ptr<QProcess>> clients_;
};

}  // namespace quillora::test
