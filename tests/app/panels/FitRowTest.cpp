// The fitting row's steps and its trace, the bar label style, and the frame-time label's colours.
#include "tests/support/QtApp.h"
#include "tests/support/Rows.h"
#include "tests/support/Wait.h"

#include "app/FitRow.h"
#include "app/Layouts.h"
#include "pipeline/PipelineTypes.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>

using app::ControlSize;
using app::TextStyle;
using app::fit::State;
using quillora::test::PrintTo;

namespace {

// Sets (or clears) the two developer switches for one test.
class Switches {
public:
    Switches(bool fit, bool log)
    {
        // An unwanted switch is removed rather than left alone, so one set in the developer's own
        // shell can't change the result.
        fit ? setenv("QV_FIT", "", 1) : unsetenv("QV_FIT");
        log ? setenv("QV_FITLOG", "", 1) : unsetenv("QV_FITLOG");
    }
    // Runs even when a failed ASSERT leaves the test early, so no switch leaks into the next one.
    // Both end up unset, whatever they were before.
    ~Switches()
    {
        unsetenv("QV_FIT");
        unsetenv("QV_FITLOG");
    }
};

// Ordered from roomiest to tightest. The position in this list is the step number used in the
// stored widths, in recordWidth() and in the trace.
std::vector<app::fit::Step> actionSteps()
{
    return {{ControlSize::large, TextStyle::callout},
            {ControlSize::regular, TextStyle::callout},
            {ControlSize::small, TextStyle::subheadline}};
}

}  // namespace

// ------------------------------------------------------------------ the pure choice

struct ChooseCase {
    const char* name;
    // Measured width by step number. A step without an entry has never been laid out.
    std::map<int, qreal> widths;
    qreal given;
    int expected;
};

class FitChoose : public testing::TestWithParam<ChooseCase> {};

TEST_P(FitChoose, FirstStepThatFitsElseTheLast)
{
    const auto& c = GetParam();
    State s;
    s.widths = c.widths;
    s.given = c.given;
    // The 3 is the number of steps, so the last one is 2.
    EXPECT_EQ(app::fit::chooseStep(s, 3), c.expected);
}

// Steps are tried from 0. At 600 given, a stored 640 fails and unmeasured step 1 is taken on
// trust; at 641 the 640 fits again. A width of 600.5 passes in 600 thanks to the half point of
// slack. With 900, 800 and 700 nothing fits 600, so step 2 is used regardless.
INSTANTIATE_TEST_SUITE_P(Cases, FitChoose,
                         testing::Values(ChooseCase{"TooWideStepsDown", {{0, 640}}, 600, 1},
                                         ChooseCase{"GrownSpaceReturnsToFirst", {{0, 640}, {1, 560}}, 641, 0},
                                         ChooseCase{"HalfPointSlackFits", {{0, 600.5}}, 600, 0},
                                         ChooseCase{"NoneFitsGivesTheLast", {{0, 900}, {1, 800}, {2, 700}}, 600, 2},
                                         ChooseCase{"NeverShownCountsAsFitting", {{0, 900}}, 600, 1}),
                         quillora::test::RowName());

TEST(FitWidths, ContentChangeScalesEveryStoredWidth)
{
    State s;
    s.widths = {{0, 500}, {1, 400}, {2, 300}};
    // Step 0 grew from 500 to 550, a factor of 1.1, so the content itself must have changed. The
    // steps not on screen are scaled alike: 400 to 440 and 300 to 330.
    EXPECT_TRUE(app::fit::recordWidth(s, 550, 0));
    EXPECT_DOUBLE_EQ(s.widths[0], 550);
    EXPECT_DOUBLE_EQ(s.widths[1], 440);
    EXPECT_DOUBLE_EQ(s.widths[2], 330);
}

TEST(FitWidths, SmallDifferenceReplacesOnlyThatStep)
{
    State s;
    s.step = 1;
    s.widths = {{0, 640}, {1, 500}};
    // 0.4 is too little to mean new content, so step 0 keeps its 640 and only the current step's
    // width is replaced.
    EXPECT_TRUE(app::fit::recordWidth(s, 500.4, 1));
    EXPECT_DOUBLE_EQ(s.widths[0], 640);
    EXPECT_DOUBLE_EQ(s.widths[1], 500.4);
}

TEST(FitWidths, ReportOfAnotherStepIsIgnored)
{
    State s;
    s.widths = {{0, 640}};
    // The state is at step 0, so a width for step 1 doesn't describe what is on screen. It is
    // refused and leaves no entry.
    EXPECT_FALSE(app::fit::recordWidth(s, 300, 1));
    EXPECT_EQ(s.widths.size(), 1u);
}

// ------------------------------------------------------------------ the widget

class FitRowWidget : public testing::Test {
protected:
    void SetUp() override { quillora::test::widgetsApp(); }
};

