/*
 * Checks the loop finder on three kinds of input: made-up picture signatures passed straight to
 * findLoop, hand-written rows for the cut choice and the loop description, and real clips written
 * by writeClip and baked from disk. The synthetic cases fix exact picture numbers and limits. The
 * clip cases go through lossy encoding, so those that check a found cut use tolerances. Tests that
 * touch files work in a TempDir. The last test runs the loop tool as a separate process and is
 * built only when QUILLORA_LOOP is defined.
 */
#include "outputs/away/LoopBaker.h"

#include "outputs/away/ClipReader.h"

#include "tests/outputs/away/Clips.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include <sys/wait.h>

namespace {

using namespace outputs::LoopBaker;
using quillora::test::TempDir;

// Pictures with random signatures at exactly 30 a second (times i × 2 / 60 keep the rate exact).
struct Synthetic {
    std::vector<Signature> sigs;
    std::vector<double> times;
    // The seed is fixed, so two objects of the same size hold the same noise and differ only by
    // what returnTo changes.
    explicit Synthetic(int n, unsigned seed = 7)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> level(0, 255);
        for (int i = 0; i < n; ++i) {
            Signature s(576);
            for (float& v : s)
                v = level(rng);
            sigs.push_back(std::move(s));
            times.push_back(i / 30.0);
        }
    }
    // Pictures end−5 … end+4 copy start−5 … start+4: a perfect return from `end` to `start`.
    void returnTo(int start, int end)
    {
        // Nothing checks the range: start must be at least 5 and end at most n − 5, since a
        // negative index would wrap to a huge one in the cast. With (41, 500), pictures 495…504
        // become copies of 36…45, while the times stay as they are.
        for (int k = -5; k < 5; ++k)
            sigs[std::size_t(end + k)] = sigs[std::size_t(start + k)];
    }
};

// Only Error is caught; another exception leaves the helper and fails the test by itself. When
// nothing is thrown, ADD_FAILURE has already failed the test, so the returned value merely
// satisfies the signature.
Failure failureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Error& e) {
        return e.failure();
    }
    ADD_FAILURE() << "no failure thrown";
    return Failure::unreadable;
}

TEST(LoopBaker, TooFewPicturesAreTooShort)
{
    Synthetic eight(8);
    EXPECT_EQ(failureOf([&] { findLoop(eight.sigs, eight.times); }), Failure::tooShort);
    // At 30 a second: win 5, minLag 15, and 15 + 120 pictures are needed.
    Synthetic short134(134);
    EXPECT_EQ(failureOf([&] { findLoop(short134.sigs, short134.times); }), Failure::tooShort);
    // Exactly 15 + 120 pictures, one more than the case above. Random signatures hold no planted
    // return, so the test asks only that no failure is thrown.
    Synthetic enough(135);
    EXPECT_NO_THROW(findLoop(enough.sigs, enough.times));
}

TEST(LoopBaker, LongClipsSearchEverySecondStartAndEndInTheLastPart)
{
    // 600 pictures: starts 15, 17, … 119; ends from max(390, start + 90) to 594.
    Synthetic odd(600);
    // 41 is 15 + 2 × 13, so it is among the starts tried, and 500 lies within its ends 390…594.
    odd.returnTo(41, 500);
    Meta m = findLoop(odd.sigs, odd.times);
    EXPECT_NEAR(m.start, 41 / 30.0, 1e-9);
    ASSERT_FALSE(m.cuts.empty());
    EXPECT_NEAR(m.cuts.front().t, 500 / 30.0, 1e-9);
    // The copied pictures are identical to their sources, so no difference is left to score.
    EXPECT_NEAR(m.cuts.front().score, 0, 1e-9);

    // An even start is never tried at this length, so its perfect return is not found.
    Synthetic even(600);
    // 42 falls between the tried starts 41 and 43.
    even.returnTo(42, 500);
    EXPECT_NE(findLoop(even.sigs, even.times).start, 42 / 30.0);

    // An end before 390 is never a candidate.
    Synthetic early(600);
    // The copies cover pictures 375…384, all below the first allowed end.
    early.returnTo(41, 380);
    for (const Cut& c : findLoop(early.sigs, early.times).cuts)
        EXPECT_GE(c.t, 390 / 30.0 - 1e-9);
}

struct CutRow {
    const char* name;
    std::vector<std::pair<double, int>> candidates;
    int minGap;
    std::vector<int> chosen;
};
using quillora::test::PrintTo;

class CutChoice : public ::testing::TestWithParam<CutRow> {};

