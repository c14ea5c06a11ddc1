/*
 * Checks how heard words find their place in a script, from comparing two words, through scoring a
 * phrase, to moving the reading position and spacing out restarts. Positions are word indexes from
 * 0, with -1 for nothing read yet, and matching looks past the given one. Times are passed in as
 * plain numbers, so speeds and glides come out the same on each run.
 */
#include "teleprompter/speech/Matcher.h"

#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace teleprompter::speech;

namespace {

// Only splits at spaces. The words must be written as the matcher expects them, in lower case and
// without apostrophes.
std::vector<QString> keys(const QString& words)
{
    std::vector<QString> out;
    for (const auto& w : words.split(' ', Qt::SkipEmptyParts))
        out.push_back(w);
    return out;
}

struct MatchRow {
    const char* name;
    QString a, b;
    bool match;
};
using quillora::test::PrintTo;

class WordsMatch : public ::testing::TestWithParam<MatchRow> {};

// Compares both ways round, since neither the prefix rule nor the edit rule may depend on the
// order of the words.
TEST_P(WordsMatch, ByEqualityPrefixOrOneEdit)
{
    EXPECT_EQ(wordsMatch(GetParam().a, GetParam().b), GetParam().match);
    EXPECT_EQ(wordsMatch(GetParam().b, GetParam().a), GetParam().match);
}

// "cart" and "card" are one edit apart but have only four letters, while "colour" to "calor" takes
// two edits. The combining accent is a character of its own, so dropping it is the single edit to
// "cafes".
INSTANTIATE_TEST_SUITE_P(
    Matcher, WordsMatch,
    ::testing::Values(MatchRow{"equal", "dont", "dont", true}, MatchRow{"prefix_of_four", "read", "reading", true},
                      MatchRow{"short_prefix_no", "rea", "reading", false},
                      MatchRow{"colour_color", "colour", "color", true},
                      MatchRow{"one_edit_needs_five", "cart", "card", false},
                      MatchRow{"two_edits_no", "colour", "calor", false},
                      MatchRow{"accented_counts_by_character", u"cafe\u0301s"_qs, "cafes", true}),
    quillora::test::RowName());

TEST(Matcher, EditDistanceAndFillers)
{
    // Three edits: k to s, e to i, and a g added.
    EXPECT_EQ(editDistance("kitten", "sitting"), 3);
    EXPECT_EQ(editDistance("", "abc"), 3);
    EXPECT_TRUE(isFillerWord("dont"));
    EXPECT_TRUE(isFillerWord("right"));
    EXPECT_FALSE(isFillerWord("teleprompter"));
}

TEST(Matcher, AlignmentWeighsFillersLess)
{
    // "quick" and "fox" give 1 each and the filler "the" 0.3; passing over "brown" costs nothing.
    EXPECT_DOUBLE_EQ(alignmentScore(keys("the quick fox"), keys("the quick brown fox")), 2.3);
    // Only words in the same order add up, so one of the two counts.
    EXPECT_DOUBLE_EQ(alignmentScore(keys("fox quick"), keys("quick fox")), 1.0);
    EXPECT_DOUBLE_EQ(alignmentScore({}, keys("a b")), 0.0);
}

TEST(Matcher, NoWordsNoMatch)
{
    EXPECT_FALSE(matchPosition(keys("hello"), {}, -1));
    EXPECT_FALSE(matchPosition({}, keys("hello"), -1));
    EXPECT_FALSE(matchPosition(keys("end"), keys("the end"), 1));  // already at the last word
}

// From -1, "bravo" is two ahead and its score of 1 is enough. "charlie" is three ahead and also
// scores 1, below 1.6; with "delta" the score is 2, and the position becomes that of the last word
// heard.
TEST(Matcher, OneWordMovesAtMostTwoAhead)
{
    const auto script = keys("alpha bravo charlie delta echo");
    EXPECT_EQ(matchPosition(keys("bravo"), script, -1), 1);
    EXPECT_FALSE(matchPosition(keys("charlie"), script, -1));  // three ahead needs 1.6
    EXPECT_EQ(matchPosition(keys("charlie delta"), script, -1), 3);
}

// The filler at index 1 is accepted from one word ahead and from two.
TEST(Matcher, ASingleFillerIsEnoughNearby)
{
    const auto script = keys("start the show");
    EXPECT_EQ(matchPosition(keys("the"), script, 0), 1);
    EXPECT_EQ(matchPosition(keys("the"), script, -1), 1);
}

TEST(Matcher, SixtyWordsAheadAtMost)
{
    std::vector<QString> script;
    // These words are too short for the one-edit rule, so only the three real words below can
    // match.
    for (int i = 0; i < 70; ++i)
        script.push_back("w" + QString::number(i));
    script[60] = "penguin";
    script[59] = "emperor";
    script[58] = "large";
    EXPECT_EQ(matchPosition(keys("large emperor penguin"), script, 0), 60);  // 60 ahead
    EXPECT_FALSE(matchPosition(keys("large emperor penguin"), script, -1));  // 61 ahead
}

// The phrase ends at 4 and at 9. From 1 both lie ahead and the nearer wins; from 4 the first is
// already read.
TEST(Matcher, NearerOfTwoEqualPlacesWins)
{
    const auto script = keys("one two red green blue three four red green blue five");
    EXPECT_EQ(matchPosition(keys("red green blue"), script, 1), 4);
    EXPECT_EQ(matchPosition(keys("red green blue"), script, 4), 9);
}

TEST(Matcher, HeardContractionsMatchTheScript)
{
    const auto script = keys("well im sure you dont mind");
    EXPECT_EQ(matchPosition(keys("im"), script, 0), 1);
    EXPECT_EQ(matchPosition(keys("you dont"), script, 2), 4);
}

TEST(Reading, FollowMovesHeardTargetAndRate)
{
    const auto script = keys("alpha bravo charlie delta echo foxtrot golf hotel");
    Reading r;
    EXPECT_TRUE(r.follow(keys("alpha"), script, 10.0));
    EXPECT_EQ(r.heard, 0);
    EXPECT_EQ(r.target, 1);
    EXPECT_EQ(r.rate, 2.3);                               // no earlier match: rate unchanged
    EXPECT_FALSE(r.follow(keys("alpha"), script, 10.5));  // same tail again
    // Two words in the second since 10.0 give a speed of 2.0, and the rate moves a quarter of the
    // way there, to 2.225. The repeat at 10.5 must not count as a match, or the gap would be 0.5 s
    // and the speed 4.
    EXPECT_TRUE(r.follow(keys("alpha bravo charlie"), script, 11.0));
    EXPECT_EQ(r.heard, 2);
    EXPECT_DOUBLE_EQ(r.rate, 2.3 + 0.25 * (2.0 - 2.3));
}

struct RateRow {
    const char* name;
    double gap;
    double rate;
};

class RateClamp : public ::testing::TestWithParam<RateRow> {};

// The second call moves one word on after `gap` seconds. A gap of 0.1 s means 10 words a second,
// held to 5; 2.0 s means 0.5, raised to 0.8. Gaps of exactly 0.05 and 3.0 s are already outside
// the range used and leave the rate at 2.3.
TEST_P(RateClamp, ObservedSpeedIsClampedAndOddGapsIgnored)
{
    const auto script = keys("alpha bravo charlie delta echo");
    Reading r;
    r.follow(keys("alpha"), script, 100);
    r.follow(keys("alpha bravo"), script, 100 + GetParam().gap);
    EXPECT_DOUBLE_EQ(r.rate, GetParam().rate);
}

INSTANTIATE_TEST_SUITE_P(Reading, RateClamp,
                         ::testing::Values(RateRow{"too_fast", 0.1, 2.3 + 0.25 * (5 - 2.3)},
                                           RateRow{"too_slow", 2.0, 2.3 + 0.25 * (0.8 - 2.3)},
                                           RateRow{"in_range", 0.5, 2.3 + 0.25 * (2 - 2.3)},
                                           RateRow{"at_0_05", 0.05, 2.3}, RateRow{"at_3", 3.0, 2.3}),
                         quillora::test::RowName());

// The glide starts at the word after `heard`, here 5: half a second at 2 words a second gives 6.0,
// and after ten seconds the limit holds it at 6.6. Without gliding the target is shown.
TEST(Reading, PositionGlidesAtMost1_6WordsAhead)
{
    Reading r;
    r.heard = 4;
    r.target = 5;
    r.lastHeardAt = 10;
    r.rate = 2;
    EXPECT_DOUBLE_EQ(r.position(10.5, true), 6.0);
    EXPECT_DOUBLE_EQ(r.position(20, true), 6.6);
    EXPECT_DOUBLE_EQ(r.position(20, false), 5.0);
    // The glide alone would give 6.0, so the target, being further on, wins.
    r.target = 9;
    EXPECT_DOUBLE_EQ(r.position(10.5, true), 9.0);  // never back
}

TEST(Reading, PlacingStartsMatchingAtTheWordShown)
{
    Reading r;
    r.lastHeardAt = 5;
    r.place(12.4, 100);
    EXPECT_EQ(r.heard, 11);
    EXPECT_DOUBLE_EQ(r.target, 12.4);
    // Zero stands for no match yet, so the position stays at 12.4 instead of gliding from an old
    // time.
    EXPECT_EQ(r.lastHeardAt, 0);
    EXPECT_DOUBLE_EQ(r.position(50, true), 12.4);
    // Places outside the script are brought back to its ends: 500 becomes 100, and -3 becomes the
    // start, with nothing heard.
    r.place(500, 100);
    EXPECT_EQ(r.target, 100);
    r.place(-3, 100);
    EXPECT_EQ(r.heard, -1);
}

TEST(RestartBackoff, WaitsLongerThenGivesUpOnTheFifthFailure)
{
    RestartBackoff backoff;
    EXPECT_EQ(backoff.failed(), 0.3);
    EXPECT_EQ(backoff.failed(), 1.0);
    // A success starts the waits again from 0.3, so only failures in a row lead to the empty
    // answer that means give up.
    backoff.succeeded();
    EXPECT_EQ(backoff.failed(), 0.3);
    EXPECT_EQ(backoff.failed(), 1.0);
    EXPECT_EQ(backoff.failed(), 2.0);
    EXPECT_EQ(backoff.failed(), 5.0);
    EXPECT_FALSE(backoff.failed());
}

}  // namespace
