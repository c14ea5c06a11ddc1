// The chosen voice: loading from stored keys, titles, summaries and the live settings it publishes.
#include "voice/VoiceStore.h"
#include "platform/Defaults.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using quillora::test::PrintTo;
using namespace voice;

namespace {

platform::Defaults::Bytes bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

// Compares exactly, without a tolerance. A NaN would fail here, as it equals nothing, not even
// itself.
void expectSettings(const VoiceSettings& s, double pitch, double growl, double warble, double reverb, double echo)
{
    EXPECT_EQ(s.pitch, pitch);
    EXPECT_EQ(s.growl, growl);
    EXPECT_EQ(s.warble, warble);
    EXPECT_EQ(s.reverb, reverb);
    EXPECT_EQ(s.echo, echo);
}

// One state of the stored keys and what the store must make of it. The two keys are judged apart:
// a custom voice that can't be read still leaves the mode as custom.
struct LoadRow {
    const char* name;
    const char* mode;    // stored "voiceMode", null: missing
    const char* custom;  // stored "voiceCustom" JSON, null: missing
    VoiceMode wantMode;
    VoiceSettings wantCustom;
};

class VoiceStoreLoad : public ::testing::TestWithParam<LoadRow> {};

TEST_P(VoiceStoreLoad, readsStoredKeys)
{
    const LoadRow& row = GetParam();
    platform::Defaults d("");
    // The keys go in before the store is built, because the test is about what its constructor
    // loads.
    if (row.mode)
        d.set("voiceMode", row.mode);
    if (row.custom)
        d.set("voiceCustom", bytes(row.custom));
    VoiceStore store(d);
    EXPECT_EQ(store.mode(), row.wantMode);
    EXPECT_TRUE(sameSettings(store.custom(), row.wantCustom));
    // No setter has been called yet, so this shows that building the store is enough to publish
    // the live settings.
    EXPECT_TRUE(sameSettings(liveVoiceSettings(), store.effectiveSettings()));
}

// The custom voice when none is stored or the stored one can't be used: pitch -4 and reverb 20, in
// the order pitch, growl, warble, reverb, echo.
const VoiceSettings fallback{-4, 0, 0, 20, 0};

// The whole row has its keys in reverse order, so values must be matched by name and not by place.
// One missing key or one text value discards the whole set: with echo missing, the pitch of 1 is
// not kept either and the fallback's -4 stands.
INSTANTIATE_TEST_SUITE_P(
    Rows, VoiceStoreLoad,
    ::testing::Values(LoadRow{"nothing_stored", nullptr, nullptr, VoiceMode::off, fallback},
                      LoadRow{"monster", "monster", nullptr, VoiceMode::monster, fallback},
                      LoadRow{"capital_letter_is_no_mode", "Monster", nullptr, VoiceMode::off, fallback},
                      LoadRow{"custom_whole",
                              "custom",
                              R"({"echo":5,"reverb":4,"warble":3,"growl":2,"pitch":1})",
                              VoiceMode::custom,
                              {1, 2, 3, 4, 5}},
                      LoadRow{"custom_missing_a_key", "custom", R"({"pitch":1,"growl":2,"warble":3,"reverb":4})",
                              VoiceMode::custom, fallback},
                      LoadRow{"custom_text_value", "custom",
                              R"({"pitch":"1","growl":2,"warble":3,"reverb":4,"echo":5})", VoiceMode::custom,
                              fallback},
                      LoadRow{"custom_not_json", "custom", "\x01garbage", VoiceMode::custom, fallback},
                      LoadRow{"custom_array", "custom", "[1,2,3,4,5]", VoiceMode::custom, fallback}),
    quillora::test::RowName());

// Being on depends on the settings in effect and not on the mode: custom is chosen here, yet with
// five zeros the voice counts as off.
TEST(VoiceStore, customWithAllZeroIsNoChange)
{
    platform::Defaults d("");
    VoiceStore store(d);
    store.setCustom({});
    store.setMode(VoiceMode::custom);
    EXPECT_EQ(store.title(), "Custom (no change)");
    EXPECT_FALSE(store.isOn());
}

// Zero values are left out, pitch carries its sign, and 12.4 is shown as 12. The custom values are
// set after the mode here and before it in the test above; both orders must work.
TEST(VoiceStore, summaryAndTitleOfCustom)
{
    platform::Defaults d("");
    VoiceStore store(d);
    store.setMode(VoiceMode::custom);
    store.setCustom({3, 0, 12.4, 0, 50});
    EXPECT_EQ(summary(store.custom()), "Pitch +3 \u00b7 Warble 12 \u00b7 Echo 50");
    EXPECT_EQ(store.title(), "Custom: Pitch +3 \u00b7 Warble 12 \u00b7 Echo 50");
    EXPECT_TRUE(store.isOn());
}

// The summary and isOn judge a value differently: a growl of -5 prints nothing but still counts as
// a change. An empty summary is therefore no sign that the voice is off.
TEST(VoiceStore, negativeGrowlIsLeftOutOfSummaryButIsOn)
{
    platform::Defaults d("");
    VoiceStore store(d);
    store.setMode(VoiceMode::custom);
    store.setCustom({0, -5, 0, 0, 0});
    EXPECT_EQ(summary(store.custom()), "");
    EXPECT_TRUE(store.isOn());
}

// Under a preset, setCustom saves the new values but must not touch what is live; they wait in the
// store until custom is chosen.
TEST(VoiceStore, customChangedUnderMonsterKeepsThePresetLive)
{
    platform::Defaults d("");
    VoiceStore store(d);
    store.setMode(VoiceMode::monster);
    store.setCustom({5, 6, 7, 8, 9});
    expectSettings(liveVoiceSettings(), -9, 37, 0, 33, 0);
    const auto stored = d.data("voiceCustom");
    ASSERT_TRUE(stored);
    // Decoded instead of compared as text, so the order of keys and the way numbers are written
    // are free to change.
    const auto back = decodeVoiceSettings(std::string(stored->begin(), stored->end()));
    ASSERT_TRUE(back);
    expectSettings(*back, 5, 6, 7, 8, 9);
    EXPECT_EQ(d.string("voiceMode").value_or(""), "monster");
}

TEST(VoiceStore, presetsAndTitles)
{
    platform::Defaults d("");
    VoiceStore store(d);
    const std::pair<VoiceMode, const char*> titles[] = {{VoiceMode::off, "Off"},
                                                        {VoiceMode::monster, "Monster"},
                                                        {VoiceMode::chipmunk, "Chipmunk"},
                                                        {VoiceMode::alien, "Alien"}};
    // One store goes through all the modes, so each switch must replace the title and the state
    // left by the one before.
    for (const auto& [mode, title] : titles) {
        store.setMode(mode);
        EXPECT_EQ(store.title(), title);
        EXPECT_EQ(store.isOn(), mode != VoiceMode::off);
    }
    store.setMode(VoiceMode::chipmunk);
    expectSettings(liveVoiceSettings(), 7, 0, 0, 0, 0);
    store.setMode(VoiceMode::alien);
    // The warble comes in and chipmunk's pitch of 7 gives way to 3: a preset replaces the whole
    // set and adds nothing to the last one.
    expectSettings(liveVoiceSettings(), 3, 0, 56, 0, 0);
}

// JSON has no way to write NaN, so it has to be replaced before saving. Just the bad value becomes
// 0 and the growl of 10 stays, unlike loading, where one bad value discards the set.
TEST(VoiceStore, nonFiniteCustomIsStoredAsZero)
{
    platform::Defaults d("");
    VoiceStore store(d);
    store.setCustom({std::numeric_limits<double>::quiet_NaN(), 10, 0, 0, 0});
    const auto stored = d.data("voiceCustom");
    ASSERT_TRUE(stored);
    const auto back = decodeVoiceSettings(std::string(stored->begin(), stored->end()));
    ASSERT_TRUE(back);
    expectSettings(*back, 0, 10, 0, 0, 0);
}

}  // namespace
