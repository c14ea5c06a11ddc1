// The microphone menu against a private PipeWire session: one tone source listed by its name, picking
// it stores "micID", and our own microphone (turvelmic running) never offered. Before the session
// starts there is no sound server: the menu offers only "System default".

#include "RowsFixture.h"

#include "tests/support/PrivateAudioSession.h"

#include "app/DevicesMenu.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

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
