#include "app/SingleInstance.h"

#include "platform/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <string>

#include <unistd.h>

namespace app {

namespace {
constexpr int kWaitMs = 1500;
constexpr int kAnswerMs = 5000;
}  // namespace

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent)
    , name_(std::move(name))
{
}

SingleInstance::~SingleInstance()
{
    if (server_)
        server_->close();  // removes the socket file
}

QString SingleInstance::socketPath(const QString& name, QString* problem)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(name + QStringLiteral(".socket"));
    // The temporary folder is shared: only a folder of ours that nobody else can change will do.
    std::string why;
    const auto folder = platform::privateFolder(QDir::tempPath().toStdString() + "/quillora-" +
                                                    std::to_string(::geteuid()),
                                                &why);
    if (!folder) {
        if (problem)
            *problem = QString::fromStdString(why);
        return {};
    }
    return QString::fromStdString((*folder / (name.toStdString() + ".socket")).string());
}

bool SingleInstance::tellRunning(const QString& path)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kWaitMs))
        return false;  // nobody listens: a socket left behind
    // Someone listens: the request stands even when the running app is too busy to answer at once
    // (it reads it when its loop runs again).
    socket.write("show\n");
    socket.waitForBytesWritten(kWaitMs);
    if (socket.waitForReadyRead(kAnswerMs))
        socket.readLine();
    return true;
}

SingleInstance::Role SingleInstance::claim()
{
    const QString path = socketPath(name_, &error_);
    if (path.isEmpty())
        return Role::failed;
    if (QFile::exists(path)) {
        if (tellRunning(path))
            return Role::secondary;
        QLocalServer::removeServer(path);  // left by a run that ended without cleaning up
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        // Another launch may have won the race since: give it the request instead.
        if (tellRunning(path))
            return Role::secondary;
        error_ = server_->errorString();
        return Role::failed;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return Role::primary;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto read = [this, socket] {
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine().trimmed();
                if (line == "show") {
                    socket->write("ok\n");
                    socket->flush();
                    emit showRequested();
                }
            }
            if (socket->bytesAvailable() > 64)
                socket->abort();  // not one of ours
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        read();  // what arrived before we took the connection
    }
}

}  // namespace app
