// The shared JSON reader: limits on size, nesting and the count of values, and files that are not what
// they claim.

#include "platform/JsonReader.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// A null problem means the text must parse. Otherwise it is a piece of the expected message, found
// by substring search, so a row can leave out details such as the byte offset. The name becomes
// part of the test's name, so it must be unique and without spaces.
struct TextCase {
    const char* name;
    std::string text;
    const char* problem;  // nullptr: reads
};

class JsonText : public ::testing::TestWithParam<TextCase> {};

}  // namespace

TEST_P(JsonText, ReadsOrSaysWhyNot)
{
    // Limits low enough for a short literal to sit exactly on each or one past it: 41 spaces
    // against 40 bytes, four brackets against three levels.
    const JsonLimits small{.maxBytes = 40, .maxDepth = 3, .maxValues = 6};
    std::string problem;
    const auto value = parseJson(GetParam().text, &problem, small);
    if (!GetParam().problem) {
        EXPECT_TRUE(value) << problem;
    } else {
        EXPECT_FALSE(value);
        EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
    }
}

// The array counts as a value too: [1,2,3,4,5] makes six and reads, one more number makes seven.
// The unclosed "[[[[" must be refused for its depth, not its syntax. In BracketsInsideText the
// escaped quote doesn't end the string, so the brackets after it are still text.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonText,
    ::testing::Values(TextCase{"Plain", R"({"a": [1, 2.5, "x"]})", nullptr},
                      TextCase{"AtTheDepthLimit", "[[{}]]", nullptr},
                      TextCase{"PastTheDepthLimit", "[[[[]]]]", "nests deeper than 3 levels"},
                      TextCase{"PastTheLimitEvenWhenBroken", "[[[[", "nests deeper than 3 levels"},
                      TextCase{"BracketsInsideText", R"(["[[[[{{{{\"[[[["])", nullptr},
                      TextCase{"LargerThanTheLimit", std::string(41, ' '), "larger than"},
                      TextCase{"AtTheValueLimit", "[1,2,3,4,5]", nullptr},
                      TextCase{"PastTheValueLimit", "[1,2,3,4,5,6]", "holds more than 6 values"},
                      TextCase{"PastTheValueLimitInObjects", R"([{"a":1},{"b":2},{}])", "holds more than 6 values"},
                      TextCase{"CommasInsideText", R"(["a,b,c,d,e,f,g,h"])", nullptr},
                      TextCase{"Broken", R"({"a": )", "not valid JSON (at byte"},
                      TextCase{"Empty", "", "not valid JSON"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonFile, RefusesWhatIsNotARegularFileWithoutWaiting)
{
    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();
    std::ofstream(base / "ok.json") << R"({"n": 1})";
    // Fatal if it fails, since without the FIFO the reader would report a missing file instead.
    ASSERT_EQ(::mkfifo((base / "fifo.json").c_str(), 0600), 0);
    fs::create_directory(base / "folder.json");

    std::string problem;
    EXPECT_EQ(readJsonFile(base / "ok.json", &problem), (nlohmann::json{{"n", 1}})) << problem;
    EXPECT_FALSE(readJsonFile(base / "fifo.json", &problem));  // a FIFO with no writer would block a plain open
    EXPECT_EQ(problem, "it is not a regular file");
    EXPECT_FALSE(readJsonFile(base / "folder.json", &problem));
    EXPECT_EQ(problem, "it is not a regular file");
    EXPECT_FALSE(readJsonFile(base / "missing.json", &problem));
    // A prefix check: rfind from position 0 can match only at the start. The reason inside the
    // bracket is left open.
    EXPECT_EQ(problem.rfind("it cannot be opened (", 0), 0u) << problem;
}

TEST(JsonFile, DepthIsCountedWithoutRecursion)
{
    EXPECT_EQ(jsonDepth(nlohmann::json(3)), 0);
    EXPECT_EQ(jsonDepth(nlohmann::json::array()), 1);
    // The object is level one, its array two and the array inside that three. The scalar beside
    // them adds nothing.
    EXPECT_EQ(jsonDepth(nlohmann::json{{"a", nlohmann::json::array({1, nlohmann::json::array({2})})}, {"b", 1}}), 3);
}

// A valid file of tiny values: two bytes of text each, sixteen or more in memory once parsed. The
// default limit refuses it before parsing.
TEST(JsonFile, AValidFileOfTooManyValuesIsRefusedBeforeParsing)
{
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / "many.json";
    {
        // The inner scope closes the stream, so the whole text is on disk before it is read.
        std::ofstream out(file);
        out << "{\"list\": {\"type\": \"array\", \"value\": [0";
        // About 3 MB of text with 1,500,001 zeros, well past a million. The exact message below
        // proves that the count refused it and not the size.
        for (int i = 0; i < 1'500'000; ++i)
            out << ",0";
        out << "]}}";
    }
    std::string problem;
    EXPECT_FALSE(readJsonFile(file, &problem));
    EXPECT_EQ(problem, "it holds more than 1000000 values");
}
