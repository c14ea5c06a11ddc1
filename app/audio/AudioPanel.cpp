/*
 * Builds the Audio panel and ties its controls to the panel model, the sound mix and the voice
 * store. A control the user moves calls a setter of the model; the model's changed signal leads to
 * refresh(), which writes every value back into the controls. The refreshing_ flag keeps that
 * writing from being taken for user input. Levels do not travel by signal: each LevelBar is given
 * a function that fetches its reading. The clip's time is polled by a timer, and the list of
 * output devices has its own refresh.
 */
#include "app/audio/AudioPanel.h"

#include "app/audio/AudioPanelModel.h"
#include "app/audio/LevelBar.h"
#include "app/audio/VoiceWidgets.h"
#include "voice/AudioLevels.h"
#include "voice/CallVoice.h"
#include "voice/MicMeter.h"
#include "voice/SoundMix.h"
#include "voice/VoiceStore.h"
#include "voice/VoiceTry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <filesystem>

namespace app {

namespace {
// Qt sliders hold whole numbers, so a volume from 0 to 1 is kept in steps of 0.001: 0.5 sits at
// 500.
constexpr int sliderSteps = 1000;

QSlider* volumeSlider(QWidget* parent, const QString& help)
{
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setRange(0, sliderSteps);
    s->setMinimumWidth(150);
    s->setToolTip(help);
    return s;
}

using Symbols = std::function<QIcon(std::string_view)>;

// Without a symbol source, or with an empty icon, the label is cleared. The "symbol" property
// still tells which name was last asked for.
void showSymbol(QLabel* icon, const Symbols& symbol, const char* name)
{
    const QIcon picture = symbol ? symbol(name) : QIcon();
    icon->setPixmap(picture.isNull() ? QPixmap() : picture.pixmap(16, 16));
    icon->setProperty("symbol", QString::fromLatin1(name));
}

// A row's label: its symbol, then its text ("Background" whole beside its symbol).
constexpr int rowLabelWidth = 114;
// A row's label: its symbol, then its text.
struct RowLabel {
    QWidget* box;
    QLabel* symbol;
};
// Returns the icon's label along with the box, so that a caller can change the picture later, as
// refresh() does for the microphone.
RowLabel labelWithSymbol(const QString& text, const Symbols& symbol, const char* name, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setToolTip(text);
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    auto* icon = new QLabel(box);
    icon->setObjectName(QStringLiteral("symbol"));
    icon->setFixedWidth(18);
    icon->setAlignment(Qt::AlignCenter);
    showSymbol(icon, symbol, name);
    h->addWidget(icon);
    h->addWidget(new QLabel(text, box), 1);
    return {box, icon};
}

// Rounds to the nearest step: 0.4567 becomes 457, and 1.7 is held at 1000. Reading 457 back gives
// 0.457 and not 0.4567, which is why a slider set by the program must not write to the model.
void setSlider(QSlider* s, double v)
{
    s->setValue(int(std::lround(std::clamp(v, 0.0, 1.0) * sliderSteps)));
}

double sliderValue(int v)
{
    return double(v) / sliderSteps;
}

// A Hear or Send switch drawn as a button.
QToolButton* routeSwitch(bool hear, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setCheckable(true);
    b->setAutoRaise(true);
    b->setAccessibleName(hear ? "Hear" : "Send");
    return b;
}

// setChecked() emits toggled when the state changes, so this has to be called with refreshing_
// set.
void showSwitch(QToolButton* b, const Symbols& symbol, bool on, bool hear)
{
    const auto shown = [&](const char* name) { return symbol ? symbol(name) : QIcon(); };
    b->setChecked(on);
    if (hear) {
        b->setIcon(shown(on ? "speaker.wave.2.fill" : "speaker.slash"));
        b->setToolTip(on ? "Hear: plays on this computer. Click to stop hearing it."
                         : "Not heard on this computer. Click to hear it.");
    } else {
        b->setIcon(shown(on ? "dot.radiowaves.left.and.right" : "nosign"));
        b->setToolTip(on ? "Send: goes into the recording, Go Live and calls. Click to keep it out."
                         : "Kept out of the recording, Go Live and calls. Click to send it.");
    }
}
}  // namespace

QIcon AudioPanel::symbol(std::string_view name) const
{
    return parts_.symbol ? parts_.symbol(name) : QIcon();
}

// The one definition of the window's running-time text (app/Clock.h declares it for the rest of the
// window): the main window links this library.
QString formatClock(double seconds)
{
    // Anything below one second, negative, infinite or not a number shows as 0:00. Very large
    // values are capped before the cast, because converting a double that does not fit a long long
    // is undefined.
    long long whole = 0;
    if (std::isfinite(seconds) && seconds >= 1)
        whole = seconds >= 9e15 ? 9'000'000'000'000'000LL : static_cast<long long>(std::floor(seconds));
    // Minutes are not split into hours and seconds always take two digits: 125.7 gives "2:05" and
    // 3600 gives "60:00".
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString autoLevelText(double strength)
{
    // Written as a negated comparison so that a value that is not a number also reads "Off". 0.004
    // is "Off", 0.01 is "1%" and 0.35 is "35%".
    if (!(strength >= 0.01))
        return "Off";
    return QString::number(long(std::lround(strength * 100))) + "%";
}

AudioPanel::AudioPanel(Parts parts, QWidget* parent)
    : QWidget(parent)
    , parts_(parts)
{
    // The meter, the mix and the store fall back to the shared ones. The model has no fallback and
    // is used at once, so the caller must supply it. The call voice may be null and is tested
    // before each direct use.
    if (!parts_.meter)
        parts_.meter = &voice::MicMeter::shared();
    if (!parts_.mix)
        parts_.mix = &voice::SoundMix::shared();
    if (!parts_.store)
        parts_.store = &voice::VoiceStore::shared();
    AudioPanelModel& m = *parts_.model;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(12);

    // Header: "Audio" and where the played media is heard.
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* title = new QLabel("Audio", this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title);
    header->addStretch();
    auto* hearLabel = new QLabel("Hear on", this);
    hearLabel->setEnabled(false);
    header->addWidget(hearLabel);
    hearOn_ = new QComboBox(this);
    hearOn_->setMaximumWidth(170);
    hearOn_->setAccessibleName("Hear on");
    hearOn_->setToolTip("Where the video, the background video and the clip play. Pick headphones and the room "
                        "stays quiet.");
    header->addWidget(hearOn_);
    column->addLayout(header);
    // activated is emitted for a choice by the user and not when refreshOutputs() fills the box,
    // so no refreshing_ test is needed. The item's data is the device's id, which is what the
    // model stores.
    connect(hearOn_, &QComboBox::activated, this,
            [this](int index) { parts_.model->setHearOn(hearOn_->itemData(index).toString().toStdString()); });

    // The mixer grid: label, level, slider, Hear, Send.
    auto* gridHost = new QWidget(this);
    auto* grid = new QGridLayout(gridHost);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(9);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(2, 1);
    grid->setColumnMinimumWidth(0, rowLabelWidth);
    int row = 0;

    const RowLabel micLabel = labelWithSymbol("Mic", parts_.symbol, "mic", gridHost);
    micIcon_ = micLabel.symbol;
    micBar_ = new LevelBar([this] { return micLevel(); }, 60, gridHost);
    micSlider_ = volumeSlider(gridHost, "Your microphone's level in the recording, Go Live and calls");
    // valueChanged also fires when refresh() moves the slider. Without the test the rounded slider
    // value would be written over the model's own.
    connect(micSlider_, &QSlider::valueChanged, this, [this](int v) {
        if (!refreshing_)
            parts_.model->setMicVolume(sliderValue(v));
    });
    grid->addWidget(micLabel.box, row, 0);
    grid->addWidget(micBar_, row, 1);
    grid->addWidget(micSlider_, row, 2);
    ++row;

    auto* autoLabel = labelWithSymbol("Auto level", parts_.symbol, "dial.medium", gridHost).box;
    // This row has a percentage where the others have a level bar. It has the same width of 60 as
    // the bars, which keeps the column even.
    autoText_ = new QLabel(gridHost);
    autoText_->setFixedWidth(60);
    autoText_->setEnabled(false);
    autoSlider_ = volumeSlider(gridHost,
                               "Evens out your voice: quiet words raised, loud ones held back, the room turned down "
                               "between words. Lower it if your voice sounds pumped or the room swells; Off sends "
                               "the mic as it comes.");
    connect(autoSlider_, &QSlider::valueChanged, this, [this](int v) {
        if (!refreshing_)
            parts_.model->setAutoLevel(sliderValue(v));
    });
    grid->addWidget(autoLabel, row, 0);
    grid->addWidget(autoText_, row, 1);
    grid->addWidget(autoSlider_, row, 2);
    ++row;

    // A source row of the grid, in its own widget so that it can be disabled as a whole.
    auto sourceRowWithSymbol = [&](const QString& label, const char* name, LevelBar::Reader reader,
                                   QSlider*& slider, const QString& help, QToolButton*& hear, QToolButton*& send) {
        // The row spans all five grid columns and lays itself out, so the grid does not align its
        // parts. The label width, the bar's 60 and the spacing of 9 repeat the grid's figures;
        // change them together or the columns no longer line up.
        auto* host = new QWidget(gridHost);
        auto* h = new QHBoxLayout(host);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(9);
        auto* l = labelWithSymbol(label, parts_.symbol, name, host).box;
        l->setFixedWidth(rowLabelWidth);
        h->addWidget(l);
        h->addWidget(new LevelBar(std::move(reader), 60, host));
        slider = volumeSlider(host, help);
        h->addWidget(slider, 1);
        hear = routeSwitch(true, host);
        send = routeSwitch(false, host);
        h->addWidget(hear);
        h->addWidget(send);
        grid->addWidget(host, row++, 0, 1, 5);
        return host;
    };
    // The number given to sourceLevel() is the source's slot in the sound mix and not its place in
    // the grid: video is 0, clip is 1, background is 2.
    videoRow_ = sourceRowWithSymbol(
        "Video", "film", [this] { return sourceLevel(0, parts_.model->videoVolume()); }, videoSlider_,
        "The video's level: what you hear and what goes out", videoHear_, videoSend_);
    bgRow_ = sourceRowWithSymbol(
        "Background", "photo.on.rectangle", [this] { return sourceLevel(2, parts_.model->backgroundVolume()); },
        bgSlider_, "The background video's level: what you hear and what goes out", bgHear_, bgSend_);
    // This row and the clip row below it are both built now. refresh() shows exactly one of them,
    // depending on whether a clip is open.
    addClipRow_ = new QWidget(gridHost);
    {
        auto* h = new QHBoxLayout(addClipRow_);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(9);
        auto* l = labelWithSymbol("Clip", parts_.symbol, "waveform", addClipRow_).box;
        l->setFixedWidth(rowLabelWidth);
        h->addWidget(l);
        addClip_ = new QPushButton(symbol("plus"), "Add audio file\u2026", addClipRow_);
        addClip_->setToolTip("Music or a recording to play into your recording, Go Live and calls");
        connect(addClip_, &QPushButton::clicked, this, [this] { parts_.model->addClip(); });
        h->addWidget(addClip_, 1);
        grid->addWidget(addClipRow_, row++, 0, 1, 5);
    }
    clipRow_ = sourceRowWithSymbol(
        "Clip", "waveform", [this] { return sourceLevel(1, parts_.model->clipVolume()); }, clipSlider_,
        "The clip's level: what you hear and what goes out", clipHear_, clipSend_);
    auto* outLabel = labelWithSymbol("Out", parts_.symbol, "dot.radiowaves.left.and.right", gridHost).box;
    outLabel->setEnabled(false);
    // This level is measured on the outgoing sound, so it has no slider or switches of its own.
    auto* outBar = new LevelBar([this] { return outLevel(); }, 60, gridHost);
    outBar->setToolTip("What is going out right now. Empty until you record, go live or a call uses the Quillora "
                       "Microphone.");
    grid->addWidget(outLabel, row, 0);
    grid->addWidget(outBar, row++, 1);
    column->addWidget(gridHost);

    // The setter is passed as a pointer to member, so the refreshing_ test is written once for the
    // three source sliders.
    auto wireSlider = [this](QSlider* s, void (AudioPanelModel::*set)(double)) {
        connect(s, &QSlider::valueChanged, this, [this, set](int v) {
            if (!refreshing_)
                (parts_.model->*set)(sliderValue(v));
        });
    };
    wireSlider(videoSlider_, &AudioPanelModel::setVideoVolume);
    wireSlider(bgSlider_, &AudioPanelModel::setBackgroundVolume);
    wireSlider(clipSlider_, &AudioPanelModel::setClipVolume);
    // toggled is emitted for changes made by the program as well as by a click, so the switches
    // need the same refreshing_ test as the sliders.
    auto wireSwitch = [this](QToolButton* b, void (AudioPanelModel::*set)(bool)) {
        connect(b, &QToolButton::toggled, this, [this, set](bool on) {
            if (!refreshing_)
                (parts_.model->*set)(on);
        });
    };
    wireSwitch(videoHear_, &AudioPanelModel::setVideoHear);
    wireSwitch(videoSend_, &AudioPanelModel::setVideoSend);
    wireSwitch(bgHear_, &AudioPanelModel::setBgHear);
    wireSwitch(bgSend_, &AudioPanelModel::setBgSend);
    wireSwitch(clipHear_, &AudioPanelModel::setClipHear);
    wireSwitch(clipSend_, &AudioPanelModel::setClipSend);

    // The clip box.
    clipBox_ = new QFrame(this);
    auto* box = new QVBoxLayout(clipBox_);
    box->setContentsMargins(10, 9, 10, 9);
    box->setSpacing(7);
    auto* titleRow = new QHBoxLayout;
    clipName_ = new QLabel(clipBox_);
    // A file name may hold characters that look like markup. As plain text it is shown exactly as
    // it is.
    clipName_->setTextFormat(Qt::PlainText);
    titleRow->addWidget(clipName_, 1);
    auto* close = new QToolButton(clipBox_);
    close->setIcon(symbol("xmark"));
    close->setAutoRaise(true);
    close->setToolTip("Close the clip");
    close->setAccessibleName("Close the clip");
    connect(close, &QToolButton::clicked, this, [this] { parts_.model->closeClip(); });
    titleRow->addWidget(close);
    box->addLayout(titleRow);
    auto* transport = new QHBoxLayout;
    transport->setSpacing(8);
    playPause_ = new QPushButton(clipBox_);
    connect(playPause_, &QPushButton::clicked, this, [this] { parts_.model->toggleClipPause(); });
    clipScrub_ = new QSlider(Qt::Horizontal, clipBox_);
    // Only a starting range: refreshTransport() sets the real one from the clip's length.
    clipScrub_->setRange(0, 1);
    // sliderMoved comes from dragging the handle. The scrub bar counts hundredths of a second, so
    // 1250 seeks to 12.5 seconds. scrub_ keeps the dragged time on display, whatever position the
    // playback reports meanwhile.
    connect(clipScrub_, &QSlider::sliderMoved, this, [this](int v) {
        scrub_ = double(v) / 100.0;
        parts_.model->seekClip(*scrub_);
        refreshTransport();
    });
    // On release the display goes back to following the playback position.
    connect(clipScrub_, &QSlider::sliderReleased, this, [this] { scrub_.reset(); });
    clipTime_ = new QLabel(clipBox_);
    clipTime_->setEnabled(false);
    transport->addWidget(playPause_);
    transport->addWidget(clipScrub_, 1);
    transport->addWidget(clipTime_);
    box->addLayout(transport);
    muteForClip_ = new QCheckBox("Mute mic while it plays", clipBox_);
    muteForClip_->setToolTip("Your microphone goes quiet while the clip plays. Turn off to talk over it (hear the "
                             "clip on headphones, or the microphone hears it too).");
    connect(muteForClip_, &QCheckBox::toggled, this, [this](bool on) {
        if (!refreshing_)
            parts_.model->setMuteMicForClip(on);
    });
    box->addWidget(muteForClip_);
    column->addWidget(clipBox_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);

    // The voice changer.
    auto* voiceHeader = new QHBoxLayout;
    voiceTitle_ = new QLabel("Voice changer", this);
    voiceTitle_->setFont(bold);
    voiceHeader->addWidget(voiceTitle_);
    voiceHeader->addStretch();
    std::unique_ptr<voice::VoiceTry> tryIt;
    if (!parts_.tryIt) {
        voice::VoiceTry::Options o;
        o.store = parts_.store;
        tryIt = std::make_unique<voice::VoiceTry>(o);
    }
    tryButton_ = new VoiceTryButton(std::move(tryIt), m.micID(), this);
    voiceHeader->addWidget(tryButton_);
    column->addLayout(voiceHeader);
    picker_ = new VoicePicker(*parts_.store, parts_.call, true, this);
    column->addWidget(picker_);
    sliders_ = new VoiceSliders(*parts_.store, this);
    column->addWidget(sliders_);
    voiceSummary_ = new QLabel(this);
    column->addWidget(voiceSummary_);
    column->addStretch();

    transportTimer_ = new QTimer(this);
    // Four times a second is enough for a clock in whole seconds. The timer updates the clip's
    // time and scrub bar alone, not the whole panel, and it also runs with no clip open, which
    // refreshTransport() allows for.
    transportTimer_->setInterval(250);
    connect(transportTimer_, &QTimer::timeout, this, &AudioPanel::refreshTransport);
    transportTimer_->start();

    // The model and the voice store lead to the same refresh(), so any change redraws every
    // control and no order between the signals matters.
    connect(parts_.model, &AudioPanelModel::changed, this, &AudioPanel::refresh);
    connect(parts_.store, &voice::VoiceStore::modeChanged, this, &AudioPanel::refresh);
    connect(parts_.store, &voice::VoiceStore::customChanged, this, &AudioPanel::refresh);
    if (parts_.call)
        connect(parts_.call, &voice::CallVoice::outputsChanged, this, &AudioPanel::refreshOutputs);
    // Devices can come and go while another program is in front, so the list is read again when
    // this one becomes active.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            refreshOutputs();
    });
    refreshOutputs();
    refresh();
}

