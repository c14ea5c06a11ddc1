/*
 * Checks which key presses handleSlideKey uses up and what they do to the slide shown, the zoom
 * and the log. Each table row drives a fresh SlideViewer through its presses; one callback counts
 * the views handed over and another records the slide index asked for. Log lines arrive through
 * Qt's process-wide message handler and land in a static list, so one KeyLog at a time may be
 * alive. A separate test pans in all four directions and returns to the same start between steps.
 */
#include "presenter/SlideKeys.h"

#include "presenter/SlideView.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>

#include <optional>
#include <string>
#include <vector>

namespace presenter {
namespace {

using quillora::test::PrintTo;

// Collects what is logged under "keys" while it lives.
class KeyLog {
public:
    KeyLog()
    {
        // The list outlives each KeyLog, so lines of the case before must go first.
        lines().clear();
        // Turns on every level of these categories, so a line whose level is off by default still
        // reaches the handler.
        QLoggingCategory::setFilterRules("quillora.*=true");
        // Qt takes a plain function pointer here, so the lambda can capture nothing; that is why
        // it writes to a static list.
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& where, const QString& text) {
            // Messages of other categories are swallowed while the object lives, not passed on to
            // the previous handler.
            if (where.category && std::string(where.category).ends_with("keys"))
                lines().push_back(text.toStdString());
        });
    }
    ~KeyLog() { qInstallMessageHandler(previous_); }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> all;
        return all;
    }

private:
    QtMessageHandler previous_;
};

// The defaults describe an unzoomed picture in presenter mode with nothing shown, sent or logged,
// so a row names only what differs.
struct KeyRow {
    const char* name;
    std::vector<SlideKey> keys;  // pressed in order; the last one's outcome is checked
    bool presenter = true;
    bool editingText = false;
    const char* background = "A.png";
    double startZoom = 1;
    bool used;
    int shown = -1;  // the slide index shown, -1 none
    double zoom = 1;
    int sends = 0;  // views handed to the engine by the keys
    // Empty means that nothing may be logged under "keys".
    const char* logged = "";
};

// The key code is 0, so the text and the modifiers are all that tell which key it was.
SlideKey press(const char* text, Qt::KeyboardModifiers mods = {})
{
    return {0, QString::fromUtf8(text), mods};
}

// The reverse of press(): a key code without text, as arrows type no character.
SlideKey arrow(int key)
{
    return {key, QString(), {}};
}

class SlideKeys : public ::testing::TestWithParam<KeyRow> {};

TEST_P(SlideKeys, UsesOrPassesTheKey)
{
    const KeyRow& row = GetParam();
    KeyLog log;
    int sends = 0;
    SlideViewer viewer([&](const SlideView&) { ++sends; });
    if (row.startZoom != 1) {
        ASSERT_TRUE(viewer.zoom(true, row.startZoom));
    }
    // The preparing zoom hands over a view too, which must not count as the work of the keys.
    sends = 0;
    int shown = -1;
    // There are five slides, so "3" asks for index 2 and "7" is past the end.
    const SlideKeyContext context{row.presenter, row.editingText, row.background, 5, [&](int i) { shown = i; }};
    bool used = false;
    for (const SlideKey& k : row.keys)
        used = handleSlideKey(k, context, viewer);

    EXPECT_EQ(used, row.used);
    EXPECT_EQ(shown, row.shown);
    EXPECT_DOUBLE_EQ(viewer.view().zoom, row.zoom);
    EXPECT_EQ(sends, row.sends);
    // With an expected text there must be exactly that one line. Otherwise the list must be empty;
    // front() is evaluated only when that check fails, and then a line is there.
    if (*row.logged)
        EXPECT_EQ(KeyLog::lines(), std::vector<std::string>{row.logged});
    else
        EXPECT_TRUE(KeyLog::lines().empty()) << KeyLog::lines().front();
}

