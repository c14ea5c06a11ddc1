#include "app/prompter/PrompterOverlay.h"

#include "app/Icons.h"
#include "app/PreviewView.h"
#include "app/prompter/PrompterView.h"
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
    connect(&p_, &teleprompter::Prompter::showingChanged, this, &PrompterOverlay::refresh);
    refresh();
}

void PrompterOverlay::refresh()
{
    if (!preview_)
        return;
    if (p_.showing() && !view_) {
        view_ = new PrompterView(p_, &defaults_, preview_);
        preview_->addOverlay(view_, {});
        view_->lower();  // under the badges and buttons of the preview
        view_->show();
        view_->tick();
    } else if (!p_.showing() && view_) {
        view_->stop();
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
        p_.setPlaying(!p_.playing());
    });
    connect(back_, &QPushButton::clicked, this, [this] { p_.backToStart(); });
    connect(&p_, &teleprompter::Prompter::playingChanged, this, &PrompterStrip::refresh);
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

void setTeleprompterShown(teleprompter::Prompter& prompter, bool on, const std::function<void()>& openScriptTab)
{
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
    if (on)
        prompter.setShowing(true);
    if (on == prompter.listening())
        return;
    if (prompter.listening())
        prompter.stopListening();
    else
        prompter.startListening(micID);
}

}  // namespace app
