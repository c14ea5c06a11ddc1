#pragma once
// `AccessoryControls` over the Pipeline's filter state, which owns what is worn and each kind's fit.
// Main thread.

#include "app/tabs/AccessoryChoices.h"

#include <QObject>

namespace pipeline {
class Pipeline;
}

namespace app {

class PipelineAccessories : public QObject, public AccessoryControls {
    Q_OBJECT
public:
    explicit PipelineAccessories(pipeline::Pipeline& pipeline, QObject* parent = nullptr);

    facetta::Effect effect() const override;
    bool canWearAccessories() const override;
    std::optional<std::string> wornItem(facetta::AccessoryKind kind) const override;
    facetta::AccessoryKind accKind() const override;
    void setAccKind(facetta::AccessoryKind kind) override;
    void restoreAccessoryFit() override;
    facetta::Wig wig() const override;
    void setWig(facetta::Wig wig) override;
    void applyWig() override {}  // the filter state hands the style on as it is set
    std::map<facetta::AccessoryKind, std::string> worn() const override;
    void setWorn(std::map<facetta::AccessoryKind, std::string> worn) override;
    void applyWorn() override {}

signals:
    // The effect or something worn changed: the tab builds its blocks again.
    void changed();

private:
    pipeline::Pipeline& pipeline_;
};

}  // namespace app
