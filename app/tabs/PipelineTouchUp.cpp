#include "app/tabs/PipelineTouchUp.h"

#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"

namespace app::tabs {

TouchUpBinding touchUpBinding(pipeline::Pipeline& model)
{
    TouchUpBinding b;
    pipeline::FilterState* f = &model.filters();
    using pipeline::Param;
    b.look = [f] { return f->choice<facetta::Look>(Param::look); };
    b.setLook = [f](facetta::Look l) { f->set(Param::look, l); };
    b.lookMasculine = [f] { return f->flag(Param::lookMasculine); };
    b.setLookMasculine = [f](bool on) { f->set(Param::lookMasculine, on); };
    b.lookStrength = [f] { return f->number(Param::lookStrength); };
    b.setLookStrength = [f](double s) { f->set(Param::lookStrength, s); };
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
    QObject::connect(f, &pipeline::FilterState::parameterChanged, &section, &TouchUpSection::refresh);
}

}  // namespace app::tabs
