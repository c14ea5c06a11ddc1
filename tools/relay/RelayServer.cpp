/*
 * Runs the relay from accepted socket to forwarded message. Listener hands each descriptor to
 * accept(), which pairs a socket with a Connection; that one reads the upgrade, cuts the byte
 * stream into frames and calls back opened(), message() and closed(). RelayServer keeps the rooms,
 * picks the recipient and writes through Connection::send(). Rooms point at connections without
 * owning them: a Connection lives until its socket is destroyed, and closed() has to take it out
 * of its room before that. The secret of an emptied room is kept in secrets_, with its deadline
 * queued in recent_.
 */
#include "tools/relay/RelayServer.h"

#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>

namespace relay {

namespace {

using Json = nlohmann::json;

// Close codes of the WebSocket protocol.
enum CloseCode : quint16 {
    normal = 1000,
    goingAway = 1001,
    protocolError = 1002,
    badData = 1007,
    policy = 1008,
    tooBig = 1009,
};

// A handshake that has not finished by then is dropped; so is a close the peer never answers.
constexpr int handshakeMs = 10'000;
constexpr int closeMs = 3'000;

// Room names and secrets must both have this shape. The fixed length lets opened() compare two
// secrets byte by byte with one size.
bool isToken(const std::string& s)
{
    return s.size() == 32 &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Writes each byte as two hex digits, high half first: 0xa7 becomes "a7", and eight bytes give an
// id of 16 characters.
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

std::optional<Json> object(const QByteArray& text)
{
    // The depth is checked on the raw bytes, so the parser never builds a deeply nested value.
    if (!nestsAtMost(text, RelayServer::maxDepth))
        return std::nullopt;
    // With exceptions off, bad JSON comes back as a discarded value; the test for an object also
    // turns away valid JSON such as 5 or [1].
    auto j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    return j;
}

// Builds one whole frame, unmasked as server frames are. The length takes 1, 3 or 9 bytes: 125 is
// written as is, 300 as 126, 1, 44 and 70000 as 127 and eight bytes, high byte first.
QByteArray frame(quint8 opcode, const QByteArray& payload)
{
    QByteArray out;
    out.reserve(payload.size() + 10);
    out.append(char(0x80 | opcode));
    const quint64 n = quint64(payload.size());
    if (n < 126) {
        out.append(char(n));
    } else if (n <= 0xffff) {
        out.append(char(126));
        out.append(char(n >> 8)).append(char(n & 0xff));
    } else {
        out.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.append(char((n >> shift) & 0xff));
    }
    out.append(payload);
    return out;
}

}  // namespace

// One peer: the upgrade, then the frames of RFC 6455 (client frames must be masked), messages put
// together from their fragments within maxMessage, and a write queue bounded by maxQueued.
class Connection {
public:
    enum class Role { none, host, phone };

    // A `refused` connection is only answered 503 once its request has come (or after closeMs).
    Connection(RelayServer* server, QTcpSocket* socket, bool refused)
        : refused(refused)
        , server_(server)
        , socket_(socket)
    {
        QObject::connect(socket_, &QTcpSocket::readyRead, socket_, [this] { read(); });
        QObject::connect(socket_, &QTcpSocket::disconnected, socket_, [this] { gone(); });
        // The socket, a child of the server, decides the lifetime: its destruction deletes this
        // object. The other handlers and the timers have the socket as context, so none can fire
        // after that.
        QObject::connect(socket_, &QObject::destroyed, [this] { delete this; });
        QTimer::singleShot(refused ? closeMs : handshakeMs, socket_, [this] {
            if (state_ == State::handshake)
                socket_->abort();
        });
        if (auto* tls = qobject_cast<QSslSocket*>(socket_))
            QObject::connect(tls, &QSslSocket::sslErrors, tls, [tls] { tls->abort(); });
    }

    void send(const QByteArray& text) { write(frame(0x1, text)); }

