#include "app/tabs/PipelineTouchUp.h"

#include "pipeline/Pipeline.h"

namespace app::tabs {

TouchUpBinding touchUpBinding(pipeline::Pipeline& model)
{
    TouchUpBinding b;
    pipeline::Pipeline* m = &model;
    b.look = [m] { return m->look(); };
    b.setLook = [m](facetta::Look l) { m->setLook(l); };
    b.lookMasculine = [m] { return m->lookMasculine(); };
    b.setLookMasculine = [m](bool on) { m->setLookMasculine(on); };
    b.lookStrength = [m] { return m->lookStrength(); };
    b.setLookStrength = [m](double s) { m->setLookStrength(s); };
    b.faceOn = [m] { return m->effect() != facetta::Effect::none || !m->model().empty(); };
    return b;
}

void followPipeline(TouchUpSection& section, pipeline::Pipeline& model)
{
    for (auto signal : {&pipeline::Pipeline::lookChanged, &pipeline::Pipeline::lookStrengthChanged,
                        &pipeline::Pipeline::lookMasculineChanged, &pipeline::Pipeline::effectChanged})
        QObject::connect(&model, signal, &section, &TouchUpSection::refresh);
}

}  // namespace app::tabs
