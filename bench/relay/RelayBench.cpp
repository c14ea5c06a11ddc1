// bench_relay: runs quillora-relay on loopback and prints its resident size (from /proc) through room
// churn (hosts join fresh rooms and leave again, in rounds: --joins N in all, default 20 000), then
// through a connection flood (--connections N peers, default 3 000, three times the relay's cap, ask to
// upgrade and stay; three times), then through a message flood (a phone sends --flood MB, default 400, of 1 MB
// messages to a host that never reads). A relay that frees its rooms, caps its connections and bounds
// each peer's queue stays flat: the growth columns read about 0.
//
//   bench_relay [--joins N] [--connections N] [--flood MB] [--program PATH]
#include "tests/tools/relay/RelayPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace relaytest;

namespace {

long residentKb(qint64 pid)
{
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

std::string roomName(long n)
{
    char buffer[33];
    std::snprintf(buffer, sizeof buffer, "%032lx", n);
    return buffer;
}

// Hosts join fresh rooms 100 at a time and leave; prints the growth after each round.
void measureRoomChurn(const RelayProcess& relay, qint64 pid, long joins, long start)
{
    const long round = std::max(1L, joins / 8);
    long done = 0, previous = start;
    QElapsedTimer clock;
    clock.start();
    while (done < joins) {
        for (long batch = 0; batch < round && done < joins;) {
            std::vector<std::unique_ptr<RawPeer>> peers;
            std::vector<std::string> names;
            for (int k = 0; k < 100 && done < joins; ++k, ++done, ++batch) {
                auto peer = std::make_unique<RawPeer>();
                peer->socket.connectToHost(QHostAddress::LocalHost, relay.port);
                peers.push_back(std::move(peer));
                names.push_back(roomName(done));
            }
            for (std::size_t k = 0; k < peers.size(); ++k) {
                QTcpSocket& socket = peers[k]->socket;
                turnUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
                socket.write("GET /relay/host?room=" + QByteArray::fromStdString(names[k]) +
                             "&secret=" + QByteArray(32, 'b') +
                             " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
            }
            for (auto& peer : peers)
                turnUntil([&] { return peer->in += peer->socket.readAll(), peer->in.contains("\r\n\r\n"); });
            for (auto& peer : peers)
                peer->socket.abort();
        }
        turnUntil([] { return false; }, std::chrono::milliseconds(200));  // the relay hears the hang-ups
        const long now = residentKb(pid);
        std::printf("%-10ld %12ld %12ld\n", done, now, now - previous);
        std::fflush(stdout);
        previous = now;
    }
    std::printf("joins: %.1f s, %ld KB growth in all\n\n", double(clock.elapsed()) / 1000, previous - start);
}

// A host that never reads, and a phone sending pictures as fast as the relay takes them.
bool measureFloodOfAHostThatNeverReads(RelayProcess& relay, qint64 pid, long floodMb, long start)
{
    QElapsedTimer clock;
    clock.start();
    RawPeer host, phone;
    host.socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    host.socket.setReadBufferSize(4096);
    const std::string name = roomName(999'999'999);
    if (!host.open(relay.port, "/relay/host?room=" + name + "&secret=" + std::string(32, 'b')) ||
        !phone.open(relay.port, "/relay/phone?room=" + name)) {
        std::fprintf(stderr, "bench_relay: could not join\n");
        return false;
    }
    const QByteArray picture = "{\"t\":\"addFace\",\"jpeg\":\"" + QByteArray(1 << 20, 'A') + "\"}";
    long peak = residentKb(pid), sent = 0;
    for (long i = 0; i < floodMb && !phone.gone(); ++i, ++sent) {
        phone.text(picture);
        turnUntil([&] { return phone.socket.bytesToWrite() < (4 << 20) || phone.gone(); });
        peak = std::max(peak, residentKb(pid));
    }
    turnUntil([&] { return phone.socket.bytesToWrite() == 0 || phone.gone(); });
    peak = std::max(peak, residentKb(pid));
    std::printf("flood: %ld MB sent in %.1f s; host closed: %s; peak resident %ld KB (%+ld KB over the start)\n",
                sent, double(clock.elapsed()) / 1000,
                relay.printed("closed a connection that does not read") ? "yes" : "no", peak, peak - start);
    return true;
}

// Peers connect and ask to upgrade, 100 at a time, far beyond the relay's cap, and stay: the relay's
// size with all of them there, and once they are gone.
void measureConnectionFlood(const RelayProcess& relay, qint64 pid, long count, long start)
{
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<RawPeer>> peers;
    long upgraded = 0, refused = 0, other = 0, peak = residentKb(pid);
    while (long(peers.size()) < count) {
        const std::size_t first = peers.size();
        for (int k = 0; k < 100 && long(peers.size()) < count; ++k) {
            peers.push_back(std::make_unique<RawPeer>());
            peers.back()->socket.connectToHost(QHostAddress::LocalHost, relay.port);
        }
        for (std::size_t k = first; k < peers.size(); ++k) {
            RawPeer& peer = *peers[k];
            turnUntil([&] { return peer.socket.state() == QAbstractSocket::ConnectedState || peer.gone(); });
            peer.socket.write("GET /relay/phone?room=" + QByteArray::fromStdString(roomName(long(k) / 4)) +
                              " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        }
        for (std::size_t k = first; k < peers.size(); ++k) {
            RawPeer& peer = *peers[k];
            turnUntil([&] { return peer.in += peer.socket.readAll(), peer.in.contains("\r\n\r\n") || peer.gone(); });
            if (peer.in.startsWith("HTTP/1.1 101"))
                ++upgraded;
            else if (peer.in.startsWith("HTTP/1.1 503"))
                ++refused;
            else
                ++other;
        }
        peak = std::max(peak, residentKb(pid));
    }
    turnUntil([] { return false; }, std::chrono::milliseconds(500));
    const long held = residentKb(pid);
    peers.clear();
    turnUntil([] { return false; }, std::chrono::milliseconds(1000));  // the relay hears the hang-ups
    const long after = residentKb(pid);
    std::printf("connection flood: %ld peers in %.1f s: %ld upgraded, %ld answered 503, %ld neither; resident %ld KB "
                "with them (%+ld KB over the start, peak %+ld KB), %ld KB once they left (%+ld KB)\n\n",
                count, double(clock.elapsed()) / 1000, upgraded, refused, other, held, held - start, peak - start,
                after, after - start);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    long joins = 20'000, floodMb = 400, connections = 3'000;
    QString program = QUILLORA_RELAY_BIN;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--joins")
            joins = args[i + 1].toLong();
        else if (args[i] == "--flood")
            floodMb = args[i + 1].toLong();
        else if (args[i] == "--connections")
            connections = args[i + 1].toLong();
        else if (args[i] == "--program")
            program = args[i + 1];
    }
    RelayProcess relay(program);
    if (!relay.start()) {
        std::fprintf(stderr, "bench_relay: the relay did not start\n");
        return 1;
    }
    const qint64 pid = relay.process.processId();
    const long start = residentKb(pid);
    std::printf("relay resident at start: %ld KB\n\n%-10s %12s %12s\n", start, "joins", "resident KB", "growth KB");

    measureRoomChurn(relay, pid, joins, start);
    // Three times: what one leaves behind is used again by the next.
    for (int round = 0; round < 3; ++round)
        measureConnectionFlood(relay, pid, connections, start);
    return measureFloodOfAHostThatNeverReads(relay, pid, floodMb, start) ? 0 : 1;
}
