#include "app/remote/PipelineRemote.h"

namespace app::remote {

PipelineRemote::PipelineRemote(pipeline::Pipeline& pipeline, platform::Defaults& defaults,
                               PipelineRemoteHost::Hooks hooks, QObject* parent)
    : QObject(parent)
    , host_(std::make_unique<PipelineRemoteHost>(pipeline, defaults, std::move(hooks)))
{
    control_ = std::make_unique<::remote::RemoteControl>(host_.get(),
                                                         ::remote::RemoteControl::standardOptions(defaults));
}

// The remote goes first: it holds the host weakly but talks to it while it lives.
PipelineRemote::~PipelineRemote()
{
    control_.reset();
}

}  // namespace app::remote
