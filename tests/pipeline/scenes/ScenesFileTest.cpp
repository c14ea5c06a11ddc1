// The scenes file on disk: a damaged file is kept aside with its bytes, never overwritten; a failed
// write leaves the old file whole.
#include "pipeline/ScenesFile.h"
#include "pipeline/PipelineScenes.h"
#include "tests/pipeline/scenes/FakeSceneHost.h"
#include "tests/support/QtApp.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace pipeline {
namespace {

namespace fs = std::filesystem;
using quillora::test::RowName;
using quillora::test::TempDir;
using testing::FakeSceneHost;

// Plants a broken, missing or blocked scenes.json in a temporary folder, runs PipelineScenes on it
// and checks the scene list, the status text and what is left on disk. The parameterised half
// hands each row's plant function the path, loads, then looks for the renamed file. The fixture
// half covers a missing file, a restart and a write that can't replace its target. Each
// PipelineScenes loads before it saves, and FakeSceneHost holds the status text that the checks
// read back.
std::string readBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    // An empty file or one that can't be opened adds nothing to the stream, so the result is an
    // empty string and not an error.
    s << in.rdbuf();
    return s.str();
}

void writeBytes(const fs::path& file, const std::string& bytes)
{
    // The temporary stream is destroyed at the end of the statement, which flushes and closes it,
    // so the bytes can be read back as soon as this returns.
    std::ofstream(file, std::ios::binary) << bytes;
}

// One valid scene in the file's own encoding. Some rows below damage a single thing in it, so that
// damage alone can be why the load refuses it.
std::string goodSceneText()
{
    SavedScene s;
    s.id = "11111111-2222-4333-8444-555555555555";
    s.name = "Kept";
    return *encodeScenesFile({s});
}

struct HostileRow {
    const char* name;
    // Gets the path of scenes.json and puts something there that can't be loaded. The folder
    // around it must exist already.
    std::function<void(const fs::path& file)> plant;
};
using quillora::test::PrintTo;

class HostileScenesFile : public ::testing::TestWithParam<HostileRow> {
protected:
    void SetUp() override { quillora::test::guiApp(); }
};

TEST_P(HostileScenesFile, IsKeptAsideWithItsBytesAndTheBuiltInsStillShow)
{
    TempDir dir;
    const fs::path scenesDir = dir.path / "Scenes";
    fs::create_directories(scenesDir);
    const fs::path file = scenesDir / "scenes.json";
    GetParam().plant(file);
    // Looked up before the load, which moves the file away. A directory has no bytes to compare,
    // so its row skips the byte checks.
    const bool wasFile = fs::is_regular_file(file);
    const std::string original = wasFile ? readBytes(file) : std::string();

    platform::Defaults store{fs::path()};
    FakeSceneHost host(store);
    PipelineScenes scenes(host, scenesDir);
    scenes.loadScenes();

    // Just the two built-ins: nothing of a damaged file gets in, not even in part. An assert,
    // because the next line indexes the list.
    ASSERT_EQ(scenes.scenes().size(), 2u);
    EXPECT_EQ(scenes.scenes()[0].id, "builtin.none");
    // symlink_status doesn't follow links, so even a dangling link left under the old name would
    // fail here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    // The one file beside it now: the kept one, named in the status.
    fs::path kept;
    for (const auto& e : fs::directory_iterator(scenesDir))
        if (e.path().filename().string().rfind("scenes.json.unreadable-", 0) == 0)
            kept = e.path();
    // The name is only known by its prefix, and the checks below need the full one found here.
    ASSERT_FALSE(kept.empty());
    if (wasFile) {
        EXPECT_EQ(readBytes(kept), original);
    }
    EXPECT_EQ(host.status.toStdString(),
              "Couldn't read your saved scenes; the file was kept as " + kept.filename().string() + ".");

    // The next save writes a new file and leaves the kept one alone.
    scenes.saveScene("After");
    EXPECT_TRUE(fs::is_regular_file(file));
    if (wasFile) {
        EXPECT_EQ(readBytes(kept), original);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileScenesFile,
    ::testing::Values(HostileRow{"not_json", [](const fs::path& f) { writeBytes(f, "this is not JSON"); }},
                      HostileRow{"truncated",
                                 [](const fs::path& f) {
                                     const std::string t = goodSceneText();
                                     writeBytes(f, t.substr(0, t.size() / 2));
                                 }},
                      HostileRow{"over_16_mb",
                                 [](const fs::path& f) {
                                     // 17 << 20 is 17,825,792 spaces between the brackets. The
                                     // text parses as an empty list, so only its size can make the
                                     // load refuse it.
                                     std::string big = "[" + std::string(17 << 20, ' ') + "]";
                                     writeBytes(f, big);
                                 }},
                      HostileRow{"wrong_typed_key",
                                 [](const fs::path& f) {
                                     auto j = nlohmann::json::parse(goodSceneText());
                                     j[0]["bodyless"] = "yes";
                                     writeBytes(f, j.dump());
                                 }},
                      HostileRow{"missing_required_key",
                                 [](const fs::path& f) {
                                     auto j = nlohmann::json::parse(goodSceneText());
                                     j[0].erase("arrs");
                                     writeBytes(f, j.dump());
                                 }},
                      HostileRow{"object_not_list", [](const fs::path& f) { writeBytes(f, "{}"); }},
                      HostileRow{"a_directory", [](const fs::path& f) { fs::create_directories(f / "inside"); }}),
    RowName{});

class ScenesFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        quillora::test::guiApp();
        fs::create_directories(scenesDir);
    }
    TempDir dir;
    // Built from dir, so dir has to stay declared above it. Members are built before SetUp runs,
    // which then creates this folder.
    fs::path scenesDir = dir.path / "Scenes";
    fs::path file = scenesDir / "scenes.json";
    platform::Defaults store{fs::path()};
    FakeSceneHost host{store};
};

