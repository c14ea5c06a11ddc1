// End to end over the real quillora-relay program on a loopback port, plain and with TLS: pairing,
// commands and replies, reconnecting with its backoff, a silent relay and an untrusted certificate.
#include "tests/remote/RemoteRig.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace remotetest;
using quillora::test::pumpUntil;
using Kind = remote::RemoteControl::Link::Kind;

namespace {

// A self-signed certificate for 127.0.0.1, made by openssl for this test.
struct TestCertificate {
    std::filesystem::path cert, key;
    bool make(const std::filesystem::path& folder, const std::string& name)
    {
        cert = folder / (name + ".pem");
        key = folder / (name + ".key");
        QProcess openssl;
        // -nodes leaves the key without a passphrase, so it can be read unattended, and the curve
        // makes it an EC key, which is why it is loaded as QSsl::Ec further down. The address
        // stands in subjectAltName as an IP entry, where TLS clients look for the host they
        // connected to.
        openssl.start("openssl",
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-keyout", QString::fromStdString(key.string()), "-out", QString::fromStdString(cert.string()),
                       "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        // Also false when openssl cannot be started or takes longer than 60 seconds.
        return openssl.waitForFinished(60'000) && openssl.exitCode() == 0;
    }
    // Being self-signed, the one certificate serves both sides: as the server's own chain and as
    // the CA a client is told to trust. make() must have succeeded first.
    QList<QSslCertificate> chain() const
    {
        QFile f(QString::fromStdString(cert.string()));
        f.open(QIODevice::ReadOnly);
        return QSslCertificate::fromData(f.readAll(), QSsl::Pem);
    }
};

// The relay program, started on a free loopback port (or a given one, to restart it there).
class RelayProgram {
public:
    ~RelayProgram() { stop(); }
    // Port 0 lets the system choose a free port. The result is true only once the program has
    // printed where it listens, so a caller can connect straight away.
    bool start(quint16 port = 0, const TestCertificate* tls = nullptr)
    {
        process_ = std::make_unique<QProcess>();
        QStringList args{"--listen", "127.0.0.1:" + QString::number(port)};
        if (tls)
            args << "--cert" << QString::fromStdString(tls->cert.string()) << "--key"
                 << QString::fromStdString(tls->key.string());
        process_->start(QUILLORA_RELAY_BIN, args);
        if (!process_->waitForStarted(20'000))
            return false;
        // Output may arrive in pieces, so it is collected across turns. Each turn blocks for at
        // most 10 ms, which keeps Qt events running in between.
        QByteArray out;
        const bool ready = pumpUntil([&] {
            process_->waitForReadyRead(10);
            out += process_->readAllStandardOutput();
            return out.contains("listening on") && out.contains('\n');
        });
        if (!ready)
            return false;
        const QByteArray line = out.mid(out.indexOf("listening on")).split('\n').front();
        port_ = quint16(line.mid(line.lastIndexOf(':') + 1).toUInt());
        base_ = QString::fromLatin1(line.mid(13)).trimmed() + "/relay";
        return port_ != 0;
    }
    // Does nothing before the first start() or once the program has ended. Waiting for the end
    // after the kill matters for a restart, which needs the same port to be free again.
    void stop()
    {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(20'000);
        }
    }
    quint16 port() const { return port_; }
    std::string base() const { return base_.toStdString(); }
    QByteArray output() { return process_ ? process_->readAllStandardOutput() : QByteArray(); }

private:
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    QString base_;
};

class RelayEndToEnd : public RemoteRig, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        // The base class runs first because it sets relayBase to its in-process relay. That
        // address is then replaced by the program's, before a remote exists, since options() hands
        // relayBase over when a remote is built.
        RemoteRig::SetUp();
        if (GetParam()) {
            ASSERT_TRUE(certificate.make(dir.path, "relay"));
        }
        ASSERT_TRUE(program.start(0, GetParam() ? &certificate : nullptr));
        relayBase = program.base();
    }
    remote::RemoteControl::Options tlsOptions()
    {
        auto o = options();
        // Without this the remote would refuse the self-signed certificate and the link would
        // fail.
        if (GetParam())
            o.extraCAs = certificate.chain();
        return o;
    }
    void startRemote()
    {
        // Takes the place of the rig's start(), which also waits for a host on the in-process
        // relay. Here the remote joins the relay program, so that wait would not end well.
        defaults->set("remoteUsed", true);
        remote = std::make_unique<remote::RemoteControl>(&host, tlsOptions());
        ASSERT_TRUE(pumpUntil([&] { return linkIs(Kind::on); })) << remote->link().reason.toStdString();
    }
    fakephone::FakePhone& phoneFromURL()
    {
        // Takes room and key from the pairing URL, as a phone would, instead of asking the remote
        // for them. startPairing() must have been called, because the URL is dereferenced
        // unchecked.
        std::string room, key;
        EXPECT_TRUE(fakephone::FakePhone::readPairingURL(*remote->pairingURL(), room, key));
        phones.push_back(
            std::make_unique<fakephone::FakePhone>(QUrl(QString::fromStdString(relayBase)), room,
                                                   GetParam() ? certificate.chain() : QList<QSslCertificate>{}));
        auto& p = *phones.back();
        p.open();
        EXPECT_TRUE(pumpUntil([&] { return p.isOpen(); }));
        p.hello(key, "End to end");
        // Waiting for either answer lets a refusal end the wait at once. The caller then checks
        // which one came.
        EXPECT_TRUE(pumpUntil([&] { return p.last("state") || p.last("denied"); }));
        return p;
    }

    TestCertificate certificate;
    RelayProgram program;
};

TEST_P(RelayEndToEnd, APhonePairsWithTheAddressCodeAndDrivesTheModel)
{
    host.effectThumbs_ = {{facetta::Effect::turvel, QImage(60, 60, QImage::Format_RGB32)}};
    // A QImage made from a size has undefined pixels until it is filled.
    host.effectThumbs_[facetta::Effect::turvel].fill(Qt::green);
    startRemote();
    remote->startPairing();
    auto& p = phoneFromURL();
    ASSERT_NE(p.last("state"), nullptr);
    EXPECT_TRUE(pumpUntil([&] { return p.last("thumbs") != nullptr; }));
    EXPECT_EQ(remote->online(), 1);

    p.send({{"t", "filter"}, {"id", "orange"}});
    ASSERT_TRUE(pumpUntil([&] { return p.last("state") && (*p.last("state"))["effect"] == "orange"; }));
    p.send({{"t", "set"}, {"id", "size"}, {"value", 1.25}});
    // 1.25 has an exact binary form, so it survives the trip through JSON and can be compared with
    // ==.
    ASSERT_TRUE(pumpUntil([&] { return host.f.shape.size == 1.25; }));

    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::magenta);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG");
    p.send({{"t", "addFace"}, {"jpeg", bytes.toBase64().toStdString()}});
    ASSERT_TRUE(pumpUntil([&] { return p.last("added") != nullptr; }));
    // A thumbs message for the effects has already arrived, so its mere presence proves nothing.
    // The wait is for a newer one whose kind is "face".
    ASSERT_TRUE(pumpUntil([&] {
        const Json* t = p.last("thumbs");
        return t && (*t)["kind"] == "face";
    }));

    p.close();
    EXPECT_TRUE(pumpUntil([&] { return remote->online() == 0; }));
}

TEST_P(RelayEndToEnd, AStoppedRelayIsRetriedWithBackoffAndARestartReconnects)
{
    startRemote();
    const quint16 port = program.port();
    program.stop();
    ASSERT_TRUE(pumpUntil([&] { return linkIs(Kind::failed); }));
    clock.delays.clear();
    std::vector<double> waits;
    for (int i = 0; i < 6; ++i) {
        const auto asked = clock.delays;
        ASSERT_FALSE(clock.timers.empty());
        // The newest reconnect timer is the last delay asked for that is not a ping.
        double wait = 0;
        for (auto it = clock.timers.rbegin(); it != clock.timers.rend(); ++it)
            if (it->delay != remote::RemoteControl::pingEvery) {
                wait = it->delay;
                break;
            }
        waits.push_back(wait);
        ASSERT_TRUE(clock.fire(wait));
        // Firing the timer starts a real connection attempt that fails in the event loop. The link
        // being failed could still be left from the attempt before, so a reconnect timer due later
        // than now is asked for too.
        ASSERT_TRUE(pumpUntil([&] {
            return linkIs(Kind::failed) && clock.timers.size() > 0 &&
                   std::any_of(clock.timers.begin(), clock.timers.end(), [&](const auto& t) {
                       return t.delay != remote::RemoteControl::pingEvery && t.due > clock.t;
                   });
        }));
    }
    // The loop reads and fires six waits: 1, 2, 5, 10, 20 and 30. The seventh is read here but
    // left pending, and being 30 again it shows that the delay stops growing.
    double last = 0;
    for (auto it = clock.timers.rbegin(); it != clock.timers.rend(); ++it)
        if (it->delay != remote::RemoteControl::pingEvery) {
            last = it->delay;
            break;
        }
    waits.push_back(last);
    EXPECT_EQ(waits, (std::vector<double>{1, 2, 5, 10, 20, 30, 30}));

    // The same port is needed because the remote keeps the address it was built with. The pending
    // 30 second timer is then what makes it try again.
    ASSERT_TRUE(program.start(port, GetParam() ? &certificate : nullptr));
    ASSERT_TRUE(clock.fire(30));
    ASSERT_TRUE(pumpUntil([&] { return linkIs(Kind::on); })) << remote->link().reason.toStdString();
    // A good open starts the count again: the next drop waits a second.
    program.stop();
    ASSERT_TRUE(pumpUntil([&] { return linkIs(Kind::failed); }));
    EXPECT_EQ(clock.delays.back(), 1);
}

INSTANTIATE_TEST_SUITE_P(Schemes, RelayEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "wss" : "ws"); });

