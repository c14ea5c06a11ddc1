#pragma once
// A relay for the phone remote: the computer joins as the host of its room at
// "/relay/host?room=R&secret=S" (the first host of a room sets its secret, later hosts must match it),
// phones join at "/relay/phone?room=R". "ping" is answered with "pong"; a phone's JSON object arrives
// at the host as {"t":"msg","from":id,"data":object}; the host's {"t":"msg","to":id,"data":object}
// reaches that phone as the object; a phone that leaves is reported as
// {"t":"phone","id":id,"event":"close"}. Queries (they hold secrets) are never logged. Main thread.

#include <QObject>
#include <QSslConfiguration>

#include <map>
#include <memory>
#include <optional>
#include <string>

class QWebSocket;
class QWebSocketServer;

namespace relay {

class RelayServer : public QObject {
    Q_OBJECT
public:
    // `tls`: the certificate and key for wss; none: plain ws.
    explicit RelayServer(std::optional<QSslConfiguration> tls = std::nullopt, QObject* parent = nullptr);
    ~RelayServer() override;

    bool listen(const QString& address, quint16 port, QString* problem = nullptr);
    quint16 port() const;
    QString scheme() const;
    int hostCount() const;
    int phoneCount() const;

    static constexpr qint64 maxMessage = 3 * 1024 * 1024;

private:
    struct Room {
        std::string secret;
        QWebSocket* host = nullptr;
        std::map<std::string, QWebSocket*> phones;
    };

    void accept();
    void joinHost(QWebSocket* socket, const std::string& room, const std::string& secret);
    void joinPhone(QWebSocket* socket, const std::string& room);
    void fromHost(const std::string& room, QWebSocket* socket, const QString& text);
    void fromPhone(const std::string& room, const std::string& id, QWebSocket* socket, const QString& text);

    std::unique_ptr<QWebSocketServer> server_;
    std::map<std::string, Room> rooms_;
};

}  // namespace relay