TEST_P(CutChoice, ChoosesCleanCutsApart)
{
    std::vector<int> frames;
    // Only the picture numbers are kept, in the order chosen, so each row fixes the ranking as
    // well as the selection.
    for (const auto& c : chooseCuts(GetParam().candidates, GetParam().minGap))
        frames.push_back(c.second);
    EXPECT_EQ(frames, GetParam().chosen);
}

// Candidates are (score, picture) pairs, and a lower score is cleaner. The first two rows pin the
// limit as the larger of best + 0.5 and best × 1.25. For a best of 1.0 that is 1.5, so 1.45 stays
// and 1.55 goes; for 4.0 it is 5.0, so 4.95 stays and 5.05 goes. Pictures 400 and 420 are 20
// apart, under the gap of 30, so the cleaner one wins.
INSTANTIATE_TEST_SUITE_P(
    LoopBaker, CutChoice,
    ::testing::Values(
        CutRow{"PlusHalfRuleWinsForSmallScores", {{1.0, 400}, {1.45, 450}, {1.55, 500}}, 30, {400, 450}},
        CutRow{"QuarterRuleWinsForLargeScores", {{4.0, 400}, {4.95, 450}, {5.05, 500}}, 30, {400, 450}},
        CutRow{"CandidatesCloserThanMinGapGiveOne", {{2.0, 400}, {2.1, 420}}, 30, {400}},
        CutRow{"AtMostFour", {{1, 100}, {1, 200}, {1, 300}, {1, 400}, {1, 500}}, 30, {100, 200, 300, 400}},
        CutRow{"CleanestFirst", {{2.4, 500}, {2.0, 400}, {2.2, 300}}, 30, {400, 300, 500}}),
    quillora::test::RowName{});

TEST(LoopBaker, LengthIsTheLatestCutLessTheStart)
{
    EXPECT_NEAR((Meta{1.2, {{9.0, 1}, {11.5, 2}}}.length()), 10.3, 1e-12);
    EXPECT_EQ(Meta{}.length(), 0);
}

struct MetaRow {
    const char* name;
    std::string text;
    bool usable;
};

class MetaReading : public ::testing::TestWithParam<MetaRow> {};

TEST_P(MetaReading, UnusableDescriptionsCountAsMissing)
{
    TempDir dir;
    const auto file = dir.path / "loop.json";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // readMeta opens the file.
    std::ofstream(file) << GetParam().text;
    // 12.0 is the clip's length in seconds: a cut at 9 fits, one at 30 lies past the end.
    EXPECT_EQ(readMeta(file, 12.0).has_value(), GetParam().usable);
}