    // Sends a close frame and drops the peer once it answers, or after closeMs.
    void close(quint16 code)
    {
        if (state_ == State::closing || state_ == State::gone)
            return;
        // The code reaches the peer only in a WebSocket frame. Before the upgrade the peer still
        // speaks HTTP, so any code turns into the same 400.
        const bool open = state_ == State::open;
        // Changed before anything is sent: from here write() drops messages, so none can follow
        // the close frame. That is also why the frame goes straight to the socket.
        state_ = State::closing;
        if (open) {
            QByteArray payload(2, Qt::Uninitialized);
            // Network order: 1008 is 0x03f0 and goes out as 3, 240.
            qToBigEndian(code, payload.data());
            socket_->write(frame(0x8, payload));
        } else {
            socket_->write("HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        }
        // Lets the queued bytes, the answer included, go out first; the timer ends the wait when
        // the peer does not take them.
        socket_->disconnectFromHost();
        QTimer::singleShot(closeMs, socket_, [this] { socket_->abort(); });
    }

    bool isOpen() const { return state_ == State::open; }

    const bool refused;
    // Set by opened() once the peer is admitted; until then the role is none and the room empty,
    // which closed() relies on. Only phones get an id.
    Role role = Role::none;
    std::string room, id;

private:
    enum class State { handshake, open, closing, gone };

    // Messages for a peer that is not open are dropped silently, so callers need not check first.
    // The queue limit leaves space for two messages of full size and their framing.
    void write(const QByteArray& bytes)
    {
        if (state_ != State::open)
            return;
        // A peer that stopped reading would make the relay hold all it is sent.
        if (socket_->bytesToWrite() + bytes.size() > RelayServer::maxQueued) {
            std::fprintf(stdout, "closed a connection that does not read\n");
            std::fflush(stdout);
            close(policy);
            return;
        }
        socket_->write(bytes);
    }

    // Moves bytes into buffer_ in pieces of at most 64 KiB and lets handshake() or frames() use
    // them, until the input runs out or the connection is closing. The state is looked at afresh
    // on each turn, since the upgrade switches the parser.
    void read()
    {
        while (state_ == State::handshake || state_ == State::open) {
            // The buffer never outgrows one request or one largest frame, whose header takes 14
            // bytes: 2, an 8-byte length and a 4-byte mask.
            const qint64 room = (state_ == State::handshake ? RelayServer::maxRequest
                                                            : RelayServer::maxMessage + 14) -
                                buffer_.size();
            if (room <= 0 || socket_->bytesAvailable() <= 0)
                break;
            buffer_ += socket_->read(std::min<qint64>(room, 64 * 1024));
            if (state_ == State::handshake ? !handshake() : !frames())
                break;
        }
        // Still in the handshake with a full buffer: 8192 bytes came without the blank line that
        // ends the headers.
        if (state_ == State::handshake && buffer_.size() >= RelayServer::maxRequest)
            close(tooBig);
        if (state_ == State::closing || state_ == State::gone)
            socket_->readAll();  // discarded
    }

    // False once the connection is done with (refused, or waiting for more bytes).
    bool handshake()
    {
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        if (end < 0)
            return buffer_.size() < RelayServer::maxRequest;
        if (refused) {
            // Full: the client may try again later (RFC 6455 4.2.2 lets a server answer any HTTP status).
            buffer_.clear();
            // Not close(), which would send a 400. A refused peer never gets to opened(), so it
            // has no role or room.
            state_ = State::closing;
            socket_->write("HTTP/1.1 503 Service Unavailable\r\nRetry-After: 30\r\nConnection: close\r\n"
                           "Content-Length: 0\r\n\r\n");
            socket_->disconnectFromHost();
            QTimer::singleShot(closeMs, socket_, [this] { socket_->abort(); });
            return false;
        }
        const QList<QByteArray> lines = buffer_.left(end).split('\n');
        buffer_.remove(0, end + 4);
        const QList<QByteArray> request = lines.front().trimmed().split(' ');
        QByteArray key, version, upgrade, connection;
        // Header names match in any case, and a repeated header counts with its last value. The
        // key keeps its case, because base64 tells upper from lower.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            if (name == "sec-websocket-key")
                key = value;
            else if (name == "sec-websocket-version")
                version = value;
            else if (name == "upgrade")
                upgrade = value.toLower();
            else if (name == "connection")
                connection = value.toLower();
        }
        // The Connection header may list several words, as in "keep-alive, Upgrade", hence
        // contains().
        if (request.size() != 3 || request[0] != "GET" || !request[2].startsWith("HTTP/1.1") ||
            upgrade != "websocket" || !connection.contains("upgrade") || version != "13" ||
            QByteArray::fromBase64(key).size() != 16) {
            close(protocolError);
            return false;
        }
        // The digest covers the key as the client sent it, still in base64, and the answer encodes
        // the raw 20 bytes, not their hex form. The client computes the same value and gives up on
        // a mismatch.
        unsigned char digest[SHA_DIGEST_LENGTH];
        const QByteArray accept = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        SHA1(reinterpret_cast<const unsigned char*>(accept.constData()), size_t(accept.size()), digest);
        socket_->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: " +
                       QByteArray(reinterpret_cast<const char*>(digest), SHA_DIGEST_LENGTH).toBase64() + "\r\n\r\n");
        // Open before opened() runs, because the 101 is already queued: a rejection there must go
        // out as a close frame, not as an HTTP answer. The state is read again afterwards to
        // notice such a rejection.
        state_ = State::open;
        server_->opened(this, QString::fromLatin1(request[1]));
        return state_ == State::open;
    }

