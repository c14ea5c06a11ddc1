#pragma once
// The Pipeline as scenes see it: its filter state, the preview, the installed lists a scene's names
// are checked against, the scene fade and the photo and animal faces. Main thread.

#include "pipeline/Pipeline.h"
#include "pipeline/SceneHost.h"

namespace pipeline {

class PipelineSceneBridge : public SceneHost {
public:
    explicit PipelineSceneBridge(Pipeline& p)
        : p_(p)
    {
    }

    platform::Defaults& store() override;
    FilterState& filters() override;
    QImage previewPicture() const override;
    void pictureWithoutHead(std::function<void(QImage)> done) override;
    std::vector<std::string> installed(Listed what) const override;
    void reload(Listed what) override;
    void applyAsScene(const std::function<void()>& change) override;
    void selectFace(const std::string& id, bool wearWhenLoaded) override;
    std::optional<std::string> selectedAnimal() const override;
    void selectAnimal(const std::string& id) override;
    void setStatus(const QString& text) override;

private:
    Pipeline& p_;
};

}  // namespace pipeline
