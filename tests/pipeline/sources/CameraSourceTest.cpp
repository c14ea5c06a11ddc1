// A camera as the Pipeline's source, through a scripted device that replays pictures, refuses
// settings and can be unplugged.
#include "ScriptedCameras.h"

#include "outputs/recorder/Recorder.h"
#include "pipeline/AwayMode.h"
#include "pipeline/Backgrounds.h"
#include "pipeline/FilterState.h"
#include "pipeline/Recording.h"
#include "pipeline/Sources.h"

#include <QImage>
#include <QSignalSpy>
#include <QTimer>

using namespace pipeline;
using namespace pipeline::testing;

namespace {

// Drives a whole Pipeline with scripted cameras at one end and a counting sink at the other, and
// checks which formats are opened, what status is shown and what is stored. A test fills the
// settings store if it needs to, calls make with its devices, then selects a camera. Results that
// arrive later are awaited with pumpUntil; the rest is read straight after the call. The fixture
// keeps plain pointers to the cameras and the sink after handing both over, so a test can unplug a
// device or count pictures while the pipeline runs.
class CameraSource : public ::testing::Test {
protected:
    TempDir dir;
    // Must stay below dir: members are built in the order they are declared, and this one uses the
    // directory's path.
    platform::Defaults store{dir.path / "settings.json"};
    // Null until make runs. Ownership goes to the Pipeline's options, so use this and sink only
    // while the pipeline is alive.
    ScriptedCameraSystem* cameras = nullptr;
    CountingSink* sink = nullptr;

