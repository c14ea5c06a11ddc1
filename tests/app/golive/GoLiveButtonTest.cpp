// The Go Live button: its label and tint through a stream's life, what a press does in each state,
// and the popup's fields, keys and toggle, on a real Pipeline. The stream is a real LiveStream that
// is never started; the tests play its state reports themselves.
#include "tests/support/FakeCameras.h"
#include "tests/support/QtApp.h"
#include "tests/support/Rows.h"
#include "tests/support/Wait.h"

#include "app/GoLiveButton.h"
#include "app/Icons.h"
#include "outputs/live/LiveSettings.h"
#include "outputs/live/LiveStream.h"
#include "outputs/live/StreamKeyStore.h"
#include "outputs/recorder/Recorder.h"
#include "pipeline/LiveSession.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Recording.h"
#include "pipeline/Sources.h"
#include "platform/Defaults.h"

#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>

namespace {

using outputs::LiveSettings;
using outputs::LiveStream;
using Service = LiveSettings::Service;

using quillora::test::FakeCameraSystem;
using quillora::test::fmt;
using quillora::test::NoSink;
using quillora::test::PrintTo;
using quillora::test::pumpUntil;

// Stream keys in memory; `keyring` false behaves like a desktop without a Secret Service.
class MemoryKeys : public outputs::StreamKeyStore {
public:
    // Keyed by account, such as "liveKey.Twitch". Tests fill and inspect the map directly, which
    // works whatever `keyring` says.
    std::map<std::string, std::string> items;
    bool keyring = true;

    // The status is set before the lookup, so a caller can tell two empty answers apart: `ok` with
    // no value means no key is stored for that account, `noKeyring` means nothing could be looked
    // up. `status` may be null.
    std::optional<std::string> read(const std::string& account, Status* status) override
    {
        if (status)
            *status = keyring ? Status::ok : Status::noKeyring;
        auto it = items.find(account);
        if (!keyring || it == items.end())
            return std::nullopt;
        return it->second;
    }
    // Without a keyring the map stays as it was. An empty value removes the account instead of
    // storing "", so a cleared key later reads as absent and `items.empty()` is a fair test for
    // "nothing kept".
    Status write(const std::string& value, const std::string& account) override
    {
        if (!keyring)
            return Status::noKeyring;
        if (value.empty())
            items.erase(account);
        else
            items[account] = value;
        return Status::ok;
    }
};

// A camera that opens and sends nothing: a picture source without a picture.
pipeline::CameraInfo quietCamera()
{
    pipeline::CameraInfo c;
    c.id = "quiet";
    c.name = "Quiet Camera";
    return c;
}

// The device is built from the same quietCamera() that SetUp passes to openCamera, so the id asked
// for is one this system lists.
std::unique_ptr<FakeCameraSystem> quietCameras()
{
    auto cameras = std::make_unique<FakeCameraSystem>();
    cameras->devices.push_back({quietCamera(), {fmt(1280, 720)}, fmt(1280, 720), 0, /*quiet=*/true});
    return cameras;
}

// Each test gets its own settings folder, in-memory keys, pipeline and visible button. The stream
// factory is replaced, so a test sees what was asked for in `asked` and moves the stream on with
// report().
class GoLive : public testing::Test {
protected:
    // The arguments of one makeStream call, in call order within `asked`. Frame rate and sound are
    // not recorded.
    struct Asked {
        std::string server, key;
        int width, height;
    };

    // The order matters: the application exists before any widget, the settings before the
    // pipeline that points at them, and the replaced services before the button that can trigger
    // them. A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        quillora::test::widgetsApp(app::icons::installTheme);
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<platform::Defaults>((dir.path() + "/settings.json").toStdString());
        pipeline::Pipeline::Options o;
        // A plain pointer: the fixture keeps ownership, so `store` has to outlive the pipeline.
        o.defaults = store.get();
        o.appData = (dir.path() + "/data").toStdString();
        o.cameras = quietCameras();
        o.sink = std::make_unique<NoSink>();
        o.inhibitSleep = false;
        o.playSound = false;
        p = std::make_unique<pipeline::Pipeline>(std::move(o));

