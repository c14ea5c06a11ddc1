#include "app/tabs/FitBindings.h"

#include "pipeline/FilterState.h"

namespace app {

DoubleBinding modelFitBinding(pipeline::FilterState& filters, double facetta::ModelFit::*field)
{
    auto current = [&filters] {
        const auto& fits = filters.modelFits();
        auto it = fits.find(filters.model());
        return it == fits.end() ? facetta::ModelFit{} : it->second;
    };
    return {[current, field] { return current().*field; },
            [&filters, current, field](double v) {
                facetta::ModelFit fit = current();
                fit.*field = v;
                filters.setModelFit(filters.model(), fit);
            }};
}

DoubleBinding propBinding(pipeline::FilterState& filters, int index, double pipeline::PlacedProp::*field)
{
    auto inRange = [&filters, index] { return index >= 0 && std::size_t(index) < filters.props().size(); };
    return {[&filters, inRange, index, field] {
                return inRange() ? filters.props()[std::size_t(index)].*field : 0.0;
            },
            [&filters, inRange, index, field](double v) {
                if (!inRange())
                    return;
                auto props = filters.props();
                props[std::size_t(index)].*field = v;
                // Publishes (unless a preview gesture holds the notices back) and saves the props.
                filters.setProps(std::move(props));
            }};
}

double propWalkValue(const pipeline::FilterState& filters, int index)
{
    const auto& props = filters.props();
    if (index < 0 || std::size_t(index) >= props.size())
        return 0;
    return props[std::size_t(index)].walk.value_or(0);
}

DoubleBinding mirroredBinding(const pipeline::FilterState& filters, DoubleBinding b)
{
    auto mirrored = [&filters] { return filters.flag(pipeline::Param::mirrorPreview); };
    return {[mirrored, get = b.get] { return mirrored() ? -get() : get(); },
            [mirrored, set = b.set](double v) { set(mirrored() ? -v : v); }};
}

}  // namespace app
