/*
 * Drives the Unattended mode through a whole Pipeline: a loop is recorded from a fake camera,
 * saved, shown to the call in place of the live picture, and faded out again. The fixture swaps
 * the main thread's timers for a list fired by hand and the media clock for a number the tests
 * set, and it records what happens to microphones, badge and status. A recording passes through
 * countdown, recording, preparing and idle, and the tests fire a timer for each step except the
 * last. Pictures are taken on the frame queue and saving ends in the background, so such results
 * are waited for with pumpUntil or waitUntil. The last tests check the arithmetic of softening and
 * mixing without a Pipeline.
 */
#include "outputs/away/LoopBaker.h"
#include "outputs/away/LoopPlayer.h"
#include "pipeline/AwayMix.h"
#include "pipeline/AwayMode.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/Sources.h"
#include "tests/outputs/away/Clips.h"
#include "tests/outputs/recorder/FullDisk.h"
#include "tests/pipeline/PipelineTestSupport.h"
#include "tests/support/Rows.h"

#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

namespace pipeline::testing {
namespace {

// The pictures of a loop recording: a wave whose last part replays the clip from 1 s on.
void paintWave(platform::PixelBuffer& b, int i)
{
    // Picture 149 shows itself, while picture 150 shows picture 30 again, 151 shows 31, and so on.
    // Pictures 120 apart, 4 s at 30 a second, are therefore identical, which gives the baker a
    // clean place to close the loop.
    const int shown = i >= 150 ? i - 120 : i;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            std::uint8_t* p = b.row(y) + 4 * x;
            const double wave = std::sin(x * 0.01 + shown * 0.11) * std::cos(y * 0.015 - shown * 0.05);
            p[0] = p[2] = 60;
            // The wave lies between -1 and 1, so the value stays between 28 and 228 and fits a
            // byte.
            p[1] = std::uint8_t(128 + 100 * wave);
            p[3] = 255;
        }
}

class Away : public ::testing::Test {
protected:
    TempDir dir;
    platform::Defaults store{dir.path / "settings.json"};
    std::unique_ptr<Pipeline> p;
    // Borrowed: the Pipeline owns the sink, so the pointer is valid only until TearDown() resets
    // `p`.
    CountingSink* sink = nullptr;
    // Each entry holds the delay asked for and the work. The order is that of the requests, not of
    // the delays, and nothing runs until fireNext().
    std::vector<std::pair<double, std::function<void()>>> scheduled;  // the main thread's timers
    // Atomic because the test's thread and the frame queue both set it while the away mix reads
    // it.
    std::atomic<double> clock{100.0};                                 // the away mix's media clock
    int mutes = 0, restores = 0;
    std::vector<QString> badges;
    std::vector<QString> statuses;
    // Holds eight pictures, so take() can come back empty while all of them are still in use.
    platform::PixelBufferPool sources{640, 360, 8};

    void SetUp() override
    {
        auto options = quietOptions(store, dir.path);
        auto cameras = std::make_unique<FakeCameraSystem>();
        FakeCameraSystem::Device desk;
        desk.info = {"desk", "Desk Camera"};
        desk.formats = {fmt(640, 360)};
        desk.active = fmt(640, 360);
        desk.quiet = true;  // the test hands the pictures in itself
        cameras->devices.push_back(desk);
        options.cameras = std::move(cameras);
        auto counting = std::make_unique<CountingSink>();
        // The plain pointer must be taken before the sink is moved into the options.
        sink = counting.get();
        options.sink = std::move(counting);
        p = std::make_unique<Pipeline>(std::move(options));
        fs::create_directories(dir.path / "tmp");
        AwayMode::Services s;
        s.muteMicrophones = [this] {
            ++mutes;
            // One microphone each for the muted, the still live and the idle list, so a test can
            // tell if two lists were mixed up.
            return outputs::MicMute::Result{{"Desk Microphone"}, {"USB Headset"}, {"Webcam Microphone"}, true};
        };
        s.restoreMicrophones = [this] { ++restores; };
        s.after = [this](double seconds, std::function<void()> work) { scheduled.emplace_back(seconds, work); };
        s.mediaClock = [this] { return clock.load(); };
        s.temporaryFolder = dir.path / "tmp";
        // A real player on the real file, so damaged clips fail here as they would in the app.
        s.openPlayer = [](const fs::path& clip) { return outputs::LoopPlayer::open(clip, {std::uint32_t(5), true}); };
        s.badge = [this](const QString& text) { badges.push_back(text); };
        p->away().setServices(s);
        QObject::connect(p.get(), &Pipeline::statusChanged, [this] { statuses.push_back(p->status()); });
    }
    // The Pipeline's callbacks write to members declared after `p`, which would be destroyed
    // before it. Resetting it here ends it while they all still exist.
    void TearDown() override { p.reset(); }

