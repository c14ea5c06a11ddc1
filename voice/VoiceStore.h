#pragma once

#include "voice/VoiceSettings.h"

#include <QObject>

namespace platform {
class Defaults;
}

namespace voice {

// The one chosen voice of the application, stored under "voiceMode" and "voiceCustom"; every change
// is written into the live voice settings at once.
//
// Threads: main thread. Made on first use by shared(), or directly over a store for tests.
class VoiceStore : public QObject {
    Q_OBJECT
public:
    explicit VoiceStore(platform::Defaults& defaults, QObject* parent = nullptr);

    // Made on the first call, over `defaults` (null: the standard store); lives until the process ends.
    static VoiceStore& shared(platform::Defaults* defaults = nullptr);

    VoiceMode mode() const { return mode_; }
    const VoiceSettings& custom() const { return custom_; }
    void setMode(VoiceMode mode);
    void setCustom(const VoiceSettings& custom);

    VoiceSettings effectiveSettings() const { return voice::effectiveSettings(mode_, custom_); }
    // "Off", "Monster", …, "Custom (no change)" or "Custom: " + the summary.
    std::string title() const;
    bool isOn() const;

signals:
    void modeChanged();
    void customChanged();

private:
    void publishLive();

    platform::Defaults& defaults_;
    VoiceMode mode_ = VoiceMode::off;
    VoiceSettings custom_;
};

}  // namespace voice
