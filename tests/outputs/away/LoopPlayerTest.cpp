#include "outputs/away/LoopPlayer.h"

#include "tests/outputs/away/Clips.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace {

using outputs::LoopPlayer;
using quillora::test::TempDir;

// A ten-second numbered clip, shared by the tests of this file.
class LoopPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        away_test::writeClip(dir_->path / "ten.mp4", 300);
        away_test::writeClip(dir_->path / "short.mp4", 24);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    // A copy of the ten-second clip with `description` (none: without one) beside it.
    std::filesystem::path clip(const std::optional<std::string>& description)
    {
        const auto file = mine_.path / "loop.mp4";
        std::filesystem::copy_file(dir_->path / "ten.mp4", file, std::filesystem::copy_options::overwrite_existing);
        if (description)
            std::ofstream(mine_.path / "loop.json") << *description;
        return file;
    }

    std::unique_ptr<LoopPlayer> open(const std::filesystem::path& file, std::uint32_t seed = 1)
    {
        auto player = LoopPlayer::open(file, {seed, true});
        if (player)
            player->setOnEvent([this](const std::string& text, double at) { events_.emplace_back(text, at); });
        return player;
    }

    // The number of the picture shown at each tick from `from` to `to`, 30 ticks a second.
    static std::vector<std::pair<double, int>> play(LoopPlayer& p, double from, double to)
    {
        std::vector<std::pair<double, int>> shown;
        for (int i = 0; from + i / 30.0 < to; ++i) {
            const double now = from + i / 30.0;
            auto picture = p.nextFrame(now);
            shown.emplace_back(now, picture ? away_test::numberOf(*picture) : -1);
        }
        return shown;
    }

    static int at(const std::vector<std::pair<double, int>>& shown, double t)
    {
        for (const auto& [when, number] : shown)
            if (when >= t - 1e-9)
                return number;
        return -2;
    }

    inline static TempDir* dir_ = nullptr;
    TempDir mine_;
    std::vector<std::pair<std::string, double>> events_;
};

TEST_F(LoopPlayerTest, WithoutDescriptionEveryPassPlaysTheWholeClip)
{
    auto player = open(clip(std::nullopt));
    ASSERT_TRUE(player);
    ASSERT_EQ(player->meta().cuts.size(), 1u);
    EXPECT_EQ(player->meta().start, 0);
    EXPECT_NEAR(player->meta().cuts[0].t, 10.0, 0.05);
    EXPECT_EQ(player->meta().cuts[0].score, 0);

    const auto shown = play(*player, 0, 31);
    EXPECT_EQ(at(shown, 0), 0);
    EXPECT_NEAR(at(shown, 5), 150, 1);
    EXPECT_GE(player->repeats(), 3);
    for (const auto& [text, when] : events_) {
        EXPECT_NE(text, "short choppy on the repeat");
        if (text.rfind("repeat", 0) == 0)
            EXPECT_EQ(text, "repeat after 10.0 s (cut score 0.00)");
    }
    // The repeat goes back to the first picture: no picture after 299, and 0 again right after 10 s.
    int highest = 0;
    for (const auto& [when, number] : shown)
        highest = std::max(highest, number);
    EXPECT_LE(highest, 299);
    EXPECT_LE(at(shown, 10.0), 6);  // held a few pictures at most if a choppy stretch began there
}

TEST_F(LoopPlayerTest, DescriptionWithCutsIsUsedAndARoughCutGetsAChoppyRepeat)
{
    auto player = open(clip(R"({"start":1,"cuts":[{"t":4,"score":4.5}]})"));
    ASSERT_TRUE(player);
    EXPECT_EQ(player->meta(), (outputs::LoopBaker::Meta{1, {{4, 4.5}}}));
    const auto shown = play(*player, 0, 3.9);
    EXPECT_EQ(at(shown, 0), 30);  // passes begin at the loop's start
    EXPECT_NEAR(at(shown, 2.9), 30 + 87, 1);

    const auto after = play(*player, 3.9, 5.5);
    ASSERT_GE(events_.size(), 2u);
    EXPECT_EQ(events_[0].first, "repeat after 3.0 s (cut score 4.50)");
    EXPECT_EQ(events_[1].first, "short choppy on the repeat");
    // Pictures are held for 1/10 to 1/6 s during the stretch: fewer changes than ticks.
    int changes = 0;
    for (std::size_t i = 1; i < after.size(); ++i)
        if (after[i].first < events_[0].second + 0.4 && after[i].first >= events_[0].second &&
            after[i].second != after[i - 1].second)
            ++changes;
    EXPECT_LE(changes, 6);
}

TEST_F(LoopPlayerTest, AFreezeHoldsThePictureAndPlaybackResumesWhereItStopped)
{
    auto player = open(clip(std::nullopt));
    ASSERT_TRUE(player);
    play(*player, 0, 2);
    player->startHiccup(LoopPlayer::Hiccup::freeze, 2.0);
    ASSERT_TRUE(player->holdUntil());
    const double until = *player->holdUntil();
    EXPECT_GE(until - 2.0, 0.2);
    EXPECT_LE(until - 2.0, 0.8);
    const auto frozen = play(*player, 2.0, until);
    for (const auto& [when, number] : frozen)
        EXPECT_EQ(number, frozen.front().second) << "at " << when;
    const auto after = play(*player, until + 1e-6, until + 0.5);
    EXPECT_NEAR(after.front().second, frozen.front().second + 1, 1);
    // A soft patch follows the freeze.
    EXPECT_NEAR(player->softFrom(), until + 1e-6, 1.0 / 30);
    EXPECT_GE(player->softFor(), 0.3);
    EXPECT_LE(player->softPeak(), 0.7);
}

