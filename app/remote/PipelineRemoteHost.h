#pragma once
// The phone remote's view of the real Pipeline: its filter state, scenes and animal faces, and the
// built-in effect pictures. Saved photo faces and animal face pictures come through hooks that
// their subsystems fill; empty hooks list none and refuse new faces. Main thread.

#include "remote/RemoteHost.h"

#include <functional>

namespace pipeline {
class Pipeline;
}
namespace platform {
class Defaults;
}

namespace app::remote {

class PipelineRemoteHost : public ::remote::RemoteHost {
    Q_OBJECT
public:
    struct Hooks {
        std::function<std::vector<::remote::RemoteFace>()> faces;
        std::function<bool(const std::filesystem::path&)> addFace;
        std::function<void(const std::string&)> deleteFace;
        std::function<std::map<std::string, QImage>()> animalThumbs;
        std::function<bool()> glamourStyleAvailable;
    };

    PipelineRemoteHost(pipeline::Pipeline& pipeline, platform::Defaults& defaults, Hooks hooks = {},
                       QObject* parent = nullptr);

    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    // Tells the remote that the saved faces or animal pictures changed (their subsystems call it).
    void notifyChanged() { emit changed(); }

    facetta::Effect effect() const override;
    std::optional<std::string> selectedFace() const override;
    std::optional<std::string> selectedAnimal() const override;
    std::optional<std::string> activeScene() const override;
    ::remote::RemoteFields fields() const override;
    pipeline::ParamValue parameter(pipeline::Param p) const override;
    std::vector<::remote::RemoteScene> scenes() const override;
    std::map<std::string, QImage> sceneThumbs() const override;
    std::vector<::remote::RemoteFace> faces() const override;
    std::vector<std::string> animalNames() const override;
    std::map<std::string, QImage> animalThumbs() const override;
    std::map<facetta::Effect, QImage> effectThumbs() const override;
    bool glamourStyleAvailable() const override;
    bool previewMirrored() const override;

    void applyScene(const std::string& id) override;
    void selectFace(const std::string& id) override;
    void selectAnimal(const std::string& id) override;
    void setEffect(facetta::Effect effect) override;
    void allFiltersOff() override;
    void setFit(pipeline::PieceRef piece, pipeline::Fit fit) override;
    void setShapeFace(facetta::ShapeFace mode) override;
    void setPhotoEyes(bool on) override;
    void setPhotoMouth(bool on) override;
    void setParameter(pipeline::Param p, pipeline::ParamValue v) override;
    void setMainOn(bool on) override;
    bool addFace(const std::filesystem::path& picture) override;
    void deleteFace(const std::string& id) override;

private:
    void watch(QObject* source);

    pipeline::Pipeline& p_;
    platform::Defaults& defaults_;
    Hooks hooks_;
    mutable std::map<facetta::Effect, QImage> effectThumbs_;
};

}  // namespace app::remote
