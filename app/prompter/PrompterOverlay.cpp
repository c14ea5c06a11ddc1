/*
 * Ties three pieces of UI to one shared Prompter: the script view over the preview, the strip of
 * buttons and the pair of switches. User actions go to the prompter, and its change signals come
 * back to refresh or sync, which redraw from its state, so no piece keeps its own copy of what is
 * shown, playing or heard. Each constructor ends with such a pass, because the signals report only
 * later changes. The prompter is held by reference and has to outlive them all.
 */
#include "app/prompter/PrompterOverlay.h"

#include "app/Icons.h"
#include "app/PreviewView.h"
#include "app/SharedWidgets.h"
#include "app/prompter/PrompterView.h"
#include "platform/Defaults.h"
#include "platform/SettingKeys.h"
#include "teleprompter/Prompter.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace app {

PrompterOverlay::PrompterOverlay(teleprompter::Prompter& prompter, platform::Defaults& defaults, PreviewView* preview)
    : QObject(preview)
    , p_(prompter)
    , defaults_(defaults)
    , preview_(preview)
{
    // The preview is the QObject parent, so this object goes when the preview does and the
    // connection ends with it.
    connect(&p_, &teleprompter::Prompter::showingChanged, this, &PrompterOverlay::refresh);
    refresh();
}

void PrompterOverlay::refresh()
{
    if (!preview_)
        return;
    // Acts only when the wanted state and the existing view disagree, so repeated calls neither
    // stack a second view nor remove one twice.
    if (p_.showing() && !view_) {
        view_ = new PrompterView(p_, &defaults_, preview_);
        preview_->addOverlay(view_, {});
        view_->lower();  // under the badges and buttons of the preview
        view_->show();
        view_->tick();
    } else if (!p_.showing() && view_) {
        // The view is stopped, taken out and hidden at once, because deleteLater destroys it only
        // when control is back in the event loop. Clearing view_ right away lets the next showing
        // build a new view even if the old one is still waiting to be deleted.
        view_->stop();
        preview_->removeOverlay(view_);
        view_->hide();
        view_->deleteLater();
        view_ = nullptr;
    }
}

PrompterStrip::PrompterStrip(teleprompter::Prompter& prompter, QWidget* parent)
    : QWidget(parent)
    , p_(prompter)
{
    setObjectName(QStringLiteral("prompterStrip"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(6);
    play_ = new QPushButton(this);
    play_->setObjectName(QStringLiteral("stripPlay"));
    play_->setToolTip(QStringLiteral("Scroll at a steady speed"));
    back_ = new QPushButton(icons::icon("arrow.up.to.line"), QString(), this);
    back_->setObjectName(QStringLiteral("stripBack"));
    back_->setToolTip(QStringLiteral("Back to the start"));
    for (QPushButton* button : {play_, back_}) {
        button->setStyleSheet(QStringLiteral("QPushButton { background: rgba(240,168,59,230); border: none;"
                                             " border-radius: 5px; padding: 4px 8px; }"
                                             "QPushButton:disabled { background: rgba(255,255,255,40); }"));
        row->addWidget(button);
    }
    connect(play_, &QPushButton::clicked, this, [this] {
        if (p_.listening())
            p_.stopListening();
        // Read after listening has ended, so the toggle starts from the state that stopListening
        // leaves behind.
        p_.setPlaying(!p_.playing());
    });
    connect(back_, &QPushButton::clicked, this, [this] { p_.backToStart(); });
    connect(&p_, &teleprompter::Prompter::playingChanged, this, &PrompterStrip::refresh);
    // A change of script matters here only for whether there is one, which enables or disables
    // both buttons.
    connect(&p_, &teleprompter::Prompter::currentIDChanged, this, &PrompterStrip::refresh);
    connect(&p_, &teleprompter::Prompter::showingChanged, this, &PrompterStrip::refresh);
    refresh();
}

void PrompterStrip::refresh()
{
    play_->setIcon(icons::icon(p_.playing() ? "pause.fill" : "play.fill"));
    const bool enabled = p_.currentID().has_value();
    play_->setEnabled(enabled);
    back_->setEnabled(enabled);
    setVisible(p_.showing());
}

PrompterSwitches::PrompterSwitches(teleprompter::Prompter& prompter, platform::Defaults& defaults,
                                   std::function<void()> openScriptTab, QWidget* parent)
    : QObject(parent)
    , p_(prompter)
    , teleprompter_(new GreenSwitch(QStringLiteral("Teleprompter"), parent))
    , follow_(new GreenSwitch(QStringLiteral("Follow voice"), parent))
{
    teleprompter_->setObjectName(QStringLiteral("teleprompterSwitch"));
    teleprompter_->setToolTip(
        QStringLiteral("Show your script over the preview (only you see it, never the call or a recording)"));
    follow_->setObjectName(QStringLiteral("followVoiceSwitch"));
    follow_->setToolTip(QStringLiteral("The script scrolls along as you read it aloud"));
    // The callback is captured by copy, since the constructor's parameter is gone by the time a
    // switch is used.
    connect(teleprompter_, &GreenSwitch::toggled, this, [this, openScriptTab](bool on) {
        if (syncing_)
            return;
        setTeleprompterShown(p_, on, openScriptTab);
        // Needed even though showingChanged also leads to sync: if the prompter's state did not
        // change, no signal need come, and the switch would stay where the user put it.
        sync();
    });
    connect(follow_, &GreenSwitch::toggled, this, [this, &defaults, openScriptTab](bool on) {
        if (syncing_)
            return;
        // The microphone is looked up at each switch, so a changed setting counts from the next
        // start. This lambda holds defaults by reference, which must therefore outlive the
        // switches.
        setFollowVoice(p_, on, defaults.string(platform::keys::micID).value_or(std::string()), openScriptTab);
        sync();  // without a script, or when listening could not start, the switch goes back
    });
    connect(&p_, &teleprompter::Prompter::showingChanged, this, &PrompterSwitches::sync);
    connect(&p_, &teleprompter::Prompter::listeningChanged, this, &PrompterSwitches::sync);
    sync();
}

void PrompterSwitches::sync()
{
    // While this flag is set both toggled handlers return early, so positions set from the
    // prompter's state are not taken for user actions and sent back to it.
    syncing_ = true;
    teleprompter_->setOn(p_.showing());
    follow_->setOn(p_.listening());
    syncing_ = false;
}

void setTeleprompterShown(teleprompter::Prompter& prompter, bool on, const std::function<void()>& openScriptTab)
{
    // Opening the tab does not replace showing: without a script the prompter is still switched on
    // below. An empty callback is skipped, since calling an empty std::function throws.
    if (on && !prompter.currentID() && openScriptTab)
        openScriptTab();
    prompter.setShowing(on);
}

void setFollowVoice(teleprompter::Prompter& prompter, bool on, const std::string& micID,
                    const std::function<void()>& openScriptTab)
{
    if (!prompter.currentID()) {
        if (openScriptTab)
            openScriptTab();
        return;
    }
    // Comes before the early return, so switching on brings the prompter into view even when it is
    // already listening. Switching off leaves it shown.
    if (on)
        prompter.setShowing(true);
    if (on == prompter.listening())
        return;
    // Here on and listening differ, so the current state alone gives the direction: with on true
    // and listening false it starts, with on false and listening true it stops.
    if (prompter.listening())
        prompter.stopListening();
    else
        prompter.startListening(micID);
}

}  // namespace app