    // Takes every whole frame from the buffer; false once closing.
    bool frames()
    {
        for (;;) {
            if (buffer_.size() < 2)
                return true;
            // Taken anew for each frame, since removing the last one may move the bytes.
            const auto* b = reinterpret_cast<const unsigned char*>(buffer_.constData());
            const bool fin = b[0] & 0x80;
            const int opcode = b[0] & 0x0f;
            const bool masked = b[1] & 0x80;
            // Seven bits hold lengths up to 125; 126 and 127 announce a 2-byte or 8-byte length
            // instead. If those bytes are not here yet, nothing is consumed and the header is read
            // again from its start next time.
            quint64 length = b[1] & 0x7f;
            qsizetype at = 2;
            if (b[0] & 0x70)
                return fail(protocolError);  // no extension was agreed
            // Clients must mask every frame.
            if (!masked)
                return fail(protocolError);
            if (length == 126) {
                if (buffer_.size() < 4)
                    return true;
                length = qFromBigEndian<quint16>(b + 2);
                at = 4;
            } else if (length == 127) {
                if (buffer_.size() < 10)
                    return true;
                length = qFromBigEndian<quint64>(b + 2);
                at = 10;
            }
            // Opcodes from 8 up are control frames. They may come between the fragments of a
            // message, so they must be short and whole, and they leave message_ alone.
            const bool control = opcode & 0x08;
            if (control && (!fin || length > 125))
                return fail(protocolError);
            // Judged from the header, before the whole payload is here. The test of length alone
            // must come first: a 64-bit length near the maximum would wrap around in the sums
            // after it. With 2 MiB collected, a fragment of 1.5 MiB makes 3.5 and fails with 1009.
            if (length > quint64(RelayServer::maxMessage) ||
                (!control && quint64(message_.size()) + length > quint64(RelayServer::maxMessage)))
                return fail(tooBig);
            // A frame is taken only whole: a masked 5-byte text needs 2 + 4 + 5 = 11 bytes.
            if (quint64(buffer_.size()) < quint64(at) + 4 + length)
                return true;
            unsigned char mask[4];
            // Copied out while b is valid; the removal below changes the buffer it points into.
            std::copy(b + at, b + at + 4, mask);
            QByteArray payload = buffer_.mid(at + 4, qsizetype(length));
            buffer_.remove(0, at + 4 + qsizetype(length));
            // The mask repeats every four bytes: payload byte 5 uses mask byte 1.
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = char(payload[i] ^ mask[i & 3]);

            // messageOpcode_ is 0 between messages. A continuation needs a message under way; a
            // new text or binary frame needs none.
            switch (opcode) {
            case 0x0:  // continuation
                if (messageOpcode_ == 0)
                    return fail(protocolError);
                message_ += payload;
                break;
            case 0x1:
            case 0x2:
                if (messageOpcode_ != 0)
                    return fail(protocolError);
                messageOpcode_ = opcode;
                message_ = std::move(payload);
                break;
            case 0x8: closed(payload); return false;
            // A control frame has its final bit set, so it must skip the code below, which would
            // take a half-collected message for finished.
            case 0x9: write(frame(0xA, payload)); continue;
            case 0xA: continue;
            default: return fail(protocolError);
            }
            if (!fin)
                continue;
            // Both are reset before delivery, so the next frame starts a new message.
            const QByteArray whole = std::exchange(message_, {});
            const int kind = std::exchange(messageOpcode_, 0);
            // Binary messages carry nothing the relay passes on.
            if (kind == 0x1) {
                // Checked on the joined message, as one character may be split across two
                // fragments.
                if (!isUtf8(whole))
                    return fail(badData);
                server_->message(this, whole);
            }
            // Handling a message can close this same connection, for instance when a pong no
            // longer fits its queue.
            if (state_ != State::open)
                return false;
        }
    }

