// The "Touch up" section offscreen: which looks are offered, which controls show, and the undo
// brackets of the strength slider and its "Reset" link.
#include "app/tabs/TouchUpSection.h"

#include "tests/support/QtApp.h"
#include "tests/support/Rows.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace app::tabs;
using facetta::Look;
using quillora::test::PrintTo;

namespace {

// The model's fields and what was done to them, in order.
struct Model {
    Look look = Look::none;
    bool masculine = false;
    // Strength is neutral at 1.0: rows at that value expect no "Reset" link, and the reset test
    // expects exactly this number to be written back.
    double strength = 1.0;
    bool faceOn = false;
    // Setters add "look", "style" or "strength" and the undo hooks add "mark" or "refresh", so one
    // vector shows whether a write fell inside its undo bracket. Assigning a field directly leaves
    // no entry.
    std::vector<std::string> log;

    // The lambdas capture this, so the model must stay at its address and outlive the section that
    // holds the binding. The tests declare the model first, which makes it the last of the two to
    // be destroyed.
    TouchUpBinding binding()
    {
        TouchUpBinding b;
        using pipeline::Param;
        // The return type is spelled out because the branches give text, a flag and a number,
        // which a lambda can't deduce to one type. Each call reads the live field, so a value
        // changed behind the section's back is seen at its next read.
        b.value = [this](Param p) -> pipeline::ParamValue {
            switch (p) {
            case Param::look: return std::string(facetta::textValue(look));
            case Param::lookMasculine: return masculine;
            case Param::lookStrength: return strength;
            // Parameters the model doesn't hold read as their row's fallback, and the setter below
            // drops writes to them without a log entry.
            default: return pipeline::parameterRow(p).fallback;
            }
        };
        b.set = [this](Param p, pipeline::ParamValue v) {
            switch (p) {
            case Param::look:
                // The look crosses the binding as text, the form the getter produces. The comma
                // keeps the store and its log entry in one statement, store first.
                look = facetta::fromText<Look>(pipeline::asText(v)).value(), log.push_back("look");
                break;
            case Param::lookMasculine: masculine = pipeline::asFlag(v), log.push_back("style"); break;
            case Param::lookStrength: strength = pipeline::asNumber(v), log.push_back("strength"); break;
            default: break;
            }
        };
        b.faceOn = [this] { return faceOn; };
        b.undo.markUndo = [this] { log.push_back("mark"); };
        b.undo.refreshUndoState = [this] { log.push_back("refresh"); };
        return b;
    }
};

// One case, filled by position, so reordering the fields silently changes what the rows mean.
// Everything up to strength is input; from offered on it is what the section must show.
struct Row {
    const char* name;
    Look look;
    bool allLooks, glamStyle, faceOn;
    // At 1.0 the reset link is hidden; 0.999 is already enough to bring it out.
    double strength;
    std::vector<QString> offered;
    // This is not a position in offered: the "Old age" row offers three titles and still expects
    // 5. It is -1 when the current look isn't among the titles.
    int selected;  // index into Look's cases, -1 for none
    bool style, strengthControls, reset, note;
};

class TouchUpRows : public testing::TestWithParam<Row> {
protected:
    // Qt widgets can't be built before the application object exists, so this has to run ahead of
    // each row's section.
    void SetUp() override { quillora::test::widgetsApp(); }
};

}  // namespace

// The model and flags are filled before the section is built, so its first state must already
// match the row without a call to refresh().
TEST_P(TouchUpRows, OffersAndShows)
{
    const Row& row = GetParam();
    Model model;
    model.look = row.look;
    model.faceOn = row.faceOn;
    model.strength = row.strength;
    TouchUpFlags flags;
    flags.allLooksEnabled = row.allLooks;
    flags.glamourStyleAvailable = row.glamStyle;
    TouchUpSection section(model.binding(), flags);
    // A child's isVisible() stays false until its window is shown. Without this the rows expecting
    // a control would fail and those expecting none would prove nothing.
    section.show();
    EXPECT_EQ(section.lookPicker()->titles(), row.offered);
    EXPECT_EQ(section.lookPicker()->current(), row.selected);
    EXPECT_EQ(section.lookPicker()->isEnabled(), !row.faceOn);
    EXPECT_EQ(section.faceOnNote()->isVisible(), row.note);
    EXPECT_EQ(section.stylePicker()->isVisible(), row.style);
    EXPECT_EQ(section.strengthRow()->isVisible(), row.strengthControls);
    // The row and the slider inside it share one expectation, so neither may be shown without the
    // other.
    EXPECT_EQ(section.strengthSlider()->isVisible(), row.strengthControls);
    EXPECT_EQ(section.resetButton()->isVisible(), row.reset);
}