        pipeline::Recording::Services recording;
        recording.folder = (dir.path() + "/Videos").toStdString();
        // Access is refused and the recorder's own microphone opener below returns null, so
        // recording in a test doesn't depend on the machine having a microphone.
        recording.micAccess = [] { return pipeline::Recording::MicAccess::refused; };
        recording.makeRecorder = [](const std::filesystem::path& file, int w, int h, bool sound, std::int64_t rate) {
            outputs::RecorderOptions options;
            options.preset = "ultrafast";
            options.openMicrophone = [] { return std::unique_ptr<outputs::MicCapture>(); };
            return outputs::Recorder::create(file, w, h, sound, rate, std::move(options));
        };
        recording.reveal = [](const std::filesystem::path&) {};
        p->recording().setServices(recording);

        pipeline::LiveSession::Services live;
        // The request is noted first, then a real LiveStream is made from the same values, so
        // `asked` also counts how many streams the session wanted.
        live.makeStream = [this](const std::string& server, const std::string& key, int w, int h, int rate,
                                 bool sound) {
            asked.push_back({server, key, w, h});
            return LiveStream::create(server, key, w, h, rate, sound);
        };
        // Doing nothing here keeps the stream from connecting to the test addresses. It stays in
        // the connecting state until a test calls report() or stops it.
        live.startStream = [](LiveStream&) {};
        p->live().setServices(live);
        p->sources().openCamera(quietCamera());
        ASSERT_FALSE(p->sources().source().isNone());

        button = std::make_unique<app::GoLiveButton>(*p, *store, keys);
        // The lambda reads `now` at each call, so assigning to `now` moves the button's time. A
        // test that builds its own button does without this clock.
        button->setClock([this] { return now; });
        button->show();
    }

    // The button goes first because it was given references to the pipeline, the settings and the
    // keys. `p` can still be null here if SetUp stopped early.
    void TearDown() override
    {
        button.reset();
        if (p && p->live().stream()) {
            p->live().stream()->stop();
            // The session lets go of a stopped stream while events are pumped, so the pipeline is
            // destroyed after that has happened.
            pumpUntil([&] { return !p->live().stream(); });
        }
        p.reset();
    }

    // Looked up at each call because some tests replace the button; a reference kept across that
    // would dangle.
    app::GoLivePopover& pop() { return *button->popover(); }

    // The stream reports from its own queue; here the test speaks for it.
    void report(LiveStream::State::Kind kind)
    {
        // A failed ASSERT in a helper leaves the helper, not the test. Callers pump events after a
        // report before checking what the session made of it.
        ASSERT_TRUE(p->live().stream());
        p->live().stream()->onState(LiveStream::State{kind, std::nullopt});
    }
    // Needs an idle session: the same click during a stream stops it and opens nothing.
    void open()
    {
        QTest::mouseClick(button.get(), Qt::LeftButton);
        ASSERT_TRUE(button->asking());
        ASSERT_TRUE(pop().isVisible());
    }
    void clickService(Service s)
    {
        // A button's id is its service's position in allServices; Twitch, for instance, has id 2.
        const int id = int(std::find(LiveSettings::allServices.begin(), LiveSettings::allServices.end(), s) -
                           LiveSettings::allServices.begin());
        QTest::mouseClick(pop().servicePicker()->button(id), Qt::LeftButton);
    }
    // Reads the settings rather than the popup's field, and is empty when no address was ever
    // saved for the service. That lets tests tell typed text from saved text.
    std::optional<std::string> storedServer(const char* service) const
    {
        return store->string(std::string("liveServer.") + service);
    }

