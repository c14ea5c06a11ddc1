/*
 * Drives the movie recorder from creation to finish with made-up pictures and sound, then reads
 * the file back with ffprobe and ffmpeg to check what was really written. Most tests follow one
 * path: create a recorder, append pictures and audio blocks with rising times, finish, and inspect
 * the result. The first picture starts the movie's clock, so tests that need their sound kept send
 * a picture before it. Others cut the recording short by a kill, a file size limit or a full disk,
 * and check which files the folder cleanup removes. Audio blocks are 480 samples at 48 kHz, 10 ms
 * each.
 */
#include "outputs/recorder/Recorder.h"

#include "FullDisk.h"
#include "Probe.h"
#include "Synthetic.h"

#include "tests/support/Wait.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace outputs;
namespace fs = std::filesystem;
using quillora::test::waitUntil;

namespace {

// Gives each test a temporary folder of its own, so the same file name can be used throughout. The
// folder is deleted with the fixture.
class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A function-local static runs its initializer once, so the tools are looked for once per
        // test process and not before each test.
        static const bool haveTools = [] {
            bool ok = false;
            probe::run("ffprobe -version >/dev/null 2>&1 && ffmpeg -version >/dev/null 2>&1", &ok);
            return ok;
        }();
        if (!haveTools)
            GTEST_SKIP() << "ffprobe/ffmpeg are not installed";
    }

    fs::path file(const std::string& name = "movie.mp4") const { return fs::path(dir.path().toStdString()) / name; }

    // Finishes and waits for the completion; returns what it was given.
    static std::optional<fs::path> finishAndWait(std::shared_ptr<Recorder> recorder)
    {
        std::promise<std::optional<fs::path>> done;
        auto result = done.get_future();
        recorder->finish([&done](std::optional<fs::path> url) { done.set_value(std::move(url)); });
        // Only this function's reference is dropped. A test that passed a copy still holds the
        // recorder and can ask it for failure() afterwards.
        recorder.reset();  // finishing keeps it alive by itself
        // A recorder that never calls back yields a path no test expects, so the comparison fails
        // instead of the test hanging.
        if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            return fs::path("timed out");
        return result.get();
    }

    QTemporaryDir dir;
};

}  // namespace

TEST_F(RecorderTest, TenSecondsOfPicturesAndToneMakeAPlayableMovie)
{
    auto recorder = Recorder::create(file(), 1920, 1080, true, 10'000'000, synthetic::withQuietMic());
    ASSERT_TRUE(recorder->hasAudio());
    EXPECT_EQ(recorder->micName(), "Test Microphone");
    platform::PixelBufferPool pool(1920, 1080, 3);
    // 300 pictures at 30 a second make the 10 seconds expected of both tracks below.
    synthetic::feed(*recorder, pool, 300, 30.0, 500.0, true, 0.5, [](int) {});
    EXPECT_EQ(recorder->droppedFrames(), 0u);
    EXPECT_EQ(finishAndWait(recorder), file());

    const auto info = probe::streams(file());
    ASSERT_FALSE(info.is_null());
    const auto video = probe::stream(info, "video");
    const auto audio = probe::stream(info, "audio");
    ASSERT_FALSE(video.is_null());
    ASSERT_FALSE(audio.is_null());
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["profile"], "High");
    EXPECT_EQ(video["width"], 1920);
    EXPECT_EQ(video["height"], 1080);
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video.value("color_space", ""), "bt709");
    EXPECT_EQ(video.value("color_primaries", ""), "bt709");
    EXPECT_EQ(video.value("color_transfer", ""), "bt709");
    // ffprobe writes packet counts, sample rates and times as JSON strings but width, height and
    // channels as numbers, hence the quoted values here and std::stod further down.
    EXPECT_EQ(video["nb_read_packets"], "300");
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["sample_rate"], "48000");
    EXPECT_EQ(audio["channels"], 1);

    const double duration = std::stod(info["format"]["duration"].get<std::string>());
    EXPECT_NEAR(duration, 10.0, 0.1);
    // Sound from before the first picture was dropped: both tracks start together.
    const double videoStart = std::stod(video["start_time"].get<std::string>());
    const double audioStart = std::stod(audio["start_time"].get<std::string>());
    // The starts may differ by at most one picture's duration, about 0.033 s.
    EXPECT_LE(std::fabs(audioStart - videoStart), 1.0 / 30) << audioStart << " vs " << videoStart;
    const double audioDuration = std::stod(audio.value("duration", "0"));
    EXPECT_NEAR(audioDuration, 10.0, 0.1);
    // Counting packets shows what the file contains; decoding shows that every one of them gives a
    // picture.
    EXPECT_EQ(probe::decodedVideoFrames(file()), 300);
}

