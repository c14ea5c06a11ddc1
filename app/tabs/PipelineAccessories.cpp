/*
 * Adapts the Pipeline's filter state to the interface through which the accessory choices are read
 * and changed. Calls are forwarded to that state and no copy is kept here, so reads reflect its
 * current values. Its change signals for effect, wig and worn items are merged into the single
 * changed() signal.
 */
#include "app/tabs/PipelineAccessories.h"

#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"

namespace app {

using facetta::AccessoryKind;
using facetta::Effect;

PipelineAccessories::PipelineAccessories(pipeline::Pipeline& pipeline,
                                         std::function<void(facetta::AccessoryKind)> adjust, QObject* parent)
    : QObject(parent)
    , pipeline_(pipeline)
    , adjust_(std::move(adjust))
{
    // Signal to signal: a setter called through this class announces itself only by way of the
    // filter state. A change of the selected kind is not among the three.
    auto& f = pipeline_.filters();
    connect(&f, &pipeline::FilterState::effectChanged, this, &PipelineAccessories::changed);
    connect(&f, &pipeline::FilterState::wigChanged, this, &PipelineAccessories::changed);
    connect(&f, &pipeline::FilterState::wornChanged, this, &PipelineAccessories::changed);
}

Effect PipelineAccessories::effect() const
{
    return pipeline_.filters().effect();
}

bool PipelineAccessories::canWearAccessories() const
{
    return pipeline_.filters().canWearAccessories();
}

std::optional<std::string> PipelineAccessories::wornItem(AccessoryKind kind) const
{
    return pipeline_.filters().wornItem(kind);
}

AccessoryKind PipelineAccessories::accKind() const
{
    return pipeline_.filters().accKind();
}

void PipelineAccessories::setAccKind(AccessoryKind kind)
{
    pipeline_.filters().setAccKind(kind);
}

void PipelineAccessories::restoreAccessoryFit()
{
    pipeline_.filters().restoreAccessoryFit();
}

facetta::Wig PipelineAccessories::wig() const
{
    return pipeline_.filters().wig();
}

void PipelineAccessories::setWig(facetta::Wig wig)
{
    pipeline_.filters().setWig(wig);
}

std::map<AccessoryKind, std::string> PipelineAccessories::worn() const
{
    return pipeline_.filters().worn();
}

void PipelineAccessories::setWorn(std::map<AccessoryKind, std::string> worn)
{
    pipeline_.filters().setWorn(std::move(worn));
}

// An empty callback is allowed and makes this a no-op, matching canAdjust(), which is false then.
void PipelineAccessories::adjust(facetta::AccessoryKind kind)
{
    if (adjust_)
        adjust_(kind);
}

}  // namespace app
