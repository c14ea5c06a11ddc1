#include "app/tabs/PipelineAccessories.h"

#include "pipeline/Pipeline.h"

namespace app {

using facetta::AccessoryKind;
using facetta::Effect;

PipelineAccessories::PipelineAccessories(pipeline::Pipeline& pipeline, QObject* parent)
    : QObject(parent)
    , pipeline_(pipeline)
{
    connect(&pipeline_, &pipeline::Pipeline::effectChanged, this, &PipelineAccessories::changed);
    connect(&pipeline_, &pipeline::Pipeline::wigChanged, this, &PipelineAccessories::changed);
    connect(&pipeline_, &pipeline::Pipeline::wornChanged, this, &PipelineAccessories::changed);
}

Effect PipelineAccessories::effect() const
{
    return pipeline_.effect();
}

bool PipelineAccessories::canWearAccessories() const
{
    // Your own face and the photo bodies take head wear; the kitten and animal faces draw their own.
    switch (pipeline_.effect()) {
    case Effect::lostKitten:
    case Effect::animal: return false;
    default: return true;
    }
}

std::optional<std::string> PipelineAccessories::wornItem(AccessoryKind kind) const
{
    if (kind == AccessoryKind::wig) {
        const facetta::Wig w = pipeline_.wig();
        if (w == facetta::Wig::none)
            return std::nullopt;
        return std::string(facetta::textValue(w));
    }
    const auto& worn = pipeline_.worn();
    const auto it = worn.find(kind);
    if (it == worn.end())
        return std::nullopt;
    return it->second;
}

facetta::Wig PipelineAccessories::wig() const
{
    return pipeline_.wig();
}

void PipelineAccessories::setWig(facetta::Wig wig)
{
    pipeline_.setWig(wig);
}

std::map<AccessoryKind, std::string> PipelineAccessories::worn() const
{
    return pipeline_.worn();
}

void PipelineAccessories::setWorn(std::map<AccessoryKind, std::string> worn)
{
    pipeline_.setWorn(std::move(worn));
}

}  // namespace app
