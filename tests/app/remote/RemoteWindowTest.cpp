// The phone remote in the main window: the top bar carries the remote button; opening its panel
// pairs a phone through the in-process relay, and the phone's filter reaches the Pipeline.
#include "app/ContentView.h"
#include "app/TopBar.h"
#include "app/remote/PipelineRemote.h"
#include "app/remote/RemoteButton.h"
#include "app/remote/RemotePanel.h"
#include "pipeline/FilterState.h"
#include "tests/app/rows/RowsFixture.h"
#include "tools/fake-phone/FakePhone.h"
#include "tools/relay/RelayServer.h"

#include <QLabel>

#include <cstdlib>

namespace {

using quillora::test::pumpUntil;

// Runs the whole path in one process: a relay, the main window with its own remote, and a fake
// phone. The phone takes its room and key from the pairing address, and its filter choice goes
// through the relay to the Pipeline and returns as a state message. The relay is declared first,
// so it outlives the window and the phone.
class RemoteWindow : public rows::RowsFixture {};

TEST_F(RemoteWindow, APhonePairedFromTheTopBarDrivesThePreview)
{
    relay::RelayServer server;
    ASSERT_TRUE(server.listen("127.0.0.1", 0));
    // Port 0 lets the system pick a free port, so the address can be built only after listen().
    const std::string base = "ws://127.0.0.1:" + std::to_string(server.port()) + "/relay";
    ::setenv("QV_REMOTE_RELAY", base.c_str(), 1);
    // Built while the variable is set, so its remote uses the local relay; the variable is then
    // removed so that later tests don't inherit it.
    app::ContentView view(*p, *installer, *store);
    ::unsetenv("QV_REMOTE_RELAY");
    view.resize(1200, 800);
    view.show();

    auto* button = view.topBar()->findChild<app::remote::RemoteButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisibleTo(&view));
    EXPECT_EQ(button->labelText(), "Phone remote");
    auto& remote = view.phoneRemote()->control();
    // Never used: no connection until the panel is opened.
    EXPECT_EQ(remote.link().kind, remote::RemoteControl::Link::Kind::off);

    button->click();
    ASSERT_TRUE(button->panel()->isVisible());
    ASSERT_TRUE(pumpUntil([&] { return remote.link().kind == remote::RemoteControl::Link::Kind::on; }));
    EXPECT_EQ(button->panel()->statusLabel()->text(), "Ready for your phone");
    EXPECT_EQ(store->boolValue("remoteUsed"), true);

    std::string room, key;
    ASSERT_TRUE(fakephone::FakePhone::readPairingURL(*remote.pairingURL(), room, key));
    fakephone::FakePhone phone(QUrl(QString::fromStdString(base)), room);
    phone.open();
    ASSERT_TRUE(pumpUntil([&] { return phone.isOpen(); }));
    phone.hello(key, "Window phone");
    // last() gives null until a state message has come, so this wait also makes the dereference
    // below valid.
    ASSERT_TRUE(pumpUntil([&] { return phone.last("state") != nullptr; }));
    EXPECT_EQ(button->labelText(), "Phone connected");
    EXPECT_TRUE(button->dotShown());

    phone.send({{"t", "filter"}, {"id", "broccoli"}});
    ASSERT_TRUE(pumpUntil([&] { return p->filters().effect() == facetta::Effect::broccoli; }));
    ASSERT_TRUE(pumpUntil([&] { return (*phone.last("state"))["effect"] == "broccoli"; }));
    // The phone is still connected here, yet hiding the panel withdraws the pairing address.
    button->panel()->hide();
    EXPECT_FALSE(remote.pairingURL());
}

}  // namespace