// Each plus multiplies by 1.25, so three give 1.25 * 1.25 * 1.25 = 1.953125 and three views. A
// zero at zoom 1 is used up yet sends nothing, as the view is already whole. In a text field a
// digit passes silently while a plus passes and leaves a log line.
INSTANTIATE_TEST_SUITE_P(
    Cases, SlideKeys,
    ::testing::Values(
        KeyRow{.name = "three_of_five_shows_slide_3", .keys = {press("3")}, .used = true, .shown = 2},
        KeyRow{.name = "seven_of_five_passes", .keys = {press("7")}, .used = false},
        KeyRow{.name = "digit_with_shift_passes", .keys = {press("3", Qt::ShiftModifier)}, .used = false},
        KeyRow{.name = "digit_with_ctrl_passes", .keys = {press("1", Qt::ControlModifier)}, .used = false},
        KeyRow{.name = "digit_with_meta_passes", .keys = {press("1", Qt::MetaModifier)}, .used = false},
        KeyRow{.name = "presenter_off_passes", .keys = {press("1")}, .presenter = false, .used = false},
        KeyRow{.name = "digit_in_a_text_field_passes", .keys = {press("2")}, .editingText = true, .used = false},
        KeyRow{.name = "plus_in_a_text_field_passes_and_is_logged",
               .keys = {press("+")},
               .editingText = true,
               .used = false,
               .logged = "+ went to a text field"},
        KeyRow{.name = "plus_thrice",
               .keys = {press("+"), press("+"), press("+")},
               .used = true,
               .zoom = 1.953125,
               .sends = 3},
        KeyRow{.name = "minus_from_1_25_is_whole",
               .keys = {press("-")},
               .startZoom = 1.25,
               .used = true,
               .zoom = 1,
               .sends = 1},
        KeyRow{.name = "zero_at_rest_sends_nothing", .keys = {press("0")}, .used = true},
        KeyRow{.name = "zero_when_zoomed_sends_the_whole_view",
               .keys = {press("0")},
               .startZoom = 2,
               .used = true,
               .zoom = 1,
               .sends = 1},
        KeyRow{.name = "plus_on_blur_refused_and_logged",
               .keys = {press("+")},
               .background = "blur",
               .used = false,
               .logged = "+ refused: nothing to zoom (background blur)"},
        KeyRow{.name = "arrow_at_zoom_1_passes", .keys = {arrow(Qt::Key_Left)}, .used = false},
        KeyRow{.name = "arrow_when_zoomed_pans",
               .keys = {arrow(Qt::Key_Left)},
               .startZoom = 2,
               .used = true,
               .zoom = 2,
               .sends = 1},
        KeyRow{.name = "two_characters_pass", .keys = {press("12")}, .used = false}),
    quillora::test::RowName{});

// The step is 0.1 / zoom, so at zoom 2 the centre moves by 0.05. No digit of a slide is pressed
// here, so the context can do without a callback for showing one.
TEST(SlideKeys, ArrowsPanATenthOfThePictureOverTheZoom)
{
    SlideViewer viewer(nullptr);
    ASSERT_TRUE(viewer.zoom(true, 2));
    const SlideKeyContext context{true, false, "A.png", 1, nullptr};
    const QPointF start = viewer.view().centre;
    struct Step {
        int key;
        QPointF moved;
    };
    // From the middle, 0.5, a step ends at 0.45 or 0.55, well inside the edges, so no clamping
    // blurs the result.
    for (const Step& s : {Step{Qt::Key_Left, {-0.05, 0}}, Step{Qt::Key_Right, {0.05, 0}},
                          Step{Qt::Key_Down, {0, 0.05}}, Step{Qt::Key_Up, {0, -0.05}}}) {
        ASSERT_TRUE(handleSlideKey(arrow(s.key), context, viewer));
        EXPECT_NEAR(viewer.view().centre.x(), (start + s.moved).x(), 1e-12) << s.key;
        EXPECT_NEAR(viewer.view().centre.y(), (start + s.moved).y(), 1e-12) << s.key;
        // Zooming again from the whole slide puts the centre back in the middle; otherwise the
        // steps would add up and no longer compare with start.
        ASSERT_TRUE(handleSlideKey(press("0"), context, viewer));  // back to the whole slide
        ASSERT_TRUE(viewer.zoom(true, 2));
    }
}

}  // namespace
}  // namespace presenter
