// The audio panel's widgets, offscreen: level bars, the panel's rows and levels, the voice picker,
// sliders and try button.
#include "app/audio/AudioPanel.h"
#include "app/audio/AudioPanelModel.h"
#include "app/audio/LevelBar.h"
#include "app/audio/VoiceWidgets.h"
#include "platform/Defaults.h"
#include "tests/support/QtApp.h"
#include "tests/support/Rows.h"
#include "tests/support/Wait.h"
#include "voice/AudioLevels.h"
#include "voice/MicMeter.h"
#include "voice/SoundMix.h"
#include "voice/VoiceStore.h"
#include "voice/VoiceTry.h"

#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string_view>

using quillora::test::PrintTo;

namespace {

// One reading and the look it must give. An empty level means there is no reading at all, which is
// not the same as 0: both leave the bar unfilled, but only the empty one dims it.
struct BarRow {
    const char* name;
    std::optional<double> level;
    int fill;
    bool red;
    bool dimmed;
};

class LevelBarLook : public ::testing::TestWithParam<BarRow> {};

TEST_P(LevelBarLook, drawsTheReadersLevel)
{
    quillora::test::widgetsApp();
    const BarRow& row = GetParam();
    // The reader holds a reference to the row, which gtest keeps alive for the whole test body.
    // The bar is 60 wide, so each expected fill is the level times 60.
    app::LevelBar bar([&] { return row.level; }, 60);
    // The bar is not shown here and so does not poll; one tick by hand makes it take the reading.
    bar.tick();
    EXPECT_EQ(bar.fillWidth(), row.fill);
    EXPECT_EQ(bar.fillRed(), row.red);
    EXPECT_EQ(bar.dimmed(), row.dimmed);
    EXPECT_EQ(bar.sizeHint(), QSize(60, 6));
}

// 0.95 × 60 = 57, and 0.92 × 60 = 55.2 is drawn as 55. The red starts somewhere above 0.92 and no
// later than 0.95. A negative level or NaN still counts as a reading, so those bars are empty
// without being dimmed.
INSTANTIATE_TEST_SUITE_P(Rows, LevelBarLook,
                         ::testing::Values(BarRow{"half_green", 0.5, 30, false, false},
                                           BarRow{"loud_red", 0.95, 57, true, false},
                                           BarRow{"knee_stays_green", 0.92, 55, false, false},
                                           BarRow{"nothing_dimmed", std::nullopt, 0, false, true},
                                           BarRow{"negative_empty", -0.3, 0, false, false},
                                           BarRow{"not_a_number_empty", std::nan(""), 0, false, false}),
                         quillora::test::RowName());

// The reader refers to calls, which is declared before the bar and therefore outlives it.
TEST(LevelBar, pollsOnlyWhileShownAndTakesANewReaderAtTheNextTick)
{
    quillora::test::widgetsApp();
    int calls = 0;
    app::LevelBar bar(
        [&]() -> std::optional<double> {
            ++calls;
            return 0.5;
        },
        60);
    EXPECT_FALSE(bar.polling());
    bar.show();
    EXPECT_TRUE(bar.polling());
    // Waiting for a second call proves that the polling repeats; a single call could come from
    // showing the bar.
    EXPECT_TRUE(quillora::test::pumpUntil([&] { return calls >= 2; }));
    bar.setReader([] { return std::optional<double>(0.25); });
    // 0.25 × 60 = 15, while the first reader would give 30, so this width can only come from the
    // new one. No tick is forced: the running poll has to pick it up.
    EXPECT_TRUE(quillora::test::pumpUntil([&] { return bar.fillWidth() == 15; }));
    bar.hide();
    EXPECT_FALSE(bar.polling());
}

// The wanted levels are rounded to two decimals, which is why the test compares them within 0.005.
struct LevelCase {
    const char* name;
    double peak, volume, want;
};

class SourceLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(SourceLevel, peakAtVolume)
{
    EXPECT_NEAR(*voice::sourcePanelLevel(float(GetParam().peak), GetParam().volume), GetParam().want, 0.005);
}

// The figures fit a scale 60 dB deep. A peak of 0.5 is about -6.02 dB, and 1 - 6.02/60 gives 0.90.
// At volume 0.1 the peak becomes 0.05, about -26.02 dB, which gives 0.57. A peak of 0 is a real
// reading of 0, not a missing one.
INSTANTIATE_TEST_SUITE_P(Rows, SourceLevel,
                         ::testing::Values(LevelCase{"half_full_volume", 0.5, 1, 0.90},
                                           LevelCase{"half_tenth_volume", 0.5, 0.1, 0.57}, LevelCase{"full", 1, 1, 1},
                                           LevelCase{"paused", 0, 1, 0}),
                         quillora::test::RowName());

TEST(AudioLevels, microphoneRow)
{
    // EXPECT_FALSE on an optional asks whether a value is present, so a returned 0.0 would fail
    // here. The first flag being false, or the second being true, takes the level away altogether.
    EXPECT_FALSE(voice::micPanelLevel(false, false, false, 0.8, 1));
    EXPECT_FALSE(voice::micPanelLevel(true, true, false, 0.8, 1));
    // The third flag keeps the level but forces it to 0, whatever the 0.8 says.
    EXPECT_EQ(*voice::micPanelLevel(true, false, true, 0.8, 1), 0.0);
    // The 0.8 is already on the panel's scale, so volume shifts it instead of multiplying it.
    // Halving the volume costs about 6.02 dB, and 6.02/60 is 0.1003.
    EXPECT_NEAR(0.8 - *voice::micPanelLevel(true, false, false, 0.8, 0.5), 0.1003, 0.0001);
    EXPECT_EQ(*voice::micPanelLevel(true, false, false, 0.8, 0), 0.0);  // volume 0: empty, not dimmed
    EXPECT_FALSE(voice::outPanelLevel(std::nullopt));
    // Output uses the same scale as the sources: a peak of 0.5 again reads 0.90.
    EXPECT_NEAR(*voice::outPanelLevel(0.5f), 0.90, 0.005);
    EXPECT_FALSE(voice::sourcePanelLevel(std::nullopt, 1));
}

TEST(AudioPanelTexts, autoLevelAndClock)
{
    // 0.009 would round to 1%, so "Off" shows that the cutoff is tested on the raw value, before
    // rounding. From 0.01 up, percentages round to the nearest, with 12.5 going up to 13.
    EXPECT_EQ(app::autoLevelText(0.009), "Off");
    EXPECT_EQ(app::autoLevelText(0.01), "1%");
    EXPECT_EQ(app::autoLevelText(0.125), "13%");
    EXPECT_EQ(app::autoLevelText(1), "100%");
    // The clock drops fractions where the percentage rounds them, so 7.9 stays at 7 seconds. 165
    // is 2 × 60 + 45. Negative times are held at 0:00.
    EXPECT_EQ(app::formatClock(7.9), "0:07");
    EXPECT_EQ(app::formatClock(165), "2:45");
    EXPECT_EQ(app::formatClock(725), "12:05");
    EXPECT_EQ(app::formatClock(-3), "0:00");
}

// The plain model the panel is given in tests.
class PlainModel : public app::AudioPanelModel {
public:
    // The setters below only write these fields and send no signal. A test that changes a field
    // after the panel is built must emit changed() itself before the panel can follow.
    std::string hear;
    double mic = 1, autoLvl = 1, video = 0.5, bg = 0, clipVol = 1;
    bool vHear = true, vSend = true, vSound = false, bHear = true, bSend = true, bSound = false;
    bool cHear = true, cSend = true, paused = true, mute = true, present = false;
    // Empty means no clip is loaded; the panel then offers its add button in place of the clip
    // box.
    std::optional<std::string> clipFile;
    // Duration comes first and position second, both in seconds: the pair (165, 7.9) is shown as
    // "0:07 / 2:45".
    std::optional<std::pair<double, double>> playback;
    double sought = -1;
    int addClips = 0;

