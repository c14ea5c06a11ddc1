// The choice table: each kind is stored under its row's key, read back through `chosen`, and told
// once to subscribers after it is stored and handed to the engine, with the id it replaced.
#include "tests/support/FilterStateFixture.h"

using namespace pipeline;
using namespace pipeline::testing;

namespace {

struct ChoiceCase {
    const char* name;
    ChoiceKind kind;
    std::string id;
    std::string expected;  // chosen afterwards
    bool told;             // a notice of the kind came
    bool handedFirst;      // the engine had its hand-off before the notice
};

class Choose : public FilterFixture, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(Choose, StoresThenHandsOnThenTellsWithTheOneBefore)
{
    const auto& c = GetParam();
    const auto& row = choiceRow(c.kind);
    const std::string before = state->chosen(c.kind);
    std::vector<std::string> seen;  // what a subscriber finds when told
    QObject::connect(state.get(), &FilterState::choiceChanged, [&](ChoiceKind kind, const std::string& was) {
        if (kind == c.kind)
            seen.push_back(was + " > " + state->chosen(kind) + ", stored " +
                           store->string(row.storeKey).value_or("-") + (handOffs.empty() ? "" : ", handed"));
    });
    state->choose(c.kind, c.id);
    EXPECT_EQ(state->chosen(c.kind), c.expected);
    std::vector<std::string> expected;
    if (c.told)
        expected.push_back(before + " > " + c.expected + ", stored " + c.expected + (c.handedFirst ? ", handed" : ""));
    EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Choose,
    ::testing::Values(ChoiceCase{"effect", ChoiceKind::effect, "googly", "googly", true, true},
                      ChoiceCase{"effect_text_that_is_no_effect", ChoiceKind::effect, "fancy", "turvel", false, false},
                      ChoiceCase{"torso", ChoiceKind::torso, "robot", "robot", true, true},
                      ChoiceCase{"visitor", ChoiceKind::visitor, "elf", "elf", true, false},
                      ChoiceCase{"background", ChoiceKind::background, "studio.blue", "studio.blue", true, false},
                      ChoiceCase{"model", ChoiceKind::model, "bust", "bust", true, false}),
    RowName{});

TEST(ChoiceRows, InTheOrderOfTheirKinds)
{
    for (std::size_t i = 0; i < choiceRows.size(); ++i)
        EXPECT_EQ(static_cast<std::size_t>(choiceRows[i].kind), i);
    EXPECT_EQ(choiceRow(ChoiceKind::model).none, "");
    EXPECT_TRUE(choiceRow(ChoiceKind::model).sceneKey.empty());
}

using Choices = FilterFixture;

// A background that is not installed becomes "none"; "blur" blurs.
TEST_F(Choices, BackgroundIsCheckedAgainstWhatIsInstalled)
{
    auto h = host();
    h.installed = [](ChoiceKind kind, const std::string& id) {
        return kind != ChoiceKind::background || id == "none" || id == "blur" || id == "studio.blue";
    };
    state = std::make_unique<FilterState>(std::move(h));
    state->choose(ChoiceKind::background, "studio.blue");
    EXPECT_EQ(state->chosen(ChoiceKind::background), "studio.blue");
    state->choose(ChoiceKind::background, "../gone.mp4");
    EXPECT_EQ(state->chosen(ChoiceKind::background), "none");
    EXPECT_EQ(store->string("background"), "none");
    EXPECT_FALSE(settings.blurBackground);
    state->choose(ChoiceKind::background, "blur");
    EXPECT_TRUE(settings.blurBackground);
}

// Choosing the same id again tells again: loaders decide what a repeat means.
TEST_F(Choices, TheSameIdTellsAgain)
{
    int told = 0;
    QObject::connect(state.get(), &FilterState::choiceChanged, [&](ChoiceKind kind, const std::string& was) {
        if (kind == ChoiceKind::visitor && was == "elf")
            ++told;
    });
    state->choose(ChoiceKind::visitor, "elf");
    state->choose(ChoiceKind::visitor, "elf");
    EXPECT_EQ(told, 1);
}

}  // namespace
