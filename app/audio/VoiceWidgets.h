#pragma once
// The voice changer's controls: the chips of the voice picker, the five sliders of the custom voice,
// and the "Try it" button with its own VoiceTry. They change only the VoiceStore. Main thread.

#include <QColor>
#include <QWidget>

#include <array>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QSlider;

namespace voice {
class CallVoice;
class VoiceStore;
class VoiceTry;
}  // namespace voice

namespace app {

// The colour of an active voice.
QColor voiceAccent();

class VoicePicker : public QWidget {
    Q_OBJECT
public:
    // `call` tells whether the virtual microphone is installed (for the help text); may be null.
    VoicePicker(voice::VoiceStore& store, voice::CallVoice* call, bool fill, QWidget* parent = nullptr);
    QPushButton* chip(int index) const { return chips_[std::size_t(index)]; }
    void refresh();

private:
    voice::VoiceStore& store_;
    voice::CallVoice* call_;
    std::array<QPushButton*, 5> chips_{};
};

class VoiceSliders : public QWidget {
    Q_OBJECT
public:
    explicit VoiceSliders(voice::VoiceStore& store, QWidget* parent = nullptr);
    QSlider* slider(int index) const { return sliders_[std::size_t(index)]; }
    QLabel* valueText(int index) const { return values_[std::size_t(index)]; }
    // What moving slider `index` to `value` does.
    void move(int index, double value);
    void refresh();
    // "+7", "-9", "0" for the pitch; "37" for the others.
    static QString valueText(int index, double value);

private:
    voice::VoiceStore& store_;
    std::array<QSlider*, 5> sliders_{};
    std::array<QLabel*, 5> values_{};
    bool refreshing_ = false;
};

class VoiceTryButton : public QWidget {
    Q_OBJECT
public:
    VoiceTryButton(std::unique_ptr<voice::VoiceTry> tryIt, std::string micID, QWidget* parent = nullptr);
    ~VoiceTryButton() override;
    QPushButton* button() const { return button_; }
    QLabel* problemText() const { return problem_; }
    voice::VoiceTry& tryIt() const { return *try_; }
    // The microphone a trial records from: the window's chosen one (empty: the system default).
    void setMicID(std::string id) { micID_ = std::move(id); }
    const std::string& micID() const { return micID_; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    std::unique_ptr<voice::VoiceTry> try_;
    std::string micID_;
    QPushButton* button_ = nullptr;
    QLabel* problem_ = nullptr;
};

}  // namespace app