    void useCamera()
    {
        p->sources().selectCamera({"desk", "Desk Camera"});
        // Choosing a camera takes effect later, through the event loop. A recording asked for
        // before that would be refused for want of a camera.
        ASSERT_TRUE(pumpUntil([&] { return p->sources().source().kind == Source::Kind::camera; }));
    }
    // Runs the earliest pending main-thread timer.
    void fireNext()
    {
        ASSERT_FALSE(scheduled.empty());
        // The work is copied out and its entry erased before it runs, because a countdown tick
        // schedules the next timer into this same list.
        auto work = scheduled.front().second;
        scheduled.erase(scheduled.begin());
        work();
    }
    void cameraPicture(int i)
    {
        platform::PixelBufferRef picture;
        // Waits for a free buffer instead of failing when the queue still holds all eight.
        ASSERT_TRUE(waitUntil([&] { return bool(picture = sources.take()); }));
        paintWave(*picture, i);
        // The recording stamps each picture by the media clock as the frame queue takes it: the picture's
        // own time, however far behind a busy machine leaves the queue.
        p->toEngine("camera picture", [this, picture, i](facetta::FilterEngine&) {
            // Picture 0 is stamped 100.0 and picture 45 is stamped 101.5. Setting the clock inside
            // the job, just before the picture is taken, keeps the two together.
            clock = 100.0 + i / 30.0;
            p->sources().takeCameraFrame(picture);
        });
    }
    // `count` camera pictures, 30 a second by the media clock, handed in at about a camera's pace so the
    // encoder keeps up.
    void cameraPictures(int count)
    {
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            cameraPicture(i);
            // The deadline moves on by a fixed step, so the time spent painting a picture is not
            // added to the pace.
            next += std::chrono::microseconds(33'333);
            std::this_thread::sleep_until(next);
        }
        // All pictures must have been taken before this returns, or the caller could end the
        // recording while some still wait in the queue.
        p->drainFrameQueue();
    }
    // Puts a clip of `pictures` frames in place of the stored loop. Without a description the old
    // one stays removed, so the loop's length has to come from the clip itself.
    void storeLoop(int pictures, const std::optional<std::string>& description)
    {
        fs::remove(p->away().loopURL());
        fs::remove(outputs::LoopBaker::metaPath(p->away().loopURL()));
        away_test::writeClip(p->away().loopURL(), pictures, 64, 36);
        if (description)
            std::ofstream(outputs::LoopBaker::metaPath(p->away().loopURL())) << *description;
        // The files were changed behind the mode's back, so it must be told to read them again.
        p->away().refreshLoopState();
    }
    static std::string bytes(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Only the raw recording is written to this folder, so whatever is found in it was left by a
    // recording.
    bool rawLeft() const { return !fs::is_empty(dir.path / "tmp"); }
};

TEST_F(Away, RecordingNeedsACamera)
{
    p->away().recordLoop();
    EXPECT_EQ(p->status(), "Turn your camera on first: the loop is recorded from it.");
    EXPECT_EQ(p->away().loopPhase().kind, LoopPhase::Kind::idle);
    // A refused recording must not start the countdown either.
    EXPECT_TRUE(scheduled.empty());
}

TEST_F(Away, CountdownRecordingAndSave)
{
    useCamera();
    p->away().recordLoop();
    // The countdown runs 3, 2, 1 with one timer per second, so three fireNext() calls lead to the
    // recording. The other tests rely on this count.
    EXPECT_EQ(p->away().loopPhase(), (LoopPhase{LoopPhase::Kind::countdown, 3, {}}));
    EXPECT_EQ(p->status(), "Get ready: sit the way you sit when you're listening.");
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].first, 1);
    fireNext();
    EXPECT_EQ(p->away().loopPhase().secondsLeft, 2);
    fireNext();
    EXPECT_EQ(p->away().loopPhase().secondsLeft, 1);
    fireNext();
    EXPECT_EQ(p->away().loopPhase().kind, LoopPhase::Kind::recording);
    EXPECT_EQ(p->status(), "Recording your loop: look at the screen, small natural movements, don't talk.");
    ASSERT_EQ(scheduled.size(), 1u);
    // A single timer ends the recording, 1.5 s after the loop's own length.
    EXPECT_DOUBLE_EQ(scheduled[0].first, p->away().loopLength() + 1.5);
    EXPECT_TRUE(p->away().progress().recording);
    // Recording or counting down: the mode cannot go on.
    p->away().setUnattended(true);
    EXPECT_FALSE(p->away().isUnattended());

