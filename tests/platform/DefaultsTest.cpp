/*
 * Runs the settings store through its public calls and through the JSON file it leaves on disk.
 * The fixture gives a test its own temporary folder, so one store can be closed and another opened
 * on the same path to see what was really written. The cases go from typed and lenient reads to
 * reopening, delayed and explicit writes, unreadable files, change notices and several writing
 * threads. Pending changes are written when a store is destroyed, so tests that check the file
 * afterwards keep the store in an inner block.
 */
#include "platform/Defaults.h"
#include "tests/support/Rows.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace platform;
namespace fs = std::filesystem;

namespace {

class DefaultsTest : public ::testing::Test {
protected:
    // QTemporaryDir makes only its own root. The subfolder has to come from writeFile or from the
    // store itself.
    fs::path file() const { return fs::path(dir.path().toStdString()) / "Quillora" / "settings.json"; }

    std::vector<std::string> filesInDir() const
    {
        std::vector<std::string> names;
        // The iterator throws if the folder does not exist, so call this only after something has
        // been written.
        for (const auto& e : fs::directory_iterator(file().parent_path()))
            names.push_back(e.path().filename().string());
        // Directory order is unspecified. Sorting lets callers compare whole lists and rely on
        // positions.
        std::sort(names.begin(), names.end());
        return names;
    }

    void writeFile(const std::string& text) const
    {
        // An ofstream does not create missing folders; without this the write would fail silently.
        fs::create_directories(file().parent_path());
        // Replaces earlier content. The unnamed stream closes at the end of the statement, so the
        // text is on disk before a store opens the file.
        std::ofstream(file()) << text;
    }

