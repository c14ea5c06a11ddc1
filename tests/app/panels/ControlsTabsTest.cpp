// The controls tabs: the slider rows, the Video tab's locks, choices and arrangement, and the
// Presenter side's inputs, on a real Pipeline; and that the settings survive a restart.
#include "tests/app/panels/PanelFixture.h"
#include "tests/support/Rows.h"

#include "app/ControlsTabs.h"
#include "app/SettingSliderRow.h"
#include "app/SharedWidgets.h"
#include "outputs/live/LiveStream.h"
#include "pipeline/FilterState.h"
#include "pipeline/LiveSession.h"
#include "pipeline/Recording.h"
#include "pipeline/Sources.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

using quillora::test::PrintTo;
using quillora::test::pumpUntil;

// ------------------------------------------------------------------ slider row

class SliderRow : public testing::Test {
protected:
    // QWidget objects can't be constructed before the application object exists, so each test gets
    // it here, ahead of make().
    void SetUp() override { quillora::test::widgetsApp(app::icons::installTheme); }
    // Stands for the stored setting. The row's binding reads and writes it through lambdas that
    // capture the fixture, so a test can change it behind the row's back or check what the row
    // wrote.
    double value = 0.35;
    std::unique_ptr<app::SettingSliderRow> make()
    {
        // The 0.35 after the binding is the usual value that the reset button returns to. It
        // equals the starting value above, so an untouched row has nothing to reset.
        return std::make_unique<app::SettingSliderRow>(
            "circle.dashed", "Edge", "Soft",
            app::SettingSliderRow::Binding{[this] { return value; }, [this](double v) { value = v; }}, 0.35, "Tight");
    }
};

TEST_F(SliderRow, ResetShowsOnlyBeyondOneHundredth)
{
    // 0.355 is 0.005 from the usual 0.35, inside the hundredth that is tolerated, so no button.
    // The 0.37 below is 0.02 away and brings it up.
    value = 0.355;
    auto row = make();
    row->show();
    EXPECT_FALSE(row->resetButton()->isVisible());
    value = 0.37;
    // Assigning to value tells the row nothing. It reads the binding again only when asked, so the
    // button would stay hidden without this call.
    row->refresh();
    EXPECT_TRUE(row->resetButton()->isVisible());
    EXPECT_EQ(row->resetButton()->toolTip(), "Back to the usual edge");
}

TEST_F(SliderRow, ResetRestoresExactlyTheUsualValueAndHides)
{
    value = 0.9;
    auto row = make();
    row->show();
    QTest::mouseClick(row->resetButton(), Qt::LeftButton);
    // An exact comparison on purpose: reset has to write the usual value itself, not one that has
    // been through the slider's steps.
    EXPECT_EQ(value, 0.35);
    EXPECT_FALSE(row->resetButton()->isVisible());
}

TEST_F(SliderRow, SliderStepsMapOntoZeroToOne)
{
    auto row = make();
    // The slider counts in thousandths: step 800 is written through the binding as 0.8, and
    // further down 0.25 read back stands at step 250.
    row->slider()->setValue(800);
    EXPECT_DOUBLE_EQ(value, 0.8);
    value = 0.25;
    row->refresh();
    EXPECT_EQ(row->slider()->value(), 250);
}

TEST(CutoutMatters, BackgroundOrFloatingHead)
{
    // Only "none" without a floating head makes the cutout irrelevant. Either a floating head or
    // another background, blur included, is enough to make it matter.
    EXPECT_FALSE(app::cutoutMatters("none", false));
    EXPECT_TRUE(app::cutoutMatters("none", true));
    EXPECT_TRUE(app::cutoutMatters("blur", false));
    EXPECT_TRUE(app::cutoutMatters("bg-7", false));
}

// ------------------------------------------------------------------ tables

struct LockCase {
    const char* name;
    bool recording, live, connecting;
    // The expected locks: whether the shape picker and the recording size picker are to be held.
    bool shape, size;
};
class Locks : public testing::TestWithParam<LockCase> {};
TEST_P(Locks, ShapeAndRecordingSize)
{
    const auto& c = GetParam();
    const auto l = app::videoLocks(c.recording, c.live, c.connecting);
    EXPECT_EQ(l.shape, c.shape);
    EXPECT_EQ(l.recordingSize, c.size);
}
// All three busy states lock the shape, but only a recording locks the recording size as well. A
// stream, connecting or live, leaves the size free.
INSTANTIATE_TEST_SUITE_P(Cases, Locks,
                         testing::Values(LockCase{"Idle", false, false, false, false, false},
                                         LockCase{"Recording", true, false, false, true, true},
                                         LockCase{"Connecting", false, false, true, true, false},
                                         LockCase{"Live", false, true, false, true, false}),
                         quillora::test::RowName());