// Reads the devices again each time the panel is shown, so the list is not left over from when it
// was built.
void AudioPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshOutputs();
}

void AudioPanel::refreshOutputs()
{
    // The choice is read from the model and not from the box, so emptying the list does not lose
    // it. Without a call voice "System default" is the only entry.
    const std::string current = parts_.model->hearOn();
    hearOn_->clear();
    hearOn_->addItem("System default", QString());
    if (parts_.call)
        for (const auto& d : parts_.call->outputs())
            hearOn_->addItem(QString::fromStdString(d.name), QString::fromStdString(d.uid));
    // A stored device that is not there shows no item.
    hearOn_->setCurrentIndex(hearOn_->findData(QString::fromStdString(current)));
}

std::optional<double> AudioPanel::micLevel() const
{
    voice::MicMeter& meter = *parts_.meter;
    // The stall check runs while not listening too: it retries a start that found no sound server.
    const bool stalled = meter.watchdog();
    // Read after the stall check, so that it reflects whatever the check has just done.
    const bool listening = meter.listening();
    return voice::micPanelLevel(listening, stalled, parts_.mix->isMutingMic(), meter.level(),
                                parts_.model->micVolume());
}

// The volume is passed in by the row's reader at each reading, so the bar follows the slider
// without a signal.
std::optional<double> AudioPanel::sourceLevel(int slot, double volume) const
{
    return voice::sourcePanelLevel(parts_.mix->sourcePeak(slot), volume);
}

