#pragma once
// The Pipeline as scenes see it: the current choices and the setters a scene calls. Photo faces and
// picture or video backgrounds are checked against the Faces and Backgrounds folders' lists; visitors
// and props have no list yet (empty), so scenes apply without them. Main thread.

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
    facetta::Effect effect() const override;
    std::optional<std::string> selectedFace() const override;
    std::optional<std::string> selectedAnimal() const override;
    facetta::Wig wig() const override;
    std::map<facetta::AccessoryKind, std::string> worn() const override;
    std::optional<std::string> accessoryFitKey(facetta::AccessoryKind kind) const override;
    std::string torso() const override;
    std::string selectedBackground() const override;
    std::string visitor() const override;
    ParamValue parameter(Param p) const override;
    std::vector<PlacedProp> props() const override;
    std::array<double, 4> subjectFit() const override;
    QImage previewPicture() const override;
    bool headModelWorn() const override;
    void pictureWithoutHead(std::function<void(QImage)> done) override;
    std::vector<std::string> faceIds() const override;
    std::vector<std::string> animalNames() const override;
    std::vector<std::string> torsoNames() const override;
    std::vector<std::string> visitorNames() const override;
    std::vector<std::string> propNames() const override;
    std::vector<std::string> backgroundIds() const override;
    void beginSceneFade() override;
    void asOneChange(const std::function<void()>& change) override;
    void selectFace(const std::string& id, bool wearWhenLoaded) override;
    void selectAnimal(const std::string& id) override;
    void setEffect(facetta::Effect effect) override;
    void setWig(facetta::Wig wig) override;
    void setWorn(std::map<facetta::AccessoryKind, std::string> worn) override;
    void setTorso(const std::string& name) override;
    void applyParameters(const ParamChanges& changes) override;
    void setVisitor(const std::string& name) override;
    void setProps(std::vector<PlacedProp> props) override;
    void setSubjectFit(double size, double x, double y, double tiltDegrees) override;
    void selectBackground(const std::string& id, bool onlyWhenChanged, bool forScene) override;
    void turnFiltersOff() override;
    void reloadAnimals() override;
    void reloadBackgrounds() override;
    void setStatus(const QString& text) override;

private:
    Pipeline& p_;
};

}  // namespace pipeline
