/*
 * Fills the tray icon's menu with the state of the pipeline and the mini panel, and sends the
 * chosen items back to them. The menu is emptied and built anew instead of being updated: at once
 * when it is about to open, and through rebuildSoon when something changes while it is closed. Its
 * actions therefore live only until the next rebuild. Each checkable item gets its tick before its
 * signal is connected, so building the menu changes nothing in the pipeline.
 */
#include "app/TrayMenu.h"

#include "app/MiniPanel.h"
#include "pipeline/AwayMode.h"
#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PipelineScenes.h"
#include "platform/Defaults.h"

#include <QMenu>
#include <QTimer>

namespace app {

TrayMenu::TrayMenu(QMenu* menu, pipeline::Pipeline& pipeline, platform::Defaults& defaults, MiniPanel& mini,
                   Hooks hooks)
    : QObject(menu)
    , menu_(menu)
    , pipeline_(pipeline)
    , defaults_(defaults)
    , mini_(mini)
    , hooks_(std::move(hooks))
{
    // Runs straight away, so the menu is current each time it opens, including after changes that
    // rebuildSoon left out.
    connect(menu_, &QMenu::aboutToShow, this, &TrayMenu::rebuild);
    for (auto signal : {&pipeline::AwayMode::unattendedSinceChanged, &pipeline::AwayMode::micsChanged,
                        &pipeline::AwayMode::loopRecordedChanged, &pipeline::AwayMode::loopPhaseChanged})
        connect(&pipeline_.away(), signal, this, &TrayMenu::rebuildSoon);
    connect(&pipeline_, &pipeline::Pipeline::selectedBackgroundChanged, this, &TrayMenu::rebuildSoon);
    connect(&pipeline_.scenes(), &pipeline::PipelineScenes::scenesChanged, this, &TrayMenu::rebuildSoon);
    connect(&pipeline_.scenes(), &pipeline::PipelineScenes::activeSceneChanged, this, &TrayMenu::rebuildSoon);
    connect(&pipeline_.filters(), &pipeline::FilterState::parameterChanged, this, &TrayMenu::rebuildSoon);
    connect(&mini_, &MiniPanel::shownChanged, this, &TrayMenu::rebuildSoon);
    rebuild();
}

// Two names give "MIC STILL LIVE: USB Mic, Headset". No names give an empty string, which rebuild
// takes as a sign to add no line.
QString TrayMenu::micsLiveLine(const std::vector<std::string>& live)
{
    if (live.empty())
        return {};
    QStringList names;
    for (const auto& name : live)
        names << QString::fromStdString(name);
    return QStringLiteral("MIC STILL LIVE: ") + names.join(QStringLiteral(", "));
}

// Finds the first item whose text matches exactly, or null. Do not keep the pointer: the next
// rebuild deletes the action.
QAction* TrayMenu::action(const QString& text) const
{
    for (QAction* a : menu_->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

void TrayMenu::rebuildSoon()
{
    // Several changes arrive together; an open menu is refilled the next time it opens.
    if (pending_)
        return;
    pending_ = true;
    // A zero timer fires once control is back in the event loop, so a burst of signals costs one
    // rebuild. pending_ is cleared first, which lets a later change ask for another.
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        // Emptying an open menu would pull the items away from under the user.
        if (!menu_->isVisible())
            rebuild();
    });
}

void TrayMenu::rebuild()
{
    menu_->clear();
    auto text = [this](const QString& line) {
        auto* item = menu_->addAction(line);
        // Disabled items serve as plain lines of text that cannot be chosen.
        item->setEnabled(false);
        return item;
    };
    if (pipeline_.away().isUnattended()) {
        text(QStringLiteral("UNATTENDED: the call sees your loop"));
        if (const QString live = micsLiveLine(pipeline_.away().micsLive()); !live.isEmpty())
            text(live);
        menu_->addAction(QStringLiteral("I'm back (go live)"), &pipeline_,
                         [this] { pipeline_.away().setUnattended(false); });
    } else {
        text(QStringLiteral("LIVE: the call sees your camera"));
        auto* go = menu_->addAction(QStringLiteral("Go unattended"), &pipeline_,
                                    [this] { pipeline_.away().setUnattended(true); });
        // Going unattended needs a recorded loop and an idle loop phase; with either lacking, the
        // item stays visible but greyed out.
        go->setEnabled(pipeline_.away().loopRecorded().has_value() &&
                       pipeline_.away().loopPhase().kind == pipeline::LoopPhase::Kind::idle);
    }
    menu_->addSeparator();

    const auto& scenes = pipeline_.scenes().scenes();
    const auto& active = pipeline_.scenes().activeScene();
    for (const auto& scene : scenes) {
        auto* item = menu_->addAction(QString::fromStdString(scene.name));
        item->setCheckable(true);
        item->setChecked(active && *active == scene.id);
        // Choosing a scene applies it, the checked one again too; there is no switching a scene off here.
        connect(item, &QAction::triggered, &pipeline_, [this, item, id = scene.id] {
            pipeline_.scenes().applyScene(id);
            const auto& now = pipeline_.scenes().activeScene();
            // The click has already flipped the tick, so choosing the active scene would clear it;
            // it is set again from the scene that is active now. The item still exists here
            // because scene signals go through rebuildSoon, which waits for the event loop.
            item->setChecked(now && *now == id);
        });
    }
    if (scenes.empty())
        text(QString::fromLatin1(noScenes));
    menu_->addSeparator();

    pipeline::FilterState& filters = pipeline_.filters();
    auto* filtersOn = menu_->addAction(QStringLiteral("Filters on"));
    filtersOn->setCheckable(true);
    filtersOn->setChecked(filters.flag(pipeline::Param::filtersOn));
    connect(filtersOn, &QAction::toggled, &filters,
            [&filters](bool on) { filters.set(pipeline::Param::filtersOn, on); });
    auto* background = menu_->addAction(QStringLiteral("Background"));
    background->setCheckable(true);
    // "none" is the choice that stands for no background.
    background->setChecked(pipeline_.selectedBackground() != "none");
    // On brings back the last background instead of a fixed one; off chooses "none".
    connect(background, &QAction::toggled, &pipeline_,
            [this](bool on) { pipeline_.filters().choose(pipeline::ChoiceKind::background, on ? pipeline_.lastBackground() : "none"); });
    auto* floating = menu_->addAction(QStringLiteral("Floating head"));
    floating->setCheckable(true);
    floating->setChecked(filters.flag(pipeline::Param::bodyless));
    connect(floating, &QAction::toggled, &filters,
            [&filters](bool on) { filters.set(pipeline::Param::bodyless, on); });
    menu_->addAction(QStringLiteral("Remove all filters"), &pipeline_,
                     [this] { pipeline_.scenes().allFiltersOff(); });
    menu_->addSeparator();

    auto* mini = menu_->addAction(QStringLiteral("Mini panel"));
    mini->setCheckable(true);
    mini->setChecked(mini_.shown());
    // On leaves the main window where it is; off does not bring back a main window the panel stood in for.
    connect(mini, &QAction::toggled, &mini_, [this](bool on) { on ? mini_.show() : mini_.putAway(); });
    menu_->addAction(QStringLiteral("Open Quillora"), this, [this] {
        // An empty hook makes the item do nothing; Quit below is guarded in the same way.
        if (hooks_.openMainWindow)
            hooks_.openMainWindow();
    });
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Quit Quillora"), this, [this] {
        if (hooks_.quit)
            hooks_.quit();
    });
}

}  // namespace app