    static std::string readFile(const fs::path& p)
    {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Goes away with all its content when the fixture does, and gtest builds a new fixture for
    // each test.
    QTemporaryDir dir;
};

}  // namespace

TEST_F(DefaultsTest, TypesAreKeptApart)
{
    Defaults d(file());
    d.set("flag", true);
    d.set("count", 3);
    d.set("ratio", 0.5);
    d.set("name", "astro");
    // Starts with a zero byte and ends at the top of the byte range, so text handling that stops
    // at zero would be noticed.
    d.set("blob", Defaults::Bytes{0, 1, 255});
    d.set("list", std::vector<std::string>{"a", "b"});
    d.setDictionary("map", {{"x", 1}});

    // Each value reads through its own getter only.
    EXPECT_EQ(d.boolValue("flag"), true);
    // The strict getters return optionals: EXPECT_FALSE checks that there is no value, not that
    // the value is false or zero.
    EXPECT_FALSE(d.intValue("flag"));
    EXPECT_FALSE(d.doubleValue("flag"));

    EXPECT_EQ(d.intValue("count"), 3);
    EXPECT_EQ(d.doubleValue("count"), 3.0);  // an integer is a number
    EXPECT_FALSE(d.boolValue("count"));

    EXPECT_EQ(d.doubleValue("ratio"), 0.5);
    EXPECT_FALSE(d.intValue("ratio"));

    EXPECT_EQ(d.string("name"), "astro");
    EXPECT_FALSE(d.doubleValue("name"));
    EXPECT_FALSE(d.data("name"));

    EXPECT_EQ(d.data("blob"), (Defaults::Bytes{0, 1, 255}));
    EXPECT_FALSE(d.string("blob"));

    EXPECT_EQ(d.stringArray("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(d.dictionary("list"));
    EXPECT_EQ(d.dictionary("map"), (nlohmann::json{{"x", 1}}));
    EXPECT_FALSE(d.array("map"));

    EXPECT_FALSE(d.boolValue("missing"));
    EXPECT_FALSE(d.contains("missing"));
    EXPECT_EQ(d.typeOf("ratio"), Defaults::Type::real);
}

TEST_F(DefaultsTest, ATextIsNotANumber)
{
    Defaults d(file());
    d.set("lookStrength", std::string("0.5"));
    EXPECT_FALSE(d.doubleValue("lookStrength"));
    // The strict getter comes back empty for a text, so value_or supplies 1.0 rather than the 0.5
    // that the text spells.
    EXPECT_EQ(d.doubleValue("lookStrength").value_or(1.0), 1.0);
    EXPECT_EQ(d.doubleForKey("lookStrength"), 0.5);  // the lenient lookup converts
}

TEST_F(DefaultsTest, LenientLookupsFallBackToZero)
{
    Defaults d(file());
    d.set("b", true);
    d.set("s", "yes");
    d.set("n", 2.9);
    EXPECT_FALSE(d.boolForKey("missing"));
    EXPECT_EQ(d.doubleForKey("missing"), 0.0);
    EXPECT_EQ(d.integerForKey("missing"), 0);
    EXPECT_TRUE(d.boolForKey("s"));
    EXPECT_EQ(d.integerForKey("b"), 1);
    // The fraction is cut off, not rounded: 2.9 gives 2.
    EXPECT_EQ(d.integerForKey("n"), 2);
    EXPECT_TRUE(d.boolForKey("n"));
}

TEST_F(DefaultsTest, ValuesSurviveReopenWithTheirTypes)
{
    {
        Defaults d(file());
        d.set("whole", 1.0);  // a double that happens to be whole stays a double
        d.set("int", 1);
        // This is 2^53 + 1, which a double cannot hold; a detour through double would bring back
        // 9007199254740992.
        d.set("big", 9007199254740993LL);
        d.set("size", std::size_t(7));
        // 18446744073709551615 does not fit a signed 64-bit integer. The store keeps it as a real,
        // which the type check after reopening confirms.
        d.set("huge", ~0ULL);
        // JSON has no literal for NaN or infinity, so these two need a form of their own in the
        // file to survive the round trip.
        d.set("nan", std::nan(""));
        d.set("inf", -HUGE_VAL);
        d.set("empty", std::string());
        // Braces, a zero and a newline: bytes that would upset the file if they were written as
        // raw text.
        d.set("data", Defaults::Bytes{'{', '}', 0, 10});
        d.setArray("mixed", nlohmann::json::array({1, 1.5, true, "t", nullptr, {{"k", "v"}}}));
        d.setDictionary("shapeSizes", {{"turvel", 1.25}, {"blob", 2}});
        // Set and removed before the store closes; the key must not turn up after reopening.
        d.set("gone", false);
        d.remove("gone");
    }  // destructor writes
    Defaults d(file());
    EXPECT_EQ(d.typeOf("whole"), Defaults::Type::real);
    EXPECT_FALSE(d.intValue("whole"));
    EXPECT_EQ(d.intValue("int"), 1);
    EXPECT_EQ(d.intValue("big"), 9007199254740993LL);
    EXPECT_EQ(d.intValue("size"), 7);
    EXPECT_EQ(d.typeOf("huge"), Defaults::Type::real);
    // NaN is unequal even to itself, so it needs isnan instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(*d.doubleValue("nan")));
    EXPECT_EQ(d.doubleValue("inf"), -HUGE_VAL);
    EXPECT_EQ(d.string("empty"), "");
    EXPECT_EQ(d.data("data"), (Defaults::Bytes{'{', '}', 0, 10}));
    const auto mixed = d.array("mixed").value();
    EXPECT_TRUE(mixed[0].is_number_integer());
    EXPECT_TRUE(mixed[1].is_number_float());
    EXPECT_TRUE(mixed[2].is_boolean());
    EXPECT_EQ(mixed[5]["k"], "v");
    const auto sizes = d.dictionary("shapeSizes").value();
    EXPECT_TRUE(sizes["turvel"].is_number_float());
    EXPECT_TRUE(sizes["blob"].is_number_integer());
    EXPECT_FALSE(d.contains("gone"));
}

TEST_F(DefaultsTest, SyncWritesAtomicallyAndLeavesNoTempFile)
{
    Defaults d(file());
    for (int i = 0; i < 50; ++i)
        d.set("n", i);
    // The file is examined right after this call, so sync has to finish the write before it
    // returns.
    d.sync();
    // The exact list matters: a temporary file left beside the settings would show up as a second
    // name.
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"settings.json"});
    const auto root = nlohmann::json::parse(readFile(file()));
    EXPECT_EQ(root["n"]["type"], "int");
    EXPECT_EQ(root["n"]["value"], 49);
    Defaults other(file());
    EXPECT_EQ(other.intValue("n"), 49);
}

TEST_F(DefaultsTest, DelayedWriteHappensWithoutSync)
{
    Defaults d(file());
    d.set("later", true);
    // Polls for the file instead of sleeping a fixed time. The next line opens it as soon as it
    // exists, so it must appear with its content complete.
    ASSERT_TRUE(quillora::test::waitUntil([&] { return fs::exists(file()); }));
    EXPECT_EQ(Defaults(file()).boolValue("later"), true);
}

struct UnreadableCase {
    const char* name;
    const char* text;
};

class DefaultsUnreadable : public DefaultsTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(DefaultsUnreadable, FileIsMovedAsideAndKept)
{
    const std::string text = GetParam().text;
    writeFile(text);
    {
        Defaults d(file());
        EXPECT_TRUE(d.keys().empty());
        // A change is needed to make the store write; after the move there is no settings.json
        // until it does.
        d.set("fresh", 1);
    }
    const auto names = filesInDir();
    ASSERT_EQ(names.size(), 2u);
    // The plain name is a prefix of the moved one and so sorts first.
    EXPECT_EQ(names[0], "settings.json");
    EXPECT_EQ(names[1].rfind("settings.json.unreadable-", 0), 0u) << names[1];
    EXPECT_EQ(readFile(file().parent_path() / names[1]), text);
    EXPECT_EQ(Defaults(file()).intValue("fresh"), 1);
}

// A file of zero length counts as unreadable, not as an empty store. The array is valid JSON but
// is refused as well, since the root has to be an object.
INSTANTIATE_TEST_SUITE_P(Files, DefaultsUnreadable,
                         ::testing::Values(UnreadableCase{"Garbage", "{not json"}, UnreadableCase{"Empty", ""},
                                           UnreadableCase{"NotAnObject", "[1,2,3]"}),
                         quillora::test::RowName());

TEST_F(DefaultsTest, SecondUnreadableFileDoesNotReplaceTheFirst)
{
    writeFile("first bad");
    {
        // Opening alone moves the bad file away, which leaves the path free for the second one.
        Defaults d(file());
    }
    writeFile("second bad");
    {
        Defaults d(file());
    }
    const auto names = filesInDir();
    ASSERT_EQ(names.size(), 2u);  // the store never wrote: nothing changed
    std::vector<std::string> contents;
    for (const auto& n : names)
        contents.push_back(readFile(file().parent_path() / n));
    // The names given to the moved files need not sort in the order of the moves, so the contents
    // are compared sorted.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"first bad", "second bad"}));
}

TEST_F(DefaultsTest, EntriesOfUnknownTypeAreKept)
{
    writeFile(R"({"future": {"type": "colour", "value": [1, 0, 0]}, "plain": 5,
                  "ok": {"type": "bool", "value": true}})");
    {
        Defaults d(file());
        EXPECT_EQ(d.boolValue("ok"), true);
        EXPECT_FALSE(d.contains("future"));
        EXPECT_FALSE(d.intValue("plain"));
        // Forces a rewrite. Without a change the old file could simply stay, and the checks below
        // would prove nothing about entries the store does not understand.
        d.set("ok", false);
    }
    const auto root = nlohmann::json::parse(readFile(file()));
    EXPECT_EQ(root["future"]["type"], "colour");
    EXPECT_EQ(root["plain"], 5);
    EXPECT_EQ(root["ok"]["value"], false);
}

