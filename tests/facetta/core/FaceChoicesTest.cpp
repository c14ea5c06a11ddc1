/*
 * Pins the stored texts, titles, order and hashing of the enumerated choices, which are saved as
 * text and read back from it. Rows that name their kind as a string are sent to template helpers
 * for the matching enum, so one table serves four kinds. Valid texts go through text, JSON and
 * hash and must come back as the same case; unknown texts must give no value from fromText and a
 * KindDecodeError from JSON. Further tests fix the lists and titles, and a last table covers the
 * kinds used by settings.
 */
#include "facetta/core/FaceChoices.h"
#include "facetta/core/Look.h"
#include "facetta/core/ModelDrawing.h"
#include "facetta/core/ScreenColor.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

using namespace facetta;

namespace {

using quillora::test::PrintTo;

// One row per case of every kind: its stored text, in declaration order.
struct TextCase {
    // Selects the enum in the tests that take this row; it must be one of the names compared
    // there.
    std::string kind;
    // Both the position in allCases and the expected numeric value of the enumerator.
    int index;
    std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.kind << " " << c.text;
}

// The texts are written out by hand and not taken from allCases, so renaming or reordering a case
// fails the tests instead of changing the expectation along with the code. A new case needs its
// text here, a higher loop bound and a new size in AllCasesSizesAndFirsts.
std::vector<TextCase> allTextCases()
{
    std::vector<TextCase> rows;
    const char* effects[] = {"none",     "turvel",     "googly", "orange", "banana",
                             "broccoli", "lostKitten", "custom", "animal"};
    const char* wigs[] = {"none", "swept",  "spiky",  "bob",  "wavy", "pixie",
                          "afro", "mullet", "quiffa", "bowl", "bald"};
    const char* shapes[] = {"features", "googly", "whole", "mouth"};
    const char* accessories[] = {"wig", "hat", "glasses", "beard"};
    for (int i = 0; i < 9; ++i)
        rows.push_back({"Effect", i, effects[i]});
    for (int i = 0; i < 11; ++i)
        rows.push_back({"Wig", i, wigs[i]});
    for (int i = 0; i < 4; ++i)
        rows.push_back({"ShapeFace", i, shapes[i]});
    for (int i = 0; i < 4; ++i)
        rows.push_back({"AccessoryKind", i, accessories[i]});
    return rows;
}

// Round-trips one row through its kind: text value, fromText, JSON both ways, hashing.
template <class Kind>
void checkRoundTrip(const TextCase& row)
{
    // Stops this helper before the next line can index past the end, which would happen if a case
    // were removed from the enum but not from the table.
    ASSERT_LT(static_cast<std::size_t>(row.index), allCases<Kind>().size());
    const Kind value = allCases<Kind>()[row.index];
    // Ties list order to enumerator value: "banana" is at index 4, so its enumerator must also
    // convert to 4.
    EXPECT_EQ(static_cast<int>(value), row.index);
    EXPECT_EQ(textValue(value), row.text);
    EXPECT_EQ(fromText<Kind>(row.text), value);

    const nlohmann::json j = value;
    EXPECT_EQ(j, nlohmann::json(row.text));
    EXPECT_EQ(j.template get<Kind>(), value);
    // Goes through real JSON source as well as a value built in memory. Adding bare quotes is
    // enough because none of the texts holds a character that JSON must escape.
    EXPECT_EQ(nlohmann::json::parse("\"" + row.text + "\"").template get<Kind>(), value);

    // The hash is that of the stored text, not of the enumerator's number, so it stays the same
    // when cases are reordered.
    EXPECT_EQ(std::hash<Kind>{}(value), std::hash<std::string_view>{}(row.text));
}

class KindText : public testing::TestWithParam<TextCase> {};

TEST_P(KindText, RoundTripsThroughTextAndJson)
{
    const auto& row = GetParam();
    // The kind is known only at run time but the helper needs it as a template argument, hence the
    // chain. The last branch takes whatever is left, so a fifth kind needs its own branch or it
    // would be checked as an AccessoryKind.
    if (row.kind == "Effect")
        checkRoundTrip<Effect>(row);
    else if (row.kind == "Wig")
        checkRoundTrip<Wig>(row);
    else if (row.kind == "ShapeFace")
        checkRoundTrip<ShapeFace>(row);
    else
        checkRoundTrip<AccessoryKind>(row);
}

// The kind has to be part of the name: "none" belongs to both Effect and Wig and "googly" to both
// Effect and ShapeFace, and GoogleTest requires unique names within a suite.
INSTANTIATE_TEST_SUITE_P(EveryCase, KindText, testing::ValuesIn(allTextCases()),
                         [](const auto& info) { return info.param.kind + "_" + info.param.text; });

// Texts that name no case: other capitals, spaces, empty, a title instead of the text, another kind's text.
struct BadText {
    std::string name;
    std::string kind;
    std::string text;
};

class KindUnknownText : public testing::TestWithParam<BadText> {};

// The two ways in report failure differently: fromText returns an empty optional, while decoding
// from JSON throws.
template <class Kind>
void checkRejected(const std::string& text)
{
    EXPECT_FALSE(fromText<Kind>(text).has_value());
    EXPECT_THROW(nlohmann::json(text).template get<Kind>(), KindDecodeError);
}

TEST_P(KindUnknownText, GivesNoValueAndFailsToDecode)
{
    const auto& row = GetParam();
    if (row.kind == "Effect")
        checkRejected<Effect>(row.text);
    else if (row.kind == "Wig")
        checkRejected<Wig>(row.text);
    else if (row.kind == "ShapeFace")
        checkRejected<ShapeFace>(row.text);
    else
        checkRejected<AccessoryKind>(row.text);
}

// Matching is exact, with no trimming and no case folding, so "none " and "Turvel" both fail.
// "turvel" is a valid Effect but still names no ShapeFace, so texts are not shared between kinds.
INSTANTIATE_TEST_SUITE_P(
    Texts, KindUnknownText,
    testing::Values(BadText{"CapitalFirst", "Effect", "Turvel"}, BadText{"AllCaps", "Effect", "TURVEL"},
                    BadText{"Empty", "Effect", ""}, BadText{"Title", "Effect", "Lost kitten"},
                    BadText{"LowerCamelBroken", "Effect", "lostkitten"}, BadText{"TrailingSpace", "Effect", "none "},
                    BadText{"WigTitle", "Wig", "Black bob"}, BadText{"WigCaps", "Wig", "Quiffa"},
                    BadText{"WigUnknown", "Wig", "mohawk"}, BadText{"ShapeFromEffect", "ShapeFace", "turvel"},
                    BadText{"ShapeCaps", "ShapeFace", "Whole"}, BadText{"AccessoryPlural", "AccessoryKind", "hats"},
                    BadText{"AccessoryEmpty", "AccessoryKind", ""}),
    quillora::test::RowName());

// A wrong JSON type must raise the same error as an unknown text, so a caller has one exception to
// catch. The array fails although its only element is a valid text.
TEST(KindJson, NonStringValuesFailToDecode)
{
    EXPECT_THROW(nlohmann::json(3).get<Effect>(), KindDecodeError);
    EXPECT_THROW(nlohmann::json(nullptr).get<Wig>(), KindDecodeError);
    EXPECT_THROW(nlohmann::json::array({"none"}).get<ShapeFace>(), KindDecodeError);
}

TEST(KindJson, DecodeErrorNamesTheKindAndText)
{
    // EXPECT_THROW would check only the type, so the error is caught by hand to look at its
    // message. FAIL covers the case where nothing is thrown.
    try {
        nlohmann::json("mohawk").get<Wig>();
        FAIL() << "no error";
    } catch (const KindDecodeError& e) {
        EXPECT_NE(std::string(e.what()).find("mohawk"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("Wig"), std::string::npos);
    }
}

TEST(KindJson, WorksInsideStoredRecords)
{
    const nlohmann::json scene = {{"effect", Effect::lostKitten}, {"wig", Wig::quiffa}};
    // The library's default object keeps its keys sorted, so "effect" comes before "wig" whatever
    // order they were added in.
    EXPECT_EQ(scene.dump(), R"({"effect":"lostKitten","wig":"quiffa"})");
    EXPECT_EQ(scene.at("wig").get<Wig>(), Wig::quiffa);
}

struct TitleCase {
    const char* name;
    Effect effect;
    const char* title;
    bool acceptsWear;
};

class EffectProperties : public testing::TestWithParam<TitleCase> {};

TEST_P(EffectProperties, TitleAndWear)
{
    EXPECT_EQ(title(GetParam().effect), GetParam().title);
    EXPECT_EQ(acceptsWear(GetParam().effect), GetParam().acceptsWear);
}

// Titles can't be derived from the stored texts: googly is shown as "Googly turvel" and custom as
// "Your face". Wear is refused by none, lostKitten and animal.
INSTANTIATE_TEST_SUITE_P(EveryEffect, EffectProperties,
                         testing::Values(TitleCase{"None", Effect::none, "None", false},
                                         TitleCase{"Turvel", Effect::turvel, "Turvel", true},
                                         TitleCase{"Googly", Effect::googly, "Googly turvel", true},
                                         TitleCase{"Orange", Effect::orange, "Orange", true},
                                         TitleCase{"Banana", Effect::banana, "Banana", true},
                                         TitleCase{"Broccoli", Effect::broccoli, "Broccoli", true},
                                         TitleCase{"LostKitten", Effect::lostKitten, "Lost kitten", false},
                                         TitleCase{"Custom", Effect::custom, "Your face", true},
                                         TitleCase{"Animal", Effect::animal, "Animal", false}),
                         quillora::test::RowName());

// Order matters as well as content, since the vectors are compared element by element; a new
// pickable effect has to be added here at its place.
TEST(EffectLists, PickableIsEveryCaseButCustomAndAnimalInOrder)
{
    const std::vector<Effect> expected{Effect::none,   Effect::turvel,   Effect::googly,    Effect::orange,
                                       Effect::banana, Effect::broccoli, Effect::lostKitten};
    EXPECT_EQ(std::vector<Effect>(pickableEffects().begin(), pickableEffects().end()), expected);
}

TEST(KindLists, AllCasesSizesAndFirsts)
{
    EXPECT_EQ(allCases<Effect>().size(), 9u);
    EXPECT_EQ(allCases<Wig>().size(), 11u);
    EXPECT_EQ(allCases<Wig>().front(), Wig::none);
    EXPECT_EQ(allCases<ShapeFace>().size(), 4u);
    EXPECT_EQ(allCases<ShapeFace>().front(), ShapeFace::features);
    EXPECT_EQ(allCases<AccessoryKind>().size(), 4u);
}

TEST(WigTitles, MatchThePickers)
{
    const std::vector<std::string> expected{"No wig", "Swept",  "Spiky",  "Black bob", "Long wavy", "Platinum pixie",
                                            "Afro",   "Mullet", "Quiffa", "Bowl cut",  "Bald"};
    std::vector<std::string> titles;
    // Titles are collected in allCases order, so swapping two wigs fails here even if each keeps
    // its own title.
    for (Wig w : allCases<Wig>())
        titles.emplace_back(title(w));
    EXPECT_EQ(titles, expected);
}

TEST(KindHashing, UsableInSets)
{
    std::unordered_set<Effect> set{Effect::turvel, Effect::turvel, Effect::animal};
    EXPECT_EQ(set.size(), 2u);
}

// The settings' kinds keep their stored texts and titles, read back only from the exact text.
TEST(CaseTables, SettingKindsKeepTheirTextsAndTitles)
{
    // Each row fills exactly one of the three optionals, and that one decides which block below
    // runs. "auto" can therefore appear twice, once as ModelDrawing with the title "Automatic" and
    // once as ScreenColor with "Auto". The Look rows leave the title blank because it is not
    // compared.
    const struct {
        std::string_view text, title;
        std::optional<ModelDrawing> drawing;
        std::optional<ScreenColor> screen;
        std::optional<Look> look;
    } rows[] = {
        {"auto", "Automatic", ModelDrawing::automatic, {}, {}},
        {"card", "Graphics card", ModelDrawing::card, {}, {}},
        {"processor", "Processor", ModelDrawing::processor, {}, {}},
        {"auto", "Auto", {}, ScreenColor::auto_, {}},
        {"green", "Green", {}, ScreenColor::green, {}},
        {"blue", "Blue", {}, ScreenColor::blue, {}},
        {"none", "", {}, {}, Look::none},
        {"natural", "", {}, {}, Look::natural},
        {"glam", "", {}, {}, Look::glam},
        {"bold", "", {}, {}, Look::bold},
        {"glamour", "", {}, {}, Look::glamour},
        {"old", "", {}, {}, Look::old},
    };
    for (const auto& row : rows) {
        // Adds the row's text to failure messages, which would otherwise point at the same line
        // for every row.
        SCOPED_TRACE(std::string(row.text));
        if (row.drawing) {
            EXPECT_EQ(textValue(*row.drawing), row.text);
            EXPECT_EQ(title(*row.drawing), row.title);
            EXPECT_EQ(fromText<ModelDrawing>(row.text), row.drawing);
            // A title must not be accepted in place of the text, even where the two differ only by
            // a capital, as with "Green" and "green".
            EXPECT_FALSE(fromText<ModelDrawing>(row.title));
        }
        if (row.screen) {
            EXPECT_EQ(textValue(*row.screen), row.text);
            EXPECT_EQ(title(*row.screen), row.title);
            EXPECT_EQ(fromText<ScreenColor>(row.text), row.screen);
            EXPECT_FALSE(fromText<ScreenColor>(row.title));
        }
        if (row.look) {
            EXPECT_EQ(textValue(*row.look), row.text);
            EXPECT_EQ(fromText<Look>(row.text), row.look);
        }
    }
    // The loop can't notice a case that has no row, so the sizes are checked separately.
    EXPECT_EQ(allCases<ModelDrawing>().size(), 3u);
    EXPECT_EQ(allCases<ScreenColor>().size(), 3u);
    EXPECT_EQ(allCases<Look>().size(), 6u);
    EXPECT_FALSE(fromText<Look>("Glam"));
}
}  // namespace
