/*
 * Builds getter and setter pairs that hold no value of their own: each call goes back to the
 * filter state, which must therefore outlive the bindings. Writers of a single field copy the
 * whole fit, change that field and hand the fit back, so the other fields survive. The prop and
 * mirrored forms wrap another pair.
 */
#include "app/tabs/FitBindings.h"

#include "pipeline/FilterState.h"

namespace app {

DoubleBinding modelFitBinding(pipeline::FilterState& filters, double facetta::ModelFit::*field)
{
    // Looks the model up on each call, so a binding made earlier follows a change of model; a
    // model without an entry reads as a default fit.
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

DoubleBinding fitBinding(pipeline::FilterState& filters, pipeline::PieceRef piece, double pipeline::Fit::*field)
{
    return {[&filters, piece, field] { return filters.fit(piece).*field; },
            [&filters, piece, field](double v) {
                pipeline::Fit fit = filters.fit(piece);
                fit.*field = v;
                // Publishes (unless a preview gesture holds the notices back), stores and hands it on.
                filters.setFit(piece, fit);
            }};
}

DoubleBinding propBinding(pipeline::FilterState& filters, int index, double pipeline::Fit::*field)
{
    // Checked at each read, since the list may have shrunk after the binding was made.
    auto inRange = [&filters, index] { return index >= 0 && std::size_t(index) < filters.props().size(); };
    DoubleBinding b = fitBinding(filters, {pipeline::PieceKind::prop, index}, field);
    return {[inRange, get = b.get] { return inRange() ? get() : 0.0; }, std::move(b.set)};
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
    // While mirrored, a stored 0.2 reads as -0.2, and writing -0.2 stores 0.2 again.
    return {[mirrored, get = b.get] { return mirrored() ? -get() : get(); },
            [mirrored, set = b.set](double v) { set(mirrored() ? -v : v); }};
}

}  // namespace app
