// Stored settings read at start: each row's type check and fallback, against a temporary store.
#include "pipeline/StoredSettings.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using namespace pipeline;
using platform::Defaults;

namespace {

using quillora::test::TempDir;

// Gives the text as raw bytes, so the props rows store JSON as data; a std::string passed to set()
// would be stored as text instead.
Defaults::Bytes bytes(const std::string& text)
{
    return Defaults::Bytes(text.begin(), text.end());
}

// One case of the table: store fills the still empty settings, then the read runs, then check
// looks at the result. check also gets the store, because the read can write to it, as the
// mirrorReset rows show.
struct Row {
    std::string name;
    std::function<void(Defaults&)> store;
    std::function<void(const stored::InitialValues&, Defaults&)> check;
};

// GoogleTest prints a row through this when a case fails; without it the struct would be shown as
// a dump of its bytes.
std::ostream& operator<<(std::ostream& os, const Row& r)
{
    return os << r.name;
}

// Needs no members of its own: the base supplies GetParam(), and the test body builds a new
// directory and store for each row, so no row sees another's settings.
class FirstValuesTable : public ::testing::TestWithParam<Row> {};

TEST_P(FirstValuesTable, ReadsTypedValueOrDefault)
{
    // Declared before the store, so it is destroyed after it and outlives the object whose file
    // lies inside.
    TempDir dir;
    Defaults d(dir.path / "settings.json");
    GetParam().store(d);
    // The list holds the paint names that count as known: a stored "tiger" is kept, while a name
    // outside the list reads as empty.
    auto v = stored::readInitialValues(d, dir.path, {"tiger", "clown"});
    GetParam().check(v, d);
}

// The rows differ in how strict a type is: loopLength stored as the double 30.0 reads as 30, but
// recordingSize stored as 720.0 falls back to 1080. A number of the right type can still be
// refused: loopLength 45 gives the default 10, not the nearest accepted length.
INSTANTIATE_TEST_SUITE_P(
    Rows, FirstValuesTable,
    ::testing::Values(
        Row{"emptyStoreGivesDefaults", [](Defaults&) {},
            [](const stored::InitialValues& v, Defaults&) {
                EXPECT_TRUE(v.props.empty());
                EXPECT_TRUE(v.presenterArms);
                EXPECT_EQ(v.paint, "");
                EXPECT_EQ(v.recordingSize, 1080);
                EXPECT_EQ(v.loopLength, 10);
                EXPECT_EQ(v.videoVolume, 0.5);
                EXPECT_EQ(v.slideVolume, 0.8);
                EXPECT_EQ(v.plainBgVolume, 0.0);
                // Six switches in one expectation: a failure says that one of them is off, not
                // which.
                EXPECT_TRUE(v.videoHear && v.videoSend && v.clipHear && v.clipSend && v.bgHear && v.bgSend);
                EXPECT_TRUE(v.muteMicForClip);
                EXPECT_EQ(v.hearOn, "");
                EXPECT_EQ(v.subjectSize, 1.0);
            }},
        Row{"presenterArmsAsNumberKeepsDefault", [](Defaults& d) { d.set("presenterArms", 0); },
            [](const stored::InitialValues& v, Defaults&) { EXPECT_TRUE(v.presenterArms); }},
        Row{"loopLength45ReadsAs10", [](Defaults& d) { d.set("loopLength", 45); },
            [](const stored::InitialValues& v, Defaults&) { EXPECT_EQ(v.loopLength, 10); }},
        Row{"loopLength30Kept", [](Defaults& d) { d.set("loopLength", 30.0); },
            [](const stored::InitialValues& v, Defaults&) { EXPECT_EQ(v.loopLength, 30); }},
        Row{"unknownPaintIsEmpty", [](Defaults& d) { d.set("paint", "../../etc/passwd"); },
            [](const stored::InitialValues& v, Defaults&) { EXPECT_EQ(v.paint, ""); }},
        Row{"knownPaintKept", [](Defaults& d) { d.set("paint", "tiger"); },
            [](const stored::InitialValues& v, Defaults&) { EXPECT_EQ(v.paint, "tiger"); }},
        Row{"modelMustBeOwnPlainName", [](Defaults& d) { d.set("model", "mine/../../x"); },
            [](const stored::InitialValues& v, Defaults&) { EXPECT_EQ(v.model, ""); }},
        Row{"ownModelKept", [](Defaults& d) { d.set("model", "mine-0123abcd"); },
            [](const stored::InitialValues& v, Defaults&) { EXPECT_EQ(v.model, "mine-0123abcd"); }},
        Row{"ownModelOfAnotherNameNotKept", [](Defaults& d) { d.set("model", "mine2"); },
            [](const stored::InitialValues& v, Defaults&) { EXPECT_EQ(v.model, ""); }},
        Row{"builtInModelNotKept", [](Defaults& d) { d.set("model", "robot"); },
            [](const stored::InitialValues& v, Defaults&) { EXPECT_EQ(v.model, ""); }},
        Row{"dictionaryWithWrongValueCountsAsMissing",
            [](Defaults& d) {
                // One wrong value discards the whole dictionary: the 3 under "mine2" also costs
                // the valid "mine" entry, so the result is empty rather than one label long.
                d.setDictionary("mineLabels", {{"mine", "Me"}, {"mine2", 3}});
            },
            [](const stored::InitialValues& v, Defaults&) { EXPECT_TRUE(v.mineLabels.empty()); }},
        Row{"dictionaryOfTextsKept",
            [](Defaults& d) {
                d.setDictionary("mineLabels", {{"mine", "Me"}});
            },
            [](const stored::InitialValues& v, Defaults&) { EXPECT_EQ(v.mineLabels.at("mine"), "Me"); }},
        Row{"modelDetailsNeedIntegers",
            [](Defaults& d) {
                // 1.5 is a number but not a whole one, which is enough to make the dictionary
                // count as missing.
                d.setDictionary("modelDetails", {{"mine", 1.5}});
            },
            [](const stored::InitialValues& v, Defaults&) { EXPECT_TRUE(v.modelDetails.empty()); }},
        Row{"propsDecodedFromJsonData",
            [](Defaults& d) {
                // Leaves out "phase" on purpose: the check relies on a prop decoding without it.
                d.set("props", bytes(R"([{"name":"plant","x":0.2,"y":0.3,"size":1.5,"tilt":10,"walk":0.5}])"));
            },
            [](const stored::InitialValues& v, Defaults&) {
                // Has to be an ASSERT: with an empty list the test must stop here, since props[0]
                // below would read past the end.
                ASSERT_EQ(v.props.size(), 1u);
                EXPECT_EQ(v.props[0].name, "plant");
                EXPECT_EQ(v.props[0].walk, 0.5);
                // A key missing from the JSON stays unset instead of becoming zero, so the two
                // cases can be told apart.
                EXPECT_FALSE(v.props[0].phase.has_value());
            }},
        Row{"undecodablePropsGiveEmptyList", [](Defaults& d) { d.set("props", bytes("[{\"name\":")); },
            [](const stored::InitialValues& v, Defaults&) { EXPECT_TRUE(v.props.empty()); }},
        Row{"propsWithWrongShapeGiveEmptyList", [](Defaults& d) { d.set("props", bytes(R"([{"name":1}])")); },
            [](const stored::InitialValues& v, Defaults&) { EXPECT_TRUE(v.props.empty()); }},
        Row{"recordingSizeAsDoubleKeepsDefault", [](Defaults& d) { d.set("recordingSize", 720.0); },
            [](const stored::InitialValues& v, Defaults&) { EXPECT_EQ(v.recordingSize, 1080); }},
        Row{"slideOnlyBecomesSet",
            [](Defaults& d) {
                // "a" is stored twice; as a set the three entries become two.
                d.set("slideOnlyBackgrounds", std::vector<std::string>{"a", "b", "a"});
            },
            [](const stored::InitialValues& v, Defaults&) { EXPECT_EQ(v.slideOnly.size(), 2u); }},
        Row{"mirrorResetRunsOnce", [](Defaults& d) { d.set("mirrorPreview", false); },
            [](const stored::InitialValues&, Defaults& d) {
                // The stored false was turned to true by the read itself, because the reset marker
                // was not there yet.
                EXPECT_EQ(d.boolValue("mirrorPreview"), true);
                // The marker is written along with the reset; it keeps a later start from
                // overriding the choice again, as the next row checks.
                EXPECT_EQ(d.boolValue("mirrorReset20261128"), true);
            }},
        Row{"mirrorResetDoneLeavesChoice",
            [](Defaults& d) {
                d.set("mirrorPreview", false);
                // With the marker already present, the read must leave the false above as it is.
                d.set("mirrorReset20261128", true);
            },
            [](const stored::InitialValues&, Defaults& d) { EXPECT_EQ(d.boolValue("mirrorPreview"), false); }}),
    quillora::test::RowName());

// The table's parameters as the start reads them: the stored value of the row's type and range, else
// the default.
struct ParamRowCase {
    std::string name;
    std::function<void(Defaults&)> store;
    // Looked up through parameterRow(), which also decides the store key. That key can differ from
    // the enumerator: headSize is read from "headMaskSize".
    Param param;
    // The expected value in the parameter's own type: text, double or bool. An integer 2 stored
    // for lookStrength is therefore expected as 2.0.
    ParamValue read;
};

std::ostream& operator<<(std::ostream& os, const ParamRowCase& r)
{
    return os << r.name;
}

class StoredParameters : public ::testing::TestWithParam<ParamRowCase> {};

TEST_P(StoredParameters, ReadsTypedValueOrDefault)
{
    TempDir dir;
    Defaults d(dir.path / "settings.json");
    GetParam().store(d);
    // Reads a single parameter directly, without readInitialValues, so a failure points at that
    // parameter's row alone.
    EXPECT_EQ(stored::storedParameter(d, parameterRow(GetParam().param)), GetParam().read);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StoredParameters,
    ::testing::Values(
        ParamRowCase{"emptyStoreLookIsNone", [](Defaults&) {}, Param::look, std::string("none")},
        ParamRowCase{"emptyStoreLookStrengthIsOne", [](Defaults&) {}, Param::lookStrength, 1.0},
        ParamRowCase{"emptyStoreFiltersOn", [](Defaults&) {}, Param::filtersOn, true},
        ParamRowCase{"emptyStoreLookFeminine", [](Defaults&) {}, Param::lookMasculine, false},
        ParamRowCase{"lookStrengthAsTextIsNotANumber", [](Defaults& d) { d.set("lookStrength", "0.5"); },
                     Param::lookStrength, 1.0},
        ParamRowCase{"lookStrengthAsIntegerIsANumber", [](Defaults& d) { d.set("lookStrength", 2); },
                     Param::lookStrength, 2.0},
        ParamRowCase{"unknownLookIsNone", [](Defaults& d) { d.set("look", "sparkly"); }, Param::look,
                     std::string("none")},
        ParamRowCase{"knownLookKept", [](Defaults& d) { d.set("look", "glam"); }, Param::look, std::string("glam")},
        ParamRowCase{"filtersOffKept", [](Defaults& d) { d.set("filtersOn", false); }, Param::filtersOn, false},
        ParamRowCase{"headSizeUnderItsOwnKey", [](Defaults& d) { d.set("headMaskSize", 1.3); }, Param::headSize,
                     1.3}),
    quillora::test::RowName());

TEST(StoredSettings, MineModelsNeedTheirFilesAndOwnNames)
{
    TempDir dir;
    Defaults d(dir.path / "settings.json");
    // An ofstream doesn't create missing folders; without this the files below would silently not
    // be written.
    fs::create_directories(dir.path / "Models");
    std::ofstream(dir.path / "Models" / "mine-0000002a.glb") << "x";
    // This file exists, so when "mine2" is missing from the result its name is the reason, not an
    // absent file.
    std::ofstream(dir.path / "Models" / "mine2.glb") << "x";
    // "mine" is not in the stored list below, yet it is expected in the result: its file alone
    // brings it in.
    std::ofstream(dir.path / "Models" / "mine.glb") << "x";
    d.set("mineModels", std::vector<std::string>{"mine-0000002a", "mine2", "mine3", "../mine2"});
    // Only own names become files; the earlier single model comes first.
    EXPECT_EQ(stored::storedMineModels(d, dir.path), (std::vector<std::string>{"mine", "mine-0000002a"}));
    // The chosen model follows the same naming rule: "mine2" is refused although its file exists
    // and the stored list names it. storedMineModel gets no folder, only the store.
    d.set("model", std::string("mine2"));
    EXPECT_EQ(stored::storedMineModel(d), "");
    d.set("model", std::string("mine-0000002a"));
    EXPECT_EQ(stored::storedMineModel(d), "mine-0000002a");
}

TEST(StoredSettings, WornDropsUnknownKinds)
{
    // "cape" is no known kind, and only that entry is dropped; the hat and the glasses stay,
    // unlike a label dictionary, which one wrong value empties.
    auto worn = stored::parseWorn({{"hat", "cowboy"}, {"cape", "red"}, {"glasses", "aviator"}});
    EXPECT_EQ(worn.size(), 2u);
    EXPECT_EQ(worn.at(facetta::AccessoryKind::hat), "cowboy");
    EXPECT_EQ(worn.at(facetta::AccessoryKind::glasses), "aviator");
}

}  // namespace