    bool fail(quint16 code)
    {
        close(code);
        return false;
    }

    // The peer closes: answer with its code (or none) and hang up.
    void closed(const QByteArray& payload)
    {
        // The two bytes are echoed as they came. A shorter payload gets a close frame without a
        // code.
        QByteArray answer;
        if (payload.size() >= 2)
            answer = payload.left(2);
        socket_->write(frame(0x8, answer));
        state_ = State::closing;
        socket_->disconnectFromHost();
        QTimer::singleShot(closeMs, socket_, [this] { socket_->abort(); });
    }

    // Reports to the server at most once, which keeps its counts right. The socket is deleted
    // later because this runs inside one of its own signals; that deletion then deletes this
    // object.
    void gone()
    {
        if (state_ == State::gone)
            return;
        state_ = State::gone;
        server_->closed(this);
        socket_->deleteLater();
    }

    RelayServer* server_;
    QTcpSocket* socket_;
    State state_ = State::handshake;
    QByteArray buffer_, message_;
    int messageOpcode_ = 0;
};

namespace {

// Passes on the raw descriptor instead of letting Qt build a QTcpSocket, so that accept() can
// choose a TLS socket.
class Listener : public QTcpServer {
public:
    explicit Listener(std::function<void(qintptr)> accept)
        : accept_(std::move(accept))
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override { accept_(descriptor); }

private:
    std::function<void(qintptr)> accept_;
};

}  // namespace

// Counts brackets outside strings: {"a":[1]} reaches 2. In "a\"[" the escaped quote does not end
// the string, so the bracket is not counted. Whether brackets match is left to the parser in
// object().
bool nestsAtMost(const QByteArray& json, int limit)
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : json) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit)
                return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