    // Declared first and so destroyed last: the settings file and the recordings folder lie inside
    // it.
    QTemporaryDir dir;
    std::unique_ptr<platform::Defaults> store;
    MemoryKeys keys;
    std::unique_ptr<pipeline::Pipeline> p;
    std::unique_ptr<app::GoLiveButton> button;
    std::vector<Asked> asked;
    // Stands still unless a test assigns it, so elapsed times come out exact however slowly the
    // test runs.
    QDateTime now = QDateTime::currentDateTimeUtc();
};

// ------------------------------------------------------------------------------------ the label

struct EndCase {
    const char* name;
    // Time since going live; negative when the clock reads earlier than the start.
    qint64 ms;
    const char* label;
};

class EndLabel : public testing::TestWithParam<EndCase> {};

TEST_P(EndLabel, WholeMinutesAndSecondsSinceGoingLive)
{
    const QDateTime since = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000LL, Qt::UTC);
    EXPECT_EQ(app::GoLiveButton::endLabel(since, since.addMSecs(GetParam().ms)), QString::fromUtf8(GetParam().label));
}

// Part seconds are dropped: 999 ms is still 0:00, and 3,599,999 ms is 3599 whole seconds, 59:59
// and not 60:00. Minutes run past the hour, so 4,500,000 ms is 4500 s, or 75:00. A negative time
// is held at zero.
INSTANTIATE_TEST_SUITE_P(Times, EndLabel,
                         testing::Values(EndCase{"AtTheStart", 0, "End  0:00"},
                                         EndCase{"UnderASecond", 999, "End  0:00"},
                                         EndCase{"OverAMinute", 65'000, "End  1:05"},
                                         EndCase{"JustUnderAnHour", 3'599'999, "End  59:59"},
                                         EndCase{"HoursInMinutes", 4'500'000, "End  75:00"},
                                         EndCase{"ClockBehindShowsZero", -5'000, "End  0:00"}),
                         quillora::test::RowName());

TEST_F(GoLive, LabelAndTintFollowTheStream)
{
    EXPECT_EQ(button->text(), "Go Live");
    EXPECT_EQ(button->toolTip(), app::GoLiveButton::helpText);
    EXPECT_TRUE(button->styleSheet().contains(app::GoLiveButton::idleTint().name()));

    p->live().goLive("rtmp://127.0.0.1:1/app", "key");
    EXPECT_EQ(button->text(), "Connecting…");
    EXPECT_TRUE(button->styleSheet().contains(app::GoLiveButton::idleTint().name())) << "still purple";

    report(LiveStream::State::Kind::live);
    ASSERT_TRUE(pumpUntil([&] { return p->live().liveSince().has_value(); }));
    // Puts the clock exactly at the start, so the elapsed time is 0 and the label can't depend on
    // how long the pumping took.
    now = *p->live().liveSince();
    button->refresh();
    EXPECT_EQ(button->text(), "End  0:00");
    EXPECT_TRUE(button->styleSheet().contains(app::GoLiveButton::liveRed().name()));
    // The tint checks compare with whatever liveRed() returns; this one pins the colour itself.
    EXPECT_EQ(app::GoLiveButton::liveRed(), QColor::fromRgbF(0.86f, 0.18f, 0.16f));

    // The label redraws by itself every second.
    now = p->live().liveSince()->addSecs(65);
    // No refresh() here: the text can change only through the button's own timer, whose next tick
    // finds 65 s gone by.
    EXPECT_TRUE(pumpUntil([&] { return button->text() == "End  1:05"; })) << button->text().toStdString();
    const int width = button->minimumWidth();
    now = p->live().liveSince()->addSecs(71);
    button->refresh();
    // 71 s gives 1:11, mostly ones, which are narrow in many fonts. A width taken from the digits
    // shown would shrink here and make the button jump.
    EXPECT_EQ(button->text(), "End  1:11");
    EXPECT_EQ(button->minimumWidth(), width) << "the digits keep one width";

    report(LiveStream::State::Kind::ended);
    ASSERT_TRUE(pumpUntil([&] { return !p->live().stream(); }));
    EXPECT_EQ(button->text(), "Go Live");
    EXPECT_TRUE(button->styleSheet().contains(app::GoLiveButton::idleTint().name()));
}

// ------------------------------------------------------------------------------------ pressing

TEST_F(GoLive, PressWhenIdleOpensThePopupWithTheStoredSettings)
{
    // The service and its address live in the settings, the key in the key store, the last two
    // under names ending in the service.
    store->set("liveService", "Twitch");
    store->set("liveServer.Twitch", "rtmp://twitch.example/app");
    keys.items["liveKey.Twitch"] = "live_123";
    // The button's settings were made before these were stored: opening reloads them.
    button = std::make_unique<app::GoLiveButton>(*p, *store, keys);
    open();
    EXPECT_EQ(pop().serverField()->text(), "rtmp://twitch.example/app");
    EXPECT_EQ(pop().keyField()->text(), "live_123");
    EXPECT_EQ(pop().keyField()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(pop().servicePicker()->button(2)->isChecked());
    EXPECT_EQ(pop().help()->text(), app::GoLivePopover::serviceHelp(int(Service::twitch)));
    EXPECT_EQ(pop().width(), app::GoLivePopover::popupWidth);
    EXPECT_EQ(app::GoLivePopover::popupWidth, 400);
    EXPECT_FALSE(p->live().stream()) << "opening starts nothing";
}

// The parameter is true for a stream already live and false for one still connecting.
// WithParamInterface adds it to a fixture that already derives from testing::Test.
class PressWhileStreaming : public GoLive, public testing::WithParamInterface<bool> {};

TEST_P(PressWhileStreaming, StopsTheStreamInsteadOfAsking)
{
    const bool onAir = GetParam();
    p->live().goLive("rtmp://127.0.0.1:1/app", "key");
    if (onAir) {
        report(LiveStream::State::Kind::live);
        ASSERT_TRUE(pumpUntil([&] { return p->live().liveSince().has_value(); }));
    }
    QTest::mouseClick(button.get(), Qt::LeftButton);
    EXPECT_FALSE(button->asking());
    EXPECT_FALSE(pop().isVisible());
    // Stopping completes while events are pumped, so the status and label are checked after the
    // stream is gone.
    ASSERT_TRUE(pumpUntil([&] { return !p->live().stream(); }));
    EXPECT_EQ(p->status(), "Stream ended.");
    EXPECT_FALSE(p->live().liveConnecting());
    EXPECT_EQ(button->text(), "Go Live");
}

INSTANTIATE_TEST_SUITE_P(States, PressWhileStreaming, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Live" : "Connecting"; });

// ------------------------------------------------------------------------------------ the popup

struct ServerCase {
    const char* name;
    const char* text;
    bool ready;
};

class ServerReady : public testing::TestWithParam<ServerCase> {};

TEST_P(ServerReady, BlankServersCantStart)
{
    EXPECT_EQ(app::GoLivePopover::serverReady(QString::fromUtf8(GetParam().text)), GetParam().ready);
}

// Spaces, tabs and the no-break space count as blank, a line break does not. Blanks around an
// address don't matter.
INSTANTIATE_TEST_SUITE_P(Texts, ServerReady,
                         testing::Values(ServerCase{"Empty", "", false}, ServerCase{"Spaces", "   ", false},
                                         ServerCase{"TabsAndNoBreakSpace", " \t\u00a0 ", false},
                                         ServerCase{"LineBreak", "\n", true},
                                         ServerCase{"Address", "rtmp://h/app", true},
                                         ServerCase{"AddressAmidSpaces", "  rtmps://h:443/app  ", true}),
                         quillora::test::RowName());

TEST_F(GoLive, GoLiveNeedsAServerButNotAKey)
{
    open();
    EXPECT_FALSE(pop().goLiveButton()->isEnabled()) << "TikTok starts with an empty server";
    // keyClicks adds to what is there, so after the next typing the field holds three spaces and
    // then the address.
    QTest::keyClicks(pop().serverField(), "   ");
    EXPECT_FALSE(pop().goLiveButton()->isEnabled());
    QTest::keyClicks(pop().serverField(), "rtmp://h/app");
    EXPECT_TRUE(pop().goLiveButton()->isEnabled());
    EXPECT_TRUE(pop().keyField()->text().isEmpty());
    QTest::keyClick(&pop(), Qt::Key_Return);
    ASSERT_EQ(asked.size(), 1u);
    // The leading spaces arrive unchanged: they are ignored when deciding whether the button is
    // enabled, not removed from the text.
    EXPECT_EQ(asked[0].server, "   rtmp://h/app");
    EXPECT_EQ(asked[0].key, "");
}

TEST_F(GoLive, EscapeClosesWithoutSaving)
{
    open();
    QTest::keyClicks(pop().serverField(), "rtmp://typed/app");
    QTest::keyClicks(pop().keyField(), "typed-key");
    QTest::keyClick(pop().keyField(), Qt::Key_Escape);
    EXPECT_FALSE(button->asking());
    EXPECT_FALSE(pop().isVisible());
    EXPECT_FALSE(storedServer("TikTok"));
    EXPECT_TRUE(keys.items.empty());
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(p->live().stream());

    // The same popup opens again, so empty fields show that opening reloads the stored values.
    open();
    EXPECT_TRUE(pop().serverField()->text().isEmpty()) << "stored values win over unsaved edits";
    EXPECT_TRUE(pop().keyField()->text().isEmpty());
    QTest::mouseClick(pop().cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(button->asking());
}

TEST_F(GoLive, ReturnSavesThenStreamsTheTextsAsTyped)
{
    open();
    clickService(Service::custom);
    // The key is typed as the last part of the address, with a space at each end, so saving and
    // streaming can be seen to treat the text differently.
    QTest::keyClicks(pop().serverField(), " rtmp://host.example/live/sk-42 ");
    QTest::keyClick(pop().serverField(), Qt::Key_Return);
    EXPECT_FALSE(button->asking());
    EXPECT_FALSE(pop().isVisible());
    // Saved apart: the address without its key in the settings, the key in the keyring.
    EXPECT_EQ(storedServer("Custom"), "rtmp://host.example/live");
    EXPECT_EQ(keys.items["liveKey.Custom"], "sk-42");
    ASSERT_EQ(asked.size(), 1u);
    // The stream gets the whole text with its spaces, and an empty key, since the key field was
    // never filled. The split into address and "sk-42" applies to what is saved.
    EXPECT_EQ(asked[0].server, " rtmp://host.example/live/sk-42 ");
    EXPECT_EQ(asked[0].key, "");
    EXPECT_EQ(asked[0].width, 1920);
    EXPECT_TRUE(p->live().liveConnecting());
    EXPECT_EQ(button->text(), "Connecting…");
}

TEST_F(GoLive, SwitchingServiceDiscardsUnsavedEdits)
{
    store->set("liveServer.TikTok", "rtmp://tiktok.example/app");
    open();
    QTest::keyClicks(pop().serverField(), "/edited");
    QTest::keyClicks(pop().keyField(), "unsaved");
    clickService(Service::youtube);
    // The choice of service is saved at once, unlike the two texts, which wait for Go Live.
    EXPECT_EQ(store->string("liveService"), "YouTube");
    EXPECT_EQ(pop().serverField()->text(), LiveSettings::defaultServer(Service::youtube));
    EXPECT_TRUE(pop().keyField()->text().isEmpty());
    EXPECT_EQ(pop().help()->text(), "Copy the Stream key from YouTube Studio (Go live, then Stream).");
    EXPECT_TRUE(pop().goLiveButton()->isEnabled());

    clickService(Service::tiktok);
    // The stored address returns without "/edited", so leaving TikTok did not save the field.
    EXPECT_EQ(pop().serverField()->text(), "rtmp://tiktok.example/app");
    EXPECT_TRUE(pop().keyField()->text().isEmpty());
    EXPECT_TRUE(
        pop().help()->text().startsWith("Copy the Server URL and the Stream key from TikTok's Go LIVE screen."));
    EXPECT_TRUE(keys.items.empty());
}

TEST_F(GoLive, VerticalIsTheRecorderSettingAndLockedWhileRecording)
{
    open();
    QToolButton* vertical = pop().verticalToggle();
    EXPECT_EQ(vertical->text(), "Vertical");
    EXPECT_TRUE(vertical->isEnabled());
    QTest::mouseClick(vertical, Qt::LeftButton);
    EXPECT_TRUE(p->recording().verticalRecording());
    EXPECT_EQ(store->boolValue("verticalRecording"), true);

    p->recording().startRecording();
    ASSERT_TRUE(p->recording().recordingSince());
    EXPECT_FALSE(vertical->isEnabled());
    QTest::mouseClick(vertical, Qt::LeftButton);
    EXPECT_TRUE(p->recording().verticalRecording()) << "a disabled toggle changes nothing";
    p->recording().stopRecording();
    EXPECT_TRUE(vertical->isEnabled());
    // The recording finishes after stopRecording() returns. Either closing status will do, as the
    // camera sends no picture and the test is about the toggle.
    ASSERT_TRUE(pumpUntil([&] {
        return p->status().startsWith("Nothing was recorded") || p->status().startsWith("Saved");
    })) << p->status().toStdString();

    // A stream leaves it free; this stream took the tall size.
    p->live().goLive("rtmp://127.0.0.1:1/app", "key");
    ASSERT_TRUE(p->live().liveConnecting());
    EXPECT_TRUE(vertical->isEnabled());
    // Switched off after goLive: the stream was already asked for at 720 by 1280, and the single
    // entry in `asked` shows that the toggle made no second one.
    QTest::mouseClick(vertical, Qt::LeftButton);
    EXPECT_FALSE(p->recording().verticalRecording());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].width, 720);
    EXPECT_EQ(asked[0].height, 1280);
}

TEST_F(GoLive, SaysWhenTheKeyCantBeKept)
{
    open();
    // isHidden() reports the label's own setting, whether or not its window is on screen.
    EXPECT_TRUE(pop().keyProblem()->isHidden());
    QTest::keyClick(&pop(), Qt::Key_Escape);
    // Changed between two openings of one popup, so the message has to come from asking the store
    // again.
    keys.keyring = false;
    open();
    EXPECT_FALSE(pop().keyProblem()->isHidden());
    EXPECT_TRUE(pop().keyProblem()->text().startsWith("No keyring is running"));
}

// An X session without a session bus: the real keyring store can't be reached, and the popup says so.
TEST_F(GoLive, SaysWhenThereIsNoSessionBus)
{
    QTemporaryDir emptyPath;
    // The environment belongs to the whole process, so these values are kept and put back for the
    // tests that follow.
    const QByteArray path = qgetenv("PATH");
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", emptyPath.path().toLocal8Bit());  // no user bus socket there either
    qputenv("DISPLAY", ":97");
    qputenv("PATH", emptyPath.path().toLocal8Bit());  // so no dbus-launch starts a bus
    // Made after the variables change, so the real store looks for a bus with none to find.
    button = std::make_unique<app::GoLiveButton>(*p, *store, outputs::StreamKeyStore::standard());
    open();
    // Put back as soon as the popup has opened and before the checks. A failed ASSERT inside
    // open() returns here too, so the restoring still runs.
    qputenv("PATH", path);
    // qgetenv gives an empty array for an unset variable, so empty is restored as unset.
    if (runtime.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", runtime);
    if (!bus.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    EXPECT_FALSE(pop().keyProblem()->isHidden());
    EXPECT_TRUE(pop().keyProblem()->text().startsWith("No keyring is running"));
    EXPECT_TRUE(pop().keyField()->text().isEmpty());
}

}  // namespace
