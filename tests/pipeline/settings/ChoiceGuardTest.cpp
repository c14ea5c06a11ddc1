// The guard against a stored choice that crashes the app at every start: real crashes (a child
// process killed by SIGSEGV while it applies a choice) on a real settings file, then the next start.
#include "pipeline/ChoiceGuard.h"
#include "pipeline/Parameters.h"
#include "platform/Defaults.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>

namespace pipeline {
namespace {

using Json = nlohmann::json;

class ChoiceGuardTest : public testing::Test {
protected:
    // Runs `work` in a child process on its own store and guard, which then crashes at once (before
    // the store's own delayed write).
    void crashWhile(const std::function<void(platform::Defaults&, ChoiceGuard&)>& work)
    {
        EXPECT_EXIT(
            {
                platform::Defaults store(file);
                ChoiceGuard guard(store);
                guard.started();
                work(store, guard);
                std::raise(SIGSEGV);
            },
            testing::KilledBySignal(SIGSEGV), "");
    }
    // A run that ends through its quit steps.
    void cleanRun(const std::function<void(platform::Defaults&, ChoiceGuard&)>& work)
    {
        platform::Defaults store(file);
        ChoiceGuard guard(store);
        guard.started();
        work(store, guard);
        guard.quitCleanly();
    }
    // The choices of a settled profile, and keys the guard never touches.
    void settledProfile()
    {
        platform::Defaults store(file);
        store.set("effect", "turvel");
        store.set("look", "glam");
        store.set("background", "blur");
        store.set("modelFits", "kept");
        store.setArray("mutedMics", Json::array({"alsa_input.usb"}));
        ChoiceGuard guard(store);
        guard.framesMade(0);
        guard.framesMade(ChoiceGuard::framesToTrust);
        guard.quitCleanly();
    }

