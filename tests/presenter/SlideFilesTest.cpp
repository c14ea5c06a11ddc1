/*
 * Follows a background file from being added, through the folder listing and the slide list, to
 * its deletion and its thumbnail. A source is checked and copied into the folder under a new UUID
 * name, and that name is the id the other calls use. Slides added as files are also recorded as
 * slide-only, which decides whether taking one out should delete its file. The tests work on real
 * files in temporary folders, with tiny pictures made in memory and a sample clip from the source
 * tree.
 */
#include "presenter/SlideFiles.h"

#include "platform/Defaults.h"
#include "presenter/SlideList.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"
#include "tests/support/TurnedClip.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <QString>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace presenter {
namespace {

using quillora::test::PrintTo;

// Built from the source directory given at compile time, so the tests find the clip from whatever
// directory they run in.
const fs::path sampleVideo = fs::path(QUILLORA_SOURCE_DIR) / "resources/media/generated/sample.mp4";

std::vector<std::uint8_t> smallPng()
{
    // OpenCV takes rows before columns: 12 high and 16 wide.
    cv::Mat picture(12, 16, CV_8UC3, cv::Scalar(40, 120, 200));
    std::vector<std::uint8_t> bytes;
    cv::imencode(".png", picture, bytes);
    return bytes;
}

void write(const fs::path& file, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Text goes through the byte version, so line ends and zero bytes are written as they are.
void write(const fs::path& file, const std::string& text)
{
    write(file, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The order of a directory iterator is unspecified, so callers compare a single entry or just the
// count. Names beginning with a dot are included, which is how leftovers of a copy are noticed. A
// missing folder throws.
std::vector<std::string> names(const fs::path& folder)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    return out;
}

// A PNG header that claims a picture far beyond any allocation limit.
std::vector<std::uint8_t> hugePngHeader()
{
    std::vector<std::uint8_t> bytes = smallPng();
    // IHDR's width and height follow the signature (8), the length (4) and the chunk type (4).
    const std::uint8_t huge[8] = {0x00, 0x01, 0x86, 0xA0, 0x00, 0x01, 0x86, 0xA0};  // 100000 × 100000
    // 0x000186A0 is 100000, stored with the high byte first as PNG requires. At three bytes a
    // pixel the claimed picture would take 30 GB, while the file itself stays tiny.
    std::copy(std::begin(huge), std::end(huge), bytes.begin() + 16);
    return bytes;
}

// A JPEG photo whose size marker sits `lead` bytes further in, behind an EXIF block as a camera
// writes it (a common photo has it at byte 219, an ffmpeg-made JPEG at 3438).
std::vector<std::uint8_t> photoJpeg(std::size_t lead)
{
    cv::Mat picture(12, 16, CV_8UC3, cv::Scalar(40, 120, 200));
    std::vector<std::uint8_t> bytes;
    cv::imencode(".jpg", picture, bytes);
    // An APP1 segment: the marker FF E1, then a length with the high byte first that counts its
    // own two bytes as well as the content. For 3420 the length is 3422, written 0D 5E. The two
    // bytes limit lead to 65533.
    std::vector<std::uint8_t> exif{0xFF, 0xE1, std::uint8_t((lead + 2) >> 8), std::uint8_t(lead + 2), 'E', 'x',
                                   'i',  'f'};
    // Pads the content to lead bytes with zeros. With lead below four this would cut into the Exif
    // label.
    exif.resize(4 + lead, 0);
    // Inserted after the first two bytes, since a JPEG has to begin with its start marker FF D8.
    bytes.insert(bytes.begin() + 2, exif.begin(), exif.end());
    return bytes;
}

// A row carries the function that makes its source file. It is a plain function pointer, so the
// lambdas in the table can't capture anything.
struct AddRow {
    const char* name;
    const char* file;
    // Makes the source file.
    void (*make)(const fs::path&);
    const char* extension;  // of the copy; empty when refused
    const char* sentence;   // the start of the refusal
};

class AddBackground : public ::testing::TestWithParam<AddRow> {};

TEST_P(AddBackground, CopiesPicturesAndVideosAndRefusesTheRest)
{
    const AddRow& row = GetParam();
    quillora::test::TempDir dir;
    const fs::path source = dir.path / row.file;
    const fs::path folder = dir.path / "Backgrounds";
    // The source is made here and not in the table, because the temporary folder doesn't exist
    // until the test runs.
    row.make(source);

    std::string problem;
    const auto id = addBackgroundFile(source, folder, &problem);
    // An empty extension marks a row that must be refused.
    if (*row.extension) {
        ASSERT_TRUE(id) << problem;
        EXPECT_TRUE(id->ends_with(row.extension)) << *id;
        // A UUID in text form has 36 characters, 32 hex digits and four dashes, so an id ending in
        // .png is 40 long.
        EXPECT_EQ(id->size(), 36 + std::string(row.extension).size());  // a UUID and the extension
        // Turning the UUID part to upper case must change nothing, so ids are written in upper
        // case.
        EXPECT_EQ(id->substr(0, 36), QString::fromStdString(id->substr(0, 36)).toUpper().toStdString());
        // The copy must be the only entry, which also shows that no temporary file stayed beside
        // it.
        EXPECT_EQ(names(folder), std::vector<std::string>{*id});
        EXPECT_FALSE(backgroundProblem(folder / *id));
    } else {
        EXPECT_FALSE(id);
        EXPECT_TRUE(problem.starts_with(row.sentence)) << problem;
        // A refusal may come before or after the folder is created, so a missing folder passes as
        // well as an empty one.
        EXPECT_TRUE(!fs::exists(folder) || names(folder).empty()) << "a refused file is left behind";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddBackground,
    ::testing::Values(
        AddRow{"picture", "Slide.PNG", [](const fs::path& f) { write(f, smallPng()); }, ".png", ""},
        AddRow{"picture_without_extension_becomes_png", "slide", [](const fs::path& f) { write(f, smallPng()); },
               ".png", ""},
        AddRow{"photo", "photo.jpg", [](const fs::path& f) { write(f, photoJpeg(200)); }, ".jpg", ""},
        AddRow{"photo_made_by_ffmpeg", "frame.JPEG", [](const fs::path& f) { write(f, photoJpeg(3420)); }, ".jpeg",
               ""},
        AddRow{"video", "talk.MP4", [](const fs::path& f) { fs::copy_file(sampleVideo, f); }, ".mp4", ""},
        AddRow{"text_file", "notes.txt", [](const fs::path& f) { write(f, std::string("hello, slides")); }, "",
               "Couldn't add that background: notes.txt is neither a picture nor a video."},
        AddRow{"empty_file", "empty.png", [](const fs::path& f) { write(f, std::string()); }, "",
               "Couldn't add that background: empty.png is neither a picture nor a video."},
        AddRow{"corrupt_picture", "broken.png",
               [](const fs::path& f) {
                   // 40 bytes cover the signature (8) and the whole IHDR chunk (25), and end seven
                   // bytes into the next chunk. The file still looks like a PNG with a sensible
                   // size, and only decoding the pixels can fail.
                   auto bytes = smallPng();
                   bytes.resize(40);
                   write(f, bytes);
               },
               "", "Couldn't add that background: Can't read the picture broken.png"},
        AddRow{"huge_picture", "huge.png", [](const fs::path& f) { write(f, hugePngHeader()); }, "",
               "Couldn't add that background: Can't read the picture huge.png"},
        AddRow{"video_that_wont_play", "clip.mp4", [](const fs::path& f) { write(f, std::string(4096, 'x')); }, "",
               "Couldn't add that background: clip.mp4 won't play"},
        AddRow{"missing_file", "gone.png", [](const fs::path&) {}, "",
               "Couldn't add that background: gone.png doesn't exist."},
        AddRow{"folder", "album.png", [](const fs::path& f) { fs::create_directory(f); }, "",
               "Couldn't add that background: album.png is not a file."}),
    quillora::test::RowName{});

TEST(AddBackground, FullDiskMidWayKeepsWhatWasAddedAndReportsTheRest)
{
    quillora::test::TempDir dir;
    const fs::path folder = dir.path / "Backgrounds";
    // The file that fails stands between two that fit, to show that the failure neither undoes the
    // first nor stops the third.
    write(dir.path / "a.png", smallPng());
    fs::copy_file(sampleVideo, dir.path / "b.mp4");
    write(dir.path / "c.png", smallPng());

    platform::Defaults store("");
    SlideList slides(store);
    // A file size limit stands in for a disk that fills up: the small pictures fit, the video doesn't.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without special rights.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const AddedSlides added = addSlideFiles(slides, {dir.path / "a.png", dir.path / "b.mp4", dir.path / "c.png"},
                                            folder);
    // The limit holds for the whole process, so it is lifted before the checks; a fatal one would
    // otherwise leave it in force for later tests.
    setrlimit(RLIMIT_FSIZE, &old);

    ASSERT_EQ(added.ids.size(), 2u);
    ASSERT_EQ(added.problems.size(), 1u);
    EXPECT_TRUE(added.problems[0].starts_with("Couldn't add that background: File too large")) << added.problems[0];
    EXPECT_EQ(slides.slides(), added.ids);
    // Slides added as files are also marked slide-only, both of them here.
    EXPECT_EQ(slides.slideOnly(), std::set<std::string>(added.ids.begin(), added.ids.end()));
    EXPECT_EQ(names(folder).size(), 2u) << "the half copy is gone";
    EXPECT_EQ(listBackgroundFiles(folder).size(), 2u);
}

TEST(ListBackgrounds, OldestFirstAndOnlyWhatCanBeShown)
{
    quillora::test::TempDir dir;
    const fs::path folder = dir.path / "Backgrounds";
    std::string problem;
    // The names are random UUIDs, so an order by name could come out either way. Adding the video
    // before the picture makes age the order that is checked.
    const auto first = addBackgroundFile(sampleVideo, folder, &problem);
    ASSERT_TRUE(first) << problem;
    write(dir.path / "p.png", smallPng());
    const auto second = addBackgroundFile(dir.path / "p.png", folder, &problem);
    ASSERT_TRUE(second) << problem;

    write(folder / "readme.txt", std::string("not a background"));
    write(folder / ".hidden.png", std::string("junk"));
    // A complete, readable picture, so it is the leading dot that has to keep it out of the list.
    write(folder / ".adding-0000.png", smallPng());  // a copy that never finished
    fs::create_directory(folder / "pack");
    // A valid picture one level down: the listing must not go into subfolders.
    write(folder / "pack" / "inside.png", smallPng());

    const auto listed = listBackgroundFiles(folder);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, *first);
    EXPECT_TRUE(listed[0].isVideo);
    EXPECT_EQ(listed[1].id, *second);
    EXPECT_FALSE(listed[1].isVideo);
    EXPECT_EQ(listed[1].url, folder / *second);

    // A folder that doesn't exist gives an empty list and not an exception, so callers need not
    // create it first.
    EXPECT_TRUE(listBackgroundFiles(dir.path / "missing").empty());
}

// Pictures and videos come first, then links, then windows, whatever their dates: here the window is
// the oldest file and the picture the newest.
TEST(ListBackgrounds, PicturesAndVideosThenLinksThenWindows)
{
    quillora::test::TempDir dir;
    const fs::path folder = dir.path / "Backgrounds";
    const fs::path links = folder / "links";
    fs::create_directories(links);
    ASSERT_TRUE(writeWindowFile(folder / "W.window", capture::WindowPick{"gedit", "Text Editor", "Notes", {}, 7u, {}}));
    write(links / "L.link", std::string("https://youtu.be/dQw4w9WgXcQ"));
    std::string problem;
    const auto video = addBackgroundFile(sampleVideo, folder, &problem);
    ASSERT_TRUE(video) << problem;
    write(dir.path / "p.png", smallPng());
    const auto picture = addBackgroundFile(dir.path / "p.png", folder, &problem);
    ASSERT_TRUE(picture) << problem;

    std::vector<std::string> ids;
    for (const BackgroundFile& b : listBackgrounds(folder, links))
        ids.push_back(b.id);
    // The video comes before the picture because it was added first: age still orders the files
    // within a group.
    EXPECT_EQ(ids, (std::vector<std::string>{*video, *picture, "L.link", "W.window"}));
}

TEST(SlideBackgrounds, TakingOutASlideOnlyPictureDeletesItsFile)
{
    quillora::test::TempDir dir;
    const fs::path folder = dir.path / "Backgrounds";
    write(dir.path / "a.png", smallPng());
    write(dir.path / "b.png", smallPng());
    platform::Defaults store("");
    SlideList slides(store);
    const AddedSlides added = addSlideFiles(slides, {dir.path / "a.png", dir.path / "b.png"}, folder);
    ASSERT_EQ(added.ids.size(), 2u);

    // An ordinary background that is also a slide keeps its file when taken out.
    std::string problem;
    // The same source again gets a second copy under its own id, so this one and the slide-only
    // copy can be told apart.
    const auto plain = addBackgroundFile(dir.path / "a.png", folder, &problem);
    ASSERT_TRUE(plain) << problem;
    slides.add(*plain);
    // The return value says whether the slide was slide-only, so that its file should go too. This
    // one was added by id alone, so the answer is no and the file stays.
    EXPECT_FALSE(slides.remove(*plain, added.ids[1]));
    EXPECT_TRUE(fs::exists(folder / *plain));

    // Taking the slide out doesn't delete anything yet. The file must still be in the listing
    // below, where it is looked up by id and handed to the function that deletes it.
    ASSERT_TRUE(slides.remove(added.ids[0], added.ids[1]));
    for (const BackgroundFile& b : listBackgroundFiles(folder))
        if (b.id == added.ids[0])
            deleteSlideBackground(slides, b);
    EXPECT_FALSE(fs::exists(folder / added.ids[0]));
    EXPECT_EQ(slides.slides(), std::vector<std::string>{added.ids[1]});
    EXPECT_EQ(slides.slideOnly(), std::set<std::string>{added.ids[1]});
    // Left over are the second slide's picture and the ordinary background.
    EXPECT_EQ(listBackgroundFiles(folder).size(), 2u);

    // Its file already gone: the lists are still cleaned up.
    fs::remove(folder / added.ids[1]);
    // Called without remove first, so this call itself has to clear the id from both lists, and a
    // file that is already gone must not stop it.
    deleteSlideBackground(slides, {added.ids[1], folder / added.ids[1], false});
    EXPECT_TRUE(slides.slides().empty());
    EXPECT_TRUE(slides.slideOnly().empty());
}

}  // namespace
}  // namespace presenter

