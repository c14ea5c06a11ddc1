// The shared JSON reader: limits on size and nesting, and files that are not what they claim.

#include "platform/JsonReader.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

using namespace platform;
namespace fs = std::filesystem;

namespace {

struct TextCase {
    const char* name;
    std::string text;
    const char* problem;  // nullptr: reads
};

class JsonText : public ::testing::TestWithParam<TextCase> {};

}  // namespace

TEST_P(JsonText, ReadsOrSaysWhyNot)
{
    const JsonLimits small{.maxBytes = 40, .maxDepth = 3};
    std::string problem;
    const auto value = parseJson(GetParam().text, &problem, small);
    if (!GetParam().problem) {
        EXPECT_TRUE(value) << problem;
    } else {
        EXPECT_FALSE(value);
        EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, JsonText,
                         ::testing::Values(TextCase{"Plain", R"({"a": [1, 2.5, "x"]})", nullptr},
                                           TextCase{"AtTheDepthLimit", "[[{}]]", nullptr},
                                           TextCase{"PastTheDepthLimit", "[[[[]]]]", "nests deeper than 3 levels"},
                                           TextCase{"PastTheLimitEvenWhenBroken", "[[[[",
                                                    "nests deeper than 3 levels"},
                                           TextCase{"BracketsInsideText", R"(["[[[[{{{{\"[[[["])", nullptr},
                                           TextCase{"LargerThanTheLimit", std::string(41, ' '), "larger than"},
                                           TextCase{"Broken", R"({"a": )", "not valid JSON (at byte"},
                                           TextCase{"Empty", "", "not valid JSON"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonFile, RefusesWhatIsNotARegularFileWithoutWaiting)
{
    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();
    std::ofstream(base / "ok.json") << R"({"n": 1})";
    ASSERT_EQ(::mkfifo((base / "fifo.json").c_str(), 0600), 0);
    fs::create_directory(base / "folder.json");

    std::string problem;
    EXPECT_EQ(readJsonFile(base / "ok.json", &problem), (nlohmann::json{{"n", 1}})) << problem;
    EXPECT_FALSE(readJsonFile(base / "fifo.json", &problem));  // a FIFO with no writer would block a plain open
    EXPECT_EQ(problem, "it is not a regular file");
    EXPECT_FALSE(readJsonFile(base / "folder.json", &problem));
    EXPECT_EQ(problem, "it is not a regular file");
    EXPECT_FALSE(readJsonFile(base / "missing.json", &problem));
    EXPECT_EQ(problem.rfind("it cannot be opened (", 0), 0u) << problem;
}

TEST(JsonFile, DepthIsCountedWithoutRecursion)
{
    EXPECT_EQ(jsonDepth(nlohmann::json(3)), 0);
    EXPECT_EQ(jsonDepth(nlohmann::json::array()), 1);
    EXPECT_EQ(jsonDepth(nlohmann::json{{"a", nlohmann::json::array({1, nlohmann::json::array({2})})}, {"b", 1}}), 3);
}
