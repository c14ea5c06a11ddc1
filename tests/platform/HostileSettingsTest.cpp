// Settings files an attacker or a crash could leave behind: the store starts normally after each,
// keeps the bad file aside, and cleans up after writers that were killed.

#include "platform/Defaults.h"
#include "platform/JsonReader.h"
#include "platform/PrivateFolder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// `depth` arrays inside each other, or objects {"a":{"a":...{}}}.
std::string nested(int depth, bool objects = false)
{
    std::string text;
    // The innermost object gets no key, so three levels give {"a":{"a":{}}} and the closing braces
    // match the opening ones.
    for (int i = 0; i < depth; ++i)
        text += objects ? (i + 1 < depth ? "{\"a\":" : "{") : "[";
    text.append(std::size_t(depth), objects ? '}' : ']');
    return text;
}

std::string settingHolding(const std::string& value)
{
    // Adds two levels around the value: the top object and the wrapper of the deep entry. The ok
    // entry is valid by itself, so a store that kept the readable part of a bad file would show a
    // key.
    return R"({"ok": {"type": "int", "value": 1}, "deep": {"type": "array", "value": )" + value + "}}";
}

std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class HostileSettings : public ::testing::Test {
protected:
    fs::path folder() const { return fs::path(dir.path().toStdString()) / "Quillora"; }
    fs::path file() const { return folder() / "settings.json"; }

    // Sorted, so tests can pick files by position; the folder has to exist, or the iterator
    // throws.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder()))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    QTemporaryDir dir;
};

struct HostileFile {
    const char* name;
    // Gets the path of the settings file, whose folder exists by then. It is a function and not a
    // text because some rows plant a folder, a pipe or an oversized file.
    std::function<void(const fs::path&)> plant;
};

void write(const fs::path& file, const std::string& text)
{
    // The unnamed stream closes at the end of the statement, so the text is complete before anyone
    // opens the file. Binary mode keeps the bytes as given.
    std::ofstream(file, std::ios::binary) << text;
}

class HostileSettingsFile : public HostileSettings, public ::testing::WithParamInterface<HostileFile> {};

}  // namespace

TEST_P(HostileSettingsFile, StoreStartsEmptyAndTheFileIsKeptAside)
{
    fs::create_directories(folder());
    GetParam().plant(file());
    struct stat planted {};
    // lstat looks at the entry without opening it. That matters for the pipe, where opening for
    // reading would wait for a writer.
    ASSERT_EQ(::lstat(file().c_str(), &planted), 0);
    {
        // Must return for the pipe too, so the store cannot simply open whatever it finds at the
        // path and wait.
        Defaults d(file());
        EXPECT_TRUE(d.keys().empty());
        d.set("fresh", 1);
        // Writes a new settings.json beside the moved one, which makes up the two names expected
        // below.
        d.sync();
    }
    const auto files = names();
    ASSERT_EQ(files.size(), 2u) << testing::PrintToString(files);
    EXPECT_EQ(files[0], "settings.json");
    EXPECT_EQ(files[1].rfind("settings.json.unreadable-", 0), 0u) << files[1];
    struct stat aside {};
    ASSERT_EQ(::lstat((folder() / files[1]).c_str(), &aside), 0);
    // A rename keeps the inode number, while a copy made beside the original would get another.
    EXPECT_EQ(aside.st_ino, planted.st_ino);  // the very file, moved, not copied or cut
    EXPECT_EQ(aside.st_size, planted.st_size);
    EXPECT_EQ(Defaults(file()).intValue("fresh"), 1);
}