bool isUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        // The smallest code point that needs this many bytes is kept in least. E2 82 AC builds 2,
        // 0x82, then 0x20ac, which is above 0x800 and passes; C0 80 builds 0, below 0x80, and
        // fails as an overlong form.
        char32_t cp, least;
        if ((c & 0xe0) == 0xc0) {
            extra = 1, cp = c & 0x1f, least = 0x80;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2, cp = c & 0x0f, least = 0x800;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3, cp = c & 0x07, least = 0x10000;
        } else {
            // A continuation byte without a lead, or a lead byte that UTF-8 does not have.
            return false;
        }
        if (i + extra >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        if (cp < least || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

RelayServer::RelayServer(std::optional<QSslConfiguration> tls, QObject* parent)
    : QObject(parent)
    , tls_(std::move(tls))
{
    server_ = std::make_unique<Listener>([this](qintptr d) { accept(d); });
    clock_.start();
    server_->setMaxPendingConnections(64);
    // Out of descriptors, Qt stops accepting for good; a moment later some may have been given back.
    connect(server_.get(), &QTcpServer::acceptError, this,
            [this] { QTimer::singleShot(100, this, [this] { server_->resumeAccepting(); }); });
}

RelayServer::~RelayServer()
{
    server_->close();
    // Each socket takes its connection with it; nobody is told any more.
    shuttingDown_ = true;
    rooms_.clear();
    // Done here rather than left to QObject's destructor, which would delete the children after
    // the members are gone: a socket being destroyed can still call closed(), which uses
    // connections_.
    qDeleteAll(findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly));
}

bool RelayServer::listen(const QString& address, quint16 port, QString* problem)
{
    // QHostAddress takes a numeric address and looks no names up.
    if (server_->listen(QHostAddress(address), port))
        return true;
    if (problem)
        *problem = server_->errorString();
    return false;
}

quint16 RelayServer::port() const
{
    // The port really bound: after listen() with port 0, the one the system chose.
    return server_->serverPort();
}

QString RelayServer::scheme() const
{
    return tls_ ? "wss" : "ws";
}

int RelayServer::hostCount() const
{
    // Phones can wait in a room without a host, so this may be less than roomCount().
    return int(std::count_if(rooms_.begin(), rooms_.end(), [](const auto& r) { return r.second.host != nullptr; }));
}

int RelayServer::phoneCount() const
{
    int n = 0;
    for (const auto& [name, room] : rooms_)
        n += int(room.phones.size());
    return n;
}

void RelayServer::accept(qintptr descriptor)
{
    QTcpSocket* socket = tls_ ? new QSslSocket(this) : new QTcpSocket(this);
    // Nothing refers to the socket yet, so it can be deleted on the spot and no count changes.
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Decided once and kept in Connection::refused, which tells closed() the count to lower. With
    // a cap of 1000, 64 more can wait for a 503; the next is aborted without a Connection and
    // counted nowhere.
    const bool full = connections_ >= maxConnections_;
    if (full && refusing_ >= maxRefusing) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (full) {
        // Told once a burst, not once a newcomer.
        if (++refusing_ == 1) {
            std::fprintf(stdout, "full: refusing newcomers (%d connections)\n", connections_);
            std::fflush(stdout);
        }
    } else {
        ++connections_;
    }
    // It deletes itself with the socket. Made before encryption starts, so that its handlers are
    // in place for the first TLS error or byte.
    new Connection(this, socket, full);
    if (auto* secure = qobject_cast<QSslSocket*>(socket)) {
        secure->setSslConfiguration(*tls_);
        secure->startServerEncryption();
    }
}

void RelayServer::opened(Connection* c, const QString& target)
{
    const QUrl url(target);
    const QUrlQuery query(url);
    const std::string name = query.queryItemValue("room").toStdString();
    const QString path = url.path();
    // Only the end of the path counts, so any prefix before /host or /phone is accepted.
    if (!isToken(name) || !(path.endsWith("/host") || path.endsWith("/phone"))) {
        c->close(policy);
        return;
    }
    if (path.endsWith("/host")) {
        const std::string secret = query.queryItemValue("secret").toStdString();
        if (!isToken(secret)) {
            c->close(policy);
            return;
        }
        Room& room = roomFor(name);
        if (room.secret.empty()) {
            // Both are 32 bytes, since only tokens are stored. The comparison takes the same time
            // wherever they differ, so its timing does not show how much matched.
            room.secret = secret;
        } else if (CRYPTO_memcmp(room.secret.data(), secret.data(), secret.size()) != 0) {
            c->close(policy);
            // Made just now for this attempt: it goes again, and the grace runs on unchanged.
            if (!room.host && room.phones.empty())
                rooms_.erase(name);
            return;
        }
        c->role = Connection::Role::host;
        c->room = name;
        // The host came back (its old socket may not have noticed yet): the new one takes over.
        if (Connection* old = std::exchange(room.host, c)) {
            // Without a role the old connection leaves the new host in place when its socket ends.
            old->role = Connection::Role::none;
            old->close(goingAway);
        }
        std::fprintf(stdout, "host joined (%d hosts)\n", hostCount());
        std::fflush(stdout);
        return;
    }
    // A phone may come before any host: it opens the room and waits, its messages dropped until a
    // host joins.
    Room& room = roomFor(name);
    c->role = Connection::Role::phone;
    c->room = name;
    c->id = newId();
    room.phones[c->id] = c;
    // The JSON library turns a list of pairs that start with strings into an object. Only a host
    // present now gets this notice; one that joins later learns the id from the phone's first
    // message.
    if (room.host)
        room.host->send(QByteArray::fromStdString(Json{{"t", "phone"}, {"id", c->id}, {"event", "open"}}.dump()));
}

void RelayServer::message(Connection* c, const QByteArray& text)
{
    // Compared as raw text before any room or JSON work, so a ping is never forwarded.
    if (text == "ping") {
        c->send("pong");
        return;
    }
    auto room = rooms_.find(c->room);
    if (room == rooms_.end())
        return;
    if (c->role == Connection::Role::host && room->second.host == c)
        fromHost(room->second, c, text);
    else if (c->role == Connection::Role::phone)
        fromPhone(room->second, c, text);
}

void RelayServer::closed(Connection* c)
{
    // Refused peers were never counted in connections_ nor put in a room.
    if (c->refused) {
        --refusing_;
        return;
    }
    --connections_;
    if (shuttingDown_)
        return;
    // A peer turned away by opened() has an empty room name, which no room can have, since names
    // are 32 characters.
    auto room = rooms_.find(c->room);
    if (room == rooms_.end())
        return;
    if (c->role == Connection::Role::host && room->second.host == c) {
        // Phones are not told and keep their places; the room lives on while one is left.
        room->second.host = nullptr;
    } else if (c->role == Connection::Role::phone && room->second.phones.erase(c->id) && room->second.host) {
        room->second.host->send(
            QByteArray::fromStdString(Json{{"t", "phone"}, {"id", c->id}, {"event", "close"}}.dump()));
    }
    c->role = Connection::Role::none;
    dropIfEmpty(c->room);
}

RelayServer::Room& RelayServer::roomFor(const std::string& name)
{
    // A reference into a std::map stays valid while other rooms come and go, so callers can hold
    // it until this room is erased.
    auto [it, added] = rooms_.try_emplace(name);
    // A room emptied a moment ago keeps its secret for its host's return.
    if (added)
        it->second.secret = recall(name);
    return it->second;
}

void RelayServer::dropIfEmpty(const std::string& name)
{
    auto room = rooms_.find(name);
    if (room == rooms_.end() || room->second.host || !room->second.phones.empty())
        return;
    // Must come before the erase, as the secret is passed by reference and lives in the room. A
    // room without a secret has nothing to keep.
    if (!room->second.secret.empty())
        remember(name, room->second.secret);
    rooms_.erase(room);
}

void RelayServer::remember(const std::string& name, const std::string& secret)
{
    const qint64 now = clock_.elapsed();
    forget(now);
    // Bounded both ways: secrets kept, and queue entries left behind by names remembered again.
    while ((secrets_.size() >= std::size_t(maxRemembered) || recent_.size() >= 2 * std::size_t(maxRemembered)) &&
           !recent_.empty()) {
        // The front has the nearest deadline, so a full store gives up the secret closest to its
        // end. From 10,000 secrets 9,999 remain, and the new one fills the store again.
        auto it = secrets_.find(recent_.front().second);
        if (it != secrets_.end() && it->second.until == recent_.front().first)
            secrets_.erase(it);
        recent_.pop_front();
    }
    // A name remembered twice keeps its newer entry; the older one in the queue then finds it gone.
    secrets_[name] = {secret, now + graceMs_};
    recent_.emplace_back(now + graceMs_, name);
}

std::string RelayServer::recall(const std::string& name)
{
    // Expired secrets must go first, or one could still lock its room. Reading leaves the entry
    // and its deadline as they are.
    forget(clock_.elapsed());
    auto it = secrets_.find(name);
    return it == secrets_.end() ? std::string() : it->second.secret;
}

void RelayServer::forget(qint64 now)
{
    // The queue is in deadline order while graceMs_ stays the same, so the loop can stop at the
    // first entry still ahead. A name remembered at 0 and again at 50,000 ms has entries for
    // 120,000 and 170,000; the first is popped at 120,000 without touching the secret, whose until
    // is 170,000.
    while (!recent_.empty() && recent_.front().first <= now) {
        auto it = secrets_.find(recent_.front().second);
        if (it != secrets_.end() && it->second.until == recent_.front().first)
            secrets_.erase(it);
        recent_.pop_front();
    }
}

void RelayServer::fromHost(Room& room, Connection*, const QByteArray& text)
{
    auto message = object(text);
    if (!message)
        return;
    auto t = message->find("t"), to = message->find("to"), data = message->find("data");
    // Each end() test stands before the use of its iterator. A message that does not fit is
    // dropped and the host stays connected.
    if (t == message->end() || *t != "msg" || to == message->end() || !to->is_string() || data == message->end() ||
        !data->is_object())
        return;
    // Looked up in this host's own room only; an id that has left is ignored. The phone gets data
    // alone, written anew: spacing goes and keys come out sorted.
    auto phone = room.phones.find(to->get<std::string>());
    if (phone != room.phones.end())
        phone->second->send(QByteArray::fromStdString(data->dump()));
}

void RelayServer::fromPhone(Room& room, Connection* c, const QByteArray& text)
{
    // Tested before parsing, so a message nobody would get costs no parse.
    if (!room.host)
        return;
    auto message = object(text);
    if (!message)
        return;
    // The sender's id is the one the relay gave, so a phone cannot write as another; a "from" of
    // its own stays inside data.
    room.host->send(
        QByteArray::fromStdString(Json{{"t", "msg"}, {"from", c->id}, {"data", std::move(*message)}}.dump()));
}

}  // namespace relay
