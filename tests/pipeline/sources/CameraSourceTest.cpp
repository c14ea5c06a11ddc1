// A camera as the Pipeline's source, through a fake device that replays pictures.
#include "../PipelineTestSupport.h"

#include "outputs/recorder/Recorder.h"

#include <QImage>
#include <QSignalSpy>

using namespace pipeline;
using namespace pipeline::testing;

namespace {

class CameraSource : public ::testing::Test {
protected:
    TempDir dir;
    platform::Defaults store{dir.path / "settings.json"};
    FakeCameraSystem* cameras = nullptr;
    CountingSink* sink = nullptr;

    std::unique_ptr<Pipeline> make(std::vector<FakeCameraSystem::Device> devices) {
        Pipeline::Options o = quietOptions(store, dir.path);
        auto cams = std::make_unique<FakeCameraSystem>();
        cams->devices = std::move(devices);
        cameras = cams.get();
        o.cameras = std::move(cams);
        auto s = std::make_unique<CountingSink>();
        sink = s.get();
        o.sink = std::move(s);
        return std::make_unique<Pipeline>(std::move(o));
    }
};

TEST_F(CameraSource, OpensWithQualitiesAndDeliversCroppedPictures) {
    auto p = make({{{"cam-a", "Desk Camera"}, {fmt(3840, 2160), fmt(1920, 1080), fmt(1280, 720), fmt(640, 480)},
                    fmt(640, 480)}});
    p->selectCamera(p->cameras()[0]);
    EXPECT_EQ(p->source(), Source::camera("Desk Camera", "cam-a"));
    EXPECT_EQ(p->status(), "Camera: Desk Camera");
    EXPECT_EQ(p->cameraQualities(), (std::vector<int>{3840, 1920, 1280}));
    EXPECT_EQ(p->cameraQuality(), 0);
    EXPECT_EQ(store.string("cameraID"), "cam-a");
    ASSERT_EQ(cameras->opened.size(), 1u);
    // Automatic quality on a low-power build: 1280 wide, pinned to 30.
    ASSERT_TRUE(cameras->opened[0].format.has_value());
    EXPECT_EQ(cameras->opened[0].format->width, 1280);
    EXPECT_EQ(cameras->opened[0].rate, 30);
    EXPECT_TRUE(pumpUntil([&] { return sink->sent() >= 3; }));
    {
        std::lock_guard g(sink->lock);
        EXPECT_EQ(sink->sizes.front(), std::make_pair(1920, 1080));
    }
    p->stopSources();
    EXPECT_TRUE(p->source().isNone());
}

TEST_F(CameraSource, StoredQualityNotOfferedCountsAsAutomatic) {
    store.set("cameraQuality.cam-a", 1920);
    auto p = make({{{"cam-a", "Cam"}, {fmt(1280, 720), fmt(640, 480)}, fmt(640, 480)}});
    p->selectCamera(p->cameras()[0]);
    EXPECT_EQ(p->cameraQualities(), std::vector<int>{1280});
    EXPECT_EQ(p->cameraQuality(), 0);
    EXPECT_EQ(store.intValue("cameraQuality.cam-a"), 1920);  // left in the store
    p->stopSources();
}

TEST_F(CameraSource, SetQualityWithoutStoredCameraDoesNothing) {
    auto p = make({{{"cam-a", "Cam"}, {fmt(1280, 720)}, fmt(1280, 720)}});
    p->setCameraQuality(1280);
    EXPECT_TRUE(cameras->opened.empty());
    EXPECT_FALSE(store.contains("cameraQuality.cam-a"));
}

TEST_F(CameraSource, BusyDeviceRetriesOnceThenSaysWhy) {
    auto p = make({{{"cam-a", "Cam"}, {fmt(1280, 720)}, fmt(1280, 720), EBUSY}});
    QSignalSpy spy(p.get(), &Pipeline::statusChanged);
    p->selectCamera(p->cameras()[0]);
    EXPECT_EQ(p->status(), "Opening Cam\u2026");
    EXPECT_TRUE(pumpUntil([&] { return p->status().startsWith("Couldn't open Cam: "); }));
    EXPECT_TRUE(p->status().contains("errno 16")) << p->status().toStdString();
    EXPECT_TRUE(p->source().isNone());
    EXPECT_FALSE(store.contains("cameraID"));
}

TEST_F(CameraSource, DeniedDeviceSaysHowToAllowIt) {
    auto p = make({{{"cam-a", "Cam"}, {fmt(1280, 720)}, fmt(1280, 720), EACCES}});
    p->selectCamera(p->cameras()[0]);
    EXPECT_TRUE(p->status().startsWith("Quillora can't use the camera."));
}

TEST_F(CameraSource, TwoCamerasOfTheSameNameAreDifferentSources) {
    auto p = make({{{"cam-a", "USB Camera"}, {fmt(1280, 720)}, fmt(1280, 720)},
                   {{"cam-b", "USB Camera"}, {fmt(1280, 720)}, fmt(1280, 720)}});
    QSignalSpy spy(p.get(), &Pipeline::sourceChanged);
    p->selectCamera(p->cameras()[0]);
    p->selectCamera(p->cameras()[1]);
    EXPECT_EQ(p->source().id, "cam-b");
    EXPECT_EQ(p->lastCameraID(), "cam-b");
    p->stopSources();
}

}  // namespace

namespace {

TEST_F(CameraSource, EmptyRoomIsSavedFromTheNextPicture) {
    auto p = make({{{"cam-a", "Cam"}, {fmt(1280, 720)}, fmt(1280, 720)}});
    p->selectCamera(p->cameras()[0]);
    p->captureEmptyRoom();
    EXPECT_TRUE(pumpUntil([&] { return p->hasRoom(); }));
    EXPECT_EQ(p->status(), "Empty room saved. Come back in!");
    QImage room(QString::fromStdString((dir.path / "data" / "empty-room.png").string()));
    EXPECT_EQ(room.size(), QSize(1280, 720));
    p->stopSources();
}

TEST_F(CameraSource, RecorderGetsTheOutputPictures) {
    auto p = make({{{"cam-a", "Cam"}, {fmt(1280, 720)}, fmt(1280, 720)}});
    store.set("mirrorPreview", false);  // unmirrored: the recorder gets the very output picture
    auto file = dir.path / "take.mp4";
    auto recorder = outputs::Recorder::create(file, 1920, 1080, false, 4'000'000);
    p->setRecorder(recorder, false);
    p->selectCamera(p->cameras()[0]);
    EXPECT_TRUE(pumpUntil([&] { return recorder->writtenFrames() >= 5; }, 30s));
    p->setRecorder(nullptr, false);
    p->stopSources();
    p->drainFrameQueue();
    std::atomic<bool> finished{false};
    recorder->finish([&](std::optional<std::filesystem::path>) { finished = true; });
    EXPECT_TRUE(pumpUntil([&] { return finished.load(); }));
    EXPECT_GT(std::filesystem::file_size(file), 1000u);
}

}  // namespace