std::optional<double> AudioPanel::outLevel() const
{
    return voice::outPanelLevel(parts_.mix->outputPeak());
}

void AudioPanel::refresh()
{
    // The signals sent by the setters below arrive before the flag is cleared at the end. There
    // must be no return in between: with the flag left set, the panel would ignore the user's
    // sliders and switches.
    refreshing_ = true;
    AudioPanelModel& m = *parts_.model;
    // The crossed-out symbol appears only at exactly zero. The smallest slider step above it,
    // 0.001, already shows the plain microphone.
    showSymbol(micIcon_, parts_.symbol, m.micVolume() == 0 ? "mic.slash" : "mic");
    setSlider(micSlider_, m.micVolume());
    setSlider(autoSlider_, m.autoLevel());
    autoText_->setText(autoLevelText(m.autoLevel()));
    setSlider(videoSlider_, m.videoVolume());
    showSwitch(videoHear_, parts_.symbol, m.videoHear(), true);
    showSwitch(videoSend_, parts_.symbol, m.videoSend(), false);
    // Disabling the row's widget disables its slider and both switches in one go. The tooltip then
    // says what is needed to use them, and it is emptied once there is sound.
    videoRow_->setEnabled(m.videoHasSound());
    videoRow_->setToolTip(m.videoHasSound() ? QString() : "Play a video file with sound to use this row");
    setSlider(bgSlider_, m.backgroundVolume());
    // The same row and the same volume serve a background video and a slide video; only the
    // wording changes with the presenter.
    bgSlider_->setToolTip(m.presenter() ? "The slide video's level: what you hear and what goes out"
                                        : "The background video's level: what you hear and what goes out");
    showSwitch(bgHear_, parts_.symbol, m.bgHear(), true);
    showSwitch(bgSend_, parts_.symbol, m.bgSend(), false);
    bgRow_->setEnabled(m.bgHasSound());
    bgRow_->setToolTip(m.bgHasSound() ? QString() : "Play a background or slide video with sound to use this row");
    // One copy of the clip path decides all three visibilities, so the add row and the clip
    // controls cannot both show.
    const auto clip = m.clip();
    addClipRow_->setVisible(!clip);
    clipRow_->setVisible(clip.has_value());
    clipBox_->setVisible(clip.has_value());
    setSlider(clipSlider_, m.clipVolume());
    showSwitch(clipHear_, parts_.symbol, m.clipHear(), true);
    showSwitch(clipSend_, parts_.symbol, m.clipSend(), false);
    // Shows the file name without its folders. A long name is shortened in the middle to fit 300
    // pixels, which keeps its start and its ending readable. With no clip the old text stays, in a
    // box that is hidden.
    if (clip)
        clipName_->setText(
            fontMetrics().elidedText(QString::fromStdString(std::filesystem::path(*clip).filename().string()),
                                     Qt::ElideMiddle, 300));
    muteForClip_->setChecked(m.muteMicForClip());
    // The icon and texts name what a click will do and not the current state: a paused clip shows
    // "Play".
    playPause_->setIcon(symbol(m.clipPaused() ? "play.fill" : "pause.fill"));
    playPause_->setToolTip(m.clipPaused() ? "Play. It goes into the recording, Go Live and calls." : "Pause");
    playPause_->setAccessibleName(m.clipPaused() ? "Play" : "Pause");

    // The next trial records from the microphone chosen in the devices menu.
    tryButton_->setMicID(m.micID());

    voice::VoiceStore& store = *parts_.store;
    const bool on = store.isOn();
    voiceTitle_->setStyleSheet(on ? "color: " + voiceAccent().name() + ";" : QString());
    // The custom mode can be chosen while the voice changer is off. The sliders are shown either
    // way, the summary only when it is on as well.
    sliders_->setVisible(store.mode() == voice::VoiceMode::custom);
    voiceSummary_->setVisible(store.mode() == voice::VoiceMode::custom && on);
    voiceSummary_->setText(QString::fromStdString(store.title()));
    voiceSummary_->setStyleSheet("color: " + voiceAccent().name() + ";");
    // refreshTransport() does without the flag, because it blocks the scrub bar's signals itself.
    refreshing_ = false;
    refreshTransport();
}

