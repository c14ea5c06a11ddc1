#include "platform/Env.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace platform;

namespace {

// Sets or unsets one variable for the length of a test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value)
        : name_(name)
    {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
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
    bool onUnlessZero;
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
    std::optional<double> number;
    std::optional<std::int64_t> integer;
};

class EnvNumberGrammar : public ::testing::TestWithParam<NumberCase> {};

TEST_P(EnvNumberGrammar, AcceptsOnlyTheWholeText)
{
    const auto c = GetParam();
    EXPECT_EQ(parseNumber(c.text), c.number) << '"' << c.text << '"';
    EXPECT_EQ(parseInteger(c.text), c.integer) << '"' << c.text << '"';
    ScopedEnv env(kVar, c.text);
    EXPECT_EQ(envNumber(kVar, -7.5), c.number.value_or(-7.5));
    EXPECT_EQ(envInteger(kVar, -7), c.integer.value_or(-7));
}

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

INSTANTIATE_TEST_SUITE_P(Table, EnvLists,
                         ::testing::Values(ListCase{"Absent", nullptr, {}}, ListCase{"Empty", "", {}},
                                           ListCase{"OnlyCommas", ",,", {}}, ListCase{"One", "a", {"a"}},
                                           ListCase{"EmptyPieceDropped", "1,2,,3,4", {"1", "2", "3", "4"}},
                                           ListCase{"SpacesKept", ",x, y,", {"x", " y"}}),
                         quillora::test::RowName());
