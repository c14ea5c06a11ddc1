#pragma once
// The phone remote's test rig: the stand-ins of RemoteFakes.h, an in-process relay on a loopback
// port, and phones that join it.

#include "platform/Defaults.h"
#include "remote/RemoteControl.h"
#include "tests/remote/RemoteFakes.h"
#include "tests/support/QtApp.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tools/fake-phone/FakePhone.h"
#include "tools/relay/RelayServer.h"

#include <QCoreApplication>
#include <QPointer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace remotetest {

using Json = nlohmann::json;

// A remote over the fake model, with an in-process relay on a loopback port.
class RemoteRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QCoreApplication::instance())
            quillora::test::guiApp();
        defaults = std::make_unique<platform::Defaults>(dir.path / "settings.json");
        server = std::make_unique<relay::RelayServer>();
        ASSERT_TRUE(server->listen("127.0.0.1", 0));
        relayBase = "ws://127.0.0.1:" + std::to_string(server->port()) + "/relay";
    }
    void TearDown() override
    {
        phones.clear();
        remote.reset();
        server.reset();
        quillora::test::pumpQtEvents(std::chrono::milliseconds(5));
    }

    remote::RemoteControl::Options options()
    {
        remote::RemoteControl::Options o;
        o.defaults = defaults.get();
        o.keyring = &keyring;
        o.clock = &clock;
        o.relayOverride = relayBase;
        o.computerName = "Test computer";
        o.pictureFolder = (dir.path).string();
        return o;
    }
    // A remote that was used before, so it connects at once; waits for the link.
    void start(std::optional<std::string> testKey = std::nullopt)
    {
        defaults->set("remoteUsed", true);
        auto o = options();
        o.testKey = testKey;
        remote = std::make_unique<remote::RemoteControl>(&host, o);
        ASSERT_TRUE(quillora::test::pumpUntil([&] { return linkIs(remote::RemoteControl::Link::Kind::on); }));
        ASSERT_TRUE(quillora::test::pumpUntil([&] { return server->hostCount() == 1; }));
    }
    bool linkIs(remote::RemoteControl::Link::Kind kind) const { return remote && remote->link().kind == kind; }

    fakephone::FakePhone& phone()
    {
        phones.push_back(
            std::make_unique<fakephone::FakePhone>(QUrl(QString::fromStdString(relayBase)), remote->room()));
        auto& p = *phones.back();
        p.open();
        EXPECT_TRUE(quillora::test::pumpUntil([&] { return p.isOpen(); }));
        return p;
    }
    // Greets and waits for the first answer (state or denied).
    void greet(fakephone::FakePhone& p, const std::string& key, const std::string& name = "Test phone",
               const std::string& device = {})
    {
        const auto before = p.received().size();
        p.hello(key, name, device);
        EXPECT_TRUE(quillora::test::pumpUntil([&] { return p.received().size() > before; }));
    }
    // A phone paired through a new pairing code.
    fakephone::FakePhone& paired(const std::string& name = "Test phone", const std::string& device = {})
    {
        remote->startPairing();
        auto& p = phone();
        greet(p, *remote->pendingKey(), name, device);
        return p;
    }
    // Frames are handled in order: after a command, a bodyless toggle from the same phone that is
    // seen on the model proves the command before it was handled.
    void marker(fakephone::FakePhone& p)
    {
        const bool want = !host.flag(pipeline::Param::bodyless);
        p.send({{"t", "toggle"}, {"name", "bodyless"}, {"on", want}});
        EXPECT_TRUE(quillora::test::pumpUntil([&] { return host.flag(pipeline::Param::bodyless) == want; }));
    }

    quillora::test::TempDir dir{"quillora-remote"};
    std::unique_ptr<platform::Defaults> defaults;
    FakeHost host;
    SteppedClock clock;
    MemoryKeyring keyring;
    std::unique_ptr<relay::RelayServer> server;
    std::string relayBase;
    std::unique_ptr<remote::RemoteControl> remote;
    std::vector<std::unique_ptr<fakephone::FakePhone>> phones;
};

}  // namespace remotetest
