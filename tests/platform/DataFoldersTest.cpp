// Where the models and the art are read from: the environment, an installed copy's own share folder,
// the build's folder, the configured install folder, in that order.
#include "platform/DataFolders.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <ostream>

namespace fs = std::filesystem;
using platform::DataFolder;

namespace {

// A variable used just by these tests, so a developer's own settings can't change the results.
constexpr const char* kVariable = "QUILLORA_TEST_DATA_FOLDER";

// The order must match the expected array in the test, which is indexed by these values.
enum class Place { chosen, beside, built, installed };

// One arrangement of folders and the place that should win. With an empty marker, a folder counts
// as soon as it exists, whatever it holds.
struct LookupCase {
    const char* name;
    const char* variable;  // nullptr: unset; "@": the chosen folder
    bool besideFilled;     // the installed copy's share folder holds the marker
    bool besideEmpty;      // ... or exists without it
    bool builtFilled;
    bool builtEmpty;
    std::string marker;
    Place expected;
};

// GoogleTest finds this by argument type and prints the case's name instead of the struct's raw
// bytes.
void PrintTo(const LookupCase& c, std::ostream* os)
{
    *os << c.name;
}

void touch(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

class DataFolderLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(DataFolderLookup, TakesTheFirstFilledPlace)
{
    const LookupCase& c = GetParam();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const fs::path root = tmp.path().toStdString();
    // The program file is never created; the lookup gets only its path, from which the share
    // folder is worked out.
    const fs::path program = root / "prefix" / "bin" / "quillora";
    const fs::path beside = platform::installedBeside(program, "models");
    const fs::path chosen = root / "chosen", built = root / "checkout" / "models";
    const fs::path installed = root / "usr" / "share" / "quillora" / "models";
    // A case without a marker still needs some file name for filling a folder.
    const std::string file = c.marker.empty() ? "facemesh.onnx" : c.marker;
    if (c.besideFilled)
        touch(beside / file);
    if (c.besideEmpty)
        fs::create_directories(beside);
    if (c.builtFilled)
        touch(built / file);
    if (c.builtEmpty)
        fs::create_directories(built);

    // "@" stands for a path known only at run time. The chosen folder is never created, so a set
    // variable wins without any check of the folder; an empty one counts as unset.
    if (!c.variable)
        unsetenv(kVariable);
    else
        setenv(kVariable, std::string(c.variable) == "@" ? chosen.c_str() : c.variable, 1);
    const fs::path found = platform::findDataFolder({kVariable, "models", built, installed, c.marker}, program);
    // Cleared before the check so that the next case doesn't inherit it.
    unsetenv(kVariable);

    const fs::path expected[] = {chosen, beside, built, installed};
    EXPECT_EQ(found, expected[int(c.expected)]);
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores. In the last case the share folder is empty and the build's is filled, yet the share
// folder wins because no marker is asked for.
INSTANTIATE_TEST_SUITE_P(
    Order, DataFolderLookup,
    testing::Values(
        LookupCase{"environmentWinsOverEverything", "@", true, false, true, false, "facemesh.onnx", Place::chosen},
        LookupCase{"emptyVariableIsUnset", "", false, false, true, false, "facemesh.onnx", Place::built},
        LookupCase{"installedCopyReadsItsOwnShare", nullptr, true, false, true, false, "facemesh.onnx",
                   Place::beside},
        LookupCase{"buildReadsTheCheckout", nullptr, false, false, true, false, "facemesh.onnx", Place::built},
        LookupCase{"unfilledShareIsPassedOver", nullptr, false, true, true, false, "facemesh.onnx", Place::built},
        LookupCase{"unfilledCheckoutFallsToInstallFolder", nullptr, false, false, false, true, "facemesh.onnx",
                   Place::installed},
        LookupCase{"nothingAnywhereNamesTheInstallFolder", nullptr, false, false, false, false, "facemesh.onnx",
                   Place::installed},
        LookupCase{"withoutMarkerAFolderCounts", nullptr, false, true, true, false, "", Place::beside}),
    [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

// Tied to the name of the test binary: renaming that target means changing the expected name here.
TEST(DataFolders, KnowsTheRunningProgram)
{
    const fs::path self = platform::runningProgram();
    EXPECT_EQ(self.filename(), "platform_tests");
    EXPECT_TRUE(fs::is_regular_file(self));
}

}  // namespace