struct ArmsCase {
    const char* name;
    facetta::Effect effect;
    std::optional<std::string> animal;
    bool bodyless;
    const char* torso;
    // The expected pair, in the order available, then own. The beast gives {false, true}: it has
    // arms of its own, so the presenter's are not available.
    app::PresenterArms arms;
};
class Arms : public testing::TestWithParam<ArmsCase> {};
TEST_P(Arms, AvailableAndOwn)
{
    const auto& c = GetParam();
    EXPECT_EQ(app::presenterArms(c.effect, c.animal, c.bodyless, c.torso), c.arms);
}
using E = facetta::Effect;
// Neighbouring rows differ in one input to show which one decides. With nothing else worn,
// "body_suit" makes arms available and "robe" doesn't; bodyless alone turns {false, false} into
// {true, false}; and the animal effect gives {false, true} for "beastturvel" but {true, false} for
// "fox".
INSTANTIATE_TEST_SUITE_P(
    Cases, Arms,
    testing::Values(ArmsCase{"BeastHasOwnArms", E::animal, "beastturvel", false, "none", {false, true}},
                    ArmsCase{"OtherAnimal", E::animal, "fox", false, "none", {true, false}},
                    ArmsCase{"NothingWorn", E::none, std::nullopt, false, "none", {false, false}},
                    ArmsCase{"BodyTorso", E::none, std::nullopt, false, "body_suit", {true, false}},
                    ArmsCase{"OtherTorso", E::none, std::nullopt, false, "robe", {false, false}},
                    ArmsCase{"FloatingHead", E::none, std::nullopt, true, "none", {true, false}},
                    ArmsCase{"AnyEffect", E::googly, std::nullopt, false, "none", {true, false}}),
    quillora::test::RowName());

TEST(Slides, CurrentIsTheSelectedBackgroundWhenItIsASlide)
{
    EXPECT_EQ(app::currentSlide({"s1", "s2"}, "s2"), "s2");
    // A selected background that is not in the slide list, such as blur, gives no current slide
    // rather than the first one.
    EXPECT_EQ(app::currentSlide({"s1", "s2"}, "blur"), std::nullopt);
}

TEST(Quality, NamesByWidth)
{
    EXPECT_EQ(app::qualityName(1280), "720p (lighter)");
    EXPECT_EQ(app::qualityName(1920), "1080p");
    // A width between the named sizes takes the lower name: 2560 is still 1080p, and 4K has been
    // reached by 3840.
    EXPECT_EQ(app::qualityName(2560), "1080p");
    EXPECT_EQ(app::qualityName(3840), "4K");
}

TEST(VideoTabWidth, SideBySideFromGridPlusGapPlusColumn)
{
    // The limit is inclusive: grid 300, gap 28 and column 240 make 568, which is wide, while 567
    // is not.
    EXPECT_TRUE(app::videoTabWide(300 + 28 + 240, 300));
    EXPECT_FALSE(app::videoTabWide(300 + 28 + 239, 300));
}

// ------------------------------------------------------------------ on a real Pipeline

using panels::PanelFixture;
class VideoTabTest : public PanelFixture {
protected:
    // Builds the tabs on the current pipeline and store, so settings a test puts in place before
    // calling this are there when the widgets are built. They are shown at once because
    // isVisible() is false for any child of a window that isn't.
    std::unique_ptr<app::ControlsTabs> tabs(app::ControlsTabs::PresenterHooks hooks = {})
    {
        auto t = std::make_unique<app::ControlsTabs>(
            *p, *store, [this](bool on) { p->filters().set(pipeline::Param::mirrorPreview, on); }, std::move(hooks));
        // 300 high and 900 wide is only a starting size; the layout test resizes the Video tab
        // itself.
        t->resize(900, 300);
        t->show();
        return t;
    }
};

