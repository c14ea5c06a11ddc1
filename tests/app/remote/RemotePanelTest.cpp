// The remote panel and button offscreen: the status row for each link state, the QR code read back
// by zbarimg, phone rows, and the button's label.
#include "app/remote/RemotePanel.h"
#include "app/remote/RemoteButton.h"
#include "tests/remote/RemoteRig.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>

using namespace remotetest;
using app::remote::RemoteButton;
using app::remote::RemotePanel;
using quillora::test::pumpUntil;

namespace {

// Each test makes a RemoteControl on the rig's host, by hand or through the rig's start(), puts a
// panel or button on it, then acts on the remote, the phones or the widgets and reads the result
// from the widgets. The remote belongs to the fixture and the widgets are locals, so a widget is
// gone before the remote it refers to is torn down. Changes that arrive through sockets are waited
// for by pumping Qt events; a text read straight after a call must already be current. The last
// suite needs no remote and checks only how elapsed time is worded.
class Panel : public RemoteRig {
protected:
    void SetUp() override
    {
        // Comes before the rig's set-up so that the application is a widgets one: labels and
        // buttons can't be built under a plain QCoreApplication.
        quillora::test::widgetsApp();
        RemoteRig::SetUp();
    }
    // Keeps the order in which findChildren meets the labels, so comparing with a list checks the
    // number and order of rows too. Hidden labels are included.
    std::vector<QString> texts(QWidget& root, const char* objectName)
    {
        std::vector<QString> out;
        for (auto* label : root.findChildren<QLabel*>(objectName))
            out.push_back(label->text());
        return out;
    }
    // isVisibleTo asks whether the label would be seen if root were shown, so this also works for
    // a panel that was never shown.
    bool shows(QWidget& root, const QString& text)
    {
        for (auto* label : root.findChildren<QLabel*>())
            if (label->text() == text && label->isVisibleTo(&root))
                return true;
        return false;
    }
};

TEST_F(Panel, TheStatusRowFollowsTheLink)
{
    // Off: a remote never used.
    {
        // The panel sits in its own block so that it is destroyed before the remote it refers to
        // is replaced.
        remote = std::make_unique<remote::RemoteControl>(&host, options());
        RemotePanel panel(*remote);
        EXPECT_EQ(panel.statusLabel()->text(), "Off");
        EXPECT_EQ(RemotePanel::statusColour(*remote), QColor(142, 142, 147));
    }
    // Connecting: a server that takes the connection and never answers the upgrade.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    // The rig's address is swapped before the remote is made and put back afterwards, so that
    // start() reaches the working relay again.
    const std::string relay = relayBase;
    relayBase = "ws://127.0.0.1:" + std::to_string(mute.serverPort()) + "/relay";
    {
        remote = std::make_unique<remote::RemoteControl>(&host, options());
        RemotePanel waiting(*remote);
        remote->startPairing();
        // Read without pumping events: startPairing() has to update the label before it returns.
        EXPECT_EQ(waiting.statusLabel()->text(), "Connecting…");
    }
    relayBase = relay;
    // Ready, then one and two phones.
    remote.reset();
    start();
    RemotePanel live(*remote);
    EXPECT_EQ(live.statusLabel()->text(), "Ready for your phone");
    paired();
    EXPECT_EQ(live.statusLabel()->text(), "1 phone connected");
    paired();
    EXPECT_EQ(live.statusLabel()->text(), "2 phones connected");

    // Failed, whatever the reason, with one sentence.
    server.reset();
    ASSERT_TRUE(pumpUntil([&] { return linkIs(remote::RemoteControl::Link::Kind::failed); }));
    EXPECT_EQ(live.statusLabel()->text(), "Can't reach the remote service. Check your internet connection.");
    EXPECT_EQ(RemotePanel::statusColour(*remote), QColor(255, 59, 48));
}

TEST_F(Panel, TheQrCodeHoldsThePairingAddress)
{
    const QString zbarimg = QStandardPaths::findExecutable("zbarimg");
    if (zbarimg.isEmpty())
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    start();
    RemotePanel panel(*remote);
    // The label's isVisible() below is true only if its parents are shown too, so this panel has
    // to be on screen.
    panel.show();
    ASSERT_TRUE(remote->pairingURL());
    ASSERT_TRUE(panel.qrLabel()->isVisible());
    const QString file = QString::fromStdString((dir.path / "qr.png").string());
    // The whole panel is saved, so the reader has to find the code among the other widgets.
    ASSERT_TRUE(panel.grab().save(file));
    QProcess zbar;
    // --raw leaves out the symbol type before the data and -q the summary; trimmed() then drops
    // the final newline, leaving the bare address.
    zbar.start(zbarimg, {"--raw", "-q", file});
    ASSERT_TRUE(zbar.waitForFinished(60'000));
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), remote->pairingURL()->toString());
    // While the remote service can't be reached no phone could use the code: it isn't shown.
    server.reset();
    ASSERT_TRUE(pumpUntil([&] { return linkIs(remote::RemoteControl::Link::Kind::failed); }));
    EXPECT_TRUE(panel.qrLabel()->isHidden());
    // Hiding the panel ends the pairing: the code goes with it when no phone is paired.
    panel.hide();
    EXPECT_FALSE(remote->pairingURL());
    EXPECT_FALSE(remote->pendingKey());
    // The label would be invisible inside a hidden panel anyway; isHidden() proves that the label
    // itself was hidden.
    EXPECT_TRUE(panel.qrLabel()->isHidden());
}

TEST_F(Panel, PhoneRowsShowNamesLiterallyAndForgetThem)
{
    start();
    RemotePanel panel(*remote);
    EXPECT_FALSE(shows(panel, "Paired phones"));
    paired("<b>Bold</b> & co");
    paired("Quiet one");
    // The last phone paired is "Quiet one", so the bold-named phone is the one left online.
    phones.back()->close();
    ASSERT_TRUE(pumpUntil([&] { return remote->online() == 1; }));
    quillora::test::pumpQtEvents(std::chrono::milliseconds(5));
    EXPECT_TRUE(shows(panel, "Paired phones"));
    EXPECT_EQ(texts(panel, "phoneName"), (std::vector<QString>{"<b>Bold</b> & co", "Quiet one"}));
    // text() returns the same string whether or not markup is interpreted, so the comparison above
    // can't show that the name is drawn literally. The format can.
    for (auto* label : panel.findChildren<QLabel*>("phoneName"))
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(texts(panel, "phoneState"), (std::vector<QString>{"Connected now", "Last used now"}));

    auto forgets = panel.findChildren<QPushButton*>();
    ASSERT_FALSE(forgets.empty());
    // The first push button found must belong to the first phone row; a push button placed ahead
    // of the rows would be clicked instead. Forgetting that phone also disconnects it, taking
    // online() from 1 to 0.
    forgets.front()->click();
    quillora::test::pumpQtEvents(std::chrono::milliseconds(5));
    EXPECT_EQ(texts(panel, "phoneName"), std::vector<QString>{"Quiet one"});
    EXPECT_EQ(remote->online(), 0);
}

TEST_F(Panel, ARelayAddressThatIsNotSecureIsRefusedWhereItIsTyped)
{
    auto o = options();
    o.relayOverride.reset();
    remote = std::make_unique<remote::RemoteControl>(&host, o);
    RemotePanel panel(*remote);
    panel.show();
    panel.relayField()->setText("ws://relay.example.org/relay");
    // setText() doesn't emit editingFinished, so the test emits it in place of the Enter key or a
    // loss of focus.
    emit panel.relayField()->editingFinished();
    EXPECT_TRUE(shows(panel, "The relay address must start with wss://."));
    EXPECT_EQ(remote->link().kind, remote::RemoteControl::Link::Kind::failed);
    panel.relayField()->setText(QString::fromStdString(relayBase));
    emit panel.relayField()->editingFinished();
    EXPECT_TRUE(pumpUntil([&] { return linkIs(remote::RemoteControl::Link::Kind::on); }));
    EXPECT_FALSE(shows(panel, "The relay address must start with wss://."));
}

TEST_F(Panel, WithoutAKeyringThePanelSaysPhonesAreForgotten)
{
    // Set before the remote is made, so there is no keyring from its start.
    keyring.running = false;
    remote = std::make_unique<remote::RemoteControl>(&host, options());
    RemotePanel panel(*remote);
    panel.show();
    EXPECT_TRUE(shows(panel, "No keyring is running, so paired phones are forgotten when Quillora quits."));
}

TEST_F(Panel, TheButtonSaysWhenAPhoneIsConnected)
{
    start();
    RemoteButton button(*remote);
    EXPECT_EQ(button.labelText(), "Phone remote");
    EXPECT_FALSE(button.dotShown());
    EXPECT_EQ(button.toolTip(), "Control Quillora from your phone: faces, scenes and sliders, from across the room");
    auto& p = paired();
    EXPECT_EQ(button.labelText(), "Phone connected");
    EXPECT_TRUE(button.dotShown());
    p.close();
    ASSERT_TRUE(pumpUntil([&] { return remote->online() == 0; }));
    EXPECT_EQ(button.labelText(), "Phone remote");

    // Each click toggles the panel, and the pairing address comes and goes with it.
    button.click();
    EXPECT_TRUE(button.panel()->isVisible());
    EXPECT_TRUE(remote->pairingURL());
    button.click();
    EXPECT_FALSE(button.panel()->isVisible());
    EXPECT_FALSE(remote->pairingURL());
}

struct AgoRow {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    double seconds;
    const char* text;
};

class RelativeDates : public ::testing::TestWithParam<AgoRow> {};

TEST_P(RelativeDates, ReadAsPeopleSayThem)
{
    EXPECT_EQ(RemotePanel::relativeDate(1000, 1000 + GetParam().seconds), GetParam().text);
}

// 61 s is just past one minute, 7300 s is two hours and 100 s with the rest left out, and 90000 s
// is 25 hours, so "yesterday".
INSTANTIATE_TEST_SUITE_P(Ago, RelativeDates,
                         ::testing::Values(AgoRow{"seconds", 20, "now"}, AgoRow{"oneMinute", 61, "1 minute ago"},
                                           AgoRow{"fiveMinutes", 300, "5 minutes ago"},
                                           AgoRow{"hours", 7300, "2 hours ago"},
                                           AgoRow{"yesterday", 90000, "yesterday"},
                                           AgoRow{"days", 3 * 86400, "3 days ago"},
                                           AgoRow{"lastWeek", 8 * 86400, "last week"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