    std::unique_ptr<Pipeline> make(std::vector<FakeCameraSystem::Device> devices)
    {
        Pipeline::Options o = quietOptions(store, dir.path);
        auto cams = std::make_unique<ScriptedCameraSystem>();
        cams->devices = std::move(devices);
        // The plain pointer is taken before the move, since the unique_ptr is null afterwards.
        cameras = cams.get();
        o.cameras = std::move(cams);
        auto s = std::make_unique<CountingSink>();
        sink = s.get();
        o.sink = std::move(s);
        return std::make_unique<Pipeline>(std::move(o));
    }
};

TEST_F(CameraSource, OpensWithQualitiesAndDeliversCroppedPictures)
{
    // A device is given as its id and name, the formats it offers, and the format it is set to
    // before anyone opens it.
    auto p = make({{{"cam-a", "Desk Camera"},
                    {fmt(3840, 2160), fmt(1920, 1080), fmt(1280, 720), fmt(640, 480)},
                    fmt(640, 480)}});
    p->sources().selectCamera(p->sources().cameras()[0]);
    EXPECT_EQ(p->sources().source(), Source::camera("Desk Camera", "cam-a"));
    EXPECT_EQ(p->status(), "Camera: Desk Camera");
    EXPECT_EQ(p->sources().cameraQualities(), (std::vector<int>{3840, 1920, 1280}));
    // Zero stands for automatic, as nothing was stored for this camera.
    EXPECT_EQ(p->sources().cameraQuality(), 0);
    EXPECT_EQ(store.string("cameraID"), "cam-a");
    ASSERT_EQ(cameras->opened.size(), 1u);
    // Automatic quality on a low-power build: 1280 wide, pinned to 30.
    ASSERT_TRUE(cameras->opened[0].format.has_value());
    EXPECT_EQ(cameras->opened[0].format->width, 1280);
    EXPECT_EQ(cameras->opened[0].rate, 30);
    EXPECT_TRUE(pumpUntil([&] { return sink->sent() >= 3; }));
    {
        // The sink's list of sizes is read under its lock because pictures may still be arriving.
        std::lock_guard g(sink->lock);
        // The camera runs at 1280x720, yet what leaves the pipeline is 1920x1080: the output size
        // does not follow the camera's.
        EXPECT_EQ(sink->sizes.front(), std::make_pair(1920, 1080));
    }
    p->sources().stopSources();
    EXPECT_TRUE(p->sources().source().isNone());
}

TEST_F(CameraSource, StoredQualityNotOfferedCountsAsAutomatic)
{
    // Stored before the camera is selected, so that opening it finds a quality the device cannot
    // give.
    store.set("cameraQuality.cam-a", 1920);
    auto p = make({{{"cam-a", "Cam"}, {fmt(1280, 720), fmt(640, 480)}, fmt(640, 480)}});
    p->sources().selectCamera(p->sources().cameras()[0]);
    EXPECT_EQ(p->sources().cameraQualities(), std::vector<int>{1280});
    EXPECT_EQ(p->sources().cameraQuality(), 0);
    EXPECT_EQ(store.intValue("cameraQuality.cam-a"), 1920);  // left in the store
    p->sources().stopSources();
}

TEST_F(CameraSource, SetQualityWithoutStoredCameraDoesNothing)
{
    auto p = make({{{"cam-a", "Cam"}, {fmt(1280, 720)}, fmt(1280, 720)}});
    // No camera was selected before, so the store has no cameraID to apply the quality to: no
    // device is opened and no quality is written.
    p->sources().setCameraQuality(1280);
    EXPECT_TRUE(cameras->opened.empty());
    EXPECT_FALSE(store.contains("cameraQuality.cam-a"));
}

TEST_F(CameraSource, BusyDeviceRetriesOnceThenSaysWhy)
{
    // The fourth field is the error that opening this device gives.
    auto p = make({{{"cam-a", "Cam"}, {fmt(1280, 720)}, fmt(1280, 720), EBUSY}});
    QSignalSpy spy(p.get(), &Pipeline::statusChanged);
    p->sources().selectCamera(p->sources().cameras()[0]);
    // The first failure is not reported yet; this status stands while the second try is pending.
    EXPECT_EQ(p->status(), "Opening Cam\u2026");
    EXPECT_TRUE(pumpUntil([&] { return p->status().startsWith("Couldn't open Cam: "); }));
    // EBUSY is 16 on Linux.
    EXPECT_TRUE(p->status().contains("errno 16")) << p->status().toStdString();
    EXPECT_TRUE(p->sources().source().isNone());
    // The camera is remembered only once it has opened, so a failed choice leaves no id behind.
    EXPECT_FALSE(store.contains("cameraID"));
}

TEST_F(CameraSource, DeniedDeviceSaysHowToAllowIt)
{
    auto p = make({{{"cam-a", "Cam"}, {fmt(1280, 720)}, fmt(1280, 720), EACCES}});
    p->sources().selectCamera(p->sources().cameras()[0]);
    // Read without waiting: a denied device gets its message at once, with no "Opening" step as
    // for a busy one.
    EXPECT_TRUE(p->status().startsWith("Quillora can't use the camera."));
}

TEST_F(CameraSource, TwoCamerasOfTheSameNameAreDifferentSources)
{
    auto p = make({{{"cam-a", "USB Camera"}, {fmt(1280, 720)}, fmt(1280, 720)},
                   {{"cam-b", "USB Camera"}, {fmt(1280, 720)}, fmt(1280, 720)}});
    QSignalSpy spy(&p->sources(), &Sources::sourceChanged);
    p->sources().selectCamera(p->sources().cameras()[0]);
    p->sources().selectCamera(p->sources().cameras()[1]);
    // Both share a name, so only the id shows that the second choice replaced the first.
    EXPECT_EQ(p->sources().source().id, "cam-b");
    EXPECT_EQ(p->sources().lastCameraID(), "cam-b");
    p->sources().stopSources();
}

}  // namespace

