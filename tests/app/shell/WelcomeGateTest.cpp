// When the set-up sheet is offered.
#include "app/WelcomeGate.h"
#include "platform/Defaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using State = outputs::ExtensionInstaller::CameraState;

// Gates made in one test share these defaults, so a second gate behaves like a later window or
// launch that reads what the first one stored. The folder is declared before the defaults because
// their path is built from it.
class WelcomeGateTest : public testing::Test {
protected:
    QTemporaryDir dir;
    platform::Defaults defaults{(dir.path() + "/settings.json").toStdString()};
};

TEST_F(WelcomeGateTest, FirstLaunchOffersOnceAndRemembersWhenTheSheetShows)
{
    // A launch with no sheet to show keeps the offer for the next launch.
    {
        app::WelcomeGate gate(defaults);
        gate.showOnFirstRun();
        EXPECT_TRUE(gate.show());
        gate.close();
        // Closing the gate stores nothing; the flag is written by sheetShown(), once the sheet has
        // really appeared.
        EXPECT_FALSE(defaults.boolValue("welcomeShown").has_value());
    }
    app::WelcomeGate gate(defaults);
    gate.showOnFirstRun();
    EXPECT_TRUE(gate.show());
    gate.sheetShown();
    EXPECT_EQ(defaults.boolValue("welcomeShown"), true);
    gate.close();
    // A later window (or launch) does not offer it again on appearing.
    app::WelcomeGate later(defaults);
    later.showOnFirstRun();
    EXPECT_FALSE(later.show());
}

TEST_F(WelcomeGateTest, CameraMissingOrWaitingOffersOncePerWindow)
{
    // With the first-run offer already used up, whatever turns show() on below comes from the
    // camera state.
    defaults.set("welcomeShown", true);
    app::WelcomeGate gate(defaults);
    gate.showOnFirstRun();
    gate.cameraStateChanged(State::installed);
    gate.cameraStateChanged(State::unknown);
    // Neither an installed camera nor a state not yet known is a reason to offer.
    EXPECT_FALSE(gate.show());
    gate.cameraStateChanged(State::missing);
    EXPECT_TRUE(gate.show());
    gate.close();
    gate.cameraStateChanged(State::waiting);
    gate.cameraStateChanged(State::missing);
    // The offer was spent on the first "missing", so later waiting or missing states leave a
    // closed sheet closed. That memory belongs to the gate, not to the stored defaults, which is
    // why the next gate offers again.
    EXPECT_FALSE(gate.show());
    // A new window starts afresh.
    app::WelcomeGate other(defaults);
    other.cameraStateChanged(State::waiting);
    EXPECT_TRUE(other.show());
}

TEST_F(WelcomeGateTest, AskingAlwaysOffers)
{
    app::WelcomeGate gate(defaults);
    gate.showOnFirstRun();
    // Closed first, so the request below has to open the sheet anew.
    gate.close();
    int shown = 0;
    // Adding the bool counts the changes to true and ignores those to false. Connecting after
    // close() keeps the first-run changes out of the count.
    QObject::connect(&gate, &app::WelcomeGate::showChanged, [&](bool on) { shown += on; });
    gate.showWelcomeRequested();
    EXPECT_TRUE(gate.show());
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(gate.offered());
}
