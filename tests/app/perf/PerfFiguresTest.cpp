// The performance run's figures and its settings backup: percentiles, rounding, the "work" object,
// the comparison after putting the settings back, and which backup a launch applies.
#include "app/PerfBackup.h"
#include "app/PerfProbe.h"
#include "pipeline/FrameRoad.h"
#include "platform/Defaults.h"
#include "platform/JsonReader.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using app::PerfBackup;
using app::PerfProbe;

// One row: the raw figure and what it becomes with one decimal.
struct RoundCase {
    const char* name;
    double in, out;
};
class Rounding : public testing::TestWithParam<RoundCase> {};

TEST_P(Rounding, OneDecimalHalvesAwayFromZero)
{
    EXPECT_DOUBLE_EQ(PerfProbe::rounded(GetParam().in), GetParam().out);
}

// A quarter is exact in binary, so 0.25 is a true tie: 2.5 tenths go to 3, and -2.5 to -3. The
// other rows lie clearly to one side and show ordinary rounding.
INSTANTIATE_TEST_SUITE_P(Values, Rounding,
                         testing::Values(RoundCase{"QuarterUp", 0.25, 0.3},
                                         RoundCase{"NegativeQuarterDown", -0.25, -0.3}, RoundCase{"Whole", 12, 12},
                                         RoundCase{"Below", 3.14, 3.1}, RoundCase{"Above", 16.66, 16.7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PerfPercentiles, IndexIsTheCountTimesQTruncatedAndEmptyIsMinusOne)
{
    // The list is already in order. 4 × 0.5 gives index 2, and 4 × 0.95 = 3.8 is cut to index 3,
    // so there is no averaging between neighbours.
    const std::vector<double> tens = {10, 20, 30, 40};
    EXPECT_EQ(PerfProbe::percentile(tens, 0.5), 30);   // index 2
    EXPECT_EQ(PerfProbe::percentile(tens, 0.95), 40);  // index 3
    // With one value, 0.95 is cut to index 0, so a single sample is every percentile. This
    // function also rounds, 1.26 to 1.3, while lagPercentile returns the value as it is.
    EXPECT_EQ(PerfProbe::percentile({1.26}, 0.95), 1.3);
    EXPECT_EQ(PerfProbe::lagPercentile({1.26}, 0.5), 1.26);
    EXPECT_EQ(PerfProbe::lagPercentile({}, 0.5), -1);
}

TEST(PerfWork, SummarisesTheFrameSamplesAndNeedsThree)
{
    using Sample = pipeline::FrameRoad::PerfSample;
    // Each sample is a start in seconds, then the frame's work and the engine's share in
    // milliseconds. Two samples are too few, and the result is a JSON null instead of an object
    // with thin figures.
    EXPECT_TRUE(PerfProbe::work({{0, 10, 5}, {0.03, 12, 6}}).is_null());
    // Starts 0, 0.033, 0.1 (a 67 ms gap), 0.133; one frame over 33.4 ms.
    const std::vector<Sample> samples = {{0, 20, 10}, {0.033, 40, 30}, {0.1, 18, 8}, {0.133, 22, 12}};
    const Json w = PerfProbe::work(samples);
    EXPECT_EQ(w["n"], 4);
    // Sorted, the work times are 18, 20, 22, 40: index 2 gives 22 and index 3 gives 40. The engine
    // times are sorted on their own as 8, 10, 12, 30, giving 12 and 30.
    EXPECT_EQ(w["p50"], 22.0);
    EXPECT_EQ(w["p95"], 40.0);
    EXPECT_EQ(w["max"], 40.0);
    EXPECT_EQ(w["engineP50"], 12.0);
    EXPECT_EQ(w["engineP95"], 30.0);
    EXPECT_EQ(w["engineMax"], 30.0);
    EXPECT_EQ(w["over33"], 1);
    EXPECT_EQ(w["gapsOver50"], 1);
    // The starts lie 33, 67 and 33 ms apart, so one gap is over 50 and the longest is 67.
    EXPECT_EQ(w["gapMax"], 67.0);
    // Sorted keys, one line.
    EXPECT_EQ(w.dump().find('\n'), std::string::npos);
    // nlohmann's default object keeps its keys in sorted order, and dump() without an indent
    // writes a single line.
    EXPECT_LT(w.dump().find("\"engineMax\""), w.dump().find("\"gapMax\""));
}

TEST(PerfDiff, NamesChangedAddedAndRemovedKeysButNotWindowPlacement)
{
    // Each setting is an object with its type and value. The four keys cover a change, no change,
    // a change that should be ignored and a removal.
    const Json before = {{"effect", {{"type", "string"}, {"value", "googly"}}},
                         {"mirrorPreview", {{"type", "bool"}, {"value", true}}},
                         {"miniPanel", {{"type", "data"}, {"value", "AAA="}}},
                         {"gone", {{"type", "int"}, {"value", 3}}}};
    // This is a full copy, so the edits below leave the first set as it was.
    Json after = before;
    after["effect"]["value"] = "turvel";
    after["miniPanel"]["value"] = "BBB=";
    after.erase("gone");
    after["added"] = {{"type", "double"}, {"value", 1.5}};
    // miniPanel changed too but is left out as window placement, and mirrorPreview is equal on
    // both sides. The names come back in alphabetical order, not in the order of the edits.
    EXPECT_EQ(PerfBackup::differingKeys(before, after), (std::vector<std::string>{"added", "effect", "gone"}));
    EXPECT_TRUE(PerfBackup::differingKeys(before, before).empty());
}

// ------------------------------------------------------------------ the backup

class PerfBackupTest : public testing::Test {
protected:
    // Stores a string, a number, an array and bytes, so a restore has to keep different kinds of
    // value. sync() puts them on disk, where some tests read them again. The data folder isn't
    // made here.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settingsFile = fs::path(dir.path().toStdString()) / "config" / "settings.json";
        data = fs::path(dir.path().toStdString()) / "data";
        store = std::make_unique<platform::Defaults>(settingsFile);
        store->set("effect", "googly");
        store->set("videoVolume", 0.4);
        store->setArray("videoSources", Json::array({"/clips/a.mp4"}));
        store->set("faceData", platform::Defaults::Bytes{1, 2, 3});
        store->sync();
    }

    // The run changes what it drives.
    void changeLikeARun()
    {
        // One key changed, one removed and one added, so putting things back means rewriting,
        // recreating and deleting.
        store->set("effect", "turvel");
        store->remove("videoVolume");
        store->set("presenter", true);
        store->sync();
    }

    std::vector<fs::path> filesIn(const fs::path& folder, const std::string& prefix)
    {
        std::vector<fs::path> found;
        std::error_code ec;
        // With the error code, a folder that doesn't exist gives an empty list instead of an
        // exception.
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().filename().string().rfind(prefix, 0) == 0)
                found.push_back(e.path());
        return found;
    }

    void writeBackup(const Json& root)
    {
        fs::create_directories(data);
        std::ofstream(data / PerfBackup::kFileName) << root.dump();
    }

    QTemporaryDir dir;
    fs::path settingsFile, data;
    std::unique_ptr<platform::Defaults> store;
};

