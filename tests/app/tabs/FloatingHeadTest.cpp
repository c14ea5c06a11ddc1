// The floating head switch, the head cut-out section and the preview's empty-room overlay over the
// real Pipeline with a camera that opens but sends nothing (so the countdown's capture waits).
#include "app/tabs/FloatingHead.h"
#include "app/tabs/FitSliderRow.h"
#include "pipeline/AwayMode.h"
#include "pipeline/Backgrounds.h"
#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Sources.h"
#include "platform/Defaults.h"
#include "tests/support/FakeCameras.h"
#include "tests/support/QtApp.h"
#include "tests/support/QuietPipeline.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace app {
namespace {

using quillora::test::FakeCameraSystem;

// Runs the countdown, prompt and cut-out section against one real Pipeline whose only camera opens
// but delivers no frames. The switch, section and overlay are all built on that same model, so a
// test acts through one of them, or through the model's filters, and checks what the others show.
// No camera is selected at the start; a test that needs one calls selectCamera itself and ends
// with stopSources. Pipeline and settings live in a temporary folder, so nothing carries over
// between tests.
class FloatingHeadFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        quillora::test::widgetsApp();
        auto o = quillora::test::quietOptions(store, dir.path);
        auto cams = std::make_unique<FakeCameraSystem>();
        FakeCameraSystem::Device quiet{{"cam-a", "Cam"},
                                       {quillora::test::fmt(1280, 720)},
                                       quillora::test::fmt(1280, 720)};
        quiet.quiet = true;
        cams->devices = {quiet};
        o.cameras = std::move(cams);
        model = std::make_unique<pipeline::Pipeline>(std::move(o));
        // The countdown's seconds pass as soon as the events are handled.
        pipeline::AwayMode::Services now;
        // The asked-for delay is dropped, but the work still goes through the event loop instead
        // of running inside the call. Each count therefore gets its own turn, and the test can see
        // 3, 2 and 1 separately while it pumps events.
        now.after = [](double, std::function<void()> work) { QTimer::singleShot(0, std::move(work)); };
        model->away().setServices(now);
        toggle = std::make_unique<FloatingHeadToggle>(*model);
        section = std::make_unique<HeadCutoutSection>(*model, QIcon());
        overlay = std::make_unique<EmptyRoomOverlay>(*model);
        overlay->resize(640, 360);
    }
    void TearDown() override
    {
        // The widgets were built on a reference to the model, so they have to go before it.
        overlay.reset();
        section.reset();
        toggle.reset();
        model.reset();
    }
    // Members are destroyed in reverse order, so the folder outlives the store, whose settings
    // file lies in it, and both outlive the model.
    quillora::test::TempDir dir;
    platform::Defaults store{dir.path / "settings.json"};
    std::unique_ptr<pipeline::Pipeline> model;
    std::unique_ptr<FloatingHeadToggle> toggle;
    std::unique_ptr<HeadCutoutSection> section;
    std::unique_ptr<EmptyRoomOverlay> overlay;
};

TEST_F(FloatingHeadFixture, ThePromptFollowsItsRuleAndNotNowLastsUntilTheSwitchComesBackOn)
{
    auto& room = model->backgroundState();
    EXPECT_TRUE(section->isHidden());
    toggle->toggle()->setOn(true);
    model->filters().set(pipeline::Param::bodyless, true);
    EXPECT_FALSE(section->isHidden());
    // No camera yet: no prompt.
    EXPECT_TRUE(overlay->prompt()->isHidden());
    model->sources().selectCamera(model->sources().cameras().front());
    EXPECT_TRUE(room.showsRoomPrompt());
    EXPECT_FALSE(overlay->prompt()->isHidden());
    // A background hides it.
    model->selectBackground("studio.grey", false);
    EXPECT_TRUE(overlay->prompt()->isHidden());
    model->selectBackground("none", false);
    EXPECT_FALSE(overlay->prompt()->isHidden());

    overlay->notNowButton()->click();
    EXPECT_TRUE(overlay->prompt()->isHidden());
    // "Not now" is forgotten only by a trip through off and on: the prompt returns below with the
    // camera and background unchanged.
    model->filters().set(pipeline::Param::bodyless, false);
    EXPECT_TRUE(section->isHidden());
    model->filters().set(pipeline::Param::bodyless, true);
    EXPECT_FALSE(overlay->prompt()->isHidden());
    EXPECT_TRUE(toggle->toggle()->isOn());
    model->sources().stopSources();
}

TEST_F(FloatingHeadFixture, TheCountdownShowsThreeTwoOneThenWaitsForTheCamera)
{
    auto& room = model->backgroundState();
    model->filters().set(pipeline::Param::bodyless, true);
    // Without a camera the capture is refused and nothing counts down.
    section->captureButton()->click();
    EXPECT_EQ(model->status(), "Turn your camera on first.");
    EXPECT_EQ(room.roomCountdown(), 0);
    EXPECT_EQ(section->captureButton()->text(), "Capture empty room");
    EXPECT_EQ(section->secondButton()->text(), "Forget learned room");

    model->sources().selectCamera(model->sources().cameras().front());
    std::vector<QString> overlayTexts, sectionTexts;
    // After the overlay's and the section's own handlers, which were connected first.
    auto note = [](std::vector<QString>& seen, const QLabel* label) {
        // The signal can fire more than once for the same second, so a text is noted only when it
        // differs from the last one. A hidden label adds nothing, which keeps the end of the
        // countdown out of the lists.
        if (!label->isHidden() && (seen.empty() || seen.back() != label->text()))
            seen.push_back(label->text());
    };
    QObject::connect(&room, &pipeline::Backgrounds::roomPromptChanged, [&] {
        note(overlayTexts, overlay->countdown());
        note(sectionTexts, section->countdown());
        // The prompt also gives way while the count runs, even if its own rule would still show
        // it.
        EXPECT_EQ(overlay->prompt()->isHidden(), room.roomCountdown() >= 1 || !room.showsRoomPrompt());
    });
    overlay->captureButton()->click();
    // This wait would end at once on a count of 0, so it relies on the click having started the
    // count before it returns.
    EXPECT_TRUE(quillora::test::pumpUntil([&] { return room.roomCountdown() == 0; }));
    EXPECT_EQ(overlayTexts, (std::vector<QString>{"Step out of frame\u2026 3", "Step out of frame\u2026 2",
                                                  "Step out of frame\u2026 1"}));
    EXPECT_EQ(sectionTexts.size(), 3u);
    EXPECT_EQ(sectionTexts.front(), "Step out of the picture\u2026 3");
    EXPECT_TRUE(overlay->countdown()->isHidden());
    EXPECT_FALSE(room.hasRoom());  // the quiet camera sent no picture yet
    model->sources().stopSources();
}

}  // namespace
}  // namespace app