namespace {

TEST_F(CameraSource, EmptyRoomIsSavedFromTheNextPicture)
{
    auto p = make({{{"cam-a", "Cam"}, {fmt(1280, 720)}, fmt(1280, 720)}});
    // The countdown's seconds pass at once.
    AwayMode::Services now;
    // The delay is dropped, but the work still runs from the event loop and not inside the call
    // that asked for it, as a real timer's would.
    now.after = [](double, std::function<void()> work) { QTimer::singleShot(0, std::move(work)); };
    p->away().setServices(now);
    auto& room = p->backgroundState();
    std::vector<int> shown;
    // Connected before the capture starts, so that the first value, 3, is recorded too.
    QObject::connect(&room, &Backgrounds::roomCountdownChanged, [&] { shown.push_back(room.roomCountdown()); });
    p->sources().selectCamera(p->sources().cameras()[0]);
    room.captureEmptyRoom();
    EXPECT_TRUE(pumpUntil([&] { return room.hasRoom(); }));
    EXPECT_EQ(shown, (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(p->status(), "Empty room saved. Come back in!");
    QImage stored(QString::fromStdString((dir.path / "data" / "empty-room.png").string()));
    // The room is saved at the camera's own size, not at the 1920x1080 of the output.
    EXPECT_EQ(stored.size(), QSize(1280, 720));
    p->sources().stopSources();
}

TEST_F(CameraSource, RecorderGetsTheOutputPictures)
{
    auto p = make({{{"cam-a", "Cam"}, {fmt(1280, 720)}, fmt(1280, 720)}});
    p->filters().set(pipeline::Param::mirrorPreview, false);  // unmirrored: the recorder gets the very output picture
    auto file = dir.path / "take.mp4";
    auto recorder = outputs::Recorder::create(file, 1920, 1080, false, 4'000'000);
    p->recording().setRecorder(recorder, false);
    p->sources().selectCamera(p->sources().cameras()[0]);
    EXPECT_TRUE(pumpUntil([&] { return recorder->writtenFrames() >= 5; }, 30s));
    // The order matters: the recorder is detached, the source stopped and the queue drained before
    // finish is called, so no picture is still on its way to a file being closed.
    p->recording().setRecorder(nullptr, false);
    p->sources().stopSources();
    p->drainFrameQueue();
    // Atomic because finish reports through a callback, which may run on another thread.
    std::atomic<bool> finished{false};
    recorder->finish([&](std::optional<std::filesystem::path>) { finished = true; });
    EXPECT_TRUE(pumpUntil([&] { return finished.load(); }));
    EXPECT_GT(std::filesystem::file_size(file), 1000u);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------- an unplugged camera

TEST_F(CameraSource, UnpluggedCameraLetsGoSaysSoAndComesBack)
{
    auto p = make({{{"cam-a", "Desk Camera"}, {fmt(1280, 720)}, fmt(1280, 720)}});
    p->sources().selectCamera(p->sources().cameras()[0]);
    // Pictures must be flowing first, so that the unplugging hits a running stream and not one
    // still starting.
    ASSERT_TRUE(pumpUntil([&] { return sink->sent() >= 2; }, std::chrono::milliseconds(20000)));

    cameras->unplug("cam-a");
    ASSERT_TRUE(pumpUntil([&] { return p->status() == "Camera: Desk Camera was disconnected"; },
                          std::chrono::milliseconds(10000)))
        << p->status().toStdString();
    EXPECT_TRUE(p->sources().source().isNone());  // the call is not told it sees the camera
    EXPECT_EQ(cameras->liveStreams(), 0);         // the device is let go
    // Pictures queued before the unplugging are let through first; otherwise they could pass for
    // pictures of the returned camera in the count below.
    p->drainFrameQueue();
    const int before = sink->sent();

    cameras->plugBack("cam-a");
    ASSERT_TRUE(pumpUntil([&] { return p->status() == "Camera: Desk Camera"; }, std::chrono::milliseconds(10000)))
        << p->status().toStdString();
    EXPECT_EQ(p->sources().source(), Source::camera("Desk Camera", "cam-a"));
    // One open for the choice and one for the return; nothing here selected the camera a second
    // time.
    EXPECT_EQ(cameras->opened.size(), 2u);
    EXPECT_TRUE(pumpUntil([&] { return sink->sent() > before + 2; }, std::chrono::milliseconds(20000)));
    p->sources().stopSources();
    EXPECT_EQ(cameras->liveStreams(), 0);
}

TEST_F(CameraSource, PickingAnotherSourceEndsTheWaitForAnUnpluggedCamera)
{
    auto p = make({{{"cam-a", "Desk Camera"}, {fmt(1280, 720)}, fmt(1280, 720)},
                   {{"cam-b", "Room Camera"}, {fmt(1280, 720)}, fmt(1280, 720)}});
    p->sources().selectCamera(p->sources().cameras()[0]);
    cameras->unplug("cam-a");
    ASSERT_TRUE(pumpUntil([&] { return p->status() == "Camera: Desk Camera was disconnected"; },
                          std::chrono::milliseconds(20000)));

    p->sources().selectCamera(p->sources().cameras()[1]);
    cameras->plugBack("cam-a");
    // Room Camera runs on through more than one check for returning cameras: Desk Camera stays off.
    const int start = cameras->pictures("cam-b");
    // The wait is counted in pictures from Room Camera, which also proves that it kept running
    // after Desk Camera was plugged back.
    EXPECT_TRUE(
        pumpUntil([&] { return cameras->pictures("cam-b") >= start + 60; }, std::chrono::milliseconds(30000)));
    EXPECT_EQ(p->sources().source().id, "cam-b");
    EXPECT_EQ(p->status().toStdString(), "Camera: Room Camera");
    // One open for each choice; a third would mean that Desk Camera had been taken up again.
    EXPECT_EQ(cameras->opened.size(), 2u);
    p->sources().stopSources();
}

// ---------------------------------------------------------------------- refused settings

struct LadderCase {
    std::string name;
    std::vector<CameraFormat> formats;
    // Sizes, as width and height, that the scripted device will not accept.
    std::set<std::pair<int, int>> refused;
    std::vector<int> triedWidths;  // every width opened, in order
    std::string status;
};
// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const LadderCase& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from CameraSource.
class CameraSettingLadder : public CameraSource, public ::testing::WithParamInterface<LadderCase> {};

TEST_P(CameraSettingLadder, StepsDownAndSaysWhatChanged)
{
    const auto& c = GetParam();
    // Makes 1920x1080 the wanted setting, so each ladder starts there.
    store.set("cameraQuality.cam-a", 1920);
    auto p = make({{{"cam-a", "Cam"}, c.formats, fmt(640, 480)}});
    cameras->refuses["cam-a"] = c.refused;
    // The whole ladder runs inside this call, which is why the attempts and the status can be read
    // without waiting.
    p->sources().selectCamera(p->sources().cameras()[0]);
    std::vector<int> tried;
    // Attempts include the refused opens; one made without a format is noted as 0.
    for (const auto& a : cameras->attempts)
        tried.push_back(a.format ? a.format->width : 0);
    EXPECT_EQ(tried, c.triedWidths);
    EXPECT_EQ(p->status().toStdString(), c.status);
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // expected status begins with "Camera: ". The source and the stored id must agree with that.
    const bool opened = c.status.rfind("Camera: ", 0) == 0;
    EXPECT_EQ(p->sources().source().isNone(), !opened);
    EXPECT_EQ(store.contains("cameraID"), opened);
    // A refusal is not a busy device: no "Opening" retry follows.
    EXPECT_EQ(cameras->attempts.size(), c.triedWidths.size());
    p->sources().stopSources();
}

const std::vector<CameraFormat> usual{fmt(1920, 1080), fmt(1280, 720), fmt(640, 480), fmt(320, 180)};

// After the wanted size come 1280x720, a 640-wide format and the smallest one, then the best 16:9
// format up to 1280 wide. In the usual list that last one is 1280x720 again, so refusing
// everything ends after four tries. The list without 1280x720 shows the last step: 1920, 640 and
// 320 are refused, then 1024x576 opens. The status names the size first wanted, however many steps
// were taken.
INSTANTIATE_TEST_SUITE_P(
    Cameras, CameraSettingLadder,
    ::testing::Values(LadderCase{"TakesTheWantedSetting", usual, {}, {1920}, "Camera: Cam"},
                      LadderCase{"StepsDownTo720",
                                 usual,
                                 {{1920, 1080}},
                                 {1920, 1280},
                                 "Camera: Cam at 1280x720 (it refused 1920x1080)"},
                      LadderCase{"StepsDownToMedium",
                                 usual,
                                 {{1920, 1080}, {1280, 720}},
                                 {1920, 1280, 640},
                                 "Camera: Cam at 640x480 (it refused 1920x1080)"},
                      LadderCase{"StepsDownToTheSmallest",
                                 usual,
                                 {{1920, 1080}, {1280, 720}, {640, 480}},
                                 {1920, 1280, 640, 320},
                                 "Camera: Cam at 320x180 (it refused 1920x1080)"},
                      LadderCase{"LastTriesTheBestWideFormatUpTo1280",
                                 {fmt(1920, 1080), fmt(1024, 576), fmt(640, 480), fmt(320, 240)},
                                 {{1920, 1080}, {640, 480}, {320, 240}},
                                 {1920, 640, 320, 1024},
                                 "Camera: Cam at 1024x576 (it refused 1920x1080)"},
                      LadderCase{"RefusesEverySetting",
                                 usual,
                                 {{1920, 1080}, {1280, 720}, {640, 480}, {320, 180}},
                                 {1920, 1280, 640, 320},
                                 "Couldn't open Cam: it refused every camera setting (640x480)."}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------- vertical recording

struct VerticalCase {
    std::string name;
    std::vector<CameraFormat> formats;
    // Zero leaves the store untouched, which means automatic quality.
    int storedQuality;
    std::vector<int> openedWidths;  // first open, then after vertical on, then off; 0: the device's own
};
void PrintTo(const VerticalCase& c, std::ostream* os)
{
    *os << c.name;
}

class VerticalCamera : public CameraSource, public ::testing::WithParamInterface<VerticalCase> {};

TEST_P(VerticalCamera, ReopensAt4KOnlyWhenItIsOffered)
{
    const auto& c = GetParam();
    if (c.storedQuality)
        store.set("cameraQuality.cam-a", c.storedQuality);
    auto p = make({{{"cam-a", "Cam"}, c.formats, fmt(1280, 720)}});
    p->sources().selectCamera(p->sources().cameras()[0]);
    // Any reopening is done before this returns, so the source can be checked on the next line.
    p->recording().setVerticalRecording(true);
    EXPECT_EQ(p->sources().source(), Source::camera("Cam", "cam-a"));
    p->recording().setVerticalRecording(false);
    std::vector<int> widths;
    for (const auto& o : cameras->opened)
        widths.push_back(o.format ? o.format->width : 0);
    EXPECT_EQ(widths, c.openedWidths);
    EXPECT_EQ(p->status().toStdString(), "Camera: Cam");
    // Reopening must let the earlier stream go; a second live one would mean the device is held
    // twice.
    EXPECT_EQ(cameras->liveStreams(), 1);
    p->sources().stopSources();
}

// The device starts at 1280x720, which automatic quality accepts as it is, hence the first 0.
// Vertical then opens 3840, and turning it off goes back down to 1280. Without 4K the wide active
// format is kept, so there is no second open. A chosen 1920 comes before the vertical rule, and
// neither switch reopens the camera.
INSTANTIATE_TEST_SUITE_P(
    Cameras, VerticalCamera,
    ::testing::Values(
        VerticalCase{"AutomaticWith4K", {fmt(3840, 2160), fmt(1920, 1080), fmt(1280, 720)}, 0, {0, 3840, 1280}},
        VerticalCase{"AutomaticWithoutWiderThan1080", {fmt(1920, 1080), fmt(1280, 720)}, 0, {0}},
        VerticalCase{"ChosenQuality", {fmt(3840, 2160), fmt(1920, 1080), fmt(1280, 720)}, 1920, {1920}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