void AudioPanel::refreshTransport()
{
    // The pair holds the length first and the position second, in seconds. With no playback both
    // count as 0 and the label reads "0:00 / 0:00".
    const auto playback = parts_.model->clipPlayback();
    const double duration = playback ? playback->first : 0.0;
    const double position = playback ? playback->second : 0.0;
    // While the user drags, the dragged time is shown in place of the playback position.
    const double shown = scrub_.value_or(position);
    const bool finiteDuration = std::isfinite(duration) && duration > 0;
    // A new range can push the slider's value to another place. With the signals blocked, that is
    // not taken for a seek by the user.
    clipScrub_->blockSignals(true);
    // A length of 12.34 seconds gives a range of 0 to 1234. An unknown, endless or zero length
    // gives 0 to 10, so the range is never empty.
    clipScrub_->setRange(0, int(std::lround(std::max(0.1, finiteDuration ? duration : 0.0) * 100)));
    // While the handle is held it stays where the user has it; the playback position must not pull
    // it away.
    if (!clipScrub_->isSliderDown())
        clipScrub_->setValue(int(std::lround(shown * 100)));
    clipScrub_->blockSignals(false);
    clipTime_->setText(formatClock(shown) + " / " + formatClock(finiteDuration ? duration : 0.0));
}

// A small microphone bar for use outside the panel. Unlike AudioPanel::micLevel() it shows the
// meter's plain level, without the microphone volume, the muting or the stall check. It keeps a
// reference, so the meter must outlive it.
MicLevelView::MicLevelView(voice::MicMeter& meter, QWidget* parent)
    : QWidget(parent)
    , meter_(meter)
{
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    bar_ = new LevelBar(
        [this]() -> std::optional<double> {
            // No reading at all is told apart from silence: a meter that is not listening gives an
            // empty value and not 0.
            if (!meter_.listening())
                return std::nullopt;
            return meter_.level();
        },
        56, this);
    bar_->setAccessibleName("Microphone level");
    h->addWidget(bar_);
    // Only the tooltip depends on this signal. The level itself is fetched by the bar through the
    // function above.
    connect(&meter_, &voice::MicMeter::listeningChanged, this, &MicLevelView::refresh);
    refresh();
}

void MicLevelView::refresh()
{
    bar_->setToolTip(meter_.listening()
                         ? "How loud your microphone hears you right now. Flat while unattended: your microphones "
                           "are muted."
                         : "Not listening (Quillora couldn't open a microphone: pick one in your desktop's sound "
                           "settings).");
}

}  // namespace app