// 1e999 is valid JSON syntax but overflows a double. The Huge row is also valid JSON, as leading
// spaces are allowed, so only its size can rule it out.
INSTANTIATE_TEST_SUITE_P(
    LoopBaker, MetaReading,
    ::testing::Values(MetaRow{"Good", R"({"start":1.5,"cuts":[{"t":9,"score":0.7}]})", true},
                      MetaRow{"NoCutsStillReads", R"({"start":0,"cuts":[]})", true},
                      MetaRow{"NotJson", "loop", false},
                      MetaRow{"MissingKey", R"({"start":1,"cuts":[{"t":9}]})", false},
                      MetaRow{"CutNotFinite", R"({"start":1,"cuts":[{"t":1e999,"score":1}]})", false},
                      MetaRow{"CutBeforeStart", R"({"start":5,"cuts":[{"t":4,"score":1}]})", false},
                      MetaRow{"CutPastTheClip", R"({"start":1,"cuts":[{"t":30,"score":1}]})", false},
                      MetaRow{"Huge", std::string(100'000, ' ') + R"({"start":0,"cuts":[]})", false}),
    quillora::test::RowName{});

TEST(LoopBaker, WrittenDescriptionReadsBack)
{
    TempDir dir;
    // These values are exact binary fractions, so the comparison needs no tolerance. The later cut
    // comes first to show that the order of the cuts survives.
    const Meta meta{1.25, {{6.5, 0.75}, {5.25, 1.0}}};
    // writeMeta takes the clip's path and puts the description beside it with the extension .json.
    // It doesn't create a missing folder, as the last check shows.
    writeMeta(meta, dir.path / "loop.mp4");
    EXPECT_EQ(readMeta(dir.path / "loop.json"), meta);
    EXPECT_EQ(failureOf([&] { writeMeta(meta, dir.path / "missing" / "loop.mp4"); }), Failure::writeFailed);
}

TEST(LoopBaker, FindsTheKnownReturnPointOfARecordedClip)
{
    // Seven seconds whose last part replays the clip from 1 s on: the picture at t + 4 s is the picture
    // at t for every t from 1 s.
    TempDir dir;
    const auto clip = dir.path / "raw.mp4";
    away_test::writeClip(clip, 210, 320, 180, [](platform::PixelBuffer& b, int i) {
        // Picture 150 shows 30 again and picture 209 shows 89, a lag of 120 pictures or 4 s.
        const int shown = i >= 150 ? i - 120 : i;
        for (int y = 0; y < b.height(); ++y)
            for (int x = 0; x < b.width(); ++x) {
                std::uint8_t* p = b.row(y) + 4 * x;
                // The product stays within −1…1, so the level below stays within 28…228 and never
                // wraps in the byte.
                const double wave = std::sin(x * 0.05 + shown * 0.11) * std::cos(y * 0.07 - shown * 0.05);
                p[0] = p[2] = 60;
                p[1] = std::uint8_t(128 + 100 * wave);
                p[3] = 255;
            }
    });
    const Meta meta = bake(clip);
    ASSERT_FALSE(meta.cuts.empty());
    // Allows the found lag to be one picture off, but not two.
    EXPECT_NEAR(meta.cuts.front().t - meta.start, 4.0, 1.5 / 30);
    EXPECT_LT(meta.cuts.front().score, 3.0);
}

// A clip read in stretches side by side gives exactly what one pass gives: every picture once, in
// order, with the same signature, wherever the borders fall between key pictures.
class StretchReading : public ::testing::TestWithParam<int> {
protected:
    // The clip is written and read in one pass once for the whole suite, and the tests only read
    // the result. The folder must be made first because clipPath() goes through dir.
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        // 13 s with a key picture every 2 s; the wave keeps every picture different.
        away_test::writeClip(clipPath(), 390, 96, 54, [](platform::PixelBuffer& b, int i) {
            for (int y = 0; y < b.height(); ++y)
                for (int x = 0; x < b.width(); ++x) {
                    std::uint8_t* p = b.row(y) + 4 * x;
                    const double wave = std::sin(x * 0.09 + i * 0.13) * std::cos(y * 0.11 - i * 0.07);
                    p[0] = p[2] = 70;
                    p[1] = std::uint8_t(128 + 100 * wave);
                    p[3] = 255;
                }
        });
        onePass = new Pictures(readPictures(clipPath(), 1));
    }
    static void TearDownTestSuite()
    {
        delete onePass;
        delete dir;
    }
    static std::filesystem::path clipPath() { return dir->path / "stretches.mp4"; }
    static inline TempDir* dir = nullptr;
    static inline Pictures* onePass = nullptr;
};

TEST_P(StretchReading, MatchesOnePass)
{
    // Without this check, two readings that both lost the same pictures would still agree.
    ASSERT_EQ(onePass->times.size(), 390u);
    const Pictures read = readPictures(clipPath(), GetParam());
    EXPECT_EQ(read.times, onePass->times);
    EXPECT_TRUE(read.signatures == onePass->signatures);
    EXPECT_EQ(findLoop(read.signatures, read.times), findLoop(onePass->signatures, onePass->times));
}

// 1 is absent because it is the reference, and 0 leaves the number of stretches to the reader. A
// key picture every 2 s gives seven in 13 s, so 8 asks for more stretches than there are key
// pictures.
INSTANTIATE_TEST_SUITE_P(Parts, StretchReading, ::testing::Values(0, 2, 3, 7, 8), [](const auto& info) {
    return info.param == 0 ? std::string("AsTheMachineSuits") : "Parts" + std::to_string(info.param);
});

TEST(LoopBaker, UnreadableAndShortClips)
{
    TempDir dir;
    EXPECT_EQ(failureOf([&] { bake(dir.path / "none.mp4"); }), Failure::unreadable);
    std::ofstream(dir.path / "text.mp4") << "not a movie";
    EXPECT_EQ(failureOf([&] { bake(dir.path / "text.mp4"); }), Failure::unreadable);
    // 60 pictures can be read but are fewer than the 135 needed, so the failure differs from the
    // two above.
    away_test::writeClip(dir.path / "short.mp4", 60);
    EXPECT_EQ(failureOf([&] { bake(dir.path / "short.mp4"); }), Failure::tooShort);
}

TEST(LoopBaker, AClipCutShortBakesFromWhatItHoldsAndSaysSo)
{
    TempDir dir;
    away_test::writeClip(dir.path / "whole.mp4", 300);
    // Starts non-empty to prove that bake clears the text when the clip is whole.
    std::string damage = "stale";
    const Meta whole = bake(dir.path / "whole.mp4", &damage);
    EXPECT_EQ(damage, "");
    EXPECT_GT(whole.length(), 5);

    std::filesystem::copy_file(dir.path / "whole.mp4", dir.path / "cut.mp4");
    // Keeps the first 60 % of the bytes, roughly 6 s of the 10. Bytes don't follow time exactly,
    // hence the looser limit of 7.5 s below.
    std::filesystem::resize_file(dir.path / "cut.mp4", std::filesystem::file_size(dir.path / "whole.mp4") * 6 / 10);
    const Meta cut = bake(dir.path / "cut.mp4", &damage);
    EXPECT_TRUE(damage.starts_with("its pictures stop at ")) << damage;
    EXPECT_TRUE(damage.ends_with(" s: the rest of the file is missing or damaged")) << damage;
    ASSERT_FALSE(cut.cuts.empty());
    EXPECT_LT(cut.length(), 7.5);
}

// A clip of pictures larger than the app ever records is refused before a picture is decoded: a few
// hundred kilobytes of them would otherwise take gigabytes to play.
TEST(LoopBaker, PicturesLargerThanTheAppRecordsAreRefused)
{
    TempDir dir;
    struct Size {
        int w, h;
        const char* says;  // empty: read
    };
    // The first size is too wide although it has few pixels. The second fits 3840 on its longer
    // side but exceeds 2160 on the shorter. The third shows that the limit holds for either
    // orientation.
    for (const Size& size :
         {Size{3856, 16, "its pictures (3856 × 16) are larger than 3840 × 2160, the largest the app records"},
          Size{2896, 2880, "its pictures (2896 × 2880) are larger than 3840 × 2160"}, Size{2160, 3840, ""}}) {
        SCOPED_TRACE(size.w);
        const auto file = dir.path / (std::to_string(size.w) + ".mp4");
        away_test::writeClip(file, 3, size.w, size.h);
        std::string why;
        const auto reader = outputs::ClipReader::open(file, why);
        if (!*size.says) {
            EXPECT_TRUE(reader) << why;
            // Three pictures are too few to bake, so an accepted size is only opened.
            continue;
        }
        EXPECT_FALSE(reader);
        EXPECT_TRUE(why.starts_with(size.says)) << why;
        try {
            bake(file);
            ADD_FAILURE() << "baked";
        } catch (const Error& e) {
            EXPECT_EQ(e.failure(), Failure::unreadable);
            // A position of 0 means that the message begins with this text.
            EXPECT_EQ(std::string(e.what()).find("The loop clip can't be read: its pictures ("), 0u) << e.what();
        }
    }
}

#ifdef QUILLORA_LOOP
// The loop tool on a clip cut short: it bakes and plays what is there, says the clip is damaged and
// ends in failure; a whole clip still succeeds.
TEST(LoopTool, BakingAClipCutShortSaysSoAndFails)
{
    TempDir dir;
    away_test::writeClip(dir.path / "whole.mp4", 300);
    std::filesystem::copy_file(dir.path / "whole.mp4", dir.path / "cut.mp4");
    std::filesystem::resize_file(dir.path / "cut.mp4", std::filesystem::file_size(dir.path / "whole.mp4") * 6 / 10);
    // Runs the tool through the shell and returns its exit code, with its error output in `said`.
    // The redirection empties errors.txt on each run, so messages from the first clip can't show
    // up in the second.
    auto run = [&](const char* clip, std::string& said) {
        const std::string errors = (dir.path / "errors.txt").string();
        const std::string command = std::string(QUILLORA_LOOP) + " '" + (dir.path / clip).string() + "' '" +
                                    (dir.path / "out.mp4").string() + "' --seconds 2 --bake > /dev/null 2> '" +
                                    errors + "'";
        const int status = std::system(command.c_str());
        std::ifstream in(errors);
        said.assign(std::istreambuf_iterator<char>(in), {});
        // std::system returns a wait status, not the exit code. An abnormal end gives −1, which
        // matches neither expected result.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string said;
    EXPECT_EQ(run("whole.mp4", said), 0) << said;
    EXPECT_EQ(said.find("damaged"), std::string::npos) << said;
    EXPECT_EQ(run("cut.mp4", said), 1) << said;
    EXPECT_NE(said.find((dir.path / "cut.mp4").string() + " is damaged (its pictures stop at "), std::string::npos)
        << said;
    EXPECT_NE(said.find(
                  "the rest of the file is missing or damaged); the loop was baked from the pictures that could "
                  "be read"),
              std::string::npos)
        << said;
    // The description is written beside the clip even though the tool ended with 1.
    EXPECT_TRUE(std::filesystem::exists(dir.path / "cut.json"));
}
#endif

}  // namespace