TEST_F(PerfBackupTest, ARunPutsEverySettingBackAndItsBackupIsStamped)
{
    PerfBackup backup(*store, data, "9.9");
    // True stands for a launch with the performance switch: the settings are saved to the backup
    // file before the run changes them.
    backup.atLaunch(true);
    auto root = platform::readJsonFile(backup.file());
    ASSERT_TRUE(root);
    EXPECT_EQ((*root)["format"], PerfBackup::kFormat);
    EXPECT_EQ((*root)["store"], settingsFile.string());
    EXPECT_EQ((*root)["appVersion"], "9.9");
    EXPECT_EQ((*root)["settings"]["effect"]["value"], "googly");

    changeLikeARun();
    // restore() returns the keys that still differ from the backup, so empty means that everything
    // came back.
    EXPECT_TRUE(backup.restore().empty());
    EXPECT_EQ(store->string("effect"), "googly");
    EXPECT_EQ(store->doubleValue("videoVolume"), 0.4);
    // The key didn't exist before the run, so restoring has to remove it; writing back the saved
    // values alone would leave it behind.
    EXPECT_FALSE(store->contains("presenter"));
    EXPECT_EQ(store->data("faceData"), (platform::Defaults::Bytes{1, 2, 3}));
    // What is on disk is what the run started from.
    platform::Defaults reread(settingsFile);
    // A second store reads the file from the start, so this checks what was written and not what
    // the first store holds in memory.
    EXPECT_EQ(reread.string("effect"), "googly");
    EXPECT_EQ(reread.stringArray("videoSources"), (std::vector<std::string>{"/clips/a.mp4"}));
}

