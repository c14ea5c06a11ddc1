#pragma once
// The sound mixer of the main window: where played media is heard, a level and a volume for the
// microphone and each played sound with its Hear and Send switches, the loaded clip and its
// transport, the outgoing level, and the voice changer. Every value lives in its model: the
// AudioPanelModel, the shared SoundMix and MicMeter, the VoiceStore. Main thread.

#include "voice/DeviceWatcher.h"

#include <QIcon>
#include <QWidget>

#include <functional>
#include <string_view>

#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;
class QToolButton;

namespace voice {
class CallVoice;
class MicMeter;
class SoundMix;
class VoiceStore;
class VoiceTry;
}  // namespace voice

namespace app {

class AudioPanelModel;
class LevelBar;
class VoicePicker;
class VoiceSliders;
class VoiceTryButton;

QString formatClock(double seconds);
// "Off" below 0.01, else the rounded per cent.
QString autoLevelText(double strength);

class AudioPanel : public QWidget {
    Q_OBJECT
public:
    struct Parts {
        AudioPanelModel* model = nullptr;
        voice::MicMeter* meter = nullptr;    // null: the shared meter
        voice::SoundMix* mix = nullptr;      // null: the shared mix
        voice::VoiceStore* store = nullptr;  // null: the shared store
        voice::CallVoice* call = nullptr;    // the outputs and whether the driver runs; may be null
        voice::VoiceTry* tryIt = nullptr;    // null: a VoiceTry of the panel's own
        std::function<QIcon(std::string_view)> symbol;  // the window's icon table; null: no symbols
    };
    explicit AudioPanel(Parts parts, QWidget* parent = nullptr);

    // The level readers of the bars.
    std::optional<double> micLevel() const;
    std::optional<double> sourceLevel(int slot, double volume) const;
    std::optional<double> outLevel() const;

    // Widgets, for the window and tests.
    QComboBox* hearOnPicker() const { return hearOn_; }
    LevelBar* micBar() const { return micBar_; }
    QLabel* autoLevelLabel() const { return autoText_; }
    QLabel* micIcon() const { return micIcon_; }  // the microphone row's symbol
    QWidget* videoRow() const { return videoRow_; }
    QWidget* backgroundRow() const { return bgRow_; }
    QPushButton* addClipButton() const { return addClip_; }
    QWidget* clipBox() const { return clipBox_; }
    QLabel* clipTime() const { return clipTime_; }
    QSlider* clipScrub() const { return clipScrub_; }
    VoiceSliders* voiceSliders() const { return sliders_; }
    VoicePicker* voicePicker() const { return picker_; }
    VoiceTryButton* tryButton() const { return tryButton_; }
    void refresh();
    void refreshOutputs();
    void refreshTransport();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QIcon symbol(std::string_view name) const;
    Parts parts_;
    std::optional<double> scrub_;
    QComboBox* hearOn_ = nullptr;
    QLabel* micIcon_ = nullptr;
    LevelBar* micBar_ = nullptr;
    QSlider *micSlider_ = nullptr, *autoSlider_ = nullptr, *videoSlider_ = nullptr, *bgSlider_ = nullptr,
            *clipSlider_ = nullptr;
    QLabel* autoText_ = nullptr;
    QWidget *videoRow_ = nullptr, *bgRow_ = nullptr, *clipRow_ = nullptr;
    QToolButton *videoHear_ = nullptr, *videoSend_ = nullptr, *bgHear_ = nullptr, *bgSend_ = nullptr,
                *clipHear_ = nullptr, *clipSend_ = nullptr;
    QWidget* addClipRow_ = nullptr;
    QPushButton* addClip_ = nullptr;
    QWidget* clipBox_ = nullptr;
    QLabel* clipName_ = nullptr;
    QPushButton* playPause_ = nullptr;
    QSlider* clipScrub_ = nullptr;
    QLabel* clipTime_ = nullptr;
    QCheckBox* muteForClip_ = nullptr;
    QLabel* voiceTitle_ = nullptr;
    QLabel* voiceSummary_ = nullptr;
    VoicePicker* picker_ = nullptr;
    VoiceSliders* sliders_ = nullptr;
    VoiceTryButton* tryButton_ = nullptr;
    QTimer* transportTimer_ = nullptr;
    bool refreshing_ = false;
};

// The microphone level beside the window's microphone menu.
class MicLevelView : public QWidget {
    Q_OBJECT
public:
    explicit MicLevelView(voice::MicMeter& meter, QWidget* parent = nullptr);
    LevelBar* bar() const { return bar_; }

private:
    void refresh();
    voice::MicMeter& meter_;
    LevelBar* bar_ = nullptr;
};

}  // namespace app