TEST_F(VideoTabTest, WithoutACameraQualityIsADisabledAuto)
{
    auto t = tabs();
    auto* q = t->videoTab()->qualityPicker();
    EXPECT_FALSE(q->isEnabled());
    ASSERT_EQ(q->count(), 1);
    EXPECT_EQ(q->itemText(0), "Auto");
}

TEST_F(VideoTabTest, WithACameraQualityListsItsWidths)
{
    p->sources().selectCamera(panels::quietCamera());
    // The camera's qualities arrive through the event loop, not from selectCamera() directly.
    // Without this wait the picker could be built while the list is still empty.
    ASSERT_TRUE(pumpUntil([&] { return !p->sources().cameraQualities().empty(); }));
    auto t = tabs();
    auto* q = t->videoTab()->qualityPicker();
    EXPECT_TRUE(q->isEnabled());
    EXPECT_EQ(q->itemText(0), "Auto");
    // One more than the camera's widths, because "Auto" holds index 0. Width i therefore stands at
    // i + 1 in the loop below.
    ASSERT_EQ(q->count(), int(p->sources().cameraQualities().size()) + 1);
    for (std::size_t i = 0; i < p->sources().cameraQualities().size(); ++i)
        EXPECT_EQ(q->itemText(int(i) + 1), app::qualityName(p->sources().cameraQualities()[i]));
}

TEST_F(VideoTabTest, NoBackgroundShowsOnlyTheHint)
{
    p->selectBackground("none", false);
    auto t = tabs();
    auto* v = t->videoTab();
    EXPECT_TRUE(v->cutoutHint()->isVisible());
    EXPECT_FALSE(v->edgeRow()->isVisible());
    // Changed while the tab is on screen: the hint and the rows must swap by themselves, with no
    // refresh from the test.
    p->selectBackground("blur", false);
    EXPECT_FALSE(v->cutoutHint()->isVisible());
    EXPECT_TRUE(v->edgeRow()->isVisible());
    EXPECT_TRUE(v->blendRow()->isVisible());
}

TEST_F(VideoTabTest, GreenScreenOffHidesColourAndStrength)
{
    // A floating head makes the cutout matter even with no background chosen, so the green screen
    // controls have a reason to be shown.
    p->filters().set(pipeline::Param::bodyless, true);
    p->filters().set(pipeline::Param::greenScreen, false);
    auto t = tabs();
    auto* v = t->videoTab();
    EXPECT_FALSE(v->screenColourPicker()->isVisible());
    EXPECT_FALSE(v->strengthRow()->isVisible());
    // Clicks 8 pixels from the left edge at mid height instead of the default centre. A check box
    // stretched wider than its label doesn't react to clicks on the empty part.
    QTest::mouseClick(v->greenScreenToggle(), Qt::LeftButton, {}, QPoint(8, v->greenScreenToggle()->height() / 2));
    EXPECT_TRUE(p->filters().flag(pipeline::Param::greenScreen));
    EXPECT_TRUE(v->screenColourPicker()->isVisible());
    EXPECT_TRUE(v->strengthRow()->isVisible());
    // The button's id in the group stands for the colour: 2 has to arrive in the filters as blue.
    QTest::mouseClick(v->screenColourGroup()->button(2), Qt::LeftButton);
    EXPECT_EQ(p->filters().choice<facetta::ScreenColor>(pipeline::Param::screenColor), facetta::ScreenColor::blue);
}

TEST_F(VideoTabTest, WideAndNarrowFollowTheCardWidth)
{
    auto t = tabs();
    auto* v = t->videoTab();
    // The grid's width depends on fonts and style, so it is measured here rather than fixed. One
    // pixel under grid + 28 + 240 must already give the narrow arrangement.
    const int grid = v->shapePicker()->parentWidget()->sizeHint().width();
    v->resize(grid + 28 + 240, 300);
    EXPECT_TRUE(v->wide());
    v->resize(grid + 28 + 239, 300);
    EXPECT_FALSE(v->wide());
}