TEST_F(DefaultsTest, TheWatcherHearsOfChangesOnlyAndMaySetKeysItself)
{
    platform::Defaults d(file());
    // Set before the watcher is installed, so it is not heard.
    d.set("same", 1);
    std::vector<std::string> heard;
    d.setWatcher([&](std::string_view key) {
        heard.emplace_back(key);
        // The nested set calls the watcher again with echo, which fails this test and so ends the
        // chain.
        if (key == "look")
            d.set("echo", std::string(key));  // no deadlock: told outside the store's lock
    });
    d.set("same", 1);    // the same value
    d.set("same", 2);    // a new value
    d.set("same", 2.0);  // the same number as another type
    d.set("look", "glam");
    d.remove("missing");
    d.remove("same");
    d.setWatcher(nullptr);
    d.set("after", true);
    // In order: same for 2, same for 2.0, look, echo from inside the watcher, same for the
    // removal. The list is read without waiting, so notices have to arrive before set and remove
    // return.
    EXPECT_EQ(heard, (std::vector<std::string>{"same", "same", "look", "echo", "same"}));
    EXPECT_EQ(d.string("echo"), "look");
}

TEST_F(DefaultsTest, ConcurrentWritersLoseNothing)
{
    {
        Defaults d(file());
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // Keys carry the thread and the index, so no two threads write the same one: 4
                // times 100 gives the 400 keys counted below.
                for (int i = 0; i < 100; ++i)
                    d.set("k" + std::to_string(t) + "_" + std::to_string(i), i);
            });
        for (auto& th : threads)
            th.join();
    }
    Defaults d(file());
    EXPECT_EQ(d.keys().size(), 400u);
    EXPECT_EQ(d.intValue("k3_99"), 99);
}

TEST(DefaultsPath, FollowsXdgConfigHome)
{
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied because the pointer from getenv may no longer be valid once setenv or unsetenv has
    // run.
    const std::string keep = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(Defaults::standardPath(), fs::path("/tmp/xdg-test/Quillora/settings.json"));
    unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (home) {
        EXPECT_EQ(Defaults::standardPath(), fs::path(home) / ".config/Quillora/settings.json");
    }
    // Puts the old value back only if there was one; otherwise the variable stays unset, as it was
    // found.
    if (saved)
        setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
}
