#pragma once
// A relay for the phone remote: the computer joins as the host of its room at
// "/relay/host?room=R&secret=S" (the first host of a room sets its secret, later hosts must match it),
// phones join at "/relay/phone?room=R". "ping" is answered with "pong"; a phone's JSON object arrives
// at the host as {"t":"msg","from":id,"data":object}; the host's {"t":"msg","to":id,"data":object}
// reaches that phone as the object; a phone that leaves is reported as
// {"t":"phone","id":id,"event":"close"}. Queries (they hold secrets) are never logged. Main thread.
//
// It faces the open internet, so it speaks the WebSocket protocol itself and bounds everything a peer
// can make it hold: the request, each message (size and JSON nesting, checked before parsing), the
// bytes queued for a peer that does not read, rooms, which go when the last member leaves, and the
// number of connections: beyond it a newcomer is answered "503 Service Unavailable" and hung up on.

#include <QElapsedTimer>
#include <QObject>
#include <QSslConfiguration>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QTcpServer;

namespace relay {

class Connection;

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
    int roomCount() const { return int(rooms_.size()); }
    int connectionCount() const { return connections_; }

    // Connections held at once, upgraded or not. Each idle one costs a few KB, a busy one up to its
    // message and queue bounds.
    static constexpr int defaultMaxConnections = 1'000;
    void setMaxConnections(int n) { maxConnections_ = std::max(1, n); }
    int maxConnections() const { return maxConnections_; }
    // Newcomers over the cap waiting for their 503 at once; beyond, they are hung up on at once.
    static constexpr int maxRefusing = 64;

    // A phone sends face pictures (base64 JPEG) of up to about 2 MB.
    static constexpr qint64 maxMessage = 3 * 1024 * 1024;
    // The app's messages nest a few levels; anything this deep is not one of them.
    static constexpr int maxDepth = 32;
    // Bytes waiting for a peer that does not read; beyond, it is closed with 1008.
    static constexpr qint64 maxQueued = 2 * maxMessage + 64 * 1024;
    // The request line and headers of the upgrade.
    static constexpr qint64 maxRequest = 8 * 1024;
    // An emptied room's secret is kept this long (the host's reconnect), for this many rooms at most:
    // until then nobody else can take the room over.
    static constexpr int secretGraceMs = 120'000;
    static constexpr int maxRemembered = 10'000;
    int rememberedCount() const { return int(secrets_.size()); }
    void setSecretGraceForTests(int ms) { graceMs_ = ms; }

private:
    friend class Connection;
    struct Room {
        std::string secret;
        Connection* host = nullptr;
        std::map<std::string, Connection*> phones;
    };

    void accept(qintptr descriptor);
    void opened(Connection* c, const QString& target);
    void message(Connection* c, const QByteArray& text);
    void closed(Connection* c);
    void fromHost(Room& room, Connection* c, const QByteArray& text);
    void fromPhone(Room& room, Connection* c, const QByteArray& text);
    Room& roomFor(const std::string& name);
    void dropIfEmpty(const std::string& name);
    void remember(const std::string& name, const std::string& secret);
    std::string recall(const std::string& name);
    void forget(qint64 now);

    std::optional<QSslConfiguration> tls_;
    std::unique_ptr<QTcpServer> server_;
    std::map<std::string, Room> rooms_;
    struct Remembered {
        std::string secret;
        qint64 until = 0;
    };
    std::map<std::string, Remembered> secrets_;
    std::deque<std::pair<qint64, std::string>> recent_;  // (until, room), oldest first
    QElapsedTimer clock_;
    int graceMs_ = secretGraceMs;
    int connections_ = 0;
    int refusing_ = 0;
    int maxConnections_ = defaultMaxConnections;
    bool shuttingDown_ = false;
};

// True when the bytes, read as JSON, never nest arrays and objects deeper than `limit` (strings are
// skipped with their escapes). Linear, without recursion.
bool nestsAtMost(const QByteArray& json, int limit);

// True for well-formed UTF-8 (no overlongs, surrogates or code points beyond U+10FFFF).
bool isUtf8(const QByteArray& bytes);

}  // namespace relay
