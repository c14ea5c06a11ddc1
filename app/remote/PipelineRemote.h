#pragma once
// The Pipeline's one phone remote: the remote over a view of the real Pipeline, made when the main
// window's top bar is built and kept for the window's life. Main thread.

#include "app/remote/PipelineRemoteHost.h"
#include "remote/RemoteControl.h"

#include <QObject>

#include <memory>

namespace app::remote {

class PipelineRemote : public QObject {
    Q_OBJECT
public:
    PipelineRemote(pipeline::Pipeline& pipeline, platform::Defaults& defaults, PipelineRemoteHost::Hooks hooks = {},
                   QObject* parent = nullptr);
    ~PipelineRemote() override;

    ::remote::RemoteControl& control() { return *control_; }
    PipelineRemoteHost& host() { return *host_; }

private:
    std::unique_ptr<PipelineRemoteHost> host_;
    std::unique_ptr<::remote::RemoteControl> control_;
};

}  // namespace app::remote