    std::string hearOn() const override { return hear; }
    void setHearOn(const std::string& uid) override { hear = uid; }
    double micVolume() const override { return mic; }
    void setMicVolume(double v) override { mic = v; }
    double autoLevel() const override { return autoLvl; }
    void setAutoLevel(double v) override { autoLvl = v; }
    double videoVolume() const override { return video; }
    void setVideoVolume(double v) override { video = v; }
    bool videoHear() const override { return vHear; }
    void setVideoHear(bool on) override { vHear = on; }
    bool videoSend() const override { return vSend; }
    void setVideoSend(bool on) override { vSend = on; }
    bool videoHasSound() const override { return vSound; }
    double backgroundVolume() const override { return bg; }
    void setBackgroundVolume(double v) override { bg = v; }
    bool presenter() const override { return present; }
    bool bgHear() const override { return bHear; }
    void setBgHear(bool on) override { bHear = on; }
    bool bgSend() const override { return bSend; }
    void setBgSend(bool on) override { bSend = on; }
    bool bgHasSound() const override { return bSound; }
    std::optional<std::string> clip() const override { return clipFile; }
    double clipVolume() const override { return clipVol; }
    void setClipVolume(double v) override { clipVol = v; }
    bool clipHear() const override { return cHear; }
    void setClipHear(bool on) override { cHear = on; }
    bool clipSend() const override { return cSend; }
    void setClipSend(bool on) override { cSend = on; }
    bool clipPaused() const override { return paused; }
    void toggleClipPause() override { paused = !paused; }
    void closeClip() override { clipFile.reset(); }
    void seekClip(double s) override { sought = s; }
    std::optional<std::pair<double, double>> clipPlayback() const override { return playback; }
    bool muteMicForClip() const override { return mute; }
    void setMuteMicForClip(bool on) override { mute = on; }
    std::string micID() const override { return {}; }
    void addClip() override { ++addClips; }
};

// Owns everything a panel points to. Panels are locals of the test bodies, so they are gone before
// these members are destroyed.
struct PanelFixture : ::testing::Test {
    PanelFixture()
        : store(defaults)
    {
        quillora::test::widgetsApp();
    }
    // The parts carry plain pointers to the fixture's members, so a panel must not outlive the
    // fixture. The symbol function is left unset; the test that needs pictures builds its own
    // panel.
    std::unique_ptr<app::AudioPanel> make()
    {
        app::AudioPanel::Parts parts;
        parts.model = &model;
        parts.meter = &meter;
        parts.mix = &mix;
        parts.store = &store;
        return std::make_unique<app::AudioPanel>(parts);
    }
    // Must stay declared above store: members are built in declaration order, and store is
    // constructed from defaults.
    platform::Defaults defaults{""};
    voice::VoiceStore store;
    // The opener hands back no capture, so a test cannot start a real microphone through this
    // meter.
    voice::MicMeter meter{[](const std::string&) { return std::unique_ptr<outputs::MicCapture>(); }};
    voice::SoundMix mix;
    PlainModel model;
};

TEST_F(PanelFixture, rowsFollowTheModel)
{
    auto panel = make();
    // isVisible() is false for every child of a hidden window, so the visibility checks below need
    // the panel shown first.
    panel->show();
    EXPECT_FALSE(panel->videoRow()->isEnabled());
    EXPECT_FALSE(panel->backgroundRow()->isEnabled());
    EXPECT_TRUE(panel->addClipButton()->isVisible());
    EXPECT_FALSE(panel->clipBox()->isVisible());
    EXPECT_EQ(panel->hearOnPicker()->itemText(0), "System default");
    EXPECT_EQ(panel->autoLevelLabel()->text(), "100%");
    // Not listening: the microphone bar shows nothing.
    EXPECT_FALSE(panel->micLevel().has_value());

    model.vSound = true;
    model.clipFile = "/music/a long name.mp3";
    model.playback = std::make_pair(165.0, 7.9);
    // The checks follow at once with no event loop in between, so the panel has to refresh within
    // the signal itself.
    emit model.changed();
    EXPECT_TRUE(panel->videoRow()->isEnabled());
    EXPECT_FALSE(panel->addClipButton()->isVisible());
    EXPECT_TRUE(panel->clipBox()->isVisible());
    EXPECT_EQ(panel->clipTime()->text(), "0:07 / 2:45");
    panel->addClipButton()->click();  // hidden: no effect expected, but the action is wired
    EXPECT_EQ(panel->sourceLevel(2, 1.0), std::nullopt);
    EXPECT_FALSE(panel->outLevel().has_value());
}

// Each row's label leads with its symbol, drawn from the window's icon table; the microphone's follows
// its volume, and the switches draw theirs.
TEST_F(PanelFixture, rowsDrawTheirSymbols)
{
    // The symbol function writes to this set by reference, also after the lambda that builds the
    // panel has returned. Declared before the panel, the set outlives it.
    std::set<std::string> asked;
    auto panel = [&] {
        app::AudioPanel::Parts parts;
        parts.model = &model;
        parts.meter = &meter;
        parts.mix = &mix;
        parts.store = &store;
        // Every name gets the same white square, so pictures cannot tell the rows apart. The test
        // reads the "symbol" property for that and uses the pixmap only to see that something was
        // drawn.
        parts.symbol = [&](std::string_view name) {
            asked.emplace(name);
            QPixmap picture(16, 16);
            picture.fill(Qt::white);
            return QIcon(picture);
        };
        return std::make_unique<app::AudioPanel>(parts);
    }();
    std::vector<std::string> rows;
    for (const QLabel* symbol : panel->findChildren<QLabel*>("symbol")) {
        rows.push_back(symbol->property("symbol").toString().toStdString());
        EXPECT_FALSE(symbol->pixmap().isNull()) << rows.back();
    }
    // Comparing vectors checks order and repeats as well as names: "waveform" has to come twice in
    // a row.
    EXPECT_EQ(rows, (std::vector<std::string>{"mic", "dial.medium", "film", "photo.on.rectangle", "waveform",
                                              "waveform", "dot.radiowaves.left.and.right"}));

    // The video switches go off while the background and clip ones stay on, so one refresh has to
    // ask for both the on and the off pictures. A clip that is not paused brings in the pause
    // symbol.
    model.mic = 0;
    model.vHear = model.vSend = false;
    model.clipFile = "/music/clip.wav";
    model.paused = false;
    emit model.changed();
    EXPECT_EQ(panel->micIcon()->property("symbol").toString(), "mic.slash");
    for (const char* name : {"mic.slash", "speaker.wave.2.fill", "speaker.slash", "dot.radiowaves.left.and.right",
                             "nosign", "plus", "xmark", "pause.fill"})
        EXPECT_TRUE(asked.count(name)) << name;
}

TEST_F(PanelFixture, clipWithoutDurationYetShowsZero)
{
    // The clip is set before the panel exists, so the panel must read the model while it is being
    // built; no changed() is sent.
    model.clipFile = "/music/clip.wav";
    model.playback = std::make_pair(std::nan(""), 0.0);
    auto panel = make();
    EXPECT_EQ(panel->clipTime()->text(), "0:00 / 0:00");
    // The slider counts hundredths of a second, so its shortest range of 0.1 s is 10 steps. A NaN
    // duration falls back to that range.
    EXPECT_EQ(panel->clipScrub()->maximum(), 10);  // 0 … 0.1 s
}

TEST_F(PanelFixture, addClipButtonRunsTheWindowsAction)
{
    auto panel = make();
    panel->show();
    panel->addClipButton()->click();
    EXPECT_EQ(model.addClips, 1);
}

TEST_F(PanelFixture, voiceBlockShowsSlidersOnlyForCustom)
{
    auto panel = make();
    panel->show();
    EXPECT_FALSE(panel->voiceSliders()->isVisible());
    // Only the store is changed, and nothing tells the panel to refresh: it has to follow the
    // store by itself.
    store.setMode(voice::VoiceMode::custom);
    EXPECT_TRUE(panel->voiceSliders()->isVisible());
}

TEST_F(PanelFixture, pickerChipsAndHelp)
{
    app::VoicePicker picker(store, nullptr, true);
    store.setMode(voice::VoiceMode::off);
    picker.refresh();
    // Checked marks the chosen chip, while active marks a choice that alters the voice. Off is
    // therefore checked without being active, and Monster, once clicked, is active.
    EXPECT_TRUE(picker.chip(0)->isChecked());
    EXPECT_FALSE(picker.chip(0)->property("active").toBool());
    EXPECT_EQ(picker.toolTip(), "Your own voice. Pick one, or pick Custom and move its sliders.");
    picker.chip(1)->click();
    EXPECT_EQ(store.mode(), voice::VoiceMode::monster);
    EXPECT_TRUE(picker.chip(1)->property("active").toBool());
    EXPECT_EQ(picker.toolTip(),
              "Recordings and live streams use this voice. For calls, install the Quillora Microphone in Settings.");
    // Resets the custom values before Custom is picked, so that the chip is chosen while its
    // sliders have nothing to change.
    store.setCustom({});
    picker.chip(4)->click();
    EXPECT_TRUE(picker.chip(4)->isChecked());
    EXPECT_FALSE(picker.chip(4)->property("active").toBool());  // custom with nothing changed is grey
}

TEST_F(PanelFixture, slidersRoundAndSwitchToCustom)
{
    app::VoiceSliders sliders(store);
    store.setMode(voice::VoiceMode::chipmunk);
    // The sliders show the preset's own values before anything is moved; slider 0 is the pitch,
    // and this preset's is +7.
    EXPECT_EQ(sliders.valueText(0)->text(), "+7");
    // Moving one slider copies the preset into the custom values, replaces the moved one and
    // switches the mode. 36.6 is stored as 37.
    sliders.move(1, 36.6);
    EXPECT_EQ(store.mode(), voice::VoiceMode::custom);
    EXPECT_EQ(store.custom().growl, 37);
    EXPECT_EQ(store.custom().pitch, 7);  // the preset's other values carried over
    sliders.move(3, 12.5);
    EXPECT_EQ(store.custom().reverb, 13);
    // Halves round away from zero on both sides: 12.5 became 13 above, and -12.5 becomes -13.
    sliders.move(0, -12.5);
    EXPECT_EQ(store.custom().pitch, -13);
    // Slider 0 shows a plus sign for positive values and none for zero; slider 2 shows the bare
    // number.
    EXPECT_EQ(app::VoiceSliders::valueText(0, -9), "-9");
    EXPECT_EQ(app::VoiceSliders::valueText(0, 0), "0");
    EXPECT_EQ(app::VoiceSliders::valueText(2, 56), "56");
}

// A microphone that delivers only what the test hands over.
class HandFedMic : public outputs::MicCapture {
public:
    const std::string& name() const override { return name_; }
    // Reports success but drops the handler, so a recording begins and no sound reaches it until
    // the test calls handleSamples() itself.
    bool start(Handler) override { return true; }
    void stop() override {}

private:
    std::string name_ = "Hand";
};

TEST_F(PanelFixture, tryButtonCancelsARecordingWithoutPlayback)
{
    voice::VoiceTry::Options o;
    o.store = &store;
    o.openMicrophone = [](const std::string&) { return std::make_unique<HandFedMic>(); };
    auto tryIt = std::make_unique<voice::VoiceTry>(o);
    // Kept because the button takes over ownership in the next line. The pointer is good only as
    // long as the button lives.
    voice::VoiceTry* t = tryIt.get();
    app::VoiceTryButton button(std::move(tryIt), "");
    button.show();
    EXPECT_EQ(button.button()->text(), "Try it");
    button.button()->click();
    EXPECT_EQ(t->phase(), voice::VoiceTry::Phase::recording);
    EXPECT_EQ(button.button()->text(), "Talk now\u2026");
    // The same button starts and cancels: a second click while recording goes straight back to
    // idle, without a playback phase.
    button.button()->click();
    EXPECT_EQ(t->phase(), voice::VoiceTry::Phase::idle);
    // The last buffers arrive after the stop: nothing plays.
    std::vector<float> block(1024, 0.1f);
    // Feeds 141 × 1024 = 144,384 samples, all after the cancel, so each block meets an idle
    // VoiceTry and has to be ignored.
    for (int i = 0; i < 141; ++i)
        t->handleSamples(block.data(), 1024);
    // Gives queued events time to run. Without this, a phase change posted by the late samples
    // would come after the checks and go unnoticed.
    quillora::test::pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(t->phase(), voice::VoiceTry::Phase::idle);
    EXPECT_EQ(button.button()->text(), "Try it");
}

TEST_F(PanelFixture, tryButtonShowsWhyItCouldNotRecord)
{
    voice::VoiceTry::Options o;
    o.store = &store;
    // A null microphone is how the opener reports that there is none. The click then has to end in
    // a visible message.
    o.openMicrophone = [](const std::string&) { return std::unique_ptr<outputs::MicCapture>(); };
    app::VoiceTryButton button(std::make_unique<voice::VoiceTry>(o), "");
    button.show();
    button.button()->click();
    EXPECT_EQ(button.problemText()->text(), "No microphone found.");
    EXPECT_TRUE(button.problemText()->isVisible());
}

}  // namespace