    // 210 pictures are 7 s. The last 60 repeat pictures 30 to 89, so a matching place exists for
    // the cut.
    cameraPictures(210);
    fireNext();
    EXPECT_EQ(p->away().loopPhase().kind, LoopPhase::Kind::preparing);
    EXPECT_EQ(p->status(), QString::fromUtf8("Preparing your loop…"));
    // The saving runs in the background and reports through the event loop, so the loop has to be
    // pumped.
    ASSERT_TRUE(pumpUntil([&] { return p->away().loopPhase().kind == LoopPhase::Kind::idle; }));
    EXPECT_TRUE(QRegularExpression("^Loop saved: about [345] seconds\\. Switch Unattended on when you step away\\.$")
                    .match(p->status())
                    .hasMatch())
        << p->status().toStdString();
    EXPECT_TRUE(p->away().loopRecorded());
    // The repeat lies 120 pictures, or 4.0 s, apart. The baker picks the exact cut itself, hence
    // the wide tolerance and the 3, 4 or 5 in the sentence above.
    EXPECT_NEAR(p->away().loopSeconds(), 4.0, 1.0);
    EXPECT_TRUE(fs::exists(p->away().loopURL()));
    EXPECT_TRUE(outputs::LoopBaker::readMeta(outputs::LoopBaker::metaPath(p->away().loopURL())));
    EXPECT_FALSE(rawLeft());
}

TEST_F(Away, AFailedSaveKeepsTheStoredLoopWhole)
{
    // The length is the cut's time less the start: 9 - 0.5 = 8.5 s, which is the value checked at
    // the end.
    storeLoop(300, R"({"start":0.5,"cuts":[{"t":9,"score":0.5}]})");
    const std::string clipBefore = bytes(p->away().loopURL());
    const std::string metaBefore = bytes(outputs::LoopBaker::metaPath(p->away().loopURL()));
    useCamera();
    p->away().recordLoop();
    fireNext();
    fireNext();
    fireNext();
    // 40 pictures are about 1.3 s, too little for a loop, so the saving fails after the raw
    // recording was made.
    cameraPictures(40);
    fireNext();
    ASSERT_TRUE(pumpUntil([&] { return p->away().loopPhase().kind == LoopPhase::Kind::idle; }));
    EXPECT_EQ(p->status(), "The loop came out too short. Record it again.");
    // Compared byte by byte: a new loop may replace the stored one only once it is complete.
    EXPECT_EQ(bytes(p->away().loopURL()), clipBefore);
    EXPECT_EQ(bytes(outputs::LoopBaker::metaPath(p->away().loopURL())), metaBefore);
    EXPECT_NEAR(p->away().loopSeconds(), 8.5, 1e-9);
    EXPECT_FALSE(rawLeft());
}

