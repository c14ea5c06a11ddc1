#pragma once
// Mounting the prompter over the preview, and the actions of the top bar's switches and the preview's
// prompter strip.

#include "app/prompter/PrompterView.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

class QPushButton;

namespace platform {
class Defaults;
}
namespace teleprompter {
class Prompter;
}

namespace app {

class PreviewView;

// Keeps a PrompterView filling the preview while the prompter is shown: made when `showing` turns
// on, stopped and removed when it turns off.
class PrompterOverlay : public QObject {
    Q_OBJECT
public:
    PrompterOverlay(teleprompter::Prompter& prompter, platform::Defaults& defaults, PreviewView* preview);
    PrompterView* view() const { return view_; }

private:
    void refresh();

    teleprompter::Prompter& p_;
    platform::Defaults& defaults_;
    QPointer<PreviewView> preview_;
    QPointer<PrompterView> view_;
};

// The preview's strip while the prompter is shown: play or pause the steady scroll (ending the voice
// following first), and back to the start. Both disabled while no script is current.
class PrompterStrip : public QWidget {
    Q_OBJECT
public:
    explicit PrompterStrip(teleprompter::Prompter& prompter, QWidget* parent = nullptr);
    QPushButton* playButton() const { return play_; }
    QPushButton* backButton() const { return back_; }

private:
    void refresh();
    teleprompter::Prompter& p_;
    QPushButton* play_;
    QPushButton* back_;
};

class GreenSwitch;

// The top bar's "Teleprompter" and "Follow voice" switches over the shared prompter; they follow its
// `showing` and `listening`. `openScriptTab` shows the setup panel's Script tab.
class PrompterSwitches : public QObject {
    Q_OBJECT
public:
    PrompterSwitches(teleprompter::Prompter& prompter, platform::Defaults& defaults,
                     std::function<void()> openScriptTab, QWidget* parent);
    GreenSwitch* teleprompterSwitch() const { return teleprompter_; }
    GreenSwitch* followSwitch() const { return follow_; }

private:
    void sync();

    teleprompter::Prompter& p_;
    GreenSwitch* teleprompter_;
    GreenSwitch* follow_;
    bool syncing_ = false;
};

// The "Teleprompter" switch: shows or hides the prompter; switching on without a script opens the
// Script tab (`openScriptTab`).
void setTeleprompterShown(teleprompter::Prompter& prompter, bool on, const std::function<void()>& openScriptTab);

// The "Follow voice" switch: without a script only opens the Script tab; on shows the prompter and
// listens on the stored microphone, off stops listening.
void setFollowVoice(teleprompter::Prompter& prompter, bool on, const std::string& micID,
                    const std::function<void()>& openScriptTab);

}  // namespace app
