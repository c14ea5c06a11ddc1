// Videos from outside whose pictures change size mid-stream, or are larger than 4K, through every
// reader that decodes them: the player (video source, backgrounds), the clip reader (loops, props)
// and the torso's clip video. Every picture comes out at one size; none crashes a reader. The clips
// are made here: parts of different sizes, each its own H.264 stream, joined without re-encoding.
#include "facetta/torso/ClipVideo.h"
#include "outputs/away/ClipReader.h"
#include "pipeline/sources/MediaPlayer.h"
#include "platform/HostClock.h"

#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using quillora::test::TempDir;
using quillora::test::waitUntil;

namespace {

// A second each: enough that the file's probe settles on the first part's size.
constexpr int picturesPerPart = 30;

// The parts (sizes such as "320x240"), each `picturesPerPart` pictures, joined into one stream of an
// MP4 file (the first part's size in its header); false without ffmpeg.
bool makeJoined(const fs::path& dir, const std::vector<std::string>& sizes, const fs::path& file)
{
    if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0)
        return false;
    std::string parts;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const fs::path part = dir / ("part" + std::to_string(i) + ".ts");
        const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=" + sizes[i] +
                                ":rate=30 -frames:v " + std::to_string(picturesPerPart) +
                                " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f mpegts '" + part.string() + "'";
        if (std::system(cmd.c_str()) != 0)
            return false;
        parts += (parts.empty() ? "" : "|") + part.string();
    }
    const std::string join = "ffmpeg -loglevel error -y -i 'concat:" + parts + "' -c copy '" + file.string() + "'";
    return std::system(join.c_str()) == 0;
}

struct Sizes {
    const char* name;
    std::vector<std::string> parts;
    int width, height;       // what the player and the clip reader hand on
    const char* readerRefuses = nullptr;  // the clip reader's sentence for a file it refuses
    int readerPictures = -1;              // the pictures the clip reader hands (-1: all)
    const char* readerDamage = nullptr;   // and what its sentence says of the others
};
using quillora::test::PrintTo;

class PictureSizes : public ::testing::TestWithParam<Sizes> {
protected:
    void SetUp() override
    {
        if (!makeJoined(dir.path, GetParam().parts, file))
            GTEST_SKIP() << "ffmpeg with libx264 is needed to make the test clips";
    }
    TempDir dir;
    fs::path file = dir.path / "joined.mp4";
};

TEST_P(PictureSizes, ThePlayerHandsEveryPictureAtOneSize)
{
    pipeline::MediaPlayer::Options o;
    o.playSound = false;
    o.loop = false;
    std::string error;
    auto player = pipeline::MediaPlayer::open(file, o, error);
    ASSERT_TRUE(player) << error;
    EXPECT_EQ(player->width(), GetParam().width);
    EXPECT_EQ(player->height(), GetParam().height);
    player->play();
    // Pictures of every part arrive, up to the end (some may be passed over as the clock moves on).
    const double lastPart = double(GetParam().parts.size() - 1) * picturesPerPart / 30.0;
    int pictures = 0, lastPartPictures = 0;
    EXPECT_TRUE(waitUntil([&] {
        while (auto p = player->pictureForHostTime(platform::HostClock::now())) {
            ++pictures;
            lastPartPictures += player->position() > lastPart + 0.1;
            EXPECT_EQ(p->width(), GetParam().width);
            EXPECT_EQ(p->height(), GetParam().height);
        }
        return player->position() >= player->duration() - 0.05 && lastPartPictures > 0;
    })) << pictures << " pictures, " << lastPartPictures << " of the last part";
    EXPECT_FALSE(player->failure());
}

TEST_P(PictureSizes, TheClipReaderHandsEveryPictureAtOneSize)
{
    std::string error;
    auto reader = outputs::ClipReader::open(file, error);
    if (GetParam().readerRefuses) {
        EXPECT_FALSE(reader);
        EXPECT_EQ(error, GetParam().readerRefuses);
        return;
    }
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->width(), GetParam().width);
    EXPECT_EQ(reader->height(), GetParam().height);
    int pictures = 0;
    while (auto p = reader->next()) {
        ++pictures;
        EXPECT_EQ(p->picture->width(), reader->width());
        EXPECT_EQ(p->picture->height(), reader->height());
    }
    const int all = int(GetParam().parts.size()) * picturesPerPart;
    EXPECT_EQ(pictures, GetParam().readerPictures < 0 ? all : GetParam().readerPictures);
    // A refused picture may come to light at either end of the decoder: the sentence, not its count.
    if (GetParam().readerDamage)
        EXPECT_NE(reader->damage().value_or("").find(GetParam().readerDamage), std::string::npos)
            << reader->damage().value_or("none");
    else
        EXPECT_FALSE(reader->damage()) << *reader->damage();
}