    quillora::test::TempDir dir;
    const std::filesystem::path file = dir.path / "settings.json";
};

struct ChangeCase {
    const char* name;
    std::function<void(platform::Defaults&)> change;
    std::string key;
    std::string sentence;
};

class CrashWhileApplying : public ChoiceGuardTest, public testing::WithParamInterface<ChangeCase> {};

TEST_P(CrashWhileApplying, LeavesThatChoiceOutAtTheNextStartAndSaysSo)
{
    const ChangeCase& c = GetParam();
    settledProfile();
    crashWhile([&](platform::Defaults& store, ChoiceGuard& guard) {
        guard.framesMade(0);
        guard.framesMade(ChoiceGuard::framesToTrust);  // the start's choices showed working
        c.change(store);
    });

    platform::Defaults store(file);
    ChoiceGuard guard(store);
    EXPECT_EQ(guard.skipped(), std::vector<std::string>{c.key});
    EXPECT_FALSE(store.contains(c.key)) << "back to its default";
    EXPECT_EQ(guard.sentence(), c.sentence);
    // The rest of the profile is as it was.
    if (c.key != "effect")
        EXPECT_EQ(store.string("effect"), "turvel");
    EXPECT_EQ(store.string("look"), "glam");
    EXPECT_EQ(store.string("background"), "blur");
    EXPECT_EQ(store.string("modelFits"), "kept");
    EXPECT_EQ(store.stringArray("mutedMics"), std::vector<std::string>{"alsa_input.usb"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, CrashWhileApplying,
    testing::Values(
        ChangeCase{"teleprompter", [](platform::Defaults& s) { s.set("prompterShowing", true); }, "prompterShowing",
                   "Quillora closed unexpectedly last time while applying the teleprompter, so it starts without "
                   "that choice."},
        ChangeCase{"photoFace", [](platform::Defaults& s) { s.set("effect", "custom"); }, "effect",
                   "Quillora closed unexpectedly last time while applying the face, so it starts without that "
                   "choice."},
        ChangeCase{"worn",
                   [](platform::Defaults& s) {
                       s.setDictionary("worn", Json{{"hat", "cowboy"}});
                   },
                   "worn",
                   "Quillora closed unexpectedly last time while applying what you wear, so it starts without "
                   "that choice."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChoiceGuardTest, AStartThatCrashesBeforeAnyPictureLeavesOutEveryStoredChoiceNextTime)
{
    settledProfile();
    crashWhile([](platform::Defaults&, ChoiceGuard&) {});  // restored, never shown working

    platform::Defaults store(file);
    ChoiceGuard guard(store);
    EXPECT_EQ(guard.skipped(), (std::vector<std::string>{"effect", "look", "background"}));
    EXPECT_EQ(guard.sentence(), "Quillora closed unexpectedly last time while applying the face, the look and the "
                                "background, so it starts without those choices.");
    EXPECT_FALSE(store.contains("effect"));
    EXPECT_EQ(store.string("modelFits"), "kept");
    EXPECT_EQ(store.stringArray("mutedMics"), std::vector<std::string>{"alsa_input.usb"});
}

TEST_F(ChoiceGuardTest, WhatTheStartWritesBelongsToTheStartNotToTheChanges)
{
    settledProfile();
    crashWhile([](platform::Defaults& store, ChoiceGuard& guard) {
        guard.framesMade(0);
        guard.framesMade(ChoiceGuard::framesToTrust);
        store.set("prompterShowing", true);
    });
    // The next start leaves that change out, writes a default the first time and crashes before any
    // picture: a crash of the start, which leaves out all it restored.
    EXPECT_EXIT(
        {
            platform::Defaults store(file);
            ChoiceGuard guard(store);
            store.set("greenScreen", false);
            guard.started();
            store.sync();
            std::raise(SIGSEGV);
        },
        testing::KilledBySignal(SIGSEGV), "");
    platform::Defaults store(file);
    ChoiceGuard guard(store);
    EXPECT_EQ(guard.skipped(), (std::vector<std::string>{"effect", "look", "background", "greenScreen"}));
}

TEST_F(ChoiceGuardTest, ACleanQuitKeepsEveryChoiceAndAChangeNoPictureShowedStaysTheSuspect)
{
    settledProfile();
    cleanRun([](platform::Defaults& store, ChoiceGuard&) { store.set("effect", "custom"); });
    cleanRun([](platform::Defaults& store, ChoiceGuard& guard) {
        EXPECT_TRUE(guard.skipped().empty());
        EXPECT_EQ(store.string("effect"), "custom");
        EXPECT_TRUE(guard.sentence().empty());
    });
    // The next start crashes with it before any picture showed it: only it is left out.
    crashWhile([](platform::Defaults&, ChoiceGuard&) {});
    platform::Defaults store(file);
    ChoiceGuard guard(store);
    EXPECT_EQ(guard.skipped(), std::vector<std::string>{"effect"});
    EXPECT_EQ(store.string("look"), "glam");
}

TEST_F(ChoiceGuardTest, PicturesMadeWithTheChoicesClearTheMarkerAndSettingTheSameValueIsNoChange)
{
    settledProfile();
    crashWhile([](platform::Defaults& store, ChoiceGuard& guard) {
        store.set("prompterShowing", true);
        guard.framesMade(500);
        EXPECT_TRUE(guard.applying());
        guard.framesMade(500 + ChoiceGuard::framesToTrust - 1);
        EXPECT_TRUE(guard.applying());
        guard.framesMade(500 + ChoiceGuard::framesToTrust);
        EXPECT_FALSE(guard.applying());
        store.set("look", "glam");  // as a restore writes what it read
        EXPECT_FALSE(guard.applying());
        store.sync();  // the crash comes later, on something else
    });
    platform::Defaults store(file);
    ChoiceGuard guard(store);
    EXPECT_TRUE(guard.skipped().empty());
    EXPECT_EQ(store.boolValue("prompterShowing"), true);
}

// The table's parameters that name themselves to the guard are watched under that name, and the
// watched list keeps the user's names grouped: the sentence names each once.
TEST(ChoiceGuardWatch, TheTableParametersItNamesAreWatched)
{
    const auto& watched = ChoiceGuard::watched();
    for (const auto& row : parameters()) {
        if (row.guardLabel.empty())
            continue;
        const bool found = std::any_of(watched.begin(), watched.end(), [&](const ChoiceGuard::Watched& w) {
            return w.key == row.key && w.label == row.guardLabel;
        });
        EXPECT_TRUE(found) << row.key;
    }
    std::vector<std::string_view> labels;
    for (const auto& w : watched)
        if (labels.empty() || labels.back() != w.label) {
            EXPECT_EQ(std::count(labels.begin(), labels.end(), w.label), 0) << w.label;
            labels.push_back(w.label);
        }
}

}  // namespace
}  // namespace pipeline
