// Whole-file replacement and keeping unreadable files aside.
#include "platform/AtomicFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A folder of its own for each test, removed with its contents at the end. mkdtemp writes the
// unique letters over the X's in place, so the name has to be a writable array and not a literal.
struct Folder {
    Folder()
    {
        char name[] = "/tmp/quillora-atomic-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

// Returns the whole content unchanged; a file that can't be opened gives an empty string.
std::string bytes(const fs::path& f)
{
    std::ifstream in(f, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(AtomicFile, ReplacesTheWholeFileAndLeavesNoTempBehind)
{
    Folder dir;
    const fs::path file = dir.path / "a.json";
    std::ofstream(file) << "old";
    // Both modes replace an existing file: the durable pass turns "old" into "new", the other
    // turns that into "newer".
    for (bool durable : {true, false}) {
        std::string problem;
        ASSERT_TRUE(platform::writeFileAtomically(file, durable ? "new" : "newer", &problem, 0644, durable))
            << problem;
    }
    EXPECT_EQ(bytes(file), "newer");
    // One entry means that a.json is alone, with no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(AtomicFile, AFailedWriteKeepsTheOldFileAndSaysWhy)
{
    Folder dir;
    const fs::path file = dir.path / "a.json";
    fs::create_directories(file / "inside");  // nothing can be renamed over a folder that holds files
    std::string problem;
    EXPECT_FALSE(platform::writeFileAtomically(file, "new", &problem));
    EXPECT_EQ(problem, "is a directory");
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    // The temporary file has to be cleaned up after a failure as well, leaving just the folder
    // a.json.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);

    // A missing parent folder is reported, not created.
    EXPECT_FALSE(platform::writeFileAtomically(dir.path / "missing" / "a.json", "x", &problem));
    EXPECT_EQ(problem, "no such file or directory");
}

TEST(AtomicFile, UnreadableFilesAreSetAsideUnderFreeNames)
{
    Folder dir;
    const fs::path file = dir.path / "scenes.json";
    std::ofstream(file) << "first";
    auto one = platform::setAsideUnreadable(file);
    ASSERT_TRUE(one);
    // rfind with position 0 tests for a prefix; the rest of the name is left open.
    EXPECT_EQ(one->filename().string().rfind("scenes.json.unreadable-", 0), 0u);
    EXPECT_EQ(bytes(*one), "first");
    // The same path is used again at once, so the second call must find another name and leave the
    // first copy untouched.
    std::ofstream(file) << "second";
    auto two = platform::setAsideUnreadable(file);
    ASSERT_TRUE(two);
    EXPECT_NE(*one, *two);
    EXPECT_EQ(bytes(*one), "first");
    EXPECT_EQ(bytes(*two), "second");
    EXPECT_FALSE(fs::exists(file));

    std::string problem;
    EXPECT_FALSE(platform::setAsideUnreadable(dir.path / "none.json", &problem));
    EXPECT_EQ(problem, "no such file or directory");
}

}  // namespace
