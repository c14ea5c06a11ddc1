/*
 * Checks what the user sees of loop recording and of being unattended, from single texts up to
 * clicks in live widgets. The first tests feed tables of plain values to static functions that
 * choose a banner or word a line. The others place a panel or banners over the fixture's pipeline,
 * with microphone muting replaced by a fixed result. There a click goes through the widget to
 * p->away(), and the widgets then redraw from its new state. The tests select a camera before they
 * record and store a loop before they step away.
 */
#include "app/ModeBanner.h"
#include "app/UnattendedPanel.h"
#include "pipeline/AwayMode.h"
#include "pipeline/Sources.h"
#include "tests/app/panels/PanelFixture.h"
#include "tests/outputs/away/Clips.h"
#include "tests/support/Rows.h"
#include "voice/CallVoice.h"
#include "voice/VoiceStore.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest/QTest>

namespace {

using app::ModeBanner;
using app::UnattendedPanel;
using pipeline::LoopPhase;
using quillora::test::PrintTo;
using quillora::test::pumpUntil;
using quillora::test::RowName;

// ---------------------------------------------------------------- texts

struct ChoiceRow {
    const char* name;
    bool unattended;
    LoopPhase::Kind phase;
    // Matters only when the phase is idle: the Recording row sets it and still gets the recording
    // banner.
    bool showIdle;
    ModeBanner::Kind kind;
};
class BannerChoice : public ::testing::TestWithParam<ChoiceRow> {};
TEST_P(BannerChoice, UnattendedWinsThenTheLoopPhase)
{
    const auto& r = GetParam();
    EXPECT_EQ(ModeBanner::choose(r.unattended, r.phase, r.showIdle), r.kind);
}
// The first row has both conditions true at once, which is what proves the precedence. The two
// idle rows differ only in showIdle, and so in whether the banner is absent or shows its chips.
INSTANTIATE_TEST_SUITE_P(
    Away, BannerChoice,
    ::testing::Values(ChoiceRow{"UnattendedOverCountdown", true, LoopPhase::Kind::countdown, false,
                                ModeBanner::Kind::unattended},
                      ChoiceRow{"Countdown", false, LoopPhase::Kind::countdown, false, ModeBanner::Kind::countdown},
                      ChoiceRow{"Recording", false, LoopPhase::Kind::recording, true, ModeBanner::Kind::recording},
                      ChoiceRow{"Preparing", false, LoopPhase::Kind::preparing, false, ModeBanner::Kind::preparing},
                      ChoiceRow{"IdleMainWindow", false, LoopPhase::Kind::idle, false, ModeBanner::Kind::none},
                      ChoiceRow{"IdleMiniWindow", false, LoopPhase::Kind::idle, true, ModeBanner::Kind::chips}),
    RowName{});

struct MicRow {
    const char* name;
    // Names of the microphones that were muted, that are still live, and that could not be muted
    // because they are not in use, in the order micLines() takes them.
    std::vector<std::string> muted, live, idle;
    // Tells a sound server that gave no answer from one that had nothing to mute. The three lists
    // are empty in both cases, yet the wording differs.
    bool unreached;
    const char* liveLine;
    const char* mutedLine;
    // Belongs to the muted line alone, and is true when that line has to say that nothing was
    // muted.
    bool warning;
    const char* idleLine;
};
class BannerMics : public ::testing::TestWithParam<MicRow> {};
TEST_P(BannerMics, LinesSayWhatTheCallCanStillHear)
{
    const auto& r = GetParam();
    const auto lines = ModeBanner::micLines(r.muted, r.live, r.idle, r.unreached);
    EXPECT_EQ(lines.live, QString::fromUtf8(r.liveLine));
    EXPECT_EQ(lines.muted, QString::fromUtf8(r.mutedLine));
    EXPECT_EQ(lines.mutedIsWarning, r.warning);
    EXPECT_EQ(lines.idle, QString::fromUtf8(r.idleLine));
}
// With one live microphone and none muted, the muted line stays empty and is no warning, because
// the live line already tells the user to mute. Only when both lists are empty does the muted line
// carry that advice itself.
INSTANTIATE_TEST_SUITE_P(
    Away, BannerMics,
    ::testing::Values(
        MicRow{"AllMuted", {"Desk", "USB"}, {}, {}, false, "", "Muted: Desk, USB", false, ""},
        MicRow{"OneLiveNothingMuted",
               {},
               {"Headset"},
               {},
               false,
               "MIC STILL LIVE: Headset. Mute yourself in the call.",
               "",
               false,
               ""},
        MicRow{
            "NothingAtAll", {}, {}, {}, false, "", "No microphone was muted. Mute yourself in the call.", true, ""},
        MicRow{"IdleOnes",
               {"Desk"},
               {},
               {"Webcam", "Dock"},
               false,
               "",
               "Muted: Desk",
               false,
               "Can't be muted from here (not in use now): Webcam, Dock"},
        MicRow{"NoSoundServer",
               {},
               {},
               {},
               true,
               "",
               "The sound server did not answer, so no microphone was muted. Mute yourself in the call.",
               true,
               ""}),
    RowName{});

TEST(AwayTexts, CountdownTimersAndLengths)
{
    EXPECT_EQ(ModeBanner::countdownTitle(3), "RECORDING YOUR LOOP IN 3");
    EXPECT_EQ(ModeBanner::clockText(21), "0:21");
    // 3725 is 3600 + 2 × 60 + 5. Hours appear only when needed, and the minutes are then padded to
    // two digits; 21 seconds stays "0:21".
    EXPECT_EQ(ModeBanner::clockText(3725), "1:02:05");
    EXPECT_EQ(ModeBanner::clockText(-4), "0:00");
    EXPECT_EQ(UnattendedPanel::lengthLabel(10), "10 sec");
    EXPECT_EQ(UnattendedPanel::lengthLabel(30), "30 sec");
    // Lengths switch from seconds to minutes at 60.
    EXPECT_EQ(UnattendedPanel::lengthLabel(60), "1 min");
}

TEST(AwayTexts, LoopStatusTodayYesterdayAndNone)
{
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // The current time and the locale are passed in, so the expected texts do not depend on the
    // clock or language of the machine.
    const QDateTime now(QDate(2026, 12, 16), QTime(15, 0));
    // The length is rounded for the text: 19.6 becomes "about 20 seconds".
    const auto today = UnattendedPanel::loopStatus(QDateTime(QDate(2026, 12, 16), QTime(9, 5)), 19.6, now, us);
    // Some Qt versions put a narrow no-break space before AM.
    auto plain = [](QString text) { return text.replace(QChar(0x202F), QLatin1Char(' ')); };
    EXPECT_EQ(plain(today.line), "Your loop: about 20 seconds, recorded today at 9:05 AM");
    EXPECT_TRUE(today.otherDay.isEmpty());
    // Only the recording date differs from the call above. That replaces "today" with the full
    // date and adds the advice to record again.
    const auto yesterday = UnattendedPanel::loopStatus(QDateTime(QDate(2026, 12, 15), QTime(9, 5)), 19.6, now, us);
    EXPECT_EQ(plain(yesterday.line), "Your loop: about 20 seconds, recorded Dec 15, 2026 at 9:05 AM");
    EXPECT_EQ(yesterday.otherDay, "That was another day. Record a new one so your clothes and the light match.");
    EXPECT_EQ(UnattendedPanel::loopStatus(std::nullopt, 0, now, us).line, "No loop yet. Record one first.");
}

// ---------------------------------------------------------------- widgets over a real Pipeline

class AwayWidgets : public panels::PanelFixture {
protected:
    void SetUp() override
    {
        // The base has to run first, because it provides the p and store used below. The replaced
        // services are in place before a test body can go unattended.
        PanelFixture::SetUp();
        pipeline::AwayMode::Services s;
        // The first list is reported as muted and the second as still live; the banner test looks
        // for both.
        s.muteMicrophones = [] { return outputs::MicMute::Result{{"Desk Microphone"}, {"USB Headset"}, {}, true}; };
        s.restoreMicrophones = [] {};
        p->away().setServices(s);
        voice = std::make_unique<voice::VoiceStore>(*store);
        call = std::make_unique<voice::CallVoice>(voice::CallVoice::Options{store.get(), {}, {}});
    }
    void TearDown() override
    {
        // Both objects were built from the base's store, so they are released before the base
        // tears down.
        call.reset();
        voice.reset();
        PanelFixture::TearDown();
    }
    void storeLoop()
    {
        // The clip is written straight to the loop's path, which AwayMode does not notice by
        // itself, so it is told to look again. The panel describes these 90 frames as about 3
        // seconds.
        away_test::writeClip(p->away().loopURL(), 90);
        p->away().refreshLoopState();
    }
    void useCamera()
    {
        p->sources().selectCamera(panels::quietCamera());
        // The source appears only after events have run, so the helper waits for it. A failed
        // ASSERT_TRUE leaves this helper only, not the test that called it.
        ASSERT_TRUE(pumpUntil([&] { return !p->sources().source().isNone(); }));
    }
    template <class T>
    static T* child(QWidget& in, const char* name)
    {
        // Looks up a widget by object name and gives null when there is none, so the result also
        // serves as a check that the widget exists.
        return in.findChild<T*>(QString::fromLatin1(name));
    }
    std::unique_ptr<voice::VoiceStore> voice;
    std::unique_ptr<voice::CallVoice> call;
};

TEST_F(AwayWidgets, PanelWithoutALoopAndTheLengthChoice)
{
    int closes = 0;
    UnattendedPanel panel(*p, [&] { ++closes; });
    EXPECT_EQ(child<QLabel>(panel, "loopStatus")->text(), "No loop yet. Record one first.");
    EXPECT_EQ(child<QPushButton>(panel, "recordLoop")->text(), "Record your loop");
    EXPECT_TRUE(child<QPushButton>(panel, "recordLoop")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(panel, "goUnattended")->isEnabled());

    // The length buttons are found by their text. One click must reach both the running AwayMode
    // and the stored setting, which the two checks below read separately.
    for (auto* option : panel.findChildren<QPushButton*>())
        if (option->text() == "1 min")
            QTest::mouseClick(option, Qt::LeftButton);
    EXPECT_EQ(p->away().loopLength(), 60);
    EXPECT_EQ(store->doubleValue("loopLength"), 60);

    // Recording closes the popover first; while it counts down both buttons wait.
    useCamera();
    QTest::mouseClick(child<QPushButton>(panel, "recordLoop"), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(p->away().loopPhase().kind, LoopPhase::Kind::countdown);
    EXPECT_FALSE(child<QPushButton>(panel, "recordLoop")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(panel, "goUnattended")->isEnabled());
    // Stops the countdown so that it is not still running when the fixture is torn down.
    p->away().cancelLoopRecording();
}

TEST_F(AwayWidgets, PanelWithALoopStepsAway)
{
    // Comes before the panel is built, so the panel finds the loop at construction and enables its
    // second button.
    storeLoop();
    int closes = 0;
    UnattendedPanel panel(*p, [&] { ++closes; });
    // Only the start of the line is compared, because the time of day after it changes with each
    // run.
    EXPECT_TRUE(
        child<QLabel>(panel, "loopStatus")->text().startsWith("Your loop: about 3 seconds, recorded today at "));
    EXPECT_EQ(child<QPushButton>(panel, "recordLoop")->text(), "Record a new loop");
    auto* away = child<QPushButton>(panel, "goUnattended");
    ASSERT_TRUE(away->isEnabled());
    QTest::mouseClick(away, Qt::LeftButton);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(p->away().isUnattended());
    p->away().setUnattended(false);
}

TEST_F(AwayWidgets, BannersFollowTheModeAndTheLoopPhase)
{
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    // The window is the parent and deletes both banners. They differ in their two flags, which
    // decide whether an idle banner shows chips and whether a hint is included.
    auto& main = *new ModeBanner(*p, *voice, *call, false, false, &window);
    auto& mini = *new ModeBanner(*p, *voice, *call, true, true, &window);
    column->addWidget(&main);
    column->addWidget(&mini);
    window.show();
    EXPECT_EQ(main.kind(), ModeBanner::Kind::none);
    EXPECT_FALSE(main.isVisible());
    EXPECT_EQ(mini.kind(), ModeBanner::Kind::chips);

    useCamera();
    // Called on the pipeline and not through a button, so the banner has to learn of the countdown
    // from the state alone.
    p->away().recordLoop();
    EXPECT_EQ(main.kind(), ModeBanner::Kind::countdown);
    EXPECT_EQ(child<QLabel>(main, "bannerTitle")->text(), "RECORDING YOUR LOOP IN 3");
    EXPECT_TRUE(child<QLabel>(main, "bannerHint"));
    EXPECT_FALSE(child<QLabel>(mini, "bannerHint"));
    QTest::mouseClick(child<QPushButton>(main, "cancel"), Qt::LeftButton);
    EXPECT_EQ(p->away().loopPhase().kind, LoopPhase::Kind::idle);
    EXPECT_EQ(main.kind(), ModeBanner::Kind::none);

    storeLoop();
    p->away().setUnattended(true);
    ASSERT_TRUE(p->away().isUnattended());
    EXPECT_EQ(main.kind(), ModeBanner::Kind::unattended);
    // This name comes from the fixed muting result in SetUp(), which shows that going unattended
    // ran the service and passed its result to the banner.
    EXPECT_EQ(child<QLabel>(main, "micMuted")->text(), "Muted: Desk Microphone");
    EXPECT_TRUE(child<QWidget>(main, "micLive"));
    EXPECT_EQ(child<QLabel>(main, "bannerTimer")->text(), "0:00");
    // The click is made in one banner and the check in the other: both follow the same AwayMode,
    // so leaving through either clears both.
    QTest::mouseClick(child<QPushButton>(mini, "imBack"), Qt::LeftButton);
    EXPECT_FALSE(p->away().isUnattended());
    EXPECT_EQ(main.kind(), ModeBanner::Kind::none);
}

}  // namespace