TEST_F(LoopPlayerTest, MoreThanAPassBehindStartsAFreshPassAtNow)
{
    auto player = open(clip(R"({"start":0,"cuts":[{"t":3,"score":0}]})"));
    ASSERT_TRUE(player);
    player->nextFrame(0);
    player->nextFrame(10);
    EXPECT_EQ(player->repeats(), 1);
    auto picture = player->nextFrame(10.5);
    ASSERT_TRUE(picture);
    EXPECT_NEAR(away_test::numberOf(*picture), 15, 1);
}

TEST_F(LoopPlayerTest, PicturesJustBeforeTheStartStillBelongToTheLoop)
{
    // Picture 30 is at exactly 1 s: 0.0005 s before a start is kept, 0.002 s before is not.
    auto kept = open(clip(R"({"start":1.0005,"cuts":[{"t":5,"score":0}]})"));
    ASSERT_TRUE(kept);
    auto first = kept->nextFrame(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(away_test::numberOf(*first), 30);

    auto skipped = open(clip(R"({"start":1.002,"cuts":[{"t":5,"score":0}]})"));
    ASSERT_TRUE(skipped);
    skipped->nextFrame(0);
    auto next = skipped->nextFrame(1 / 30.0);
    ASSERT_TRUE(next);
    EXPECT_EQ(away_test::numberOf(*next), 31);
}

TEST_F(LoopPlayerTest, Openings)
{
    // No clip, no movie, or a clip of a second or less without a description: no player.
    EXPECT_FALSE(LoopPlayer::open(mine_.path / "missing.mp4"));
    std::ofstream(mine_.path / "text.mp4") << "not a movie";
    EXPECT_FALSE(LoopPlayer::open(mine_.path / "text.mp4"));
    EXPECT_FALSE(LoopPlayer::open(dir_->path / "short.mp4"));
    // A description without cuts falls back to the whole clip.
    auto empty = open(clip(R"({"start":0,"cuts":[]})"));
    ASSERT_TRUE(empty);
    EXPECT_NEAR(empty->meta().cuts.at(0).t, 10, 0.05);
    // A broken description too.
    auto broken = open(clip("{broken"));
    ASSERT_TRUE(broken);
    EXPECT_NEAR(broken->meta().length(), 10, 0.05);
}

// The clip goes away while the loop plays (a disk unmounted, a file replaced): the passes that open
// afterwards fail, the last picture stays on screen, and playback resumes once the clip is back.
TEST_F(LoopPlayerTest, APassThatWontOpenHoldsThePictureAndIsTriedAgain)
{
    const auto file = clip(R"({"start":0,"cuts":[{"t":3,"score":0.5}]})");
    auto player = open(file);
    ASSERT_TRUE(player);
    const auto away = mine_.path / "away.mp4";
    std::filesystem::rename(file, away);

    const auto broken = play(*player, 0, 10);
    EXPECT_NEAR(at(broken, 1), 30, 1) << "the pass opened with the player plays";
    const int held = at(broken, 9);
    EXPECT_GE(held, 0) << "a picture stays on screen";
    for (const auto& [when, number] : broken)
        if (when >= 7)
            EXPECT_EQ(number, held) << when;

    std::filesystem::rename(away, file);
    const auto back = play(*player, 10, 16);
    std::set<int> numbers;
    for (const auto& [when, number] : back)
        if (when >= 11)
            numbers.insert(number);
    EXPECT_GT(numbers.size(), 30u) << "playing again";
    EXPECT_LT(*numbers.rbegin(), 90) << "passes still end at the cut";
}

// The clip lost its end after its description was written: each pass ends where the pictures do and
// repeats at once, rather than holding the last picture until the cut.
TEST_F(LoopPlayerTest, AClipCutShortRepeatsWhereItsPicturesEnd)
{
    const auto file = clip(R"({"start":0,"cuts":[{"t":9.5,"score":0.5}]})");
    std::filesystem::resize_file(file, std::filesystem::file_size(file) * 4 / 10);
    auto player = open(file);
    ASSERT_TRUE(player);
    const auto shown = play(*player, 0, 20);
    int highest = 0;
    double sameSince = 0, longestSame = 0;
    for (std::size_t i = 1; i < shown.size(); ++i) {
        highest = std::max(highest, shown[i].second);
        if (shown[i].second != shown[i - 1].second)
            sameSince = shown[i].first;
        longestSame = std::max(longestSame, shown[i].first - sameSince);
    }
    EXPECT_LT(highest, 200) << "the pictures end early";
    EXPECT_LT(longestSame, 0.3) << "no picture is held";
    EXPECT_GE(player->repeats(), 3);
}

TEST_F(LoopPlayerTest, ASeedGivesTheSamePlayback)
{
    const auto file = clip(R"({"start":0.5,"cuts":[{"t":4,"score":0.5},{"t":5.5,"score":0.6},{"t":7,"score":0.7}]})");
    auto a = open(file, 42);
    const auto first = play(*a, 0, 20);
    const auto eventsA = events_;
    events_.clear();
    auto b = open(file, 42);
    EXPECT_EQ(play(*b, 0, 20), first);
    EXPECT_EQ(events_, eventsA);
}

}  // namespace