class Link : public RemoteRig {};

TEST_F(Link, ASilentRelayIsDroppedAfterAMinute)
{
    QWebSocketServer silent("silent", QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // The server is the parent of the sockets it hands out. held is declared after it and so
    // destroyed first, which deletes each socket once, while its parent still exists.
    std::vector<std::unique_ptr<QWebSocket>> held;
    QObject::connect(&silent, &QWebSocketServer::newConnection,
                     [&] { held.emplace_back(silent.nextPendingConnection()); });
    relayBase = "ws://127.0.0.1:" + std::to_string(silent.serverPort()) + "/relay";
    defaults->set("remoteUsed", true);
    remote = std::make_unique<remote::RemoteControl>(&host, options());
    ASSERT_TRUE(pumpUntil([&] { return linkIs(remote::RemoteControl::Link::Kind::on); }));
    // Pings go out at 25 and 50 seconds; the tick at 75 finds the relay silent for more than a minute.
    clock.advance(50);
    // At 50 seconds the silence is still under a minute, so the link has to stay on. At 75 it is
    // over, and the drop is retried after 1 second like a first failure.
    EXPECT_TRUE(linkIs(remote::RemoteControl::Link::Kind::on));
    clock.advance(25);
    EXPECT_EQ(remote->link(), remote::RemoteControl::Link::failed("no answer from the relay"));
    EXPECT_EQ(clock.delays.back(), 1);
}

TEST_F(Link, AnUntrustedCertificateFailsBeforeTheSecretIsSent)
{
    TestCertificate untrusted;
    ASSERT_TRUE(untrusted.make(dir.path, "untrusted"));
    QWebSocketServer server("untrusted", QWebSocketServer::SecureMode);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(untrusted.chain());
    QFile keyFile(QString::fromStdString(untrusted.key.string()));
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    // The server asks for no client certificate, so the connection is not turned down from its
    // side.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(tls);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // newConnection comes after the WebSocket handshake is complete. A count of 0 therefore means
    // that no client got past TLS and the upgrade request.
    int upgraded = 0;
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] { ++upgraded; });
    int handshakes = 0;
    QObject::connect(&server, &QWebSocketServer::peerVerifyError, [&] { ++handshakes; });

    relayBase = "wss://127.0.0.1:" + std::to_string(server.serverPort()) + "/relay";
    defaults->set("remoteUsed", true);
    // Plain options() name no extra CA, so nothing vouches for the self-signed certificate.
    remote = std::make_unique<remote::RemoteControl>(&host, options());
    ASSERT_TRUE(pumpUntil([&] { return linkIs(remote::RemoteControl::Link::Kind::failed); }));
    EXPECT_EQ(upgraded, 0);
    EXPECT_FALSE(remote->link().reason.contains(QString::fromStdString(keyring.items.at("secret"))));
}

