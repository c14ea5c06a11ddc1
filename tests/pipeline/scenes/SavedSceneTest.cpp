// The scene record, its JSON form and the scenes file's text.
#include "pipeline/SavedScene.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pipeline {
namespace {

using nlohmann::json;
using quillora::test::RowName;

// Base scene the encoding and decoding tests start from. It sets one entry in each kind of nested
// map but leaves face, background and torso alone, so those keep the defaults of SavedScene. The
// golden text below depends on both the values set here and the ones left out.
SavedScene party()
{
    SavedScene s;
    s.id = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    s.name = "Party";
    s.effect = "googly";
    s.wig = "afro";
    s.worn = {{"hat", "party"}};
    s.params[Param::headSize] = 1.25;
    s.params[Param::lookStrength] = 0.5;
    s.params[Param::lookMasculine] = false;
    s.nums["shapeSizes"]["googly"] = 1.4;
    // The integers are stored as doubles, which is why the golden text shows 1.0 and 5.0.
    s.arrs["accessoryFits"]["hat_party|googly"] = {1, 0.1, -0.2, 5};
    // An empty list is not the same as no list: this is written as "props": [], while an unset
    // optional such as face gets no key at all.
    s.props = std::vector<PlacedProp>{};
    s.subject = std::vector<double>{1, 0, 0, 0};
    return s;
}

TEST(ScenesFileText, GoldenFileSortsKeysLeavesOutNoneAndBuiltIns)
{
    // This copies the shared list so the test can append to it. Three scenes go in and only
    // party() may come out.
    std::vector<SavedScene> list = builtInScenes();
    list.push_back(party());
    const auto text = encodeScenesFile(list);
    ASSERT_TRUE(text);
    // The comparison is byte for byte, so indentation, key order and the final line break all
    // count. Keys that party() never sets, such as visitorEvery at 15.0, come from defaults, so
    // changing a default changes this text too.
    EXPECT_EQ(*text, R"([
  {
    "arrs": {
      "accessoryFits": {
        "hat_party|googly": [
          1.0,
          0.1,
          -0.2,
          5.0
        ]
      }
    },
    "background": "none",
    "bodyless": false,
    "bools": {},
    "effect": "googly",
    "headSize": 1.25,
    "id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",
    "look": "none",
    "lookMasculine": false,
    "lookStrength": 0.5,
    "name": "Party",
    "nums": {
      "shapeSizes": {
        "googly": 1.4
      }
    },
    "props": [],
    "subject": [
      1.0,
      0.0,
      0.0,
      0.0
    ],
    "torso": "none",
    "visitor": "none",
    "visitorEvery": 15.0,
    "visitorGhost": false,
    "wig": "afro",
    "worn": {
      "hat": "party"
    }
  }
]
)");
    EXPECT_EQ(text->find("null"), std::string::npos);
    EXPECT_EQ(text->find("builtin."), std::string::npos);
}

TEST(ScenesFileText, RoundTripsEveryField)
{
    // Starts from party() and fills in or changes further fields, so that a field lost on either
    // side of the trip shows up in the final comparison.
    SavedScene s = party();
    s.face = "evilturvel";
    s.effect = "animal";
    s.torso = "robot";
    s.visitor = "elf";
    s.params[Param::visitorGhost] = true;
    s.params[Param::visitorEvery] = 30.0;
    s.background = "studio.pink";
    s.params[Param::bodyless] = true;
    s.params[Param::look] = std::string("glam");
    s.bools["photoEyes"]["f1"] = false;
    // The last member stays unset, so an absent value inside a prop must also come back as absent.
    s.props = std::vector<PlacedProp>{{"elf_boxer", {0.75, -0.2, 0.3, 10}, 1.5, std::nullopt}};
    auto text = encodeScenesFile({s});
    ASSERT_TRUE(text);
    auto back = decodeScenesFile(json::parse(*text));
    ASSERT_TRUE(back);
    // Stops here on a wrong count, because front() on an empty vector is undefined.
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ(back->front(), s);
}

// The JSON library writes NaN as null without an error, so the encoder has to look for such
// numbers itself and return nothing.
TEST(ScenesFileText, NumberThatIsNotFiniteFailsTheEncodingInsteadOfWritingNull)
{
    SavedScene s = party();
    s.params[Param::headSize] = std::nan("");
    std::string problem;
    EXPECT_FALSE(encodeScenesFile({s}, &problem));
    EXPECT_NE(problem.find("finite"), std::string::npos) << problem;
}

// ---------------------------------------------------------------------------- decoding one scene

json goodObject()
{
    // Built by the encoder rather than by hand, so each row below starts from an object that reads
    // and its edit is the only reason for a refusal.
    return sceneToJson(party());
}

