/*
 * Fixes how environment variables are read as switches, numbers, integers and lists, mostly with
 * tables of texts and expected results. The number tests call the bare parser and then put the
 * same text into a variable for the reader that falls back to a default. There are two number
 * grammars: a strict one for plain decimals, and a wider one that also takes hexadecimal, infinity
 * and NaN. A separate suite repeats some readings under a locale with a decimal comma.
 */
#include "platform/Env.h"
#include "tests/support/CommaLocale.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

using namespace platform;

namespace {

// Sets or unsets one variable for the length of a test.
class ScopedEnv {
public:
    // A null value removes the variable, which keeps absent apart from set but empty. The name is
    // not copied, so it has to outlive the object.
    ScopedEnv(const char* name, const char* value)
        : name_(name)
    {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Removes the variable and does not bring back an earlier value, so use it for names that
    // belong to the tests.
    ~ScopedEnv() { unsetenv(name_); }

private:
    const char* name_;
};

constexpr const char* kVar = "QV_PLATFORM_TEST_SWITCH";

}  // namespace

using quillora::test::PrintTo;

struct SwitchCase {
    const char* name;
    const char* value;  // nullptr: absent
    bool present;
    // Decided by the text, not by its numeric value: only exactly 0 turns the switch off, while
    // 00, an empty text and an absent variable leave it on.
    bool onUnlessZero;
    // Needs exactly the text 1; 01 and true do not count.
    bool onOnlyWhenOne;
};

class EnvFlags : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(EnvFlags, ReadsEachFlagKind)
{
    const auto c = GetParam();
    ScopedEnv env(kVar, c.value);
    EXPECT_EQ(envPresent(kVar), c.present);
    EXPECT_EQ(envOnUnlessZero(kVar), c.onUnlessZero);
    EXPECT_EQ(envOnOnlyWhenOne(kVar), c.onOnlyWhenOne);
}

INSTANTIATE_TEST_SUITE_P(
    Values, EnvFlags,
    ::testing::Values(SwitchCase{"Absent", nullptr, false, true, false}, SwitchCase{"Empty", "", true, true, false},
                      SwitchCase{"Zero", "0", true, false, false}, SwitchCase{"One", "1", true, true, true},
                      SwitchCase{"LeadingZero", "01", true, true, false},
                      SwitchCase{"Word", "true", true, true, false}, SwitchCase{"TwoZeros", "00", true, true, false}),
    quillora::test::RowName());

struct NumberCase {
    const char* name;
    const char* text;
    // Empty when the text has to be refused.
    std::optional<double> number;
    // Can be empty while number is set: 5. and 1e3 are whole in value but are not written as
    // integers.
    std::optional<std::int64_t> integer;
};

class EnvNumberGrammar : public ::testing::TestWithParam<NumberCase> {};

TEST_P(EnvNumberGrammar, AcceptsOnlyTheWholeText)
{
    const auto c = GetParam();
    EXPECT_EQ(parseNumber(c.text), c.number) << '"' << c.text << '"';
    EXPECT_EQ(parseInteger(c.text), c.integer) << '"' << c.text << '"';
    ScopedEnv env(kVar, c.text);
    // No row contains -7.5 or -7, so a default that comes back cannot be mistaken for a number
    // that was read.
    EXPECT_EQ(envNumber(kVar, -7.5), c.number.value_or(-7.5));
    EXPECT_EQ(envInteger(kVar, -7), c.integer.value_or(-7));
}

// The two ends of the range differ: 1e999 overflows and is refused, while 1e-400 underflows and
// reads as 0. One past the largest 64-bit integer fails as an integer but still reads as a double.
// Hexadecimal, inf and nan are refused here, though the wider grammar further down accepts them.
INSTANTIATE_TEST_SUITE_P(
    Table, EnvNumberGrammar,
    ::testing::Values(NumberCase{"Integer", "12", 12.0, 12}, NumberCase{"PlusSign", "+10", 10.0, 10},
                      NumberCase{"Negative", "-3", -3.0, -3}, NumberCase{"Fraction", "0.5", 0.5, std::nullopt},
                      NumberCase{"NoDigitBeforePoint", ".5", 0.5, std::nullopt},
                      NumberCase{"NoDigitAfterPoint", "5.", 5.0, std::nullopt},
                      NumberCase{"Exponent", "1e3", 1000.0, std::nullopt},
                      NumberCase{"CapitalNegativeExponent", "-2.5E-1", -0.25, std::nullopt},
                      NumberCase{"LeadingSpace", " 12", std::nullopt, std::nullopt},
                      NumberCase{"TrailingSpace", "12 ", std::nullopt, std::nullopt},
                      NumberCase{"Empty", "", std::nullopt, std::nullopt},
                      NumberCase{"Letters", "abc", std::nullopt, std::nullopt},
                      NumberCase{"TrailingLetters", "12abc", std::nullopt, std::nullopt},
                      NumberCase{"Hex", "0x10", std::nullopt, std::nullopt},
                      NumberCase{"TooLarge", "1e999", std::nullopt, std::nullopt},
                      NumberCase{"Infinity", "inf", std::nullopt, std::nullopt},
                      NumberCase{"NotANumber", "nan", std::nullopt, std::nullopt},
                      NumberCase{"SignOnly", "+", std::nullopt, std::nullopt},
                      NumberCase{"PointOnly", ".", std::nullopt, std::nullopt},
                      NumberCase{"ExponentWithoutDigits", "1e", std::nullopt, std::nullopt},
                      NumberCase{"TwoSigns", "--1", std::nullopt, std::nullopt},
                      NumberCase{"LargestInteger", "9223372036854775807", 9223372036854775807.0, INT64_MAX},
                      NumberCase{"SmallestInteger", "-9223372036854775808", -9223372036854775808.0, INT64_MIN},
                      NumberCase{"PastLargestInteger", "9223372036854775808", 9223372036854775808.0, std::nullopt},
                      NumberCase{"TooSmallIsZero", "1e-400", 0.0, std::nullopt}),
    quillora::test::RowName());

TEST(EnvNumber, AbsentGivesTheDefault)
{
    // Removes the variable, so this covers the absent case, which the table of texts does not
    // contain.
    ScopedEnv env(kVar, nullptr);
    EXPECT_EQ(envNumber(kVar, 0.7), 0.7);
    EXPECT_EQ(envInteger(kVar, 40), 40);
    EXPECT_FALSE(envText(kVar));
}

struct ListCase {
    const char* name;
    const char* text;
    std::vector<std::string> pieces;
};

class EnvLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(EnvLists, SplitsAtCommasDroppingEmptyPieces)
{
    const auto c = GetParam();
    ScopedEnv env(kVar, c.text);
    EXPECT_EQ(envList(kVar), c.pieces);
}

// Absent, empty and only commas all give an empty list. Pieces are not trimmed: the text ,x, y,
// splits into an empty piece, x, a space with y, and another empty piece, of which the middle two
// remain.
INSTANTIATE_TEST_SUITE_P(Table, EnvLists,
                         ::testing::Values(ListCase{"Absent", nullptr, {}}, ListCase{"Empty", "", {}},
                                           ListCase{"OnlyCommas", ",,", {}}, ListCase{"One", "a", {"a"}},
                                           ListCase{"EmptyPieceDropped", "1,2,,3,4", {"1", "2", "3", "4"}},
                                           ListCase{"SpacesKept", ",x, y,", {"x", " y"}}),
                         quillora::test::RowName());

// A number reads the same whatever the process locale: Qt sets it from the environment, and a desktop
// with a decimal comma must not turn "0.5" into an unreadable switch.
class EnvUnderACommaLocale : public ::testing::Test {
protected:
    // One locale object serves the whole suite and is dropped after its last test.
    static void SetUpTestSuite() { locale_ = std::make_unique<quillora::test::CommaLocale>(); }
    static void TearDownTestSuite() { locale_.reset(); }
    void SetUp() override
    {
        // Not every machine has a comma locale installed; then the tests are skipped with the
        // reason instead of failing.
        if (!locale_->ready())
            GTEST_SKIP() << locale_->why();
    }
    // Static because the suite-level set-up runs without a fixture object.
    static std::unique_ptr<quillora::test::CommaLocale> locale_;
};

std::unique_ptr<quillora::test::CommaLocale> EnvUnderACommaLocale::locale_;

TEST_F(EnvUnderACommaLocale, DecimalPointsStillRead)
{
    EXPECT_EQ(parseNumber("0.5"), 0.5);
    EXPECT_EQ(parseNumber("-2.5E-1"), -0.25);
    // The comma is refused even though it is the decimal sign of the current locale.
    EXPECT_EQ(parseNumber("0,5"), std::nullopt);
    EXPECT_EQ(parseCNumber("0.5"), 0.5);
    // Hexadecimal 1.8 is 1.5, and p1 doubles it, which gives 3.
    EXPECT_EQ(parseCNumber("0x1.8p1"), 3.0);
    EXPECT_EQ(parseCNumber("-inf"), -HUGE_VAL);
    EXPECT_EQ(parseCNumber("0,5"), std::nullopt);
    ScopedEnv env(kVar, "0.25");
    EXPECT_EQ(envNumber(kVar, 1.0), 0.25);
    EXPECT_EQ(envCNumber(kVar, 1.0), 0.25);
}

struct CNumberCase {
    const char* name;
    const char* text;
    // Empty when the text has to be refused.
    std::optional<double> number;  // NaN: a not-a-number is read
};

class EnvCNumberReading : public ::testing::TestWithParam<CNumberCase> {};

TEST_P(EnvCNumberReading, ReadsWhatTheCLibraryReadsInTheCLocale)
{
    const auto c = GetParam();
    const auto v = parseCNumber(c.text);
    // An ASSERT, because the lines below dereference both optionals and need them to agree first.
    ASSERT_EQ(v.has_value(), c.number.has_value()) << '"' << c.text << '"';
    if (!v)
        return;
    // NaN never equals itself, so such rows are checked with isnan and leave out the comparison
    // through the variable.
    if (std::isnan(*c.number))
        EXPECT_TRUE(std::isnan(*v)) << '"' << c.text << '"';
    else
        EXPECT_EQ(*v, *c.number) << '"' << c.text << '"';
    ScopedEnv env(kVar, c.text);
    if (!std::isnan(*c.number))
        EXPECT_EQ(envCNumber(kVar, -7.5), *c.number);
}

// The C library's strtod skips leading white space by itself, so the rows with a leading space or
// tab hold only if the parser turns such texts away on its own. Overflow is refused while a
// spelled-out infinity is read.
INSTANTIATE_TEST_SUITE_P(
    Table, EnvCNumberReading,
    ::testing::Values(CNumberCase{"Fraction", "0.5", 0.5}, CNumberCase{"PlusSign", "+2", 2.0},
                      CNumberCase{"Exponent", "-2.5E-1", -0.25}, CNumberCase{"HexFloat", "0x1.8p1", 3.0},
                      CNumberCase{"HexInteger", "0x10", 16.0}, CNumberCase{"Infinity", "inf", HUGE_VAL},
                      CNumberCase{"LongInfinity", "-Infinity", -HUGE_VAL}, CNumberCase{"NotANumber", "nan", NAN},
                      CNumberCase{"TooSmallIsZero", "1e-400", 0.0}, CNumberCase{"TooLarge", "1e999", std::nullopt},
                      CNumberCase{"Empty", "", std::nullopt}, CNumberCase{"LeadingSpace", " 0.5", std::nullopt},
                      CNumberCase{"LeadingTab", "\t0.5", std::nullopt},
                      CNumberCase{"TrailingSpace", "0.5 ", std::nullopt},
                      CNumberCase{"DecimalComma", "0,5", std::nullopt}, CNumberCase{"Letters", "abc", std::nullopt}),
    quillora::test::RowName());