struct AddressRow {
    const char* name;
    std::string base;
    bool allowed;
};

class RelayAddresses : public RemoteRig, public ::testing::WithParamInterface<AddressRow> {};

TEST_P(RelayAddresses, OnlySecureOrLoopback)
{
    relayBase = GetParam().base;
    remote = std::make_unique<remote::RemoteControl>(&host, options());
    EXPECT_EQ(remote->relayAddress().has_value(), GetParam().allowed);
    if (!GetParam().allowed) {
        // A refused address is reported at once, without pumping events, and with the same text
        // for each refused row, even the empty one.
        remote->startPairing();
        EXPECT_EQ(remote->link(), remote::RemoteControl::Link::failed("The relay address must start with wss://."));
        EXPECT_EQ(remote->relayProblem(), "The relay address must start with wss://.");
        EXPECT_TRUE(clock.timers.empty());  // no socket, nothing to retry
    }
}

INSTANTIATE_TEST_SUITE_P(Bases, RelayAddresses,
                         ::testing::Values(AddressRow{"wss", "wss://relay.example.org/relay", true},
                                           AddressRow{"wsLoopback", "ws://127.0.0.1:9/relay", true},
                                           AddressRow{"wsLocalhost", "ws://localhost:9/relay", true},
                                           AddressRow{"wsIpv6Loopback", "ws://[::1]:9/relay", true},
                                           AddressRow{"wsRemote", "ws://relay.example.org/relay", false},
                                           AddressRow{"https", "https://relay.example.org/relay", false},
                                           AddressRow{"withQuery", "wss://relay.example.org/relay?x=1", false},
                                           AddressRow{"withUser", "wss://me@relay.example.org/relay", false},
                                           AddressRow{"empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Link, TheRelaySettingIsStoredAndTheEnvironmentWins)
{
    auto o = options();
    // options() fills in the override, which would hide the stored setting that this half of the
    // test is about.
    o.relayOverride.reset();
    remote = std::make_unique<remote::RemoteControl>(&host, o);
    remote->setRelaySetting(QString::fromStdString(relayBase));
    EXPECT_EQ(defaults->string("remoteRelay"), relayBase);
    EXPECT_EQ(remote->relayBase().toStdString(), relayBase);
    // An empty text removes the key from the settings instead of storing an empty address.
    remote->setRelaySetting("");
    EXPECT_FALSE(defaults->contains("remoteRelay"));
    remote.reset();
    remote = std::make_unique<remote::RemoteControl>(&host, options());
    // Stored after the remote was built, and relayBase() still returns the override, so the
    // setting loses whenever an override is given.
    defaults->set("remoteRelay", "wss://elsewhere.example.org/relay");
    EXPECT_EQ(remote->relayBase().toStdString(), relayBase);
}

}  // namespace
