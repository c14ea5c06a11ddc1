#pragma once
// A peer of quillora-relay that writes its own WebSocket bytes (so it can break the rules a browser
// keeps), and the relay program itself on a free loopback port. For the relay's tests and bench.

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QtEndian>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace relaytest {

// Turns this thread's event loop until `condition` holds; false after `timeout`.
template <class Condition>
bool turnUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline std::string token(char fill)
{
    return std::string(32, fill);
}

// A frame header and payload, masked with a random key unless told otherwise.
inline QByteArray clientFrame(quint8 first, const QByteArray& payload, bool masked = true)
{
    QByteArray out;
    out.append(char(first));
    const quint64 n = quint64(payload.size());
    const char maskBit = masked ? char(0x80) : char(0);
    if (n < 126) {
        out.append(char(maskBit | char(n)));
    } else if (n <= 0xffff) {
        out.append(char(maskBit | 126));
        out.append(char(n >> 8)).append(char(n & 0xff));
    } else {
        out.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.append(char((n >> shift) & 0xff));
    }
    if (!masked)
        return out + payload;
    const quint32 key = QRandomGenerator::global()->generate();
    unsigned char mask[4];
    qToBigEndian(key, mask);
    out.append(reinterpret_cast<const char*>(mask), 4);
    QByteArray body = payload;
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char(body[i] ^ mask[i & 3]);
    return out + body;
}

class RawPeer {
public:
    struct Frame {
        int opcode = 0;
        QByteArray payload;
    };

    // Connects and upgrades at `target` ("/relay/phone?room=…"); true once the relay said 101.
    bool open(quint16 port, const std::string& target)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!turnUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
            return false;
        socket.write("GET " + QByteArray::fromStdString(target) +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        if (!turnUntil([&] { return take(), in.contains("\r\n\r\n") || gone(); }))
            return false;
        const qsizetype end = in.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QByteArray head = in.left(end);
        in.remove(0, end + 4);
        return head.startsWith("HTTP/1.1 101") && head.contains("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    }
    void send(const QByteArray& bytes) { socket.write(bytes); }
    void text(const QByteArray& payload) { send(clientFrame(0x81, payload)); }

    // The next whole frame from the relay, if one comes in time.
    std::optional<Frame> next(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::optional<Frame> frame;
        turnUntil([&] { return take(), (frame = parse()) || gone(); }, timeout);
        if (!frame)
            frame = parse();
        return frame;
    }
    // The next text message that is not "pong".
    std::optional<QByteArray> message()
    {
        while (auto f = next()) {
            if (f->opcode == 0x1 && f->payload != "pong")
                return f->payload;
            if (f->opcode == 0x8)
                return std::nullopt;
        }
        return std::nullopt;
    }
    // The code of the relay's close frame (skipping other frames); 0 for a close without one, none
    // when the relay never closed.
    std::optional<int> closeCode()
    {
        while (auto f = next()) {
            if (f->opcode == 0x8)
                return f->payload.size() >= 2 ? int(qFromBigEndian<quint16>(f->payload.constData())) : 0;
        }
        return std::nullopt;
    }
    // A ping of text "ping" answered with "pong".
    bool answers()
    {
        text("ping");
        while (auto f = next())
            if (f->opcode == 0x1 && f->payload == "pong")
                return true;
        return false;
    }
    bool gone() const { return socket.state() == QAbstractSocket::UnconnectedState; }

    QTcpSocket socket;
    QByteArray in;

private:
    void take() { in += socket.readAll(); }
    std::optional<Frame> parse()
    {
        if (in.size() < 2)
            return std::nullopt;
        const auto* b = reinterpret_cast<const unsigned char*>(in.constData());
        quint64 n = b[1] & 0x7f;
        qsizetype at = 2;
        if (n == 126) {
            if (in.size() < 4)
                return std::nullopt;
            n = qFromBigEndian<quint16>(b + 2), at = 4;
        } else if (n == 127) {
            if (in.size() < 10)
                return std::nullopt;
            n = qFromBigEndian<quint64>(b + 2), at = 10;
        }
        if (quint64(in.size()) < quint64(at) + n)
            return std::nullopt;
        Frame f{b[0] & 0x0f, in.mid(at, qsizetype(n))};
        in.remove(0, at + qsizetype(n));
        return f;
    }
};

// quillora-relay on a free loopback port.
class RelayProcess {
public:
    explicit RelayProcess(QString program, QStringList extra = {})
        : program_(std::move(program))
        , extra_(std::move(extra))
    {
    }
    ~RelayProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(20'000);
        }
    }
    bool start()
    {
        process.start(program_, QStringList{"--listen", "127.0.0.1:0"} + extra_);
        if (!process.waitForStarted(20'000))
            return false;
        if (!turnUntil([&] { return read(), out.contains("listening on") && out.contains('\n'); }))
            return false;
        const QByteArray line = out.mid(out.indexOf("listening on")).split('\n').front();
        port = quint16(line.mid(line.lastIndexOf(':') + 1).toUInt());
        return port != 0;
    }
    bool running() const { return process.state() == QProcess::Running; }
    bool printed(const QByteArray& text) { return read(), out.contains(text); }
    void read()
    {
        process.waitForReadyRead(0);
        out += process.readAllStandardOutput();
    }

    QProcess process;
    QByteArray out;
    quint16 port = 0;

private:
    QString program_;
    QStringList extra_;
};

}  // namespace relaytest
