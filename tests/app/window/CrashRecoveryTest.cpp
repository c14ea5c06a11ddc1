// Choices that once brought the whole window down: the teleprompter turned off from the top bar and
// from the Script tab, with the window still working after; and a choice the app crashed while
// applying, left out at the next start.
#include "app/AppShell.h"
#include "app/ContentView.h"
#include "app/PreviewView.h"
#include "app/SetupPanel.h"
#include "app/SharedWidgets.h"
#include "app/prompter/PrompterView.h"
#include "app/tabs/GreenSwitch.h"
#include "platform/Defaults.h"
#include "teleprompter/Prompter.h"
#include "tests/support/FakeCameras.h"
#include "tests/support/QtApp.h"
#include "tests/support/Wait.h"

#include <QDialog>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

namespace {

using quillora::test::NoSink;
using quillora::test::pumpUntil;

class CrashRecoveryTest : public testing::Test {
protected:
    void SetUp() override
    {
        quillora::test::widgetsApp();
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<platform::Defaults>((dir.path() + "/settings.json").toStdString());
    }

    std::unique_ptr<app::AppShell> makeShell(platform::Defaults* store = nullptr)
    {
        app::AppShell::Options o;
        o.defaults = store ? store : defaults.get();
        o.pipeline.appData = (dir.path() + "/data").toStdString();
        o.pipeline.cameras = std::make_unique<quillora::test::FakeCameraSystem>();
        o.pipeline.sink = std::make_unique<NoSink>();
        o.pipeline.inhibitSleep = false;
        o.pipeline.playSound = false;
        o.trayIcon = false;
        auto shell = std::make_unique<app::AppShell>(std::move(o));
        shell->start();
        return shell;
    }

    QTemporaryDir dir;
    std::unique_ptr<platform::Defaults> defaults;
};

// A real click on the switch's pill.
void click(app::GreenSwitch* s)
{
    QTest::mouseClick(s->pill(), Qt::LeftButton, {}, s->pill()->rect().center());
}

}  // namespace

TEST_F(CrashRecoveryTest, TheTeleprompterTurnsOffFromTheTopBarAndFromTheScriptTab)
{
    auto shell = makeShell();
    app::MainWindow* window = shell->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    if (auto* sheet = window->findChild<QDialog*>("welcomeSheet"))
        sheet->reject();
    auto& prompter = teleprompter::Prompter::shared();
    prompter.setShowing(false);
    app::PreviewView* preview = window->content()->preview();
    const auto prompterShown = [&] { return preview->findChild<app::PrompterView*>() != nullptr; };
    // The window goes on working: it lays out, resizes and paints again once the prompter is gone.
    const auto windowStillWorks = [&] {
        EXPECT_TRUE(pumpUntil([&] { return !prompterShown(); })) << "the prompter stays over the preview";
        window->resize(window->size() + QSize(24, 16));
        QCoreApplication::sendPostedEvents();
        window->resize(window->size() - QSize(24, 16));
        QCoreApplication::sendPostedEvents();
        EXPECT_FALSE(preview->grab().isNull());
    };

    auto* topSwitch = window->findChild<app::GreenSwitch*>("teleprompterSwitch");
    ASSERT_NE(topSwitch, nullptr);
    ASSERT_TRUE(topSwitch->isVisible());
    click(topSwitch);
    EXPECT_TRUE(prompter.showing());
    EXPECT_TRUE(prompterShown());
    // The shared prompter keeps its choice in the standard store.
    EXPECT_EQ(platform::Defaults::standard().boolValue("prompterShowing"), true);
    click(topSwitch);
    EXPECT_FALSE(prompter.showing());
    windowStillWorks();

    // Again from the Script tab's own switch (turning the prompter on without a script opened it).
    window->content()->setupPanel()->selectSetupTab(QStringLiteral("Script"));
    auto* showSwitch = window->findChild<app::GreenSwitch*>("prompterShow");
    ASSERT_NE(showSwitch, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return showSwitch->isVisible(); }));
    click(showSwitch);
    EXPECT_TRUE(prompter.showing());
    EXPECT_TRUE(prompterShown());
    EXPECT_TRUE(topSwitch->isOn());
    click(showSwitch);
    EXPECT_FALSE(prompter.showing());
    EXPECT_FALSE(topSwitch->isOn());
    windowStillWorks();

    // And on and off a few times in a row, each kept as the last choice.
    for (int i = 0; i < 3; ++i) {
        click(topSwitch);
        click(topSwitch);
    }
    windowStillWorks();
    EXPECT_FALSE(platform::Defaults::standard().boolValue("prompterShowing").value_or(false));
    shell->quitSteps();
}

TEST_F(CrashRecoveryTest, AChoiceTheAppCrashedWhileApplyingIsLeftOutAtTheNextStart)
{
    // The app's own store, which the shared prompter keeps its choice in too; fresh. Each start of the
    // app below is a process of its own, as it would be for a user.
    const auto file = platform::Defaults::standardPath();
    ASSERT_TRUE(file);
    // Death tests here run again from the top in a fresh process: only the first one starts afresh.
    // (The style is set first: it is what tells a child from its parent.)
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!testing::internal::InDeathTestChild()) {
        std::error_code ec;
        std::filesystem::remove(*file, ec);
    }
    EXPECT_EXIT(
        {
            auto shell = makeShell(&platform::Defaults::standard());
            auto* topSwitch = shell->mainWindow()->findChild<app::GreenSwitch*>("teleprompterSwitch");
            if (!topSwitch || !QTest::qWaitForWindowExposed(shell->mainWindow()))
                std::_Exit(3);
            if (auto* sheet = shell->mainWindow()->findChild<QDialog*>("welcomeSheet"))
                sheet->reject();
            click(topSwitch);
            if (!teleprompter::Prompter::shared().showing())
                std::_Exit(4);
            platform::Defaults::standard().sync();  // shown for a while: "on" is on disk
            click(topSwitch);
            std::raise(SIGSEGV);  // a crash while turning it off, before "off" is written
        },
        testing::KilledBySignal(SIGSEGV), "");

    // The next start runs in a fresh process too: this one's store may already be in memory from an
    // earlier test, and would not see what the crashed run wrote.
    EXPECT_EXIT(
        {
            const auto fail = [](const char* what) {
                std::fprintf(stderr, "FAILED: %s\n", what);
                std::_Exit(1);
            };
            auto shell = makeShell(&platform::Defaults::standard());
            if (teleprompter::Prompter::shared().showing())
                fail("the teleprompter came back on");
            if (platform::Defaults::standard().contains("prompterShowing"))
                fail("the choice is still stored");
            const std::string said = "Quillora closed unexpectedly last time while applying the teleprompter, so "
                                     "it starts without that choice.";
            if (shell->pipeline().status().toStdString() != said)
                fail(("the status says: " + shell->pipeline().status().toStdString()).c_str());
            if (shell->mainWindow()->content()->statusText()->text().toStdString() != said)
                fail("the status line does not say why");
            // This run quits through its steps: the next start leaves nothing out.
            shell->quitSteps();
            shell.reset();
            auto again = makeShell(&platform::Defaults::standard());
            if (!again->choiceGuard().skipped().empty())
                fail("a clean quit still leaves a choice out");
            again->quitSteps();
            again.reset();
            std::fprintf(stderr, "CHECKED\n");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "CHECKED");
}
