#pragma once
// One running app per user: the first launch listens on a local socket; a later launch hands it
// "show" (bring the window forward) and ends.
//
// The socket lives in $XDG_RUNTIME_DIR (private to the user); without one, in the user's private folder
// in the temporary folder (quillora-<uid>, 0700, refused when another user owns it or can write to
// it), so nobody else can plant a socket that answers for us. A socket left by a crashed run is
// detected (nobody answers) and replaced.
// Main thread.

#include <QObject>
#include <QString>

class QLocalServer;

namespace app {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `name`: the socket's file name ("quillora" for the app).
    explicit SingleInstance(QString name = QStringLiteral("quillora"), QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket's full path; empty, with a clause in `problem`, when there is no private place for it.
    static QString socketPath(const QString& name, QString* problem = nullptr);

    enum class Role { primary, secondary, failed };
    // Becomes the running instance, or tells the running one to show itself.
    Role claim();
    QString error() const { return error_; }

signals:
    // Another launch asked for the window.
    void showRequested();

private:
    bool tellRunning(const QString& path);
    void accept();

    QString name_;
    QString error_;
    QLocalServer* server_ = nullptr;
};

}  // namespace app
