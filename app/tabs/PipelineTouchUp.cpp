#include "app/tabs/PipelineTouchUp.h"

#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"

namespace app::tabs {

TouchUpBinding touchUpBinding(pipeline::Pipeline& model)
{
    TouchUpBinding b;
    pipeline::FilterState* f = &model.filters();
    b.look = [f] { return f->look(); };
    b.setLook = [f](facetta::Look l) { f->setLook(l); };
    b.lookMasculine = [f] { return f->lookMasculine(); };
    b.setLookMasculine = [f](bool on) { f->setLookMasculine(on); };
    b.lookStrength = [f] { return f->lookStrength(); };
    b.setLookStrength = [f](double s) { f->setLookStrength(s); };
    b.faceOn = [f] { return f->effect() != facetta::Effect::none || !f->model().empty(); };
    b.undo.markUndo = [f] { f->markUndo(); };
    b.undo.refreshUndoState = [f] { f->refreshUndoState(); };
    return b;
}

void followPipeline(TouchUpSection& section, pipeline::Pipeline& model)
{
    auto* f = &model.filters();
    for (auto signal : {&pipeline::FilterState::lookChanged, &pipeline::FilterState::lookStrengthChanged,
                        &pipeline::FilterState::lookMasculineChanged, &pipeline::FilterState::effectChanged,
                        &pipeline::FilterState::modelChanged})
        QObject::connect(f, signal, &section, &TouchUpSection::refresh);
}

}  // namespace app::tabs
