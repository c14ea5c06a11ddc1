// The relay facing peers that break the rules: every frame it must refuse closes that peer with the
// protocol's code, a message nested or sized beyond reason is not parsed, a host that stops reading is
// closed before the relay holds what it is sent, and rooms go with their last member. Each case ends
// with the relay still answering.
#include "tests/tools/relay/RelayPeer.h"
#include "tools/relay/RelayServer.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace relaytest;

namespace {

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "relay_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

const std::string room = token('a');
const std::string hostTarget = "/relay/host?room=" + room + "&secret=" + token('b');
const std::string phoneTarget = "/relay/phone?room=" + room;

class RelayProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(relay.start());
    }
    // The relay is up and still relays: a fresh peer is answered.
    void expectStillServing()
    {
        ASSERT_TRUE(relay.running()) << relay.process.readAllStandardError().toStdString();
        RawPeer fresh;
        ASSERT_TRUE(fresh.open(relay.port, phoneTarget));
        EXPECT_TRUE(fresh.answers());
    }

    RelayProcess relay{QUILLORA_RELAY_BIN};
};

struct FrameRow {
    const char* name;
    QByteArray bytes;  // sent by a phone after its upgrade
    int code;          // the relay's close code
};

QByteArray header(quint8 first, quint64 claimedLength)
{
    QByteArray h(1, char(first));
    h.append(char(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8)
        h.append(char((claimedLength >> shift) & 0xff));
    return h + QByteArray(4, '\x11');
}

class HostileFrames : public RelayProgram, public ::testing::WithParamInterface<FrameRow> {};

TEST_P(HostileFrames, CloseThePeerWithTheProtocolsCodeAndTheRelayStaysUp)
{
    RawPeer phone;
    ASSERT_TRUE(phone.open(relay.port, phoneTarget));
    phone.send(GetParam().bytes);
    EXPECT_EQ(phone.closeCode(), GetParam().code);
    EXPECT_TRUE(turnUntil([&] { return phone.gone(); }));
    expectStillServing();
}

INSTANTIATE_TEST_SUITE_P(Frames, HostileFrames,
                         ::testing::Values(FrameRow{"unmasked", clientFrame(0x81, R"({"t":"hello"})", false), 1002},
                                           FrameRow{"unmaskedPing", clientFrame(0x89, "x", false), 1002},
                                           FrameRow{"reservedBit", clientFrame(0xC1, R"({"t":"x"})"), 1002},
                                           FrameRow{"reservedOpcode", clientFrame(0x83, "x"), 1002},
                                           FrameRow{"fragmentedPing", clientFrame(0x09, "x"), 1002},
                                           FrameRow{"longPing", clientFrame(0x89, QByteArray(126, 'p')), 1002},
                                           FrameRow{"continuationFirst", clientFrame(0x80, "x"), 1002},
                                           FrameRow{"newMessageInsideAnother",
                                                    clientFrame(0x01, "{") + clientFrame(0x81, "}"), 1002},
                                           FrameRow{"claimsExabytes", header(0x81, quint64(1) << 62), 1009},
                                           FrameRow{"claimsFourMegabytes", header(0x81, 4u << 20), 1009},
                                           FrameRow{"fragmentsBeyondTheLimit",
                                                    clientFrame(0x01, QByteArray(2 << 20, ' ')) +
                                                        clientFrame(0x00, QByteArray(2 << 20, ' ')),
                                                    1009},
                                           FrameRow{"notUtf8", clientFrame(0x81, "{\"t\":\"\xc3\x28\"}"), 1007},
                                           FrameRow{"surrogateInUtf8", clientFrame(0x81, "\xed\xa0\x80"), 1007}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelayProgram, AMessageNestedTwoHundredThousandDeepIsDroppedUnparsed)
{
    RawPeer host, phone;
    ASSERT_TRUE(host.open(relay.port, hostTarget));
    ASSERT_TRUE(phone.open(relay.port, phoneTarget));
    ASSERT_TRUE(host.message());  // the phone's "open"
    const int depth = 200'001;
    QByteArray deep = "{\"t\":\"x\",\"d\":" + QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']') + "}";
    phone.text(deep);
    // Nesting that stays within the bound still passes, after the deep one.
    QByteArray fine = "{\"t\":\"y\",\"d\":" + QByteArray(20, '[') + QByteArray(20, ']') + "}";
    phone.text(fine);
    const auto arrived = host.message();
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(arrived->contains("\"t\":\"y\"")) << arrived->left(80).toStdString();
    // Brackets inside strings are text, not nesting.
    phone.text("{\"t\":\"z\",\"s\":\"" + QByteArray(100'000, '[') + "\"}");
    const auto quoted = host.message();
    ASSERT_TRUE(quoted);
    EXPECT_TRUE(quoted->contains("\"t\":\"z\""));
    // A host's deep message is not passed on either.
    host.text("{\"t\":\"msg\",\"to\":\"nobody\",\"data\":" + QByteArray(depth, '[') + "}");
    EXPECT_TRUE(phone.answers());
    expectStillServing();
}

TEST_F(RelayProgram, AHostThatNeverReadsIsClosedInsteadOfBufferedFor)
{
    RawPeer host, phone;
    // The host's kernel buffer stays small and this process reads nothing of it.
    host.socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    host.socket.setReadBufferSize(4096);
    ASSERT_TRUE(host.open(relay.port, hostTarget));
    ASSERT_TRUE(phone.open(relay.port, phoneTarget));
    const QByteArray picture = "{\"t\":\"addFace\",\"jpeg\":\"" + QByteArray(1 << 20, 'A') + "\"}";
    const int rounds = 48;  // 48 MB, far beyond the relay's queue for one peer
    for (int i = 0; i < rounds && !relay.printed("closed a connection that does not read"); ++i) {
        phone.text(picture);
        turnUntil([&] { return phone.socket.bytesToWrite() < (4 << 20) || phone.gone(); });
    }
    EXPECT_TRUE(turnUntil([&] { return relay.printed("closed a connection that does not read"); }));
    // Once the host is gone the phone is still served.
    EXPECT_TRUE(phone.answers());
    expectStillServing();
}

TEST_F(RelayProgram, AnUpgradeThatIsNotOneIsRefusedAndAnEndlessHeaderIsCut)
{
    RawPeer wrong;
    wrong.socket.connectToHost(QHostAddress::LocalHost, relay.port);
    ASSERT_TRUE(turnUntil([&] { return wrong.socket.state() == QAbstractSocket::ConnectedState; }));
    wrong.send("GET /relay/phone HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(turnUntil([&] { return wrong.in += wrong.socket.readAll(), wrong.gone(); }));
    EXPECT_TRUE(wrong.in.startsWith("HTTP/1.1 400"));

    RawPeer endless;
    endless.socket.connectToHost(QHostAddress::LocalHost, relay.port);
    ASSERT_TRUE(turnUntil([&] { return endless.socket.state() == QAbstractSocket::ConnectedState; }));
    endless.send("GET /relay/phone HTTP/1.1\r\nX: " + QByteArray(64 * 1024, 'x'));
    EXPECT_TRUE(turnUntil([&] { return endless.socket.readAll(), endless.gone(); }));
    expectStillServing();
}

// A newcomer over the cap asks to upgrade and is told the relay is busy; what it says back.
QByteArray refusal(quint16 port)
{
    RawPeer late;
    late.socket.connectToHost(QHostAddress::LocalHost, port);
    if (!turnUntil([&] { return late.socket.state() == QAbstractSocket::ConnectedState || late.gone(); }))
        return {};
    late.send("GET " + QByteArray::fromStdString(phoneTarget) +
              " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    turnUntil([&] { return late.in += late.socket.readAll(), late.gone(); });
    return late.in;
}

TEST(RelayProgramOptions, MaxConnectionsCapsThePeersHeldAtOnce)
{
    app();
    RelayProcess relay(QUILLORA_RELAY_BIN, {"--max-connections", "2"});
    ASSERT_TRUE(relay.start());
    RawPeer host, phone;
    ASSERT_TRUE(host.open(relay.port, hostTarget));
    ASSERT_TRUE(phone.open(relay.port, phoneTarget));
    EXPECT_TRUE(refusal(relay.port).startsWith("HTTP/1.1 503 Service Unavailable\r\n"));
    EXPECT_TRUE(relay.printed("full: refusing newcomers (2 connections)"));
    EXPECT_TRUE(host.answers());
    EXPECT_TRUE(phone.answers());

    for (const char* wrong : {"0", "-3", "many", "2x"}) {
        QProcess refused;
        refused.start(QUILLORA_RELAY_BIN, {"--listen", "127.0.0.1:0", "--max-connections", wrong});
        ASSERT_TRUE(refused.waitForFinished(20'000)) << wrong;
        EXPECT_EQ(refused.exitCode(), 2) << wrong;
        EXPECT_TRUE(refused.readAllStandardError().contains("--max-connections needs a whole number")) << wrong;
    }
}

// In process, to see what the relay keeps.
TEST(RelayRooms, OverTheCapNewcomersAre503dUntilSomeoneLeaves)
{
    app();
    relay::RelayServer server;
    server.setMaxConnections(3);
    ASSERT_TRUE(server.listen("127.0.0.1", 0));
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(std::make_unique<RawPeer>());
        ASSERT_TRUE(peers.back()->open(server.port(), phoneTarget));
    }
    // A flood of newcomers: each is answered 503 and none is kept.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(refusal(server.port()).startsWith("HTTP/1.1 503 ")) << i;
    // One that connects and never says anything is hung up on too.
    RawPeer silent;
    silent.socket.connectToHost(QHostAddress::LocalHost, server.port());
    EXPECT_TRUE(turnUntil([&] { return silent.gone(); }));
    EXPECT_EQ(server.connectionCount(), 3);
    for (auto& peer : peers)
        EXPECT_TRUE(peer->answers());

    peers.front()->socket.abort();
    ASSERT_TRUE(turnUntil([&] { return server.connectionCount() == 2; }));
    RawPeer next;
    ASSERT_TRUE(next.open(server.port(), phoneTarget));
    EXPECT_TRUE(next.answers());
}

TEST(RelayRooms, ARoomGoesWithItsLastMemberAndItsSecretAfterAGrace)
{
    app();
    relay::RelayServer server;
    server.setSecretGraceForTests(1'000);
    ASSERT_TRUE(server.listen("127.0.0.1", 0));
    {
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (char c : std::string("0123456789")) {
            auto host = std::make_unique<RawPeer>();
            ASSERT_TRUE(host->open(server.port(), "/relay/host?room=" + token(c) + "&secret=" + token('b')));
            auto phone = std::make_unique<RawPeer>();
            ASSERT_TRUE(phone->open(server.port(), "/relay/phone?room=" + token(c)));
            peers.push_back(std::move(host));
            peers.push_back(std::move(phone));
        }
        ASSERT_TRUE(turnUntil([&] { return server.roomCount() == 10 && server.phoneCount() == 10; }));
        // A room with only its phone left stays until the phone goes too.
        peers[0]->socket.abort();
        ASSERT_TRUE(turnUntil([&] { return server.hostCount() == 9; }));
        EXPECT_EQ(server.roomCount(), 10);
    }
    EXPECT_TRUE(turnUntil([&] { return server.roomCount() == 0 && server.connectionCount() == 0; }));
    EXPECT_EQ(server.rememberedCount(), 10);

    // Within the grace nobody else takes the room over, not even through a phone joining first; its
    // host comes back with its secret.
    RawPeer phone, stranger, owner;
    ASSERT_TRUE(phone.open(server.port(), "/relay/phone?room=" + token('0')));
    ASSERT_TRUE(stranger.open(server.port(), "/relay/host?room=" + token('0') + "&secret=" + token('c')));
    EXPECT_EQ(stranger.closeCode(), 1008);
    ASSERT_TRUE(owner.open(server.port(), "/relay/host?room=" + token('0') + "&secret=" + token('b')));
    EXPECT_TRUE(owner.answers());
    EXPECT_EQ(server.hostCount(), 1);
    phone.socket.abort();
    owner.socket.abort();
    ASSERT_TRUE(turnUntil([&] { return server.roomCount() == 0; }));

    // After it the room is free for a new secret, and nothing is kept.
    EXPECT_TRUE(turnUntil(
        [&] {
            RawPeer probe;
            const bool taken = probe.open(server.port(),
                                          "/relay/host?room=" + token('0') + "&secret=" + token('d')) &&
                               probe.answers();
            probe.socket.abort();
            turnUntil([&] { return server.roomCount() == 0; });
            return taken;
        },
        std::chrono::seconds(20)));
    EXPECT_TRUE(turnUntil([&] { return server.rememberedCount() <= 1; }));
}

}  // namespace