TEST_F(PerfBackupTest, ARunAfterAKilledOneKeepsTheSettingsFromBeforeIt)
{
    PerfBackup killed(*store, data, "1");
    // restore() is never called on this one, so its backup file stays for the next launch to find.
    killed.atLaunch(true);
    changeLikeARun();  // and then the process was killed

    PerfBackup next(*store, data, "1");
    next.atLaunch(true);
    ASSERT_TRUE(next.snapshot());
    // The store already says "turvel" at this point. The snapshot holds "googly" because it comes
    // from the backup left behind, not from the current settings.
    EXPECT_EQ((*next.snapshot())["effect"]["value"], "googly");
    EXPECT_TRUE(next.restore().empty());
    EXPECT_EQ(store->string("effect"), "googly");
}

TEST_F(PerfBackupTest, AnOrdinaryLaunchPutsBackAStampedBackupAndKeepsWhatItReplaces)
{
    PerfBackup killed(*store, data, "1");
    killed.atLaunch(true);
    changeLikeARun();

    PerfBackup launch(*store, data, "1");
    // False is an ordinary launch. It applies the backup left over from the run, removes the file
    // and keeps no snapshot, since there is no run to restore after.
    launch.atLaunch(false);
    EXPECT_FALSE(fs::exists(launch.file()));
    EXPECT_FALSE(launch.snapshot());
    EXPECT_EQ(store->string("effect"), "googly");
    EXPECT_FALSE(store->contains("presenter"));
    // The settings it replaced are kept beside the settings file.
    const auto kept = filesIn(settingsFile.parent_path(), "settings.json.before-perf-restore-");
    ASSERT_EQ(kept.size(), 1u);
    // The kept file is itself a readable settings file, so a store opened on it shows the values
    // the run had left.
    platform::Defaults before(kept.front());
    EXPECT_EQ(before.string("effect"), "turvel");
    EXPECT_EQ(before.boolValue("presenter"), true);
}

struct ForeignCase {
    const char* name;
    std::string text;  // the backup file's text; "@store" stands for this store's path
};
class ForeignBackup : public PerfBackupTest, public testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignBackup, IsSetAsideAndNeverApplied)
{
    std::string text = GetParam().text;
    // Puts in the real path, so the row using "@store" matches this store and can be refused only
    // for its format.
    if (auto at = text.find("@store"); at != std::string::npos)
        text.replace(at, 6, settingsFile.string());
    fs::create_directories(data);
    std::ofstream(data / PerfBackup::kFileName) << text;

    // The ordinary launch goes first and moves the foreign file aside, so the run after it finds
    // none in its place. That is why both rounds count exactly one file set aside.
    for (bool switchOn : {false, true}) {
        PerfBackup launch(*store, data, "1");
        launch.atLaunch(switchOn);
        EXPECT_EQ(store->string("effect"), "googly") << switchOn;
        EXPECT_EQ(filesIn(data, std::string(PerfBackup::kFileName) + ".set-aside-").size(), 1u) << switchOn;
        if (switchOn) {
            // A run goes on from the settings there are, with a backup of its own.
            ASSERT_TRUE(launch.snapshot());
            EXPECT_EQ((*launch.snapshot())["effect"]["value"], "googly");
            EXPECT_TRUE(fs::exists(launch.file()));
        }
    }
}

// Settings that would show at once if they were applied: the effect would turn from "googly" to
// "evil".
const std::string kEvil = R"({"effect": {"type": "string", "value": "evil"}})";

// The rows fail at different points: text that doesn't parse, bare settings without a stamp, a
// stamp naming another settings file, and one with the right path but format 99.
INSTANTIATE_TEST_SUITE_P(
    Backups, ForeignBackup,
    testing::Values(ForeignCase{"Unreadable", "{not json"}, ForeignCase{"Unstamped", kEvil},
                    ForeignCase{"OtherStore", R"({"format": 1, "store": "/home/other/.config/Quillora/settings.json",
                                                  "appVersion": "1", "settings": )" +
                                                  kEvil + "}"},
                    ForeignCase{"OtherFormat",
                                R"({"format": 99, "store": "@store", "appVersion": "1", "settings": )" + kEvil +
                                    "}"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