TEST_F(FitRowWidget, WithoutTheSwitchKeepsItsFirstStepAndLogsNothing)
{
    Switches sw(false, true);
    app::FitRow row(actionSteps(), 10, 8);
    testing::internal::CaptureStderr();
    row.setGiven(600);
    // 640 in 600 would move a switched-on row to step 1. Here it neither moves nor logs, although
    // the log switch is set.
    row.recordWidth(640, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(row.state().step, 0);
}

TEST_F(FitRowWidget, StepsDownAndBackWithTheSpace)
{
    Switches sw(true, false);
    app::FitRow row(actionSteps(), 10, 8);
    auto* a = new QPushButton("Record", &row);
    row.addWidget(a);
    row.setGiven(600);
    row.recordWidth(640, 0);
    EXPECT_EQ(row.state().step, 1);
    // The step must reach the children too: the button takes the height and font of step 1.
    EXPECT_EQ(a->height(), app::controlHeight(ControlSize::regular));
    EXPECT_DOUBLE_EQ(a->font().pointSizeF(), app::pointSize(TextStyle::callout));
    row.recordWidth(560, 1);
    // The 640 remembered for step 0 is what allows the way back: 641 is enough for it, though step
    // 1 also fits.
    row.setGiven(641);
    EXPECT_EQ(row.state().step, 0);
}

TEST_F(FitRowWidget, EveryStepTooWideStaysAtTheLast)
{
    Switches sw(true, false);
    app::FitRow row(actionSteps(), 10, 8);
    row.setGiven(300);
    // Each report has to name the step the row has just moved to, or it would be ignored. 640
    // leads to step 1 and 560 to step 2; 480 is still over 300, but there is nowhere further to
    // go.
    row.recordWidth(640, 0);
    row.recordWidth(560, 1);
    row.recordWidth(480, 2);
    EXPECT_EQ(row.state().step, 2);
}

TEST_F(FitRowWidget, TraceLineNamesStepsGivenWidthsAndTheMove)
{
    Switches sw(true, true);
    app::FitRow row(actionSteps(), 10, 8);
    row.setGiven(600);  // first pass: nothing measured, stays at 0
    testing::internal::CaptureStderr();
    // The fraction is dropped in the trace, not rounded: 640.7 is printed as 640. The "at" value
    // is the step before the move.
    row.recordWidth(640.7, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fitrow steps=3 given=600 widths=[\"0:640\"] at=0 -> 1\n");
}

TEST_F(FitRowWidget, RealLayoutReportsItsOneLineWidth)
{
    Switches sw(true, false);
    app::FitRow row({{ControlSize::regular, TextStyle::body}, {ControlSize::small, TextStyle::subheadline}}, 12, 8);
    for (int i = 0; i < 6; ++i)
        row.addWidget(new QPushButton(QStringLiteral("A long button %1").arg(i), &row));
    // Far too narrow for six long buttons side by side, so the first step can't fit.
    row.resize(200, 100);
    row.show();
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return row.state().widths.count(0) == 1; }));
    // More than the 200 given, which proves that the row reports what its content wants on one
    // line and not the width it received.
    EXPECT_GT(row.state().widths.at(0), 200);
    EXPECT_TRUE(quillora::test::pumpUntil([&] { return row.state().step == 1; }));
}

TEST(BarLabel, IconOnlyHidesTheTitleAndBringsItBack)
{
    quillora::test::widgetsApp();
    QToolButton tool;
    tool.setText("Effects");
    app::applyBarLabelStyle(&tool, true);
    EXPECT_EQ(tool.toolButtonStyle(), Qt::ToolButtonIconOnly);
    app::applyBarLabelStyle(&tool, false);
    EXPECT_EQ(tool.toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    QPushButton push("Record");
    // A QPushButton has no icon-only style, so its text is emptied instead. The title has to be
    // kept somewhere for the way back.
    app::applyBarLabelStyle(&push, true);
    EXPECT_EQ(push.text(), "");
    app::applyBarLabelStyle(&push, false);
    EXPECT_EQ(push.text(), "Record");
}

// ------------------------------------------------------------------ frame time

struct FrameTimeCase {
    const char* name;
    double ms;
    bool shown;
    app::FrameTimeLabel::Level level;
    // True when the text keeps a colour of its own; false when it takes the dot's colour.
    bool secondaryText;
    const char* text;
};

class FrameTime : public testing::TestWithParam<FrameTimeCase> {};

TEST_P(FrameTime, ColourTextAndTooltip)
{
    quillora::test::widgetsApp();
    const auto& c = GetParam();
    pipeline::FrameStats stats;
    QWidget window;
    // The window owns the label and deletes it. The stats are declared before the window, so they
    // outlive the label that refers to them.
    auto& label = *new app::FrameTimeLabel(stats, &window);
    window.show();
    // Set after the label is on screen, so showing, hiding and colouring must follow the change by
    // themselves.
    stats.setMs(c.ms);
    EXPECT_EQ(label.isVisible(), c.shown);
    // A hidden label's text and colours don't matter, so the remaining fields of the zero case are
    // never compared.
    if (!c.shown)
        return;
    EXPECT_EQ(label.text(), c.text);
    EXPECT_EQ(label.dotColour(), app::FrameTimeLabel::colour(c.level));
    EXPECT_EQ(label.toolTip(), app::FrameTimeLabel::tooltipFor(c.level));
    if (c.secondaryText)
        EXPECT_NE(label.textColour(), label.dotColour());
    else
        EXPECT_EQ(label.textColour(), label.dotColour());
}

using L = app::FrameTimeLabel::Level;
// The limits belong to the slower level: 24.9 is smooth, exactly 25 is close and exactly 33 is
// slow. Zero means no measurement to show.
INSTANTIATE_TEST_SUITE_P(Cases, FrameTime,
                         testing::Values(FrameTimeCase{"GreenBelow25", 24.9, true, L::smooth, true,
                                                       "24.9 ms / frame"},
                                         FrameTimeCase{"OrangeAt25", 25.0, true, L::close, false, "25.0 ms / frame"},
                                         FrameTimeCase{"RedAt33", 33.0, true, L::slow, false, "33.0 ms / frame"},
                                         FrameTimeCase{"AbsentAtZero", 0, false, L::smooth, false, ""}),
                         quillora::test::RowName());
