// The microphone menu against a private PipeWire session: one tone source listed by its name, picking
// it stores "micID", and our own microphone (turvelmic running) never offered. Before the session
// starts there is no sound server: the menu offers only "System default". The window's microphone
// level comes back after the sound server restarts.

#include "RowsFixture.h"

#include "tests/support/PrivateAudioSession.h"

#include "app/ContentView.h"
#include "app/DevicesMenu.h"
#include "app/audio/AudioPanel.h"
#include "app/audio/LevelBar.h"
#include "voice/MicMeter.h"

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <cstdlib>
#include <filesystem>

using quillora::test::PrivateAudioSession;
using quillora::test::waitUntil;

namespace {

bool listed(const std::string& id)
{
    for (const auto& m : outputs::availableMicrophones())
        if (m.id == id)
            return true;
    return false;
}

QStringList texts(const QMenu* menu)
{
    QStringList out;
    for (const QAction* a : menu->actions())
        out << a->text();
    return out;
}

app::DevicesMenu::Hooks quietMeter()
{
    // The menu's own survey is real; the level meter is left out (the meter has its own tests).
    app::DevicesMenu::Hooks hooks;
    hooks.startMeter = [](const std::string&) {};
    hooks.stopMeter = [] {};
    return hooks;
}

}  // namespace

class MicMenuTest : public rows::RowsFixture {};

TEST_F(MicMenuTest, ListsTheSessionsMicrophonesButNotOurOwn)
{
    const std::string missing = PrivateAudioSession::missingProgram(PrivateAudioSession::Pulse::without);
    if (!missing.empty())
        GTEST_SKIP() << missing << " is not installed";

    // No sound server yet (an empty runtime folder): only the system default.
    const std::string empty = (dir.path() + "/no-server").toStdString();
    std::filesystem::create_directories(empty);
    ::setenv("XDG_RUNTIME_DIR", empty.c_str(), 1);
    ::unsetenv("PIPEWIRE_REMOTE");
    {
        app::DevicesMenu menu(*p, *store, quietMeter());
        emit menu.microphoneMenu()->aboutToShow();
        EXPECT_EQ(texts(menu.microphoneMenu()), QStringList{"System default"});
        EXPECT_EQ(menu.microphoneButton()->text(), "Microphone");
    }

    PrivateAudioSession session;
    std::string error;
    ASSERT_TRUE(session.start(error, PrivateAudioSession::Pulse::without)) << error;
    const std::string tone = session.dir() + "/silence.wav";
    PrivateAudioSession::writeWav(tone, std::vector<float>(48000 * 60, 0.0f));
    session.spawnForSession({"pw-cat", "--playback", "--rate", "48000", "--channels", "1", "-P",
                             "{ media.class = \"Audio/Source\" node.name = \"rows-test-mic\" "
                             "node.description = \"Rows Test Microphone\" }",
                             tone},
                            "pw-cat");
    session.spawnForSession({QUILLORA_TURVELMIC}, "turvelmic");
    ASSERT_TRUE(waitUntil([] { return listed("rows-test-mic"); })) << session.log("pw-cat");
    // turvelmic's source exists on the server (the survey leaves it out, so ask for node names).
    ASSERT_TRUE(waitUntil([] {
        const auto names = outputs::audioNodeNames();
        return names && std::find(names->begin(), names->end(), outputs::ownVirtualMicrophone) != names->end();
    })) << session.log("turvelmic");

    app::DevicesMenu menu(*p, *store, quietMeter());
    emit menu.microphoneMenu()->aboutToShow();
    const QStringList items = texts(menu.microphoneMenu());
    EXPECT_EQ(items.value(0), "System default");
    EXPECT_TRUE(items.contains("Rows Test Microphone")) << items.join(", ").toStdString();
    for (const QAction* a : menu.microphoneMenu()->actions())
        EXPECT_NE(a->data().toString().toStdString(), outputs::ownVirtualMicrophone);

    for (QAction* a : menu.microphoneMenu()->actions())
        if (a->text() == "Rows Test Microphone")
            a->trigger();
    EXPECT_EQ(store->string("micID"), std::optional<std::string>("rows-test-mic"));
    EXPECT_EQ(menu.microphoneButton()->text(), "Rows Test Microphone");
    emit menu.microphoneMenu()->aboutToShow();
    for (const QAction* a : menu.microphoneMenu()->actions())
        EXPECT_EQ(a->isChecked(), a->text() == "Rows Test Microphone") << a->text().toStdString();
}

// The sound server stops and comes back (as when the user's audio service restarts): the window's
// microphone level goes flat, the meter's restart finds no server, and the level comes back by itself
// once the server and the microphone are there again.
TEST_F(MicMenuTest, TheLevelComesBackAfterTheSoundServerRestarts)
{
    const std::string missing = PrivateAudioSession::missingProgram(PrivateAudioSession::Pulse::without);
    if (!missing.empty())
        GTEST_SKIP() << missing << " is not installed";
    PrivateAudioSession session;
    std::string error;
    ASSERT_TRUE(session.start(error, PrivateAudioSession::Pulse::without)) << error;
    const std::string tone = session.dir() + "/tone.wav";
    std::vector<float> samples(48000 * 120);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * float(std::sin(2 * M_PI * 440.0 * double(i) / 48000.0));
    PrivateAudioSession::writeWav(tone, samples);
    const auto playTone = [&] {
        session.spawnForSession({"pw-cat", "--playback", "--rate", "48000", "--channels", "1", "-P",
                                 "{ media.class = \"Audio/Source\" node.name = \"rows-test-mic\" "
                                 "node.description = \"Rows Test Microphone\" }",
                                 tone},
                                "pw-cat");
    };
    playTone();
    ASSERT_TRUE(waitUntil([] { return listed("rows-test-mic"); })) << session.log("pw-cat");

    store->set("micID", std::string("rows-test-mic"));
    app::ContentView view(*p, *installer, *store);
    view.resize(1366, 768);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* panel = qobject_cast<app::AudioPanel*>(view.audioPanel());
    ASSERT_NE(panel, nullptr);
    voice::MicMeter& meter = voice::MicMeter::shared();
    // Only the window's own timers drive the meter from here on: the test reads the bar.
    const auto heard = [&] {
        return meter.listening() && !panel->micBar()->dimmed() && panel->micBar()->fillWidth() > 0;
    };
    ASSERT_TRUE(quillora::test::pumpUntil(heard)) << "the tone never reached the level bar";

    session.stopAudio();
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return panel->micBar()->dimmed(); }));
    // The stall check's restart, made while the server is away, leaves the meter off.
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return !meter.listening(); }));

    ASSERT_TRUE(session.startAudio(error)) << error;
    playTone();
    EXPECT_TRUE(quillora::test::pumpUntil(heard, std::chrono::seconds(40))) << "the level never came back";
    view.hide();
    meter.stop();
}