// One decoding case: edit changes a good object in place, and reads says whether the result must
// still decode.
struct DecodeRow {
    const char* name;
    std::function<void(json&)> edit;
    bool reads;
    // May be left out of a row. An empty std::function tests as false, and the test relies on that
    // before calling it.
    std::function<void(const SavedScene&)> check = {};
};
using quillora::test::PrintTo;

class SceneDecoding : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(SceneDecoding, ReadsOrRefusesTheObject)
{
    // Each case edits its own fresh object, so no change carries over to the next row.
    json o = goodObject();
    GetParam().edit(o);
    std::string problem;
    auto scene = sceneFromJson(o, &problem);
    EXPECT_EQ(scene.has_value(), GetParam().reads) << problem;
    if (scene && GetParam().check)
        GetParam().check(*scene);
    // A refusal must also explain itself in problem.
    if (!scene) {
        EXPECT_FALSE(problem.empty());
    }
}

// The accepted rows come first, then the refused ones. Types are strict: 2 is accepted for
// headSize and becomes 2.0, but 1 is no yes/no value and true is no number. Null counts as
// missing, which is fine for face but not for wig.
INSTANTIATE_TEST_SUITE_P(
    Cases, SceneDecoding,
    ::testing::Values(DecodeRow{"complete", [](json&) {}, true},
                      DecodeRow{"optional_keys_missing",
                                [](json& o) {
                                    // Erasing a key that is not there does nothing, which matters
                                    // for face, since party() leaves it unset.
                                    for (auto k : {"face", "lookMasculine", "props", "subject"})
                                        o.erase(k);
                                },
                                true,
                                [](const SavedScene& s) {
                                    EXPECT_FALSE(s.face);
                                    // A missing lookMasculine must stay out of the map rather than
                                    // turn into false.
                                    EXPECT_FALSE(s.params.contains(Param::lookMasculine));
                                    EXPECT_FALSE(s.props);
                                    EXPECT_FALSE(s.subject);
                                }},
                      DecodeRow{"optional_key_null", [](json& o) { o["face"] = nullptr; }, true,
                                [](const SavedScene& s) { EXPECT_FALSE(s.face); }},
                      DecodeRow{"integers_are_numbers", [](json& o) { o["headSize"] = 2; }, true,
                                [](const SavedScene& s) { EXPECT_EQ(s.param(Param::headSize), ParamValue(2.0)); }},
                      DecodeRow{"unknown_keys_ignored", [](json& o) { o["sparkle"] = 7; }, true},
                      DecodeRow{"nums_missing", [](json& o) { o.erase("nums"); }, false},
                      DecodeRow{"id_missing", [](json& o) { o.erase("id"); }, false},
                      DecodeRow{"required_null", [](json& o) { o["wig"] = nullptr; }, false},
                      DecodeRow{"yes_no_as_number", [](json& o) { o["bodyless"] = 1; }, false},
                      DecodeRow{"number_as_text", [](json& o) { o["headSize"] = "1.0"; }, false},
                      DecodeRow{"number_as_yes_no", [](json& o) { o["lookStrength"] = true; }, false},
                      DecodeRow{"worn_value_not_text", [](json& o) { o["worn"]["hat"] = 3; }, false},
                      DecodeRow{"inner_num_wrong", [](json& o) { o["nums"]["shapeSizes"]["googly"] = "big"; }, false},
                      DecodeRow{"arr_element_wrong",
                                [](json& o) { o["arrs"]["accessoryFits"]["hat_party|googly"][1] = false; }, false},
                      DecodeRow{"bools_value_number",
                                [](json& o) {
                                    // A braced list of pairs that start with a string becomes an
                                    // object, here {"f": 1}.
                                    o["bools"]["photoEyes"] = {{"f", 1}};
                                },
                                false},
                      DecodeRow{"prop_without_tilt",
                                [](json& o) {
                                    // The inner braces make one object with four keys, and
                                    // json::array wraps it as the only element of the list.
                                    o["props"] = json::array({{{"name", "a"}, {"x", 0}, {"y", 0}, {"size", 1}}});
                                },
                                false},
                      DecodeRow{"subject_with_text",
                                [](json& o) {
                                    // The elements are not key and value pairs, so this becomes
                                    // the array [1, "a"].
                                    o["subject"] = {1, "a"};
                                },
                                false},
                      DecodeRow{"not_an_object", [](json& o) { o = json::array(); }, false}),
    RowName{});

TEST(ScenesFileText, OneBadSceneMakesTheWholeFileUnreadable)
{
    json bad = goodObject();
    bad.erase("nums");
    std::string problem;
    EXPECT_FALSE(decodeScenesFile(json::array({goodObject(), bad}), &problem));
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // Scenes are counted from one in the message: the bad scene has index 1 and is reported as
    // scene 2.
    EXPECT_EQ(problem.rfind("scene 2: ", 0), 0u) << problem;
    EXPECT_FALSE(decodeScenesFile(json::object()));
}

