/*
 * Keeps the chosen voice in step in three places: its own fields, the stored defaults and the live
 * settings that audio paths read. Construction loads the stored values and publishes them. Each
 * setter updates its field, saves, publishes and only then signals, so a directly connected slot
 * already finds the new live value.
 */
#include "voice/VoiceStore.h"

#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QThread>

namespace voice {

VoiceStore::VoiceStore(platform::Defaults& defaults, QObject* parent)
    : QObject(parent)
    , defaults_(defaults)
{
    mode_ = voiceModeFromRaw(defaults_.string("voiceMode").value_or("")).value_or(VoiceMode::off);
    custom_ = defaultCustomVoice();
    // Missing or unreadable data leaves the default custom values in place.
    if (auto data = defaults_.data("voiceCustom")) {
        const std::string text(data->begin(), data->end());
        if (auto decoded = decodeVoiceSettings(text))
            custom_ = *decoded;
    }
    publishLive();
}

VoiceStore& VoiceStore::shared(platform::Defaults* defaults)
{
    // The initializer runs once, so a defaults pointer passed on a later call has no effect.
    static VoiceStore* store = [defaults] {
        auto* s = new VoiceStore(defaults ? *defaults : platform::Defaults::standard());
        // An audio path may be first to ask: the store still belongs to the main thread.
        if (auto* app = QCoreApplication::instance(); app && s->thread() != app->thread())
            s->moveToThread(app->thread());
        return s;
    }();
    return *store;
}

void VoiceStore::setMode(VoiceMode mode)
{
    const bool changed = mode != mode_;
    mode_ = mode;
    defaults_.set("voiceMode", rawValue(mode));
    publishLive();
    if (changed)
        emit modeChanged();
}

void VoiceStore::setCustom(const VoiceSettings& custom)
{
    // Compared before custom_ is overwritten. The values are saved under every mode, though they
    // reach the live settings only in custom mode.
    const bool changed = !sameSettings(custom, custom_);
    custom_ = custom;
    const std::string json = encodeVoiceSettings(custom);
    defaults_.set("voiceCustom", platform::Defaults::Bytes(json.begin(), json.end()));
    publishLive();
    if (changed)
        emit customChanged();
}

std::string VoiceStore::title() const
{
    switch (mode_) {
    case VoiceMode::off: return "Off";
    case VoiceMode::monster: return "Monster";
    case VoiceMode::chipmunk: return "Chipmunk";
    case VoiceMode::alien: return "Alien";
    case VoiceMode::custom: break;
    }
    const VoiceSettings s = effectiveSettings();
    if (!s.anyOn())
        return "Custom (no change)";
    return "Custom: " + summary(s);
}

bool VoiceStore::isOn() const
{
    // A custom voice with nothing on counts as off.
    return mode_ != VoiceMode::off && effectiveSettings().anyOn();
}

void VoiceStore::publishLive()
{
    setLiveVoiceSettings(effectiveSettings());
}

}  // namespace voice
