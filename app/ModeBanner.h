#pragma once
// The strip that says in large type what the call gets right now: the countdown, recording and
// preparing banners of a loop recording, the red Unattended banner (with the microphone lines and the
// way back) and, in the mini window, the live chips. Main thread.

#include "pipeline/PipelineTypes.h"

#include <QString>
#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QTimer;

namespace pipeline {
class Pipeline;
}
namespace voice {
class VoiceStore;
class CallVoice;
}  // namespace voice

namespace app {

class ModeBanner : public QWidget {
    Q_OBJECT
public:
    enum class Kind { none, unattended, countdown, recording, preparing, chips };

    // `compact`: smaller type, hints left out, the way back at the bottom (the mini window);
    // `showIdle`: the live chips when nothing else shows.
    ModeBanner(pipeline::Pipeline& pipeline, voice::VoiceStore& voice, voice::CallVoice& callVoice, bool compact,
               bool showIdle, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }

    // Unattended wins over any loop phase; idle shows the chips only when asked to.
    static Kind choose(bool unattended, pipeline::LoopPhase::Kind phase, bool showIdle);
    static QString countdownTitle(int secondsLeft);
    // "m:ss", or "h:mm:ss" from an hour on; negative counts as 0.
    static QString clockText(qint64 seconds);
    // The microphone lines of the Unattended banner; an empty text leaves its line out.
    struct MicLines {
        QString live;   // the white warning box
        QString muted;  // "Muted: …" or the warning that nothing was muted
        bool mutedIsWarning = false;
        QString idle;
    };
    static MicLines micLines(const std::vector<std::string>& muted, const std::vector<std::string>& live,
                             const std::vector<std::string>& idle, bool serverUnreached);

private:
    void rebuild();
    void tick();
    QWidget* strip(const QColor& background, const QColor& text);
    QWidget* unattendedBanner();
    QWidget* loopBanner();
    QWidget* chips();

    pipeline::Pipeline& pipeline_;
    voice::VoiceStore& voice_;
    voice::CallVoice& call_;
    const bool compact_;
    const bool showIdle_;
    Kind kind_ = Kind::none;
    QWidget* content_ = nullptr;
    QLabel* clock_ = nullptr;  // the banner's running timer, when it has one
    QTimer* ticker_ = nullptr;
};

}  // namespace app