TEST_F(ScenesFileOnDisk, MissingFileGivesTheBuiltInsAloneWithoutAWord)
{
    PipelineScenes scenes(host, scenesDir);
    scenes.loadScenes();
    // The folder exists but holds no file: that is no error, so the status stays empty and saving
    // stays allowed.
    EXPECT_EQ(scenes.scenes().size(), 2u);
    EXPECT_TRUE(host.status.isEmpty());
    EXPECT_TRUE(scenes.fileWritable());
}

TEST_F(ScenesFileOnDisk, SavedScenesComeBackAfterARestartInOrder)
{
    {
        // The block destroys the first PipelineScenes before the second one loads, so the second
        // can't lean on its list in memory.
        PipelineScenes scenes(host, scenesDir);
        scenes.loadScenes();
        scenes.saveScene("One");
        scenes.saveScene("Two");
    }
    PipelineScenes again(host, scenesDir);
    again.loadScenes();
    ASSERT_EQ(again.scenes().size(), 4u);
    // The built-ins take indexes 0 and 1, so saved scenes start at 2. The last one saved is also
    // the active one.
    EXPECT_EQ(again.scenes()[2].name, "One");
    EXPECT_EQ(again.scenes()[3].name, "Two");
    EXPECT_EQ(again.activeScene(), std::optional<std::string>(again.scenes()[3].id));
}

TEST_F(ScenesFileOnDisk, FailedWriteIsReportedKeepsTheOldFileAndTheSceneInTheList)
{
    PipelineScenes scenes(host, scenesDir);
    scenes.loadScenes();
    scenes.saveScene("First");
    const std::string before = readBytes(file);
    // Something the new file can't be renamed over (root ignores a read-only folder).
    const fs::path blocked = scenesDir / "blocked";
    fs::rename(file, blocked);
    // The inner folder makes the obstacle non-empty, and its survival below shows that the failed
    // save deleted nothing to clear the way.
    fs::create_directories(file / "keep");
    scenes.saveScene("Second");
    EXPECT_EQ(host.status.toStdString(), "Couldn't save scene \u201CSecond\u201D: is a directory.");
    EXPECT_EQ(scenes.scenes().back().name, "Second");
    EXPECT_TRUE(fs::exists(file / "keep"));
    EXPECT_EQ(readBytes(blocked), before);
    // No temp file left behind.
    for (const auto& e : fs::directory_iterator(scenesDir))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();

    const std::string id = scenes.scenes().back().id;
    // The obstacle still stands, so an update fails for the same reason but reports it in its own
    // words.
    scenes.updateScene(id);
    EXPECT_EQ(host.status.toStdString(), "Couldn't update scene \u201CSecond\u201D: is a directory.");
}

}  // namespace
}  // namespace pipeline