TEST_F(Away, NoPictureAndCancelling)
{
    useCamera();
    p->away().recordLoop();
    fireNext();
    fireNext();
    fireNext();
    fireNext();  // the end of a recording that got no picture
    ASSERT_TRUE(pumpUntil([&] { return p->away().loopPhase().kind == LoopPhase::Kind::idle; }));
    EXPECT_EQ(p->status(), "No loop was recorded: no picture came from the camera.");
    EXPECT_FALSE(p->away().loopRecorded());

    // Cancelled in the countdown: the pending tick finds the phase changed.
    p->away().recordLoop();
    p->away().cancelLoopRecording();
    EXPECT_EQ(p->away().loopPhase().kind, LoopPhase::Kind::idle);
    EXPECT_EQ(p->status(), "Loop recording cancelled.");
    // The tick from before the cancelling still fires. It must neither bring the countdown back
    // nor schedule another timer.
    fireNext();
    EXPECT_EQ(p->away().loopPhase().kind, LoopPhase::Kind::idle);
    EXPECT_TRUE(scheduled.empty());

    // Cancelled while recording (by stopping the sources): the raw recording is thrown away.
    p->away().recordLoop();
    fireNext();
    fireNext();
    fireNext();
    cameraPictures(10);
    // The phase is idle as soon as this returns, but the raw file is removed a little later, so
    // its absence is waited for.
    p->sources().stopSources();
    EXPECT_EQ(p->away().loopPhase().kind, LoopPhase::Kind::idle);
    EXPECT_FALSE(p->away().progress().recording);
    EXPECT_TRUE(waitUntil([&] { return !rawLeft(); }));
}

TEST_F(Away, SwitchingOnWithoutAPlayableLoopLeavesTheMicrophonesAlone)
{
    p->away().setUnattended(true);
    EXPECT_EQ(p->status(), QString::fromUtf8("Record your loop first (Unattended → Record your loop)."));
    std::ofstream(p->away().loopURL()) << "not a movie";
    p->away().refreshLoopState();
    // `loopRecorded` says only that a file is there. The length of 0 marks it as unusable, and
    // that is enough to refuse the mode.
    ASSERT_TRUE(p->away().loopRecorded());
    EXPECT_EQ(p->away().loopSeconds(), 0);
    p->away().setUnattended(true);
    EXPECT_EQ(p->status(), QString::fromUtf8("Record your loop first (Unattended → Record your loop)."));
    EXPECT_FALSE(p->away().isUnattended());
    // The loop is checked before the microphones are touched, so a refusal leaves nothing to
    // restore.
    EXPECT_EQ(mutes, 0);
}

TEST_F(Away, AFullDiskWhileRecordingTheLoopKeepsTheStoredLoopAndLeavesNothingBehind)
{
    storeLoop(300, R"({"start":0.5,"cuts":[{"t":9,"score":0.5}]})");
    const std::string clipBefore = bytes(p->away().loopURL());
    useCamera();
    p->away().recordLoop();
    fireNext();
    fireNext();
    fireNext();
    cameraPictures(45);
    // The raw recording is under way in the temporary folder; from now on its disk is full.
    ASSERT_TRUE(rawLeft());
    // The folder held nothing before, so its first entry is the raw recording.
    const fs::path raw = fs::directory_iterator(dir.path / "tmp")->path();
    ASSERT_TRUE(fulldisk::fill(raw));
    cameraPictures(150);
    // Ends the recording, and the saving then reports the full disk. The stored clip stays as it
    // was and the raw file is still removed.
    fireNext();
    ASSERT_TRUE(pumpUntil([&] { return p->away().loopPhase().kind == LoopPhase::Kind::idle; }));
    EXPECT_EQ(p->status(), "The loop could not be saved: the disk is full.");
    EXPECT_EQ(bytes(p->away().loopURL()), clipBefore);
    EXPECT_NEAR(p->away().loopSeconds(), 8.5, 1e-9);
    EXPECT_FALSE(rawLeft());
}