namespace presenter {
namespace {

TEST(VideoThumbnail, TheFirstPictureAtTheAskedWidthOrNoneForABrokenFile)
{
    if (!fs::exists(sampleVideo))
        GTEST_SKIP() << "sample clip not made (scripts/setup.d/30-media.sh)";
    const auto thumb = videoThumbnail(sampleVideo, 168);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 168);
    // 168 times 9 / 16 is 94.5, which is rounded up to 95.
    EXPECT_EQ(thumb->height, 95);  // 16:9 in proportion
    // Rows follow each other without padding, four bytes per pixel, so pixel offsets can be
    // computed from the width alone.
    EXPECT_EQ(thumb->bgra.size(), std::size_t(168 * 95 * 4));
    // The fourth byte of a BGRA pixel is alpha.
    EXPECT_EQ(thumb->bgra[3], 255) << "opaque";

    quillora::test::TempDir dir;
    const fs::path broken = dir.path / "broken.mp4";
    std::ofstream(broken) << "not a video";
    EXPECT_FALSE(videoThumbnail(broken, 168));
}

TEST(VideoThumbnail, APhoneVideoStoredOnItsSideComesUpright)
{
    quillora::test::TempDir dir;
    const fs::path clip = dir.path / "phone.mp4";
    if (!quillora::test::makePhoneClip(clip, 1))
        GTEST_SKIP() << "ffmpeg could not make the clip";
    const auto thumb = videoThumbnail(clip, 60);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 60);
    // The width asked for applies to the upright picture: 60 / 120 halves it, so 160 becomes 80.
    // Scaling before turning would give other proportions.
    EXPECT_EQ(thumb->height, 80) << "upright 120 x 160 in proportion";
    // Fatal on a wrong size, because the pixel lookups below would otherwise read past the end.
    ASSERT_EQ(thumb->bgra.size(), std::size_t(60 * 80 * 4));
    // BGRA at (x, y): the red half is on top.
    const auto at = [&](int x, int y) { return &thumb->bgra[(std::size_t(y) * 60 + std::size_t(x)) * 4]; };
    // Row 10 lies in the upper half of 80 and row 70 in the lower, both well away from the border
    // at 40. Index 2 is red and index 0 is blue. Video compression shifts colours a little, hence
    // 200 and 60 instead of 255 and 0.
    EXPECT_GT(at(30, 10)[2], 200);
    EXPECT_LT(at(30, 10)[0], 60);
    EXPECT_GT(at(30, 70)[0], 200);
    EXPECT_LT(at(30, 70)[2], 60);
}

}  // namespace
}  // namespace presenter
