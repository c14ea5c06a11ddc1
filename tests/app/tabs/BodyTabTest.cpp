// The Body tab over a real Pipeline: body display names, the torso tiles with the built-in torsos,
// choosing one (stored, loaded, outlined), the rows that show only while a torso is worn or others
// wear the face, and the floating head switch.
#include "app/tabs/BodyTab.h"

#include "app/tabs/GreenSwitch.h"
#include "pipeline/FilterState.h"
#include "pipeline/Parameters.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Torsos.h"
#include "platform/Defaults.h"
#include "tests/support/QtApp.h"
#include "tests/support/QuietPipeline.h"
#include "tests/support/TempDir.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using app::tabs::bodyDisplayName;
using app::tabs::BodyTab;

namespace {

// Checks the naming of bodies as a plain function from id to text, then runs a BodyTab over a
// quiet Pipeline. The tab tests click tiles and switches with simulated mouse presses and follow
// each choice into the filters, the settings store and the torso loader. Loading does not finish
// within the click, so the tests wait for it before asking about its result.
TEST(BodyDisplayName, BodiesTheirSexAndPlainIds)
{
    // The rows fix the edge cases: doubled underscores count as one, "other" is shown as F, and
    // "body_male", with no style after the sex, is merely capitalised to "Body_male".
    struct Case {
        const char* id;
        const char* name;
    } cases[] = {{"body_male_casual", "Casual M"},
                 {"body_female_casual", "Casual F"},
                 {"body_other_casual", "Casual F"},
                 {"body__male__casual", "Casual M"},
                 {"hoodie", "Hoodie"},
                 {"body_builder_big", "Bodybuilder XL"},
                 {"body_builder", "Bodybuilder"},
                 {"body_male", "Body_male"},
                 {"big suit", "Big Suit"},
                 {"SUIT", "Suit"}};
    for (const auto& c : cases)
        EXPECT_EQ(bodyDisplayName(c.id), QString::fromUtf8(c.name)) << c.id;
}

class Tab : public ::testing::Test {
protected:
    void SetUp() override
    {
        quillora::test::widgetsApp();
        q = std::make_unique<quillora::test::QuietPipeline>();
    }
    // Held by pointer so that it can be made in SetUp(), after the application object exists.
    std::unique_ptr<quillora::test::QuietPipeline> q;
    pipeline::Pipeline& pipe() { return q->pipeline; }
};

TEST_F(Tab, TilesListTheTorsosAndAClickWearsOne)
{
    auto& p = pipe();
    int adjusted = 0;
    BodyTab tab(p, {[&adjusted] { ++adjusted; }, {}});
    // The checks below use isVisible(), which stays false for any child of a window that is not
    // shown.
    tab.show();
    std::vector<std::string> ids;
    for (const auto& [id, tile] : tab.tiles())
        ids.push_back(id);
    // The clicks below go by position, 0 for "none" and 2 for "suit", so this order has to hold
    // first.
    EXPECT_EQ(ids, (std::vector<std::string>{"none", "hoodie", "suit"}));
    EXPECT_EQ(tab.tiles()[0].second->text(), "None");
    EXPECT_EQ(tab.tiles()[2].second->text(), "Suit");
    EXPECT_TRUE(tab.tiles()[0].second->isOn());
    EXPECT_FALSE(tab.adjustButton()->isVisible());

    QTest::mouseClick(tab.tiles()[2].second, Qt::LeftButton);
    EXPECT_EQ(p.filters().torso(), "suit");
    EXPECT_EQ(q->store.string("torso"), std::optional<std::string>("suit"));
    EXPECT_TRUE(tab.tiles()[2].second->isOn());
    EXPECT_FALSE(tab.tiles()[0].second->isOn());
    // Without the wait, the signature could be asked for while the torso is still loading.
    p.torsos().waitForLoads();
    EXPECT_TRUE(p.torsos().hasSignature());
    ASSERT_TRUE(tab.adjustButton()->isVisible());
    EXPECT_EQ(tab.adjustButton()->toolTip(), "Move, size, tilt and colour it in the Adjust tray");
    QTest::mouseClick(tab.adjustButton(), Qt::LeftButton);
    EXPECT_EQ(adjusted, 1);

    QTest::mouseClick(tab.tiles()[0].second, Qt::LeftButton);
    p.torsos().waitForLoads();
    EXPECT_EQ(p.filters().torso(), "none");
    EXPECT_FALSE(p.torsos().hasSignature());
    EXPECT_FALSE(tab.adjustButton()->isVisible());
}

TEST_F(Tab, OthersInFrameAndTheFloatingHead)
{
    auto& p = pipe();
    // Both callbacks are left empty here, as this test never presses Adjust.
    BodyTab tab(p, {});
    tab.show();
    EXPECT_EQ(tab.assignHint()->text(),
              "Press Assign above the preview, then click who should wear the face: people, cats and dogs (up to "
              "4). With Floating head on, people float too.");
    EXPECT_FALSE(tab.takeOffButton()->isVisible());

    QTest::mouseClick(tab.floatingHead()->pill(), Qt::LeftButton);
    EXPECT_TRUE(p.filters().flag(pipeline::Param::bodyless));
    // The other direction: the flag is changed from outside and the switch must follow without a
    // refresh.
    p.filters().set(pipeline::Param::bodyless, false);
    EXPECT_FALSE(tab.floatingHead()->isOn());
}

}  // namespace