// Loops the app could not have recorded, or that lost their end, as they may be found on the disk.
TEST_F(Away, AStoredLoopTooLargeOrCutShort)
{
    // Pictures far larger than any camera's, in a few kilobytes: refused before any is decoded, as
    // a loop that can't be used.
    fs::remove(p->away().loopURL());
    away_test::writeClip(p->away().loopURL(), 3, 4096, 4096);
    std::ofstream(outputs::LoopBaker::metaPath(p->away().loopURL()))
        << R"({"start":0,"cuts":[{"t":0.06,"score":0}]})";
    p->away().refreshLoopState();
    ASSERT_TRUE(p->away().loopRecorded());
    p->away().setUnattended(true);
    EXPECT_FALSE(p->away().isUnattended());
    EXPECT_EQ(p->status(), QString::fromUtf8("Record your loop first (Unattended → Record your loop)."));
    EXPECT_EQ(mutes, 0);

    // Cut short after its description was written: what is left plays, and the call keeps getting
    // pictures past the point where the file ends.
    storeLoop(300, R"({"start":0,"cuts":[{"t":9.5,"score":0.5}]})");
    // Keeps the first 40 percent of the bytes, while the description still promises 9.5 s.
    fs::resize_file(p->away().loopURL(), fs::file_size(p->away().loopURL()) * 4 / 10);
    p->away().refreshLoopState();
    p->away().setUnattended(true);
    ASSERT_TRUE(p->away().isUnattended()) << p->status().toStdString();
    // Fifty steps of half a second carry the clock 24.5 s on, more than twice the promised length.
    // So the player passes the missing end and starts over, and at each step a further picture
    // must reach the sink.
    for (double t = 100; t < 125; t += 0.5) {
        clock = t;
        const int before = sink->sent();
        ASSERT_TRUE(waitUntil([&] { return sink->sent() > before; })) << t;
    }
    p->away().setUnattended(false);
}

TEST_F(Away, LoopStateFromTheDescriptionOrTheClip)
{
    // A description without cuts gives no length, so it is read from the clip: 126 pictures at 30
    // a second are 4.2 s.
    storeLoop(126, R"({"start":0,"cuts":[]})");  // 4.2 s
    EXPECT_NEAR(p->away().loopSeconds(), 4.2, 0.05);
    // A clip of 0.8 s is too short to be used and counts as length 0.
    storeLoop(24, std::nullopt);  // 0.8 s
    EXPECT_EQ(p->away().loopSeconds(), 0);
    fs::remove(p->away().loopURL());
    p->away().refreshLoopState();
    EXPECT_FALSE(p->away().loopRecorded());
}

TEST_F(Away, GoingAwayShowsTheLoopAndComingBackFadesToLive)
{
    storeLoop(300, std::nullopt);
    // A live picture, so that the switch blends.
    auto live = sources.take();
    paintWave(*live, 0);
    p->toEngine("live", [this, live](facetta::FilterEngine&) { p->frames().deliverFrame(live); });
    // The live picture must have arrived before the switch, or there would be nothing to blend
    // from.
    p->drainFrameQueue();

    p->away().setUnattended(true);
    ASSERT_TRUE(p->away().isUnattended());
    EXPECT_EQ(mutes, 1);
    EXPECT_EQ(p->away().micsMuted(), std::vector<std::string>{"Desk Microphone"});
    EXPECT_EQ(p->away().micsLive(), std::vector<std::string>{"USB Headset"});
    EXPECT_EQ(p->away().micsIdle(), std::vector<std::string>{"Webcam Microphone"});
    EXPECT_EQ(p->status(), "UNATTENDED: the call sees your loop.");
    EXPECT_EQ(badges, std::vector<QString>{"AWAY"});
    EXPECT_TRUE(p->away().progress().active);

    // The sink gets pictures with no source picture coming in.
    const int before = sink->sent();
    // The away mix supplies the pictures at its own pace, even though the clock stands still.
    ASSERT_TRUE(waitUntil([&] { return sink->sent() >= before + 5; }));

    // Off after 0.2 s: the fade goes back from about half way.
    clock = 100.2;
    // A full fade takes 0.4 s, so 0.2 s gives 0.5. The mix is worked out on another thread, so the
    // new clock value shows only after a moment.
    ASSERT_TRUE(waitUntil([&] { return p->away().progress().mix >= 0.49; }));
    EXPECT_NEAR(p->away().progress().mix, 0.5, 0.01);
    p->away().setUnattended(false);
    EXPECT_EQ(restores, 1);
    EXPECT_FALSE(p->away().isUnattended());
    EXPECT_TRUE(p->away().micsMuted().empty());
    EXPECT_EQ(p->status(), "LIVE: the call sees your camera and your microphones are back as they were.");
    EXPECT_EQ(badges.back(), "");
    EXPECT_EQ(p->away().progress().target, 0);
    clock = 100.3;
    // The fade back starts from 0.5, not from 1: after 0.1 s it stands at 0.5 - 0.25 = 0.25, and
    // after 0.2 s it reaches 0 and the mix ends.
    ASSERT_TRUE(waitUntil([&] { return p->away().progress().mix <= 0.26; }));
    EXPECT_TRUE(p->away().progress().active);
    clock = 100.4;
    ASSERT_TRUE(waitUntil([&] { return !p->away().progress().active; }));
    EXPECT_EQ(p->away().progress().mix, 0);
}

