/*
 * Checks how text is split for matching: wordKey reduces a word to a comparable key, splitWords
 * finds the words with their places in the text, and graphemes divides text into the characters a
 * reader sees. The cases centre on text where one visible character takes several UTF-16 units.
 */
#include "teleprompter/Words.h"

#include "tests/support/Rows.h"

#include <gtest/gtest.h>

using namespace teleprompter;

namespace {

struct KeyRow {
    const char* name;
    QString word;
    QString key;
};
using quillora::test::PrintTo;

class WordKeys : public ::testing::TestWithParam<KeyRow> {};

TEST_P(WordKeys, KeepLettersMarksAndDigits)
{
    EXPECT_EQ(wordKey(GetParam().word), GetParam().key);
}

// A word of punctuation alone gives an empty key. Accents are neither removed nor composed, and a
// digit stored as a surrogate pair is kept whole.
INSTANTIATE_TEST_SUITE_P(Words, WordKeys,
                         ::testing::Values(KeyRow{"apostrophe", "don't", "dont"},
                                           KeyRow{"typographic_apostrophe", u"i\u2019m"_qs, "im"},
                                           KeyRow{"decimal", "3.5", "35"}, KeyRow{"punctuation", "--!", ""},
                                           KeyRow{"accent", u"caf\u00e9"_qs, u"caf\u00e9"_qs},
                                           KeyRow{"combining_mark", u"cafe\u0301"_qs, u"cafe\u0301"_qs},
                                           KeyRow{"beyond_bmp", u"\U0001D7D9x"_qs, u"\U0001D7D9x"_qs}),
                         quillora::test::RowName());

TEST(Words, RangesAreUtf16AndSkipPunctuation)
{
    const QString text = u"\U0001F600 Hello, w\u00f6rld \u2014 it's 3.5!"_qs;
    const Words words = splitWords(text);
    std::vector<QString> pieces;
    for (const auto& r : words.ranges)
        pieces.push_back(text.mid(r.location, r.length));
    EXPECT_EQ(pieces, (std::vector<QString>{"Hello", u"w\u00f6rld"_qs, "it's", "3.5"}));
    // Keys run parallel to ranges, one for each word; the emoji and the dash have neither.
    EXPECT_EQ(words.keys, (std::vector<QString>{"hello", u"w\u00f6rld"_qs, "its", "35"}));
    EXPECT_EQ(words.ranges[0].location, 3);  // the emoji is two UTF-16 units
}

// The e and its combining accent count as one, so three UTF-16 units give two graphemes.
TEST(Words, GraphemesKeepCombiningMarksTogether)
{
    EXPECT_EQ(graphemes(u"e\u0301a"_qs).size(), 2u);
    EXPECT_TRUE(graphemes("").empty());
}

}  // namespace
