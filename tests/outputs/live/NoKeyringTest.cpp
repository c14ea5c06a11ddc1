// Without a keyring on the session bus: nothing is stored anywhere, and the settings say so.
#include "outputs/live/LiveSettings.h"
#include "platform/Defaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace outputs;

TEST(LiveKeysWithoutKeyring, SaysSoAndStoresNothing)
{
    QTemporaryDir dir;
    platform::Defaults defaults((dir.path() + "/settings.json").toStdString());
    LiveSettings s(defaults, StreamKeyStore::standard());
    s.setService(LiveSettings::Service::custom);
    // The problem is already reported here, before there is a key to store.
    EXPECT_FALSE(s.keyStoreProblem().isEmpty());
    s.setServer("rtmp://host/app");
    s.setKey("never-on-disk");
    s.save();
    EXPECT_FALSE(s.keyStoreProblem().isEmpty());
    // Brings the file up to date before it is read back. Opening it is an ASSERT because a missing
    // file would say nothing about the key.
    defaults.sync();
    QFile f(dir.path() + "/settings.json");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("never-on-disk"));
    EXPECT_EQ(StreamKeyStore::standard().write("x", "liveKey.Custom"), StreamKeyStore::Status::noKeyring);
}