TEST_F(Away, WithoutALivePictureTheLoopShowsDirectlyAndBackStopsAtOnce)
{
    storeLoop(300, std::nullopt);
    p->away().setUnattended(true);
    const int before = sink->sent();
    ASSERT_TRUE(waitUntil([&] { return sink->sent() >= before + 3; }));
    p->away().setUnattended(false);
    // The clock has not moved since the switch, so a timed fade could never end. The mix stops at
    // once because there is no live picture to fade to.
    ASSERT_TRUE(waitUntil([&] { return !p->away().progress().active; }));
    // On again: a new mix starts.
    p->away().setUnattended(true);
    EXPECT_TRUE(p->away().progress().active);
    // Each switching on mutes anew, since the switching off in between gave the microphones back.
    EXPECT_EQ(mutes, 2);
}

// One row: a moment in seconds and the strength expected at it.
struct SoftRow {
    const char* name;
    double at;
    double strength;
};
using quillora::test::PrintTo;
class SoftPatch : public ::testing::TestWithParam<SoftRow> {};

TEST_P(SoftPatch, StepsDownInThirds)
{
    // A patch of 0.45 s from 10 s with peak 0.6.
    EXPECT_NEAR(softStrength(GetParam().at, 10, 0.45, 0.6), GetParam().strength, 1e-9);
}

// Each third lasts 0.15 s. At 10.2 the patch is 0.2 s old, in its second third, so two thirds of
// 0.6 remain, 0.4. At 10.45 it is already over: the end does not belong to it.
INSTANTIATE_TEST_SUITE_P(Away, SoftPatch,
                         ::testing::Values(SoftRow{"Before", 9.99, 0}, SoftRow{"FirstThird", 10.0, 0.6},
                                           SoftRow{"SecondThird", 10.2, 0.4}, SoftRow{"LastThird", 10.4, 0.2},
                                           SoftRow{"After", 10.45, 0}),
                         quillora::test::RowName{});

TEST(AwayMix, CellsMixStepsAndPictures)
{
    EXPECT_DOUBLE_EQ(softCell(1, 1920), 24);
    EXPECT_DOUBLE_EQ(softCell(1, 1920) * 0.4, 9.6);
    // A step moves the mix by the time passed divided by 0.4 s and stops at the target. So 0.2 s
    // adds 0.5, 0.3 s from 0.5 would reach -0.25 and gives 0, and 0.9 + 0.5 gives 1.
    EXPECT_DOUBLE_EQ(stepMix(0, 1, 0.2), 0.5);
    EXPECT_DOUBLE_EQ(stepMix(0.5, 0, 0.3), 0);
    EXPECT_DOUBLE_EQ(stepMix(0.9, 1, 0.2), 1);

    AwayMixer mixer;
    // Cells of 10 pixels and a blur of 4 at strength 0.6 on a 1280-wide picture.
    auto black = platform::PixelBuffer::create(1280, 36);
    auto white = platform::PixelBuffer::create(32, 18);
    for (int y = 0; y < 36; ++y)
        std::memset(black->row(y), y % 2 ? 255 : 0, 1280 * 4);  // striped: softening evens it out
    for (int y = 0; y < 18; ++y)
        std::memset(white->row(y), 255, 32 * 4);
    auto soft = mixer.soften(*black, 0.6);
    ASSERT_TRUE(soft);
    // These neighbouring rows were 0 and 255 before, so a difference below 40 shows that the
    // stripes were evened out.
    EXPECT_NEAR(soft->row(18)[1], soft->row(19)[1], 40);
    auto mixed = mixer.dissolve(*white, *black, 0.25);  // the live picture is scaled to the loop's size
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->width(), 1280);
    // The last argument is the share of the second picture, so the white live picture keeps 0.75
    // of its value, about 191.
    EXPECT_NEAR(mixed->row(0)[1], 0.75 * 255, 2);  // row 0 of the stripes is black
}

}  // namespace
}  // namespace pipeline::testing
