/*
 * Gives the Touch up section functions that read and write the filter state, and refreshes it on
 * that state's change signals.
 */
#include "app/tabs/PipelineTouchUp.h"

#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"

namespace app::tabs {

TouchUpBinding touchUpBinding(pipeline::Pipeline& model)
{
    TouchUpBinding b;
    pipeline::FilterState* f = &model.filters();
    b.value = [f](pipeline::Param p) { return f->value(p); };
    b.set = [f](pipeline::Param p, pipeline::ParamValue v) { f->set(p, std::move(v)); };
    // A 3D head model counts as a face too, even while the effect is none.
    b.faceOn = [f] { return f->effect() != facetta::Effect::none || !f->model().empty(); };
    b.undo.markUndo = [f] { f->markUndo(); };
    b.undo.refreshUndoState = [f] { f->refreshUndoState(); };
    return b;
}

void followPipeline(TouchUpSection& section, pipeline::Pipeline& model)
{
    auto* f = &model.filters();
    for (auto signal : {&pipeline::FilterState::effectChanged, &pipeline::FilterState::modelChanged})
        QObject::connect(f, signal, &section, &TouchUpSection::refresh);
    // Connected apart from the loop because this signal carries a Param and so has another pointer
    // type.
    QObject::connect(f, &pipeline::FilterState::parameterChanged, &section, &TouchUpSection::refresh);
}

}  // namespace app::tabs
