/*
 * Turns the choice of background into a two-state switch: a toggle chooses a background id through
 * the filters, and the Pipeline's change signal brings the switch back in line with the selection.
 */
#include "app/tabs/BackgroundSwitch.h"

#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"
#include "platform/Defaults.h"

#include <QSignalBlocker>

namespace app {

BackgroundSwitch::BackgroundSwitch(pipeline::Pipeline& pipeline, platform::Defaults& defaults, QWidget* parent)
    : GreenSwitch(QStringLiteral("Background"), parent)
    , pipeline_(pipeline)
    , defaults_(defaults)
{
    setObjectName(QStringLiteral("backgroundSwitch"));
    refresh();
    connect(&pipeline_, &pipeline::Pipeline::selectedBackgroundChanged, this, &BackgroundSwitch::refresh);
    connect(this, &GreenSwitch::toggled, this, [this](bool on) {
        // Asked for even when it is the current one.
        const std::string id = on ? pipeline_.lastBackground() : "none";
        pipeline_.filters().choose(pipeline::ChoiceKind::background, id);
        refresh();
    });
}

void BackgroundSwitch::refresh()
{
    // Holds back `toggled`, so that following the selection here can't come back as a new choice.
    const QSignalBlocker quiet(this);
    setOn(pipeline_.selectedBackground() != "none");
}

}  // namespace app
