#include "tools/relay/RelayServer.h"

#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <nlohmann/json.hpp>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>

namespace relay {

namespace {

using Json = nlohmann::json;

bool isToken(const std::string& s)
{
    return s.size() == 32 &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string newId()
{
    unsigned char bytes[8];
    RAND_bytes(bytes, sizeof bytes);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

std::optional<Json> object(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    auto j = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    return j;
}

void refuse(QWebSocket* socket)
{
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
    socket->deleteLater();
}

}  // namespace

RelayServer::RelayServer(std::optional<QSslConfiguration> tls, QObject* parent)
    : QObject(parent)
{
    server_ = std::make_unique<QWebSocketServer>(QStringLiteral("quillora-relay"),
                                                 tls ? QWebSocketServer::SecureMode
                                                     : QWebSocketServer::NonSecureMode);
    if (tls)
        server_->setSslConfiguration(*tls);
    server_->setMaxPendingConnections(64);
    connect(server_.get(), &QWebSocketServer::newConnection, this, &RelayServer::accept);
}

RelayServer::~RelayServer()
{
    for (auto& [name, room] : rooms_) {
        if (room.host)
            room.host->disconnect(this);
        for (auto& [id, phone] : room.phones)
            phone->disconnect(this);
    }
    server_->close();
}

bool RelayServer::listen(const QString& address, quint16 port, QString* problem)
{
    if (server_->listen(QHostAddress(address), port))
        return true;
    if (problem)
        *problem = server_->errorString();
    return false;
}

quint16 RelayServer::port() const
{
    return server_->serverPort();
}

QString RelayServer::scheme() const
{
    return server_->secureMode() == QWebSocketServer::SecureMode ? "wss" : "ws";
}

int RelayServer::hostCount() const
{
    return int(std::count_if(rooms_.begin(), rooms_.end(), [](const auto& r) { return r.second.host != nullptr; }));
}

int RelayServer::phoneCount() const
{
    int n = 0;
    for (const auto& [name, room] : rooms_)
        n += int(room.phones.size());
    return n;
}

void RelayServer::accept()
{
    while (QWebSocket* socket = server_->nextPendingConnection()) {
        socket->setMaxAllowedIncomingMessageSize(maxMessage);
        socket->setMaxAllowedIncomingFrameSize(maxMessage);
        const QUrl url = socket->requestUrl();
        const QUrlQuery query(url);
        const std::string room = query.queryItemValue("room").toStdString();
        const QString path = url.path();
        if (!isToken(room)) {
            refuse(socket);
        } else if (path.endsWith("/host")) {
            joinHost(socket, room, query.queryItemValue("secret").toStdString());
        } else if (path.endsWith("/phone")) {
            joinPhone(socket, room);
        } else {
            refuse(socket);
        }
    }
}

void RelayServer::joinHost(QWebSocket* socket, const std::string& name, const std::string& secret)
{
    if (!isToken(secret)) {
        refuse(socket);
        return;
    }
    Room& room = rooms_[name];
    if (room.secret.empty())
        room.secret = secret;
    else if (CRYPTO_memcmp(room.secret.data(), secret.data(), secret.size()) != 0) {
        refuse(socket);
        return;
    }
    // The host came back (its old socket may not have noticed yet): the new one takes over.
    if (room.host) {
        QWebSocket* old = room.host;
        old->disconnect(this);
        old->close(QWebSocketProtocol::CloseCodeGoingAway);
        old->deleteLater();
    }
    room.host = socket;
    std::fprintf(stdout, "host joined (%d hosts)\n", hostCount());
    std::fflush(stdout);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, name, socket](const QString& text) { fromHost(name, socket, text); });
    connect(socket, &QWebSocket::disconnected, this, [this, name, socket] {
        auto it = rooms_.find(name);
        if (it != rooms_.end() && it->second.host == socket)
            it->second.host = nullptr;
        socket->deleteLater();
    });
}

void RelayServer::joinPhone(QWebSocket* socket, const std::string& name)
{
    Room& room = rooms_[name];
    const std::string id = newId();
    room.phones[id] = socket;
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, name, id, socket](const QString& text) { fromPhone(name, id, socket, text); });
    connect(socket, &QWebSocket::disconnected, this, [this, name, id, socket] {
        auto it = rooms_.find(name);
        if (it != rooms_.end()) {
            it->second.phones.erase(id);
            if (it->second.host)
                it->second.host->sendTextMessage(
                    QString::fromStdString(Json{{"t", "phone"}, {"id", id}, {"event", "close"}}.dump()));
        }
        socket->deleteLater();
    });
    if (room.host)
        room.host->sendTextMessage(
            QString::fromStdString(Json{{"t", "phone"}, {"id", id}, {"event", "open"}}.dump()));
}

void RelayServer::fromHost(const std::string& name, QWebSocket* socket, const QString& text)
{
    if (text == QLatin1String("ping")) {
        socket->sendTextMessage(QStringLiteral("pong"));
        return;
    }
    auto message = object(text);
    if (!message)
        return;
    auto t = message->find("t"), to = message->find("to"), data = message->find("data");
    if (t == message->end() || *t != "msg" || to == message->end() || !to->is_string() || data == message->end() ||
        !data->is_object())
        return;
    auto& phones = rooms_[name].phones;
    auto phone = phones.find(to->get<std::string>());
    if (phone != phones.end())
        phone->second->sendTextMessage(QString::fromStdString(data->dump()));
}

void RelayServer::fromPhone(const std::string& name, const std::string& id, QWebSocket* socket, const QString& text)
{
    if (text == QLatin1String("ping")) {
        socket->sendTextMessage(QStringLiteral("pong"));
        return;
    }
    auto message = object(text);
    auto room = rooms_.find(name);
    if (!message || room == rooms_.end() || !room->second.host)
        return;
    room->second.host->sendTextMessage(
        QString::fromStdString(Json{{"t", "msg"}, {"from", id}, {"data", std::move(*message)}}.dump()));
}

}  // namespace relay