INSTANTIATE_TEST_SUITE_P(
    Joined, PictureSizes,
    ::testing::Values(// The crash as reported: 1920 × 1080, then 1920 × 16.
                      Sizes{"shrinksToAThinStrip", {"1920x1080", "1920x16"}, 1920, 1080},
                      Sizes{"growsMidStream", {"320x240", "640x480"}, 320, 240},
                      Sizes{"growsWiderThan4K", {"320x240", "4000x64"}, 320, 240},
                      // Past the loops' and props' limit mid-stream: the player scales those pictures
                      // down, the clip reader refuses them before their memory and says so.
                      Sizes{"growsPastTheClipLimit",
                            {"320x240", "3856x2176"},
                            320,
                            240,
                            nullptr,
                            picturesPerPart,
                            "of its pictures are damaged"},
                      Sizes{"startsAsAThinStrip", {"320x16", "320x240", "160x120"}, 320, 16},
                      // Wider than 4K from the start: scaled down as decoded, its shape kept.
                      Sizes{"widerThan4K", {"4000x64"}, 3840, 60,
                            "its pictures (4000 × 64) are larger than 3840 × 2160, the largest the app records"}),
    quillora::test::RowName());

// A bound on the player's pictures: larger files are decoded straight to it, shape kept; smaller
// ones are left as they are.
struct Bound {
    const char* name;
    const char* file;  // its one part's size
    int boundW, boundH;
    int width, height;  // the pictures handed out
};

class DecodedSize : public ::testing::TestWithParam<Bound> {};

TEST_P(DecodedSize, PicturesComeAtTheFilesSizeWithinTheBound)
{
    TempDir dir;
    const fs::path file = dir.path / "clip.mp4";
    if (!makeJoined(dir.path, {GetParam().file}, file))
        GTEST_SKIP() << "ffmpeg with libx264 is needed to make the test clips";
    pipeline::MediaPlayer::Options o;
    o.playSound = false;
    o.largestWidth = GetParam().boundW;
    o.largestHeight = GetParam().boundH;
    std::string error;
    auto player = pipeline::MediaPlayer::open(file, o, error);
    ASSERT_TRUE(player) << error;
    EXPECT_EQ(player->width(), GetParam().width);
    EXPECT_EQ(player->height(), GetParam().height);
    player->play();
    platform::PixelBufferRef picture;
    ASSERT_TRUE(waitUntil([&] { return (picture = player->pictureForHostTime(platform::HostClock::now())) != nullptr; }));
    EXPECT_EQ(picture->width(), GetParam().width);
    EXPECT_EQ(picture->height(), GetParam().height);
}

INSTANTIATE_TEST_SUITE_P(Files, DecodedSize,
                         ::testing::Values(Bound{"fourKWithinTheWidePicture", "3840x2160", 1920, 1080, 1920, 1080},
                                           Bound{"widerThanSixteenNine", "3840x1600", 1920, 1080, 1920, 800},
                                           Bound{"smallerThanTheBound", "1280x720", 1920, 1080, 1280, 720},
                                           Bound{"fourKKeptWithinFourK", "3840x2160", 3840, 2160, 3840, 2160}),
                         quillora::test::RowName());

// The bound changed while the file plays (vertical recording switched on): the pictures decoded
// after it come at the new size.
TEST(DecodedSize, ANewBoundTakesEffectOnTheNextPictures)
{
    TempDir dir;
    const fs::path file = dir.path / "clip.mp4";
    if (!makeJoined(dir.path, {"3840x2160"}, file))
        GTEST_SKIP() << "ffmpeg with libx264 is needed to make the test clips";
    pipeline::MediaPlayer::Options o;
    o.playSound = false;
    o.largestWidth = 1920;
    o.largestHeight = 1080;
    std::string error;
    auto player = pipeline::MediaPlayer::open(file, o, error);
    ASSERT_TRUE(player) << error;
    player->play();
    platform::PixelBufferRef picture;
    ASSERT_TRUE(waitUntil([&] { return (picture = player->pictureForHostTime(platform::HostClock::now())) != nullptr; }));
    EXPECT_EQ(picture->width(), 1920);
    player->setLargest(3840, 2160);
    EXPECT_TRUE(waitUntil([&] {
        picture = player->pictureForHostTime(platform::HostClock::now());
        return picture && picture->width() == 3840 && picture->height() == 2160;
    }));
    EXPECT_EQ(player->width(), 3840);
    EXPECT_EQ(player->height(), 2160);
}

// A torso clip holds a colour band above its middle line and a mask band below. Pictures that grow
// still give whole clip frames; pictures too small to hold one are passed over; none crashes it.
TEST(TorsoClipSizes, PicturesThatChangeSizeGiveWholeFramesOrArePassedOver)
{
    TempDir dir;
    const fs::path file = dir.path / "clip.mp4";
    if (!makeJoined(dir.path, {"128x96", "160x200", "128x40"}, file))
        GTEST_SKIP() << "ffmpeg with libx264 is needed to make the test clips";
    const int count = 3 * picturesPerPart;
    auto clip = facetta::torso::ClipVideo::make(file, 2, false, count, 0, 30, 64, 40);
    ASSERT_TRUE(clip);
    for (int i = 0; i < 2 * picturesPerPart; ++i) {
        std::optional<facetta::image::Img> frame;
        ASSERT_TRUE(waitUntil([&] { return (frame = clip->frame(i)).has_value(); })) << i;
        EXPECT_EQ(frame->px.cols, 64) << i;
        EXPECT_EQ(frame->px.rows, 40) << i;
    }
    // The last part's pictures are too small to hold a clip frame: none of them is shown.
    for (int i = 2 * picturesPerPart + 3; i < count; ++i)
        EXPECT_FALSE(clip->frame(i)) << i;
}

}  // namespace
