/*
 * Checks the recorder's helper functions without recording anything: the picture size and bit rate
 * chosen for a setting, the file name made from a start time, and the folder movies go to. Only
 * the path and folder tests touch the disk, inside temporary folders.
 */
#include "outputs/recorder/Recorder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

using namespace outputs;

// The two settings that go in, then the size and bit rate that must come out.
struct FormatCase {
    bool vertical;
    std::int64_t size;
    int width, height;
    std::int64_t bitRate;
};

class RecordingFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RecordingFormats, SizeAndBitRateFollowTheSettings)
{
    const auto c = GetParam();
    const auto f = recordingFormat(c.vertical, c.size);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    EXPECT_EQ(f.bitRate, c.bitRate);
}

// A vertical movie swaps width and height and keeps the bit rate. Sizes of 480 and 0 are not known
// ones and give the same result as 1080.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordingFormats,
    ::testing::Values(FormatCase{false, 720, 1280, 720, 5'000'000}, FormatCase{false, 1080, 1920, 1080, 10'000'000},
                      FormatCase{true, 720, 720, 1280, 5'000'000}, FormatCase{true, 1080, 1080, 1920, 10'000'000},
                      FormatCase{false, 480, 1920, 1080, 10'000'000}, FormatCase{true, 0, 1080, 1920, 10'000'000}),
    [](const auto& info) {
        return std::string(info.param.vertical ? "vertical_" : "wide_") + std::to_string(info.param.size);
    });

TEST(RecordingFiles, NameCarriesTheLocalStartTime)
{
    const QDateTime start(QDate(2026, 3, 7), QTime(9, 5, 1), Qt::LocalTime);
    EXPECT_EQ(recordingFileName(start), QStringLiteral("Quillora 2026-03-07 at 09.05.01.mp4"));
    EXPECT_EQ(recordingFileName(start, 2), QStringLiteral("Quillora 2026-03-07 at 09.05.01 (2).mp4"));
}

TEST(RecordingFiles, RestartWithinTheSameSecondGetsAnotherName)
{
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.path().toStdString();
    const QDateTime start(QDate(2026, 3, 7), QTime(9, 5, 1), Qt::LocalTime);
    const auto first = newRecordingPath(folder, start);
    EXPECT_EQ(first.filename(), "Quillora 2026-03-07 at 09.05.01.mp4");
    // The file has to exist for its name to count as taken; asking for a path does not create one.
    std::ofstream(first) << "x";
    const auto second = newRecordingPath(folder, start);
    EXPECT_EQ(second.filename(), "Quillora 2026-03-07 at 09.05.01 (2).mp4");
    std::ofstream(second) << "x";
    EXPECT_EQ(newRecordingPath(folder, start).filename(), "Quillora 2026-03-07 at 09.05.01 (3).mp4");
}

TEST(RecordingFiles, MoviesFolderIsVideosQuilloraAndExists)
{
    QTemporaryDir dir;
    const QByteArray home = qgetenv("HOME");
    // HOME is changed for the whole process, so it is put back at the end for the tests that
    // follow.
    qputenv("HOME", dir.path().toUtf8());
    const auto folder = moviesFolder();
    EXPECT_EQ(folder.filename(), "Quillora");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Searching backwards from position 0 can only match at the start, so this checks that the
    // folder lies under the temporary home.
    EXPECT_EQ(folder.parent_path().string().rfind(dir.path().toStdString(), 0), 0u) << folder;
    qputenv("HOME", home);
}
