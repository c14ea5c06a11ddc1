/*
 * Builds three Qt panels: one picks a voice, one shapes it, one tries it out. A chip click or a
 * slider move writes to the shared VoiceStore, whose modeChanged and customChanged signals then
 * run refresh() in both panels. They redraw themselves from the store, so they stay in step
 * without knowing each other. Both hold the store by reference, so it must outlive them. The try
 * button owns its VoiceTry and follows that object's phase and problem signals in the same way.
 */
#include "app/audio/VoiceWidgets.h"

#include "voice/CallVoice.h"
#include "voice/VoiceStore.h"
#include "voice/VoiceTry.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <cmath>

namespace app {

QColor voiceAccent()
{
    static const QColor accent = QColor::fromRgbF(1.0f, 0.27f, 0.23f, 1.0f);
    return accent;
}

namespace {
// Runs parallel to voice::allVoiceModes: chip i shows chipTexts[i] and selects allVoiceModes[i],
// so both lists must keep the same order.
const char* chipTexts[5] = {"Off", "Monster", "Chipmunk", "Alien", "Custom"};
const char* sliderNames[5] = {"Pitch", "Growl", "Warble", "Reverb", "Echo"};
// Sliders move in tenths; the stored value is rounded to whole numbers.
constexpr int sliderScale = 10;

// The index follows sliderNames and must agree with setField; 4 and any other value mean echo.
double field(const voice::VoiceSettings& s, int index)
{
    switch (index) {
    case 0: return s.pitch;
    case 1: return s.growl;
    case 2: return s.warble;
    case 3: return s.reverb;
    default: return s.echo;
    }
}

void setField(voice::VoiceSettings& s, int index, double v)
{
    switch (index) {
    case 0: s.pitch = v; break;
    case 1: s.growl = v; break;
    case 2: s.warble = v; break;
    case 3: s.reverb = v; break;
    default: s.echo = v; break;
    }
}
}  // namespace

VoicePicker::VoicePicker(voice::VoiceStore& store, voice::CallVoice* call, bool fill, QWidget* parent)
    : QWidget(parent)
    , store_(store)
    , call_(call)
{
    setAccessibleName("Voice changer");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    for (int i = 0; i < 5; ++i) {
        auto* chip = new QPushButton(chipTexts[i], this);
        chip->setFlat(true);
        chip->setCheckable(true);
        chip->setAccessibleName(chipTexts[i]);
        if (fill)
            chip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        const voice::VoiceMode mode = voice::allVoiceModes[std::size_t(i)];
        // A click has already toggled the checkable chip, so clicking the current one unchecks it.
        // The direct refresh() restores the check mark even if the store sends no signal for an
        // unchanged mode.
        connect(chip, &QPushButton::clicked, this, [this, mode] {
            store_.setMode(mode);
            refresh();
        });
        chips_[std::size_t(i)] = chip;
        row->addWidget(chip, fill ? 1 : 0);
    }
    if (!fill)
        row->addStretch();
    connect(&store_, &voice::VoiceStore::modeChanged, this, &VoicePicker::refresh);
    connect(&store_, &voice::VoiceStore::customChanged, this, &VoicePicker::refresh);
    if (call_)
        connect(call_, &voice::CallVoice::installedChanged, this, &VoicePicker::refresh);
    refresh();
}

void VoicePicker::refresh()
{
    const bool on = store_.isOn();
    for (int i = 0; i < 5; ++i) {
        QPushButton* chip = chips_[std::size_t(i)];
        const bool current = voice::allVoiceModes[std::size_t(i)] == store_.mode();
        // The current chip gets the accent colour only while the store is on; otherwise it stays
        // checked with a grey fill.
        const bool active = current && on;
        chip->setChecked(current);
        QString style = "QPushButton { border: none; border-radius: 5px; padding: 5px 4px; ";
        if (active)
            style += "color: white; background: " + voiceAccent().name() + "; }";
        else if (current)
            style += "background: rgba(236,236,238,0.22); }";  // the text colour at 22 %
        else
            style += "background: transparent; }";
        chip->setStyleSheet(style);
        chip->setProperty("active", active);
    }
    if (store_.mode() == voice::VoiceMode::off)
        setToolTip("Your own voice. Pick one, or pick Custom and move its sliders.");
    else if (call_ && call_->installed())
        setToolTip("Recordings, live streams and calls that use the Quillora Microphone hear this voice.");
    else
        setToolTip("Recordings and live streams use this voice. For calls, install the Quillora Microphone in "
                   "Settings.");
}

VoiceSliders::VoiceSliders(voice::VoiceStore& store, QWidget* parent)
    : QWidget(parent)
    , store_(store)
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);
    for (int i = 0; i < 5; ++i) {
        auto* row = new QWidget(this);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        auto* name = new QLabel(sliderNames[i], row);
        name->setFixedWidth(50);
        auto* slider = new QSlider(Qt::Horizontal, row);
        slider->setAccessibleName(sliderNames[i]);
        // Positions are tenths: pitch runs from -240 to 240 for -24 to 24, the others from 0 to
        // 1000 for 0 to 100.
        if (i == 0)
            slider->setRange(-24 * sliderScale, 24 * sliderScale);
        else
            slider->setRange(0, 100 * sliderScale);
        auto* value = new QLabel(row);
        value->setFixedWidth(28);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(name);
        h->addWidget(slider, 1);
        h->addWidget(value);
        // refresh() sets the sliders too, and that also emits valueChanged. Without the flag,
        // merely showing a preset would store it as the custom voice and switch the mode.
        connect(slider, &QSlider::valueChanged, this, [this, i](int v) {
            if (!refreshing_)
                move(i, double(v) / sliderScale);
        });
        sliders_[std::size_t(i)] = slider;
        values_[std::size_t(i)] = value;
        // Two sliders a row: Pitch and Growl, Warble and Reverb, then Echo alone.
        grid->addWidget(row, i / 2, i % 2);
    }
    connect(&store_, &voice::VoiceStore::modeChanged, this, &VoiceSliders::refresh);
    connect(&store_, &voice::VoiceStore::customChanged, this, &VoiceSliders::refresh);
    refresh();
}