INSTANTIATE_TEST_SUITE_P(Rows, TouchUpRows,
                         testing::Values(Row{"none_offers_none_and_bold_glamour",
                                             Look::none,
                                             false,
                                             true,
                                             false,
                                             1.0,
                                             {"None", "Bold Glamour"},
                                             0,
                                             false,
                                             false,
                                             false,
                                             false},
                                         Row{"natural_from_a_scene_is_offered",
                                             Look::natural,
                                             false,
                                             false,
                                             false,
                                             1.0,
                                             {"None", "Natural", "Bold Glamour"},
                                             1,
                                             true,
                                             true,
                                             false,
                                             false},
                                         Row{"old_has_no_style",
                                             Look::old,
                                             false,
                                             true,
                                             false,
                                             1.0,
                                             {"None", "Bold Glamour", "Old age"},
                                             5,
                                             false,
                                             true,
                                             false,
                                             false},
                                         Row{"all_looks_leave_out_old",
                                             Look::old,
                                             true,
                                             true,
                                             false,
                                             1.0,
                                             {"None", "Natural", "Glam", "Bold", "Bold Glamour"},
                                             -1,
                                             false,
                                             true,
                                             false,
                                             false},
                                         Row{"glamour_without_masculine_input",
                                             Look::glamour,
                                             false,
                                             false,
                                             false,
                                             1.0,
                                             {"None", "Bold Glamour"},
                                             4,
                                             false,
                                             true,
                                             false,
                                             false},
                                         Row{"glamour_with_masculine_input",
                                             Look::glamour,
                                             false,
                                             true,
                                             false,
                                             1.0,
                                             {"None", "Bold Glamour"},
                                             4,
                                             true,
                                             true,
                                             false,
                                             false},
                                         Row{"bold_always_has_style",
                                             Look::bold,
                                             true,
                                             false,
                                             false,
                                             0.999,
                                             {"None", "Natural", "Glam", "Bold", "Bold Glamour"},
                                             3,
                                             true,
                                             true,
                                             true,
                                             false},
                                         Row{"face_on_disables_and_notes",
                                             Look::bold,
                                             true,
                                             true,
                                             true,
                                             0.5,
                                             {"None", "Natural", "Glam", "Bold", "Bold Glamour"},
                                             3,
                                             false,
                                             false,
                                             false,
                                             true}),
                         quillora::test::RowName());

TEST(TouchUp, ChoosingNoneDropsTheSceneLookAndMarksNoUndo)
{
    quillora::test::widgetsApp();
    Model model;
    // Natural is in the default list only because it is the current look, so it must vanish once
    // None is chosen.
    model.look = Look::natural;
    TouchUpSection section(model.binding(), TouchUpFlags{});
    section.lookPicker()->choose("None");
    EXPECT_EQ(model.look, Look::none);
    EXPECT_EQ(section.lookPicker()->titles(), (std::vector<QString>{"None", "Bold Glamour"}));
    // This bypasses the binding, so nothing is logged and the section learns of it only through
    // refresh().
    model.look = Look::bold;
    section.refresh();
    section.stylePicker()->choose("Masculine");
    EXPECT_TRUE(model.masculine);
    // Two plain writes and no "mark" or "refresh": the pickers leave undo alone, unlike the slider
    // and the reset link.
    EXPECT_EQ(model.log, (std::vector<std::string>{"look", "style"}));
}

TEST(TouchUp, ResetStoresOneBetweenUndoBrackets)
{
    quillora::test::widgetsApp();
    Model model;
    model.look = Look::glam;
    model.strength = 0.999;
    TouchUpSection section(model.binding(), TouchUpFlags{});
    section.show();
    // An assertion rather than an expectation, because the click that follows needs a button on
    // screen.
    ASSERT_TRUE(section.resetButton()->isVisible());
    QTest::mouseClick(section.resetButton(), Qt::LeftButton);
    EXPECT_EQ(model.strength, 1.0);
    // A single write, with the mark before it so that undo can return to 0.999, and the refresh
    // after it.
    EXPECT_EQ(model.log, (std::vector<std::string>{"mark", "strength", "refresh"}));
    EXPECT_FALSE(section.resetButton()->isVisible());
}

TEST(TouchUp, SliderDragIsOneUndoStepWithinRange)
{
    quillora::test::widgetsApp();
    Model model;
    model.look = Look::bold;
    TouchUpSection section(model.binding(), TouchUpFlags{});
    QSlider* slider = section.strengthSlider();
    // Setting the slider down and up again emits its pressed and released signals, which stand for
    // a whole drag without any mouse events.
    slider->setSliderDown(true);
    slider->setValue(1400);
    slider->setValue(2000);  // beyond the top
    slider->setSliderDown(false);
    // QSlider clamps 2000 to its maximum, so the drag ends at a strength of 1.5.
    EXPECT_DOUBLE_EQ(model.strength, 1.5);
    EXPECT_EQ(model.log.front(), "mark");
    EXPECT_EQ(model.log.back(), "refresh");
    // Together with the first and last entries this pins one bracket around the drag, while the
    // number of strength writes inside it is left open.
    EXPECT_EQ(std::count(model.log.begin(), model.log.end(), "mark"), 1);
}

TEST(TouchUpFlags, ReadTheModelFolder)
{
    const auto dir = std::filesystem::temp_directory_path() / "quillora-touchup-flags";
    std::filesystem::create_directories(dir);
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the folder is read.
    std::ofstream(dir / "glam.json") << R"({"inputs": ["image", "masculine"]})";
    TouchUpFlags f = TouchUpFlags::fromFolder(dir, false);
    EXPECT_TRUE(f.glamourStyleAvailable);
    EXPECT_FALSE(f.oldNetworkPresent);
    // The word still occurs in the note but no longer among the inputs, so a plain text search of
    // the JSON would wrongly turn the flag on.
    std::ofstream(dir / "glam.json") << R"({"inputs": ["image"], "note": "no masculine input"})";
    // One byte is no usable network; the flag reports only that the file is present.
    std::ofstream(dir / "old.onnx") << "x";
    f = TouchUpFlags::fromFolder(dir, false);
    EXPECT_FALSE(f.glamourStyleAvailable);
    EXPECT_TRUE(f.oldNetworkPresent);
    std::filesystem::remove_all(dir);
    // A folder that is gone must give a plain false, not an exception.
    EXPECT_FALSE(TouchUpFlags::fromFolder(dir, true).glamourStyleAvailable);
}