TEST(ScenesFileText, BuiltInIdsInTheFileAreDropped)
{
    // Apart from its id this scene is valid, so the id alone causes the drop. Unlike a malformed
    // scene, it does not make the decoding fail.
    json builtIn = goodObject();
    builtIn["id"] = "builtin.sneaky";
    auto scenes = decodeScenesFile(json::array({builtIn, goodObject()}));
    ASSERT_TRUE(scenes);
    ASSERT_EQ(scenes->size(), 1u);
    EXPECT_EQ(scenes->front().id, party().id);
}

// ---------------------------------------------------------------------------- names, ids, built-ins

struct TrimRow {
    const char* name;
    const char* typed;
    const char* kept;
};
class SceneNameTrimming : public ::testing::TestWithParam<TrimRow> {};

// Trimming works inward from both ends and stops at the first character that is not a blank. In "
// \nParty " the leading space goes, the line break stops the trim, and "\nParty" is left.
TEST_P(SceneNameTrimming, TrimsSpacesAndTabsNotLineBreaks)
{
    EXPECT_EQ(trimSceneName(GetParam().typed), GetParam().kept);
}

// The no_break_space row holds UTF-8 sequences of two and three bytes, which must be removed
// whole. A hex escape runs on while hex digits follow, so the text after one must not begin with
// such a digit; P is fine.
INSTANTIATE_TEST_SUITE_P(Cases, SceneNameTrimming,
                         ::testing::Values(TrimRow{"plain", "Party", "Party"},
                                           TrimRow{"spaces_around", "  Party  ", "Party"},
                                           TrimRow{"tabs_and_spaces", "\t \tParty\t ", "Party"},
                                           TrimRow{"inner_space_kept", " My  Party ", "My  Party"},
                                           TrimRow{"only_blanks", " \t  \t", ""},
                                           TrimRow{"no_break_space", "\xC2\xA0Party\xE2\x80\x83", "Party"},
                                           TrimRow{"line_break_kept", "Party\n", "Party\n"},
                                           TrimRow{"break_inside_blanks", " \nParty ", "\nParty"}),
                         RowName{});

TEST(SceneIds, OnlyTheUuidFormNamesFiles)
{
    EXPECT_TRUE(isFileSafeSceneId("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));
    EXPECT_TRUE(isFileSafeSceneId("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"));
    EXPECT_FALSE(isFileSafeSceneId("../../../../etc/passwd"));
    EXPECT_FALSE(isFileSafeSceneId("builtin.none"));
    // Right length and right hyphens, with only the last character wrong, so the check has to
    // reach the end.
    EXPECT_FALSE(isFileSafeSceneId("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4/"));
    // The first hyphen is replaced by 0, which keeps the length at 36 and uses only permitted
    // characters. Only a check of the hyphen positions refuses it.
    EXPECT_FALSE(isFileSafeSceneId("0A1B2C3D04E5F-4A6B-8C7D-9E0F1A2B3C4D"));
    EXPECT_FALSE(isFileSafeSceneId(""));
}

TEST(BuiltInScenes, NoneThenTheAnimalSceneAsRecorded)
{
    const auto& list = builtInScenes();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "builtin.none");
    EXPECT_EQ(list[0].name, "None");
    EXPECT_EQ(list[0].effect, "none");
    // at() throws when the key is missing, so this demands a stored false and not merely an absent
    // value.
    EXPECT_EQ(list[0].params.at(Param::lookMasculine), ParamValue(false));
    EXPECT_FALSE(list[0].subject);
    const SavedScene& evil = list[1];
    EXPECT_EQ(evil.id, "builtin.evilturvel");
    EXPECT_EQ(evil.name, "Evil Turvel");
    EXPECT_EQ(evil.effect, "animal");
    EXPECT_EQ(evil.face, std::optional<std::string>("evilturvel"));
    EXPECT_EQ(evil.background, "turvel_cave.mp4");
    EXPECT_EQ(evil.param(Param::bodyless), ParamValue(true));
    // Zero nudges are stored explicitly; a missing entry would throw here.
    EXPECT_EQ(evil.arrs.at("shapeNudges").at("animal"), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(evil.subject, (std::vector<double>{1, 0, 0, 0}));
    // Comparing addresses shows that repeated calls return the same list, so references into it do
    // not refer to a temporary copy.
    EXPECT_EQ(&builtInScenes(), &list);

    // Only the id is passed in; the name and effect match those of the first built-in scene.
    SavedScene other = makeBuiltInScene("builtin.other");
    EXPECT_EQ(other.id, "builtin.other");
    EXPECT_EQ(other.name, "None");
    EXPECT_EQ(other.effect, "none");
}

}  // namespace
}  // namespace pipeline