TEST_F(RecorderTest, FileIsFragmentedWithTheMovieHeaderFirst)
{
    auto recorder = Recorder::create(file(), 320, 180, false, 1'000'000);
    EXPECT_FALSE(recorder->hasAudio());
    platform::PixelBufferPool pool(320, 180, 3);
    synthetic::feed(*recorder, pool, 90, 30.0, 10.0, false, 0, [](int) {});
    ASSERT_EQ(finishAndWait(recorder), file());
    std::ifstream in(file(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string s = bytes.str();
    // The box names are looked for as plain letters in the raw bytes, without parsing the file. A
    // moov ahead of the first moof and mdat is what lets a reader start on a file that was never
    // finished.
    const auto moov = s.find("moov");
    const auto moof = s.find("moof");
    ASSERT_NE(moov, std::string::npos);
    ASSERT_NE(moof, std::string::npos);
    EXPECT_LT(moov, moof);
    EXPECT_LT(moov, s.find("mdat"));
    // About one fragment a second: three seconds make at least three.
    int fragments = 0;
    // Each search resumes 4 bytes on, past the letters just found; starting at the same place
    // would find them again forever.
    for (auto at = s.find("moof"); at != std::string::npos; at = s.find("moof", at + 4))
        ++fragments;
    EXPECT_GE(fragments, 3);
}

TEST_F(RecorderTest, KilledMidRecordingStillLeavesAPlayableFile)
{
    QProcess helper;
    helper.start(RECORDER_CRASH_HELPER, {QString::fromStdString(file().string())});
    ASSERT_TRUE(helper.waitForStarted(10000));
    int frames = 0;
    // Ends when 150 pictures are reported (5 seconds at 30 a second), when the helper exits, or
    // when it stays quiet for 20 seconds.
    while (frames < 150 && helper.state() == QProcess::Running) {
        // Lines already buffered are read first: waitForReadyRead waits for new data and would not
        // return for those.
        if (!helper.canReadLine() && !helper.waitForReadyRead(20000))
            break;
        while (helper.canReadLine()) {
            const QByteArray line = helper.readLine().trimmed();
            // The number follows the 7 characters of "frames ", so "frames 150" gives 150.
            if (line.startsWith("frames "))
                frames = line.mid(7).toInt();
        }
    }
    ASSERT_GE(frames, 150) << helper.readAllStandardError().toStdString();
    helper.kill();  // SIGKILL: no trailer, no flush at exit
    helper.waitForFinished(10000);
    // A helper that had ended by itself would have closed the movie properly and proved nothing,
    // so the exit must be the kill.
    ASSERT_EQ(helper.exitStatus(), QProcess::CrashExit);

    const auto info = probe::streams(file());
    ASSERT_FALSE(info.is_null()) << "ffprobe could not read the cut-off file";
    EXPECT_FALSE(probe::stream(info, "video").is_null());
    EXPECT_FALSE(probe::stream(info, "audio").is_null());
    // Everything but the last second or so survives.
    EXPECT_GE(probe::decodedVideoFrames(file()), 60);
}

TEST_F(RecorderTest, FinishBeforeAnyPictureLeavesNoFileAndNoFailure)
{
    auto recorder = Recorder::create(file(), 320, 180, true, 1'000'000, synthetic::withQuietMic());
    ASSERT_TRUE(fs::exists(file()));
    float block[480] = {};
    recorder->handleAudio(block, 480, 1.0);  // no picture yet: dropped
    bool called = false;
    // Starts as a path, so the nullopt expected below can only have come from the callback.
    std::optional<fs::path> got = fs::path("unset");
    recorder->finish([&](std::optional<fs::path> url) {
        called = true;
        got = url;
    });
    EXPECT_TRUE(called);  // at once, on this thread
    EXPECT_EQ(got, std::nullopt);
    EXPECT_EQ(recorder->failure(), std::nullopt);
    EXPECT_FALSE(fs::exists(file()));
    platform::PixelBufferPool pool(320, 180, 1);
    // The time is later than anything sent before, so it is the finished state and not the time
    // rule that keeps this picture out.
    recorder->appendFrame(pool.take(), 2.0);  // after finish: ignored
    EXPECT_EQ(recorder->writtenFrames(), 0u);
}

TEST_F(RecorderTest, PicturesWhoseTimeDoesNotIncreaseAreDropped)
{
    auto recorder = Recorder::create(file(), 320, 180, false, 1'000'000);
    platform::PixelBufferPool pool(320, 180, 8);
    // The first 5.0 is kept, the second and 4.9 are dropped; 5.04 is kept and its repeat dropped;
    // 5.08 is kept. That makes three dropped and three written.
    const double times[] = {5.0, 5.0, 4.9, 5.04, 5.04, 5.08};
    for (double t : times) {
        recorder->appendFrame(pool.take(), t);
        // Waiting until every buffer is back means no picture meets a busy encoder, so a drop can
        // only come from its time.
        ASSERT_TRUE(waitUntil([&] { return pool.outstanding() == 0; })) << "the encoder kept the picture";
    }
    EXPECT_EQ(recorder->droppedFrames(), 3u);
    ASSERT_EQ(finishAndWait(recorder), file());
    EXPECT_EQ(probe::stream(probe::streams(file()), "video")["nb_read_packets"], "3");
}

TEST_F(RecorderTest, ExistingFileIsNeverReplaced)
{
    std::ofstream(file()) << "keep me";
    try {
        // Creation itself has to throw: reaching FAIL() means that an existing file was accepted.
        // The message must name the file, and the contents are read back to show that it was not
        // truncated.
        Recorder::create(file(), 320, 180, false, 1'000'000);
        FAIL() << "expected an error";
    } catch (const RecorderError& e) {
        EXPECT_NE(std::string(e.what()).find("movie.mp4"), std::string::npos) << e.what();
    }
    std::ifstream in(file());
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

TEST_F(RecorderTest, UnwritableFolderIsReportedAtCreation)
{
    // The first path lies in a folder that does not exist. The second is writable but asks for an
    // odd width, 321, which must be refused without leaving a file behind.
    EXPECT_THROW(Recorder::create(file("missing/dir/movie.mp4"), 320, 180, false, 1'000'000), RecorderError);
    EXPECT_THROW(Recorder::create(file("odd.mp4"), 321, 180, false, 1'000'000), RecorderError);
    EXPECT_FALSE(fs::exists(file("odd.mp4")));
}

TEST_F(RecorderTest, PicturesOfAnotherShapeAreFittedInside)
{
    auto recorder = Recorder::create(file(), 320, 180, false, 1'000'000);
    platform::PixelBufferPool pool(400, 400, 1);
    for (int f = 0; f < 5; ++f) {
        auto picture = pool.take();
        ASSERT_TRUE(picture);
        // Four bytes a pixel, all 255, make an opaque white picture. It is filled row by row
        // through row(), so nothing is assumed about how rows follow each other in memory.
        for (int y = 0; y < 400; ++y)
            std::memset(picture->row(y), 255, 400 * 4);
        recorder->appendFrame(picture, 1.0 + f / 30.0);
        // The test's own reference has to go first, or outstanding() would never reach 0. The pool
        // has a single buffer, which the next round needs back.
        picture.reset();
        ASSERT_TRUE(waitUntil([&] { return pool.outstanding() == 0; })) << "the encoder kept the picture";
    }
    ASSERT_EQ(finishAndWait(recorder), file());
    const auto grey = probe::greyFrame(file(), 2, 320, 180);
    ASSERT_EQ(grey.size(), 320u * 180u);
    auto at = [&](int x, int y) { return int(grey[std::size_t(y) * 320 + std::size_t(x)]); };
    // A white square of 180×180 in the middle, black bars of 70 pixels each side.
    EXPECT_LT(at(20, 90), 40);
    EXPECT_LT(at(300, 90), 40);
    EXPECT_GT(at(160, 90), 215);
    EXPECT_GT(at(160, 5), 215);
}

TEST_F(RecorderTest, SilenceIsReportedOnceAndItsEndOnce)
{
    auto recorder = Recorder::create(file(), 320, 180, true, 1'000'000, synthetic::withQuietMic());
    std::vector<bool> reports;
    // The vector is read right after each push without a lock, so this test relies on the report
    // being made inside handleAudio, on the calling thread.
    recorder->setOnSilence([&](bool silent) { reports.push_back(silent); });
    platform::PixelBufferPool pool(320, 180, 1);
    // Starts the movie's clock; sound sent before a picture would be dropped.
    recorder->appendFrame(pool.take(), 1.0);
    std::vector<float> block(480, 0.0f);
    double t = 1.0;
    auto push = [&](int blocks, float value) {
        for (int i = 0; i < blocks; ++i) {
            // Refilled for each block because handleAudio changes the samples in place, and the
            // next block would otherwise start from processed sound.
            std::fill(block.begin(), block.end(), value);
            recorder->handleAudio(block.data(), 480, t);
            t += 0.01;
        }
    };
    push(99, 0.0f);  // 0.99 s
    EXPECT_TRUE(reports.empty());
    push(1, 0.00000005f);  // below 1e-7 still counts as silence: 1.0 s
    EXPECT_EQ(reports, std::vector<bool>{true});
    // Another 1.5 seconds of silence must not bring a second report, and neither may more sound
    // after the end of silence has been told.
    push(150, 0.0f);
    EXPECT_EQ(reports, std::vector<bool>{true});
    push(1, 0.2f);
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
    push(20, 0.2f);
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
    EXPECT_EQ(finishAndWait(recorder), file());
}

namespace {

// A voice changer that holds back its output by about 5,120 samples, as the real one does.
class DelayingVoice : public VoiceProcessorHook {
public:
    // Returns false, with the block silenced, while it is still filling. With blocks of 480 the
    // limit is 5,600: the 11th block brings the total to 5,280 and is held, the 12th to 5,760 and
    // passes. held_ then stays at 5,280.
    bool process(float* samples, int count, const VoiceSettings&) override
    {
        taken_ += count;
        if (taken_ < 5120 + count) {
            held_ += count;
            std::fill(samples, samples + count, 0.0f);
            return false;
        }
        return true;
    }
    int held() const override { return held_; }

private:
    std::int64_t taken_ = 0;
    int held_ = 0;
};

}  // namespace

TEST_F(RecorderTest, VoiceChangerDelayShiftsTheSoundEarlier)
{
    auto options = synthetic::withQuietMic();
    std::vector<double> mixedAt;
    options.sound.liveVoiceSettings = [] {
        VoiceSettings v;
        v.pitch = 3;
        return v;
    };
    options.sound.makeVoiceProcessor = [] { return std::make_unique<DelayingVoice>(); };
    // Notes the time each block is mixed at and leaves the samples alone. Held blocks must not get
    // here, so the number of entries tells how many came out of the voice changer.
    options.sound.mix = [&](float*, int, double at, SoundMixState&) { mixedAt.push_back(at); };
    auto recorder = Recorder::create(file(), 320, 180, true, 1'000'000, options);
    platform::PixelBufferPool pool(320, 180, 1);
    recorder->appendFrame(pool.take(), 10.0);
    std::vector<float> block(480, 0.1f);
    for (int i = 0; i < 20; ++i) {
        std::fill(block.begin(), block.end(), 0.1f);
        recorder->handleAudio(block.data(), 480, 10.0 + i * 0.01);
    }
    // Blocks 0..10 fill the processor (11 × 480 = 5,280 held); from block 11 on they are mixed and
    // written 5,280 samples earlier than captured.
    ASSERT_EQ(mixedAt.size(), 9u);
    // 5,280 samples at 48 kHz are 0.11 s, exactly the 11 blocks waited for, so the first block
    // that comes out is placed at 10.0, the time of the first picture.
    EXPECT_NEAR(mixedAt.front(), 10.0 + 11 * 0.01 - 5280.0 / 48000, 1e-9);
    EXPECT_EQ(finishAndWait(recorder), file());
}

TEST_F(RecorderTest, WithoutSoundHooksTheLevelledSoundPassesThrough)
{
    auto recorder = Recorder::create(file(), 320, 180, true, 1'000'000, synthetic::withQuietMic());
    platform::PixelBufferPool pool(320, 180, 1);
    recorder->appendFrame(pool.take(), 3.0);
    std::vector<float> block(480, 0.0f);
    for (int i = 0; i < 480; ++i)
        block[std::size_t(i)] = 0.05f * float(std::sin(i * 0.3));
    // Copied before the recorder touches the block. The reference level is new, like the one in a
    // recorder that has had no sound yet, so both start from the same state and the results can be
    // compared exactly.
    auto expected = block;
    MicLevel reference;
    reference.process(expected.data(), 480);
    recorder->handleAudio(block.data(), 480, 3.0);
    EXPECT_EQ(block, expected);  // processed in place exactly as the level alone does it
    EXPECT_EQ(finishAndWait(recorder), file());
}

// One solid colour and the picture size it is recorded at. The channels are listed in the order
// they have in memory: blue, green, red.
struct ColourCase {
    int width, height;  // the picture's size: the movie's own (direct conversion) or another (scaler)
    std::uint8_t b, g, r;
};

// Takes the tools check and the temporary folder from RecorderTest and adds the colour table as
// parameter.
class RecorderColours : public RecorderTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(RecorderColours, DecodeBackToTheColourRecorded)
{
    const auto c = GetParam();
    auto recorder = Recorder::create(file(), 320, 180, false, 4'000'000);
    platform::PixelBufferPool pool(c.width, c.height, 1);
    for (int f = 0; f < 3; ++f) {
        auto picture = pool.take();
        ASSERT_TRUE(picture);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                // Four bytes a pixel: blue, green, red, then an opaque alpha.
                std::uint8_t* p = picture->row(y) + x * 4;
                p[0] = c.b;
                p[1] = c.g;
                p[2] = c.r;
                p[3] = 255;
            }
        recorder->appendFrame(picture, 1.0 + f / 30.0);
        picture.reset();
        ASSERT_TRUE(waitUntil([&] { return pool.outstanding() == 0; })) << "the encoder kept the picture";
    }
    ASSERT_EQ(finishAndWait(recorder), file());
    // Decoded with the movie's own BT.709 tags.
    bool ok = false;
    // Takes the second picture and cuts 8×8 pixels from 156,86, which is centred on 160,90, the
    // middle of the movie and far from any edge effect.
    const std::string rgb = probe::run(
        "ffmpeg -v error -i " + probe::quoted(file()) +
            " -vf 'select=eq(n\\,1),crop=8:8:156:86' -frames:v 1 -f rawvideo -pix_fmt rgb24 -",
        &ok);
    ASSERT_TRUE(ok);
    // 64 pixels of three bytes each, 192 in all; less would mean that no whole picture was
    // decoded.
    ASSERT_EQ(rgb.size(), 8u * 8u * 3u);
    // The output is red first, unlike the table. The cast matters where char is signed: 255 would
    // read as -1. The tolerance of 5 covers rounding in the colour conversion and the lossy
    // encoding.
    EXPECT_NEAR(std::uint8_t(rgb[0]), c.r, 5);
    EXPECT_NEAR(std::uint8_t(rgb[1]), c.g, 5);
    EXPECT_NEAR(std::uint8_t(rgb[2]), c.b, 5);
}

INSTANTIATE_TEST_SUITE_P(Table, RecorderColours,
                         ::testing::Values(ColourCase{320, 180, 30, 200, 240}, ColourCase{320, 180, 255, 255, 255},
                                           ColourCase{320, 180, 0, 0, 0}, ColourCase{320, 180, 200, 60, 20},
                                           ColourCase{640, 360, 30, 200, 240}, ColourCase{640, 360, 200, 60, 20}),
                         [](const auto& info) {
                             // Test names must be unique and made of letters, digits and
                             // underscores, so size and colour are spelled out, as in
                             // 320x180_bgr_30_200_240.
                             const auto& c = info.param;
                             return std::to_string(c.width) + "x" + std::to_string(c.height) + "_bgr_" +
                                    std::to_string(c.b) + "_" + std::to_string(c.g) + "_" + std::to_string(c.r);
                         });

TEST_F(RecorderTest, APauseOfTheMicrophoneIsFilledWithSilenceSoTheSoundStaysInStep)
{
    auto recorder = Recorder::create(file(), 320, 180, true, 1'000'000, synthetic::withQuietMic());
    platform::PixelBufferPool pool(320, 180, 3);
    std::vector<float> block(480, 0.1f);
    const double t0 = 50.0;
    // 5 s of pictures; sound only in the first and the last second.
    std::int64_t sample = 0;
    for (int f = 0; f < 150; ++f) {
        platform::PixelBufferRef picture;
        // Taking the picture is the condition itself: it is tried again until the encoder has
        // given back one of the three buffers, and the picture obtained stays in the variable.
        ASSERT_TRUE(waitUntil([&] { return bool(picture = pool.take()); })) << "the encoder kept every picture";
        synthetic::paint(*picture, f);
        recorder->appendFrame(picture, t0 + f / 30.0);
        picture.reset();
        // Sends the blocks that start before this picture ends. Picture 0 ends at 0.033 s and gets
        // those at 0, 0.01, 0.02 and 0.03; the next picture goes on from 0.04.
        for (; double(sample) / 48000 < (f + 1) / 30.0; sample += 480) {
            const double at = t0 + double(sample) / 48000;
            // Blocks from second 1 up to second 4 are skipped, but the sample position still
            // advances, so the later ones carry their true times.
            if (at >= t0 + 1.0 && at < t0 + 4.0)
                continue;
            std::fill(block.begin(), block.end(), 0.1f);
            recorder->handleAudio(block.data(), 480, at);
        }
    }
    ASSERT_EQ(finishAndWait(recorder), file());
    const auto info = probe::streams(file());
    const auto audio = probe::stream(info, "audio");
    ASSERT_FALSE(audio.is_null());
    // Only 2 seconds of sound were sent; a length of 5 shows that the gap of 3 was filled and not
    // closed up.
    EXPECT_NEAR(std::stod(audio.value("duration", "0")), 5.0, 0.1);
}

TEST_F(RecorderTest, AWriteFailureIsReportedAndWhatWasWrittenIsKept)
{
    // The file may not grow past 40 kB (as on a full disk): writes beyond fail with EFBIG.
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write return an error, so this has to come before the limit is set.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
    // again afterwards. The limit holds for the whole process, not just for the movie.
    small.rlim_cur = 40'000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto recorder = Recorder::create(file(), 320, 180, true, 2'000'000, synthetic::withQuietMic());
    platform::PixelBufferPool pool(320, 180, 3);
    synthetic::feed(*recorder, pool, 150, 30.0, 20.0, true, 0, [](int) {});
    std::promise<std::optional<fs::path>> done;
    recorder->finish([&done](std::optional<fs::path> url) { done.set_value(std::move(url)); });
    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    setrlimit(RLIMIT_FSIZE, &saved);  // before ffprobe inherits it
    // No path is handed over after a failure, though the file itself stays, as checked below.
    EXPECT_EQ(result.get(), std::nullopt);
    const auto failure = recorder->failure();
    ASSERT_TRUE(failure);
    // Said in words, without FFmpeg's error number.
    EXPECT_EQ(*failure, "the movie grew larger than the disk allows for one file");
    // The fragments written before the failure still play.
    ASSERT_TRUE(fs::exists(file()));
    EXPECT_GT(probe::decodedVideoFrames(file()), 0);
}

TEST_F(RecorderTest, AFullDiskIsToldWhenItHappensAndWhatWasWrittenIsKept)
{
    auto recorder = Recorder::create(file(), 320, 180, true, 1'000'000, synthetic::withQuietMic());
    std::promise<std::string> told;
    auto heard = told.get_future();
    std::atomic<int> tellings{0};
    // A promise can be set only once and throws the second time, so just the first call sets it.
    // The others are still counted, and the test ends by requiring exactly one.
    recorder->setOnFailure([&](const std::string& why) {
        if (++tellings == 1)
            told.set_value(why);
    });
    platform::PixelBufferPool pool(320, 180, 3);
    // Three seconds make a few fragments on the disk; then the disk is full.
    synthetic::feed(*recorder, pool, 90, 30.0, 10.0, true, 0, [](int) {});
    ASSERT_TRUE(fulldisk::fill(file()));
    // The recording goes on; the next fragment fails and that is told at once, before any finish.
    for (int second = 0; second < 30 && heard.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
         ++second)
        synthetic::feed(*recorder, pool, 30, 30.0, 13.0 + second, true, 0, [](int) {});
    ASSERT_EQ(heard.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const std::string why = heard.get();
    EXPECT_EQ(why, "the disk is full");
    EXPECT_EQ(recorder->failure(), why);
    EXPECT_EQ(finishAndWait(recorder), std::nullopt);
    EXPECT_EQ(tellings, 1);
    // What reached the disk before plays.
    EXPECT_GE(probe::decodedVideoFrames(file()), 30);
    EXPECT_FALSE(holdsNoPicture(file()));
}

// What may be found in the recordings folder at the next start, and whether it goes.
struct FoundFile {
    // Becomes part of the test's name, so letters and digits only; the name on the disk is in the
    // next field.
    const char* name;
    const char* file;
    // Puts the file in place and returns false when that did not work, which fails the test before
    // the cleanup runs.
    std::function<bool(const fs::path& file)> make;
    bool removed;
    bool needsRoot = false;  // to give the file to another user
};

class RecordingsFolderAtStart : public RecorderTest, public ::testing::WithParamInterface<FoundFile> {};

TEST_P(RecordingsFolderAtStart, LosesOnlyOurMoviesWithoutAPicture)
{
    if (GetParam().needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const fs::path found = file(GetParam().file);
    ASSERT_TRUE(GetParam().make(found));
    const auto removed = removeEmptyRecordings(found.parent_path());
    // symlink_status looks at the link itself. Plain exists() follows it, and would report a link
    // as gone when only its target had been deleted.
    EXPECT_EQ(!fs::exists(fs::symlink_status(found)), GetParam().removed);
    EXPECT_EQ(removed.size(), GetParam().removed ? 1u : 0u);
}

const char* const ourName = "Quillora 2024-03-01 at 10.00.00.mp4";

INSTANTIATE_TEST_SUITE_P(
    Files, RecordingsFolderAtStart,
    ::testing::Values(
        FoundFile{"cutOffBeforeItsFirstFragment", ourName,
                  [](const fs::path& f) { return fulldisk::headerOnlyMovie(f); }, true},
        FoundFile{"cutOffInItsFirstFragmentHeader", "Quillora 2024-03-01 at 10.00.00 (2).mp4",
                  [](const fs::path& f) {
                      if (!fulldisk::headerOnlyMovie(f))
                          return false;
                      // Appends to the finished header the first bytes of a fragment, as if
                      // writing had stopped there. The length is given because the bytes contain
                      // zeros, at which a plain string would end.
                      std::ofstream(f, std::ios::binary | std::ios::app).write("\0\0\x10\0moof\0\0", 10);
                      return true;
                  },
                  true},
        FoundFile{"playableRecording", ourName,
                  [](const fs::path& f) {
                      auto recorder = Recorder::create(f, 320, 180, false, 1'000'000);
                      platform::PixelBufferPool pool(320, 180, 3);
                      synthetic::feed(*recorder, pool, 10, 30.0, 1.0, false, 0, [](int) {});
                      std::promise<void> done;
                      recorder->finish([&](std::optional<fs::path>) { done.set_value(); });
                      // Waits for the finish, so that the cleanup meets a complete recording and
                      // not one still being written.
                      return done.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
                  },
                  false},
        FoundFile{"anotherName", "holiday.mp4", [](const fs::path& f) { return fulldisk::headerOnlyMovie(f); },
                  false},
        FoundFile{"notAMovie", ourName, [](const fs::path& f) { return bool(std::ofstream(f) << "notes"); }, false},
        FoundFile{"aLinkToAnEmptyMovie", ourName,
                  [](const fs::path& f) {
                      // The target is an empty movie in the same folder under a foreign name. The
                      // test expects nothing to be removed, so both the link and its target must
                      // stay.
                      const fs::path target = f.parent_path() / "elsewhere.mp4";
                      if (!fulldisk::headerOnlyMovie(target))
                          return false;
                      fs::create_symlink(target, f);
                      return true;
                  },
                  false},
        FoundFile{"anotherUsersMovie", ourName,
                  [](const fs::path& f) {
                      // The movie is made first and then given away, so that only its owner tells
                      // it from the first case, which is removed.
                      return fulldisk::headerOnlyMovie(f) && ::chown(f.c_str(), 65534, 65534) == 0;
                  },
                  false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderTest, AMovieBeingWrittenIsNeverTakenForAnEmptyOne)
{
    // Just made: the header alone is on the disk until the first fragment.
    auto recorder = Recorder::create(file("Quillora 2024-03-01 at 10.00.00.mp4"), 320, 180, false, 1'000'000);
    // By its contents the file would qualify for removal, and its name fits too; it has to be
    // spared because it is still being written.
    ASSERT_TRUE(holdsNoPicture(recorder->url()));
    EXPECT_TRUE(removeEmptyRecordings(recorder->url().parent_path()).empty());
    EXPECT_TRUE(fs::exists(recorder->url()));
    recorder->finish(nullptr);
}

// The sound holds its own lock through a whole block (level, voice, mix and the AAC encoder). Here the
// mix stalls in the middle of a block: pictures must still be taken and encoded meanwhile.
TEST_F(RecorderTest, PicturesAreTakenWhileTheSoundIsBusy)
{
    std::mutex mixLock;
    std::condition_variable mixChanged;
    // Both flags are guarded by mixLock: mixing tells the test that the sound is inside the mix,
    // letGo lets the mix return.
    bool mixing = false, letGo = false;
    auto options = synthetic::withQuietMic();
    options.sound.mix = [&](float*, int, double, SoundMixState&) {
        std::unique_lock hold(mixLock);
        mixing = true;
        mixChanged.notify_all();
        // Waiting releases mixLock, so the test can read and set the flags while the sound thread
        // stays inside handleAudio. Once letGo is true, later calls return at once.
        mixChanged.wait(hold, [&] { return letGo; });
    };
    auto recorder = Recorder::create(file(), 320, 180, true, 1'000'000, options);
    // One buffer for each of the four pictures, so taking one does not depend on the encoder
    // giving another back.
    platform::PixelBufferPool pool(320, 180, 4);
    recorder->appendFrame(pool.take(), 5.0);  // starts the movie's clock: sound is taken from now on

    std::vector<float> block(480, 0.1f);
    std::thread sound([&] { recorder->handleAudio(block.data(), 480, 5.0); });
    {
        std::unique_lock hold(mixLock);
        // The pictures may only start once the mix is known to be stalled; sent earlier, they
        // could be encoded before the sound was busy and prove nothing.
        ASSERT_TRUE(mixChanged.wait_for(hold, std::chrono::seconds(30), [&] { return mixing; }));
    }

    // Three more pictures, each waited for until it is encoded. From a thread of their own, so that a
    // picture held up behind the sound fails the test rather than hanging it.
    std::promise<void> picturesDone;
    std::thread pictures([&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int f = 1; f <= 3; ++f) {
            recorder->appendFrame(pool.take(), 5.0 + f / 30.0);
            // The picture sent before the sound counts as well, so after picture f there must be f
            // + 1 written.
            while (recorder->writtenFrames() < std::uint64_t(f + 1) && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (recorder->writtenFrames() == 4)
            picturesDone.set_value();
    });
    const bool encoded = picturesDone.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    {
        // letGo is set whether or not the pictures got through, and before the joins; otherwise
        // the sound thread would never return. Holding the lock keeps the change from slipping
        // between the mix's check and its wait.
        std::lock_guard hold(mixLock);
        letGo = true;
    }
    mixChanged.notify_all();
    sound.join();
    pictures.join();

    EXPECT_TRUE(encoded) << "pictures waited for the sound";
    EXPECT_EQ(recorder->droppedFrames(), 0u);
    EXPECT_EQ(finishAndWait(recorder), file());
}

namespace {
// Globals because FFmpeg's log callback is a plain function with no pointer for the caller's own
// data. The lock is needed since messages may come from several threads.
std::mutex x264Lock;
std::string x264Said;
void keepX264Options(void* avcl, int level, const char* format, va_list args)
{
    char line[2048];
    std::vsnprintf(line, sizeof line, format, args);
    std::lock_guard g(x264Lock);
    // The leading space tells this option from others ending in the same word, such as
    // sliced_threads. Lines without it are ignored, so the options line is not overwritten by
    // later messages.
    if (std::strstr(line, " threads="))
        x264Said = line;
    (void)avcl, (void)level;
}
}  // namespace

// x264 left to itself starts one and a half frame threads per core, each holding pictures of its own
// (about 20 MB at 1080p: 400 MB on 8 cores), and looks ten pictures ahead (12 MB each); the recorder
// gives it a few threads sharing each picture and a short look-ahead.
TEST_F(RecorderTest, TheEncoderRunsOnAFewThreads)
{
    EXPECT_GE(recorderThreads(), 1);
    EXPECT_LE(recorderThreads(), 2);
    // The callback is global to the process, so it is put back right after creation. The options
    // must therefore be logged while the recorder is being created.
    av_log_set_callback(keepX264Options);
    auto recorder = Recorder::create(file(), 1920, 1080, false, 10'000'000);
    av_log_set_callback(av_log_default_callback);
    std::string said;
    {
        std::lock_guard g(x264Lock);
        said = x264Said;
    }
    const auto at = said.find(" threads=");
    ASSERT_NE(at, std::string::npos) << "x264 lists its options when it opens";
    // The 9 characters of " threads=" are skipped and atoi stops at the next space. The 14 and 16
    // below are the lengths of their own search words.
    EXPECT_EQ(std::atoi(said.c_str() + at + 9), recorderThreads()) << said;
    const auto ahead = said.find(" rc_lookahead=");
    ASSERT_NE(ahead, std::string::npos) << said;
    EXPECT_EQ(std::atoi(said.c_str() + ahead + 14), recorderLookahead) << said;
    // The threads share each picture, and no look-ahead thread holds pictures of its own.
    if (recorderThreads() > 1) {
        EXPECT_NE(said.find(" sliced_threads=1"), std::string::npos) << said;
    }
    // (x264 lists the look-ahead thread's pictures only when there are some.)
    const auto sync = said.find(" sync_lookahead=");
    if (sync != std::string::npos) {
        EXPECT_EQ(std::atoi(said.c_str() + sync + 16), 0) << said;
    }
    recorder->finish(nullptr);
}