// The deep rows would use up the stack of a parser that calls itself once for each level. The row
// one past the limit counts the wrapping: maxDepth - 1 levels of its own and two around them make
// maxDepth + 1.
INSTANTIATE_TEST_SUITE_P(
    Files, HostileSettingsFile,
    ::testing::Values(
        HostileFile{"ArraysDepth200000", [](const fs::path& f) { write(f, settingHolding(nested(200000))); }},
        HostileFile{"ArraysDepth100000", [](const fs::path& f) { write(f, settingHolding(nested(100000))); }},
        HostileFile{"ArraysDepth10000", [](const fs::path& f) { write(f, settingHolding(nested(10000))); }},
        HostileFile{"ObjectsDepth100000", [](const fs::path& f) { write(f, settingHolding(nested(100000, true))); }},
        HostileFile{"BareArraysDepth200000", [](const fs::path& f) { write(f, nested(200000)); }},
        HostileFile{"OneLevelPastTheLimit",
                    [](const fs::path& f) { write(f, settingHolding(nested(JsonLimits{}.maxDepth - 1))); }},
        HostileFile{"LargerThanTheLimit",
                    [](const fs::path& f) {
                        // The file begins as a good settings file; growing it then adds zero bytes
                        // until it is one byte larger than maxBytes.
                        write(f, settingHolding("[1]"));
                        fs::resize_file(f, JsonLimits{}.maxBytes + 1);  // sparse: no disk used
                    }},
        HostileFile{"Number", [](const fs::path& f) { write(f, "42"); }},
        HostileFile{"Null", [](const fs::path& f) { write(f, "null"); }},
        HostileFile{"Text", [](const fs::path& f) { write(f, "\"settings\""); }},
        HostileFile{"BrokenUtf8",
                    [](const fs::path& f) { write(f, "{\"k\": {\"type\": \"string\", \"value\": \"\xff\xfe\"}}"); }},
        HostileFile{"Folder", [](const fs::path& f) { fs::create_directory(f); }},
        HostileFile{"Fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileSettings, NestingWithinTheLimitLoadsAndIsWrittenBackCompactly)
{
    fs::create_directories(folder());
    // The value's own levels plus the top object and the entry's wrapper make exactly the limit.
    const std::string deepest = nested(JsonLimits{}.maxDepth - 2);
    const std::string brackets(100000, '[');  // inside a string they are text, not nesting
    write(file(), R"({"deep": {"type": "array", "value": )" + deepest +
                      R"(}, "text": {"type": "string", "value": ")" + brackets + "\"}}");
    {
        Defaults d(file());
        ASSERT_TRUE(d.array("deep"));
        // Two less than the limit, because the value is measured here without the top object and
        // the entry's wrapper.
        EXPECT_EQ(jsonDepth(*d.array("deep")), JsonLimits{}.maxDepth - 2);
        EXPECT_EQ(d.string("text"), brackets);
        // Without a change there would be no rewrite, and the checks below would only see the
        // planted text.
        d.set("changed", true);
    }
    // No moved file beside it: nesting of exactly the limit is still accepted.
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
    const std::string text = readAll(file());
    // The first newline is also the last character. Indented output would instead add a longer run
    // of spaces at each deeper level.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
    std::string problem;
    // What the store wrote has to pass the reader again, or the next start would put its own file
    // aside.
    EXPECT_TRUE(readJsonFile(file(), &problem)) << problem;
    EXPECT_EQ(Defaults(file()).boolValue("changed"), true);
}

TEST_F(HostileSettings, AValueTooDeepToReadBackIsNotStored)
{
    nlohmann::json deep = nlohmann::json::array();
    // Starts at one level and adds maxDepth - 2, ending at maxDepth - 1. With the two levels
    // around an entry that is one too many: a limit of 10 would give 9 + 2 = 11.
    for (int i = 1; i < JsonLimits{}.maxDepth - 1; ++i)
        deep = nlohmann::json::array({std::move(deep)});
    {
        Defaults d(file());
        d.setArray("deep", deep);
        // Stands in the same file as the refused value. Had the deep one been written, the next
        // open would move the whole file aside and lose this entry too.
        d.setDictionary("fine", {{"a", 1}});
    }
    Defaults d(file());
    EXPECT_FALSE(d.contains("deep"));
    EXPECT_EQ(d.dictionary("fine"), (nlohmann::json{{"a", 1}}));
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

TEST_F(HostileSettings, TempFilesOfWritersThatStoppedAreRemoved)
{
    fs::create_directories(folder());
    // A process that has ended, and one that is still running.
    const pid_t gone = ::fork();
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // program.
    if (gone == 0)
        ::_exit(0);
    // The wait after this check also reaps the child. Until then its process id would still exist
    // as a zombie, and the writer could pass for a running one.
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const pid_t running = ::fork();
    // The child sleeps until the SIGKILL below, so its process id stays in use while the store
    // looks at the files.
    if (running == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(running, 0);
    const std::string stale = "settings.json.tmp-" + std::to_string(gone);
    const std::string live = "settings.json.tmp-" + std::to_string(running);
    const std::string mine = "settings.json.tmp-" + std::to_string(::getpid());
    // Only the first name may go. The next two belong to running processes, the fourth has no
    // process id at its end, and the last belongs to a different base name.
    for (const auto& name : {stale, live, mine, std::string("settings.json.tmp-notapid"), std::string("notes.tmp-1")})
        write(folder() / name, "{\"half\": ");
    write(file(), R"({"kept": {"type": "bool", "value": true}})");

    {
        Defaults d(file());
        // Nothing is set in this block, so opening and closing the store must be enough for the
        // clean-up. A failed EXPECT goes on to the kill below, where an ASSERT would return and
        // leave the child paused.
        EXPECT_EQ(d.boolValue("kept"), true);
    }
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);

    auto expected = std::vector<std::string>{"notes.tmp-1", "settings.json", live, mine, "settings.json.tmp-notapid"};
    // Process ids vary between runs and sort as text, so the expected list cannot be written down
    // in its final order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
}

namespace {

// With neither XDG_CONFIG_HOME nor HOME set, in a stand-in for the shared temporary folder.
struct Planted {
    const char* name;
    // Gets the path where the private folder is expected and puts something there, or nothing.
    std::function<void(const fs::path& ours)> plant;
    // True if standardPath should give a path, false if it should refuse and explain.
    bool usable;
};

class SettingsWithoutHome : public ::testing::TestWithParam<Planted> {
protected:
    void SetUp() override
    {
        for (const char* name : {"XDG_CONFIG_HOME", "HOME", "TMPDIR"}) {
            const char* v = std::getenv(name);
            // Copies the value before the environment changes, and keeps an unset variable apart
            // from an empty one so that TearDown can restore either.
            saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::chmod(shared().c_str(), 01777);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("HOME");
        ::setenv("TMPDIR", shared().c_str(), 1);
    }
    // gtest calls this even after a failed ASSERT in the test, so the changed environment does not
    // leak into later tests.
    void TearDown() override
    {
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    fs::path shared() const { return temp.path().toStdString(); }
    // Has to match the name that standardPath builds: it ends in the effective user id, which
    // keeps users of one shared folder apart.
    fs::path ours() const { return shared() / ("quillora-" + std::to_string(::geteuid())); }

    QTemporaryDir temp;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

}  // namespace

TEST_P(SettingsWithoutHome, UsesAPrivateFolderOfOursOrRefusesWithASentence)
{
    GetParam().plant(ours());
    std::string problem;
    const auto path = Defaults::standardPath(&problem);
    if (GetParam().usable) {
        ASSERT_TRUE(path) << problem;
        EXPECT_EQ(*path, ours() / "Quillora" / "settings.json");
        struct stat st {};
        // lstat does not follow links, so a link to a folder would fail the directory check below.
        ASSERT_EQ(::lstat(ours().c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        // Neither group nor others get any access. The mask leaves out the file type and the
        // special bits.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    } else {
        EXPECT_FALSE(path);
        // A refusal has to name the folder concerned and tell the user the way out, which is to
        // set HOME.
        EXPECT_NE(problem.find(ours().string()), std::string::npos) << problem;
        EXPECT_NE(problem.find("set HOME"), std::string::npos) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SettingsWithoutHome,
    ::testing::Values(Planted{"NothingThereYet", [](const fs::path&) {}, true},
                      Planted{"OurPrivateFolder",
                              [](const fs::path& f) {
                                  // The mode is set in a second step because the one from creation
                                  // depends on the process umask.
                                  fs::create_directory(f);
                                  ::chmod(f.c_str(), 0700);
                              },
                              true},
                      Planted{"AFile", [](const fs::path& f) { write(f, "planted"); }, false},
                      Planted{"ALinkToAFolder",
                              [](const fs::path& f) {
                                  // The target is an ordinary folder of the same user, so the row
                                  // is refused for the link itself.
                                  fs::create_directory(f.parent_path() / "elsewhere");
                                  fs::create_directory_symlink(f.parent_path() / "elsewhere", f);
                              },
                              false},
                      Planted{"AFolderOthersCanWrite",
                              [](const fs::path& f) {
                                  // Same owner and a real folder; only the open mode makes it
                                  // unusable. A umask would usually take away write access at
                                  // creation, hence the separate chmod.
                                  fs::create_directory(f);
                                  ::chmod(f.c_str(), 0777);
                              },
                              false},
                      // Only root can give a folder away; for anyone else nothing is planted and the folder is made.
                      Planted{"AnotherUsersFolder",
                              [](const fs::path& f) {
                                  fs::create_directory(f);
                                  // After a failed chown the folder is removed, which turns the
                                  // row into the case of nothing there yet. That is why the
                                  // expected result depends on the effective user id: refusal for
                                  // root, a usable folder for anyone else.
                                  if (::chown(f.c_str(), ::geteuid() + 1, ::getegid()) != 0)
                                      fs::remove(f);
                              },
                              ::geteuid() != 0}),
    [](const auto& info) { return std::string(info.param.name); });
