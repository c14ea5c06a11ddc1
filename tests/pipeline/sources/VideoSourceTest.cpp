// A video file as the Pipeline's source, through the real engine, and the player on its own.
#include "../PipelineTestSupport.h"

#include "facetta/engine/EngineSeam.h"
#include "facetta/people/Tagging.h"
#include "facetta/room/BackgroundReplacement.h"
#include "outputs/recorder/Recorder.h"
#include "pipeline/FilterState.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/Recording.h"
#include "pipeline/Sources.h"
#include "pipeline/sources/MediaPlayer.h"
#include "platform/HostClock.h"
#include "platform/av/AvHandles.h"

#include <QImage>
#include <QSignalSpy>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

using namespace pipeline;
using namespace pipeline::testing;

namespace {

const fs::path sample = fs::path(QUILLORA_SOURCE_DIR) / "resources/media/generated/sample.mp4";

class VideoSource : public ::testing::Test {
protected:
    TempDir dir;
    platform::Defaults store{dir.path / "settings.json"};
    CountingSink* sink = nullptr;

    void SetUp() override
    {
        if (!fs::exists(sample))
            GTEST_SKIP() << "sample clip not made (scripts/setup.d/30-media.sh)";
    }

    std::unique_ptr<Pipeline> make()
    {
        Pipeline::Options o = quietOptions(store, dir.path);
        auto s = std::make_unique<CountingSink>();
        sink = s.get();
        o.sink = std::move(s);
        return std::make_unique<Pipeline>(std::move(o));
    }
};

TEST_F(VideoSource, PlaysThroughTheEngineToTheSinkAndThePreview)
{
    auto p = make();
    ASSERT_TRUE(p->hasEngine());
    int previews = 0;
    QSize previewSize;
    QObject::connect(&p->frames(), &FrameRoad::previewReady, [&](const QImage& image, std::optional<double>) {
        ++previews;
        previewSize = image.size();
    });
    QSignalSpy stats(&p->frames().stats(), &FrameStats::msChanged);
    p->sources().openVideo(sample.string());
    EXPECT_EQ(p->sources().source(), Source::video(sample.string()));
    EXPECT_EQ(p->status(), "Video: sample.mp4");
    EXPECT_TRUE(p->sources().videoHasSound());
    EXPECT_EQ(p->sources().videoSources(), std::vector<std::string>{sample.string()});

    const double t0 = platform::HostClock::now();
    EXPECT_TRUE(pumpUntil([&] { return sink->sent() >= 40; }, 30s));
    const double seconds = platform::HostClock::now() - t0;
    std::printf("[ figures  ] %d pictures to the sink in %.2f s (%.1f a second), mean frame %.1f ms\n", sink->sent(),
                seconds, sink->sent() / seconds, p->frames().stats().ms());
    EXPECT_GE(stats.count(), 1);
    EXPECT_GT(previews, 0);
    EXPECT_TRUE(p->frames().perfTimes().empty()) << "samples kept without the performance run";
    EXPECT_EQ(previewSize, QSize(1920, 1080));
    {
        std::lock_guard g(sink->lock);
        EXPECT_EQ(sink->sizes.back(), std::make_pair(1920, 1080));
    }
    // Paused: the last picture keeps being rendered.
    p->sources().toggleVideoPause();
    EXPECT_TRUE(p->sources().videoPaused());
    auto before = p->sources().videoPlayback();
    ASSERT_TRUE(before.has_value());
    EXPECT_NEAR(before->first, 12.0, 0.2);
    int atPause = sink->sent();
    EXPECT_TRUE(pumpUntil([&] { return sink->sent() >= atPause + 10; }));
    EXPECT_NEAR(p->sources().videoPlayback()->second, before->second, 1e-6);
    p->sources().toggleVideoPause();

    p->sources().removeVideoSource(sample.string());
    EXPECT_TRUE(p->sources().source().isNone());
    EXPECT_TRUE(p->sources().videoSources().empty());
    EXPECT_FALSE(p->sources().videoPlayback().has_value());
    // The status no longer names the removed video.
    EXPECT_EQ(p->status(), Pipeline::startStatus);
}

TEST_F(VideoSource, OpeningTheSameFileTwiceKeepsOneEntry)
{
    auto p = make();
    p->sources().openVideo(sample.string());
    p->sources().openVideo(sample.string());
    EXPECT_EQ(p->sources().videoSources().size(), 1u);
    p->sources().stopSources();
}

// Switching sources forgets what belonged to the old one: the room learned behind the user and the
// people tagged in its picture.
TEST_F(VideoSource, StoppingForgetsTheLearnedRoomAndTheTaggedPeople)
{
    auto p = make();
    p->sources().openVideo(sample.string());
    ASSERT_TRUE(pumpUntil([&] { return sink->sent() >= 3; }, 30s));

    bool learned = false;
    p->toEngine("test: a room and a tagged person", [&learned](facetta::FilterEngine& e) {
        cv::Mat frame(1080, 1920, CV_8UC4, cv::Scalar(30, 90, 30, 255));
        cv::Mat mask(1080, 1920, CV_8UC1, cv::Scalar(0));
        mask.colRange(0, 960).setTo(255);
        facetta::EngineSeam::room(e).learnRoom(facetta::image::Img::wrap(frame), mask);
        facetta::EngineSeam::tagging(e).tagged.push_back(facetta::Tagged{QPointF(100, 100), 80, false, {}});
        learned = facetta::EngineSeam::room(e).roomAcc().has_value() && e.taggedCount() == 1;
    });
    p->sources().stopSources();
    p->drainFrameQueue();
    ASSERT_TRUE(learned);

    bool room = true;
    int tagged = -1;
    p->toEngine("test: read", [&](facetta::FilterEngine& e) {
        room = facetta::EngineSeam::room(e).roomAcc().has_value();
        tagged = e.taggedCount();
    });
    p->drainFrameQueue();
    EXPECT_FALSE(room) << "the old source's room is kept";
    EXPECT_EQ(tagged, 0) << "people of the old source stay tagged";
    EXPECT_TRUE(p->sources().source().isNone());
}

struct BadFile {
    const char* name;
    const char* content;
};

class UnplayableFile : public VideoSource, public ::testing::WithParamInterface<BadFile> {};

// A file that is no video is refused with its sentence; what played goes on playing and the file
// is not added to the sources.
TEST_P(UnplayableFile, IsRefusedAndThePlayingVideoGoesOn)
{
    auto p = make();
    auto bad = dir.path / "notes.mp4";
    std::ofstream(bad) << GetParam().content;

    p->sources().openVideo(bad.string());
    EXPECT_TRUE(p->sources().source().isNone());
    EXPECT_TRUE(p->sources().videoSources().empty());
    EXPECT_EQ(p->status(), "Couldn't play notes.mp4: the file could not be read.");

    p->sources().openVideo(sample.string());
    ASSERT_TRUE(pumpUntil([&] { return sink->sent() >= 3; }, std::chrono::milliseconds(30000)));
    p->sources().openVideo(bad.string());
    EXPECT_EQ(p->sources().source(), Source::video(sample.string()));
    EXPECT_EQ(p->sources().videoSources(), std::vector<std::string>{sample.string()});
    EXPECT_EQ(p->status(), "Couldn't play notes.mp4: the file could not be read.");
    const int before = sink->sent();
    EXPECT_TRUE(pumpUntil([&] { return sink->sent() >= before + 3; }, std::chrono::milliseconds(30000)))
        << "the video stopped";
    p->sources().stopSources();
}

INSTANTIATE_TEST_SUITE_P(Files, UnplayableFile,
                         ::testing::Values(BadFile{"TextNamedMp4", "not a movie"}, BadFile{"EmptyFile", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first picture the player gives, waiting as long as a loaded machine may need.
platform::PixelBufferRef firstPicture(MediaPlayer& player)
{
    const double start = platform::HostClock::now();
    platform::PixelBufferRef picture;
    while (!picture && platform::HostClock::now() - start < 15) {
        picture = player.pictureForHostTime(platform::HostClock::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return picture;
}

TEST(MediaPlayer, LoopsAndSeeksExactly)
{
    if (!fs::exists(sample))
        GTEST_SKIP() << "sample clip not made";
    std::string error;
    MediaPlayer::Options o;
    o.playSound = false;
    auto player = MediaPlayer::open(sample, o, error);
    ASSERT_TRUE(player) << error;
    EXPECT_EQ(player->width(), 1280);
    EXPECT_EQ(player->height(), 720);
    EXPECT_TRUE(player->hasSound());
    // Paused at 0: the first picture comes once, then nothing new.
    ASSERT_TRUE(firstPicture(*player));
    EXPECT_FALSE(player->pictureForHostTime(platform::HostClock::now()));
    // Seek near the end and play through the end: it starts over.
    player->seek(11.8);
    EXPECT_NEAR(player->position(), 11.8, 1e-6);
    player->play();
    const double start = platform::HostClock::now();
    int pictures = 0;
    // The decoder starts the next loop a few pictures before the clock gets there: wait for both.
    while ((player->loops() < 1 || player->position() >= 11.8) && platform::HostClock::now() - start < 15) {
        if (player->pictureForHostTime(platform::HostClock::now()))
            ++pictures;
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    EXPECT_GE(player->loops(), 1u);
    EXPECT_GT(pictures, 0);
    // After the end the clock reads from the start again.
    EXPECT_LT(player->position(), 11.8);
    // Two pictures did not follow the one before: the first after the seek, the first after the end.
    const double loopAt = platform::HostClock::now();
    while (player->jumps() < 2 && platform::HostClock::now() - loopAt < 5) {
        player->pictureForHostTime(platform::HostClock::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    for (int i = 0; i < 10; ++i) {
        player->pictureForHostTime(platform::HostClock::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    EXPECT_EQ(player->jumps(), 2u);
}

bool makeClip(const fs::path& file, const std::string& size, const std::string& extra)
{
    if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0)
        return false;
    std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=" + size +
                      ":rate=30 -t 1 -c:v libx264 -pix_fmt yuv420p " + extra + " '" + file.string() + "'";
    return std::system(cmd.c_str()) == 0;
}

TEST(MediaPlayer, PortraitVideoIsCentredOnBlack)
{
    TempDir dir;
    auto file = dir.path / "portrait.mp4";
    if (!makeClip(file, "240x320", ""))
        GTEST_SKIP() << "ffmpeg not installed";
    std::string error;
    MediaPlayer::Options o;
    o.playSound = false;
    auto player = MediaPlayer::open(file, o, error);
    ASSERT_TRUE(player) << error;
    EXPECT_FALSE(player->hasSound());
    // 240 × 320 is portrait: centred in a 16:9 picture 320 high.
    EXPECT_EQ(player->height(), 320);
    EXPECT_EQ(player->width(), 568);
    auto picture = firstPicture(*player);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->row(160)[0], 0);  // black at the left edge
    EXPECT_GT(picture->row(160)[4 * 284 + 0] + picture->row(160)[4 * 284 + 1] + picture->row(160)[4 * 284 + 2], 0);
}

// Brightness (blue + green + red) of a picture's pixel.
int brightness(const platform::PixelBuffer& b, int x, int y)
{
    const std::uint8_t* px = b.row(y) + 4 * x;
    return px[0] + px[1] + px[2];
}

// While the preview is mirrored the recording looks the way the user sees the preview, while the
// virtual camera keeps the true picture.
TEST(MirroredPreview, RecordingIsMirroredAndTheVirtualCameraIsNot)
{
    TempDir dir;
    platform::Defaults store{dir.path / "settings.json"};
    Pipeline::Options o = quietOptions(store, dir.path);
    auto sinkOwned = std::make_unique<CountingSink>();
    CountingSink* sink = sinkOwned.get();
    o.sink = std::move(sinkOwned);
    Pipeline p(std::move(o));
    ASSERT_TRUE(p.hasEngine());
    p.filters().set(pipeline::Param::mirrorPreview, true);
    p.filters().set(pipeline::Param::filtersOn, false);  // the output is the picture as it comes

    const fs::path file = dir.path / "mirrored.mp4";
    auto recorder = outputs::Recorder::create(file, 1920, 1080, false, 4'000'000);
    p.recording().setRecorder(recorder, false);
    // Dark on the left, bright on the right, handed to the render as a source's pictures are.
    auto picture = platform::PixelBuffer::create(1920, 1080);
    for (int y = 0; y < 1080; ++y) {
        std::memset(picture->row(y), 20, 960 * 4);
        std::memset(picture->row(y) + 960 * 4, 230, 960 * 4);
    }
    const auto deliver = [&] {
        p.toEngine("test: picture", [&p, picture](facetta::FilterEngine&) { p.frames().deliverFrame(picture); });
    };
    ASSERT_TRUE(pumpUntil([&] {
        deliver();
        p.drainFrameQueue();
        return recorder->writtenFrames() >= 5;
    }));
    p.recording().setRecorder(nullptr, false);
    p.drainFrameQueue();
    std::atomic<bool> finished{false};
    recorder->finish([&](std::optional<std::filesystem::path>) { finished = true; });
    ASSERT_TRUE(pumpUntil([&] { return finished.load(); }));

    platform::PixelBufferRef sent;
    {
        std::lock_guard g(sink->lock);
        sent = sink->last;
    }
    ASSERT_TRUE(sent);
    EXPECT_LT(brightness(*sent, 200, 540), 100) << "the virtual camera's left is the picture's left";
    EXPECT_GT(brightness(*sent, 1700, 540), 600);

    std::string error;
    MediaPlayer::Options po;
    po.playSound = false;
    auto player = MediaPlayer::open(file, po, error);
    ASSERT_TRUE(player) << error;
    auto recorded = firstPicture(*player);
    ASSERT_TRUE(recorded);
    const int w = recorded->width(), h = recorded->height();
    EXPECT_GT(brightness(*recorded, w / 10, h / 2), 600) << "the recording's left is the picture's right";
    EXPECT_LT(brightness(*recorded, w - w / 10, h / 2), 100);
}

// Copies `from` into `to` stream by stream, letting the caller change each new stream and each packet.
bool remux(const fs::path& from, const fs::path& to, const std::function<void(AVStream* in, AVStream* out)>& stream,
           const std::function<void(AVPacket*, const AVStream* in)>& packet)
{
    namespace av = platform::av;
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, from.c_str(), nullptr, nullptr) < 0)
        return false;
    av::InputFormat in(opened);
    avformat_find_stream_info(in.get(), nullptr);
    AVFormatContext* made = nullptr;
    avformat_alloc_output_context2(&made, nullptr, nullptr, to.c_str());
    if (!made)
        return false;
    av::OutputFormat out(made);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* s = avformat_new_stream(out.get(), nullptr);
        avcodec_parameters_copy(s->codecpar, in->streams[i]->codecpar);
        s->codecpar->codec_tag = 0;
        s->time_base = in->streams[i]->time_base;
        stream(in->streams[i], s);
    }
    if (avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out.get(), nullptr) < 0)
        return false;
    av::Packet pkt = av::makePacket();
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        const AVStream* source = in->streams[pkt->stream_index];
        packet(pkt.get(), source);
        av_packet_rescale_ts(pkt.get(), source->time_base, out->streams[pkt->stream_index]->time_base);
        av_interleaved_write_frame(out.get(), pkt.get());
    }
    return av_write_trailer(out.get()) >= 0;
}

// Copies `from` into `to` with a display matrix asking for a clockwise turn of `degrees`.
bool remuxTurned(const fs::path& from, const fs::path& to, int degrees)
{
    return remux(
        from, to,
        [degrees](AVStream* in, AVStream* out) {
            if (in->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
                return;
            auto* matrix = reinterpret_cast<std::int32_t*>(
                av_stream_new_side_data(out, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
            av_display_rotation_set(matrix, degrees);  // what a phone writes for a turned picture
        },
        [](AVPacket*, const AVStream*) {});
}

TEST(MediaPlayer, TurnsRotatedVideoUpright)
{
    TempDir dir;
    auto plain = dir.path / "plain.mp4";
    if (!makeClip(plain, "320x240", ""))
        GTEST_SKIP() << "ffmpeg not installed";
    auto file = dir.path / "turned.mp4";
    ASSERT_TRUE(remuxTurned(plain, file, 90));
    EXPECT_EQ(rotationOf(file), 90);
    std::string error;
    MediaPlayer::Options o;
    o.playSound = false;
    auto player = MediaPlayer::open(file, o, error);
    ASSERT_TRUE(player) << error;
    EXPECT_EQ(player->rotation(), 90);
    // Upright 240 × 320 is portrait: centred in a 16:9 picture 320 high.
    EXPECT_EQ(player->height(), 320);
    EXPECT_EQ(player->width(), 568);
    ASSERT_TRUE(firstPicture(*player));
}

// Copies `from` into `to` with every video packet's bytes overwritten, as on a damaged disk.
bool remuxDamaged(const fs::path& from, const fs::path& to)
{
    return remux(
        from, to, [](AVStream*, AVStream*) {},
        [](AVPacket* pkt, const AVStream* in) {
            if (in->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && av_packet_make_writable(pkt) >= 0)
                std::memset(pkt->data, 0xff, std::size_t(pkt->size));
        });
}

// Files whose pictures never show: the player stops (at once or after trying) and the status line
// says so.
struct Unshowable {
    const char* name;
    const char* file;
    std::function<bool(const fs::path& dir, const fs::path& file)> make;
    const char* said;
    bool listed = true;  // a file refused before it plays is never added to Sources
};

class VideoThatNeverShows : public VideoSource, public ::testing::WithParamInterface<Unshowable> {};

TEST_P(VideoThatNeverShows, StopsAndSaysWhy)
{
    const fs::path file = dir.path / GetParam().file;
    if (!GetParam().make(dir.path, file))
        GTEST_SKIP() << "ffmpeg not installed";
    auto p = make();
    p->sources().openVideo(file.string());
    EXPECT_TRUE(pumpUntil([&] { return p->status() == GetParam().said; }, std::chrono::seconds(30)))
        << p->status().toStdString();
    EXPECT_TRUE(p->sources().source().isNone());
    // Stopped: no player left decoding in the background, and no picture reached the sink.
    EXPECT_FALSE(p->sources().videoPlayback().has_value());
    EXPECT_EQ(sink->sent(), 0);
    // A clip found unplayable while playing stays in the list, to be removed or tried again.
    if (GetParam().listed)
        EXPECT_EQ(p->sources().videoSources(), std::vector<std::string>{file.string()});
    else
        EXPECT_TRUE(p->sources().videoSources().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, VideoThatNeverShows,
    ::testing::Values(Unshowable{"damagedVideoPackets", "damaged.mp4",
                                 [](const fs::path& dir, const fs::path& file) {
                                     return makeClip(dir / "whole.mp4", "320x240", "") &&
                                            remuxDamaged(dir / "whole.mp4", file);
                                 },
                                 "Couldn't play damaged.mp4: its pictures can't be decoded."},
                      Unshowable{"stillPictureNamedMp4", "picture.mp4",
                                 [](const fs::path&, const fs::path& file) {
                                     QImage picture(64, 48, QImage::Format_RGB32);
                                     picture.fill(Qt::darkCyan);
                                     return picture.save(QString::fromStdString(file.string()), "PNG");
                                 },
                                 "Couldn't play picture.mp4: it is a still picture, not a video.", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Playback decodes on a few threads, not FFmpeg's frame thread per core (each holding pictures of its
// own): two up to 1080p, four for larger pictures.
TEST(MediaPlayer, DecodesOnAFewThreads)
{
    struct Row {
        int width, height, threads;
    };
    for (const Row& row : {Row{1280, 720, 2}, Row{1920, 1080, 2}, Row{1080, 1920, 2}, Row{3840, 2160, 4}}) {
        AVCodecParameters parameters{};
        parameters.width = row.width;
        parameters.height = row.height;
        AVStream stream{};
        stream.codecpar = &parameters;
        EXPECT_EQ(platform::av::playbackThreads(&stream), row.threads) << row.width << " × " << row.height;
    }
}