QString VoiceSliders::valueText(int index, double value)
{
    char text[32];
    // "%+.0f" would print zero as "+0". The test also catches the -0.0 that rounding -0.4 gives.
    if (index == 0 && value == 0)
        return "0";
    std::snprintf(text, sizeof text, index == 0 ? "%+.0f" : "%.0f", value);
    return text;
}

void VoiceSliders::move(int index, double value)
{
    // Starts from the settings the sliders now show, so touching one slider of a preset carries
    // the other four into the custom voice.
    voice::VoiceSettings s = store_.effectiveSettings();
    setField(s, index, std::round(value));  // halves away from zero
    // The custom values are stored before the mode changes, so listeners to modeChanged already
    // find the new ones.
    store_.setCustom(s);
    if (store_.mode() != voice::VoiceMode::custom)
        store_.setMode(voice::VoiceMode::custom);
}

void VoiceSliders::refresh()
{
    refreshing_ = true;
    const voice::VoiceSettings s = store_.effectiveSettings();
    for (int i = 0; i < 5; ++i) {
        const double v = field(s, i);
        // Because move() stores whole numbers, a refresh snaps the handle: position 74 is pitch
        // 7.4, stored as 7, and the handle goes back to 70.
        sliders_[std::size_t(i)]->setValue(int(std::lround(v * sliderScale)));
        values_[std::size_t(i)]->setText(valueText(i, v));
    }
    refreshing_ = false;
}

// `tryIt` must not be null, as it is used unchecked from here on.
VoiceTryButton::VoiceTryButton(std::unique_ptr<voice::VoiceTry> tryIt, std::string micID, QWidget* parent)
    : QWidget(parent)
    , try_(std::move(tryIt))
    , micID_(std::move(micID))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    button_ = new QPushButton(this);
    button_->setToolTip("Records 3 seconds, then plays them back changed. Move the sliders while it plays.");
    problem_ = new QLabel(this);
    problem_->setWordWrap(true);
    problem_->setStyleSheet("color: #d70015;");
    row->addWidget(button_);
    row->addWidget(problem_, 1);
    // The microphone is read at the click, so setMicID() affects the next trial and not a running
    // one. In any phase but idle the same button stops the trial.
    connect(button_, &QPushButton::clicked, this, [this] {
        if (try_->phase() == voice::VoiceTry::Phase::idle)
            try_->start(micID_);
        else
            try_->stop();
    });
    connect(try_.get(), &voice::VoiceTry::phaseChanged, this, &VoiceTryButton::refresh);
    connect(try_.get(), &voice::VoiceTry::problemChanged, this, &VoiceTryButton::refresh);
    refresh();
}

// A phase signal sent by stop() can still reach refresh() here, since the button and label are
// child widgets that live until the QWidget destructor.
VoiceTryButton::~VoiceTryButton()
{
    try_->stop();
}

// Ends the trial when the widget disappears, so it does not go on recording or playing with its
// Stop button out of sight.
void VoiceTryButton::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    try_->stop();
}

void VoiceTryButton::refresh()
{
    switch (try_->phase()) {
    case voice::VoiceTry::Phase::idle:
        button_->setText("Try it");
        button_->setIcon(QIcon::fromTheme("media-playback-start"));
        button_->setStyleSheet({});
        break;
    case voice::VoiceTry::Phase::recording:
        button_->setText("Talk now\u2026");
        button_->setIcon(QIcon::fromTheme("audio-input-microphone"));
        button_->setStyleSheet("color: #d70015;");
        break;
    case voice::VoiceTry::Phase::playing:
        button_->setText("Stop");
        button_->setIcon(QIcon::fromTheme("media-playback-stop"));
        button_->setStyleSheet({});
        break;
    }
    // The problem is optional; without one the label is emptied and hidden, whatever the phase.
    const auto& problem = try_->problem();
    problem_->setText(problem ? QString::fromStdString(*problem) : QString());
    problem_->setVisible(problem.has_value());
}

}  // namespace app