TEST_F(VideoTabTest, SettingsWriteThroughAndSurviveARestart)
{
    {
        // The tabs hold references to the pipeline and the store, so they live in this inner scope
        // and are gone before restart().
        auto t = tabs();
        auto* v = t->videoTab();
        v->shapePicker()->setCurrentIndex(1);
        // QComboBox emits activated only for a user's choice, not for setCurrentIndex(), so the
        // test emits it to act as the user.
        emit v->shapePicker()->activated(1);
        v->recordingSizePicker()->setCurrentIndex(1);
        emit v->recordingSizePicker()->activated(1);
        v->edgeRow()->slider()->setValue(600);
        QTest::mouseClick(v->mirrorSwitch()->pill(), Qt::LeftButton);
        t->select("Presenter");
    }
    restart();
    // Everything is read back after the restart: index 1 was the vertical shape, index 1 of the
    // sizes was 720, and slider step 600 became 0.6.
    EXPECT_TRUE(p->recording().verticalRecording());
    EXPECT_EQ(p->recording().recordingSize(), 720);
    EXPECT_DOUBLE_EQ(p->filters().number(pipeline::Param::edgeTighten), 0.6);
    auto t = tabs();
    EXPECT_FALSE(t->videoTab()->mirrorSwitch()->isOn());
    EXPECT_EQ(t->current(), "Presenter");
    EXPECT_TRUE(t->presenterSide()->isVisible());
    EXPECT_FALSE(t->videoTab()->isVisible());
}

TEST_F(VideoTabTest, ConnectingStreamLocksTheShapeOnlyUntilItEnds)
{
    p->sources().selectCamera(panels::quietCamera());
    ASSERT_FALSE(p->sources().source().isNone());
    pipeline::Recording::Services recording;
    // Refusing the microphone at once keeps the test independent of the machine's permissions and
    // sound devices.
    recording.micAccess = [] { return pipeline::Recording::MicAccess::refused; };
    p->recording().setServices(recording);
    pipeline::LiveSession::Services live;
    live.makeStream = [](const std::string& server, const std::string& key, int w, int h, int rate, bool sound) {
        return outputs::LiveStream::create(server, key, w, h, rate, sound);
    };
    live.startStream = [](outputs::LiveStream&) {};  // never connects: the test ends it
    p->live().setServices(live);
    auto t = tabs();
    auto* v = t->videoTab();
    p->live().goLive("rtmp://127.0.0.1:1/live", "key");
    ASSERT_TRUE(p->live().liveConnecting());
    EXPECT_FALSE(v->shapePicker()->isEnabled());
    EXPECT_TRUE(v->recordingSizePicker()->isEnabled());
    EXPECT_TRUE(v->mirrorSwitch()->isEnabled());
    // Stopping only begins the end of the stream; the session lets go of it later, in the event
    // loop. The picker has to unlock from that alone.
    p->live().stream()->stop();
    ASSERT_TRUE(pumpUntil([&] { return !p->live().stream(); }));
    EXPECT_TRUE(v->shapePicker()->isEnabled());
}

TEST_F(VideoTabTest, StoredValuesOfTheWrongTypeFallBack)
{
    // A number where a tab name belongs and a string where a switch belongs. Both are stored
    // before the tabs are built and must give the defaults, Video and mirrored.
    store->set("controlsTab", 7);
    store->set("mirrorPreview", "yes");
    auto t = tabs();
    EXPECT_EQ(t->current(), "Video");
    EXPECT_TRUE(t->tabButton("Video")->isChecked());
    EXPECT_TRUE(t->videoTab()->mirrorSwitch()->isOn());
    // The right type this time, but not a tab to be shown here, so the answer remains Video.
    store->set("controlsTab", "Faces");
    EXPECT_EQ(t->current(), "Video");
}

TEST_F(VideoTabTest, PresenterSideGetsItsInputs)
{
    // Stays empty until the hook is called, which tells "never asked for" apart from arms that are
    // both false.
    std::optional<app::PresenterArms> seen;
    app::ControlsTabs::PresenterHooks hooks;
    hooks.selectedAnimal = [] { return std::optional<std::string>("beastturvel"); };
    hooks.presenterTab = [&](app::PresenterArms arms, std::vector<std::string>, std::optional<std::string>,
                             QWidget* parent) -> QWidget* {
        seen = arms;
        return new QLabel("presenter", parent);
    };
    // The animal from the hook counts only together with the animal effect; the two give {false,
    // true}, as in the arms table.
    p->filters().setEffect(facetta::Effect::animal);
    auto t = tabs(hooks);
    QTest::mouseClick(t->tabButton("Presenter"), Qt::LeftButton);
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, (app::PresenterArms{false, true}));
    EXPECT_EQ(store->string("controlsTab"), "Presenter");
}
