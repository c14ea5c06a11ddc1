#pragma once
// `AccessoryControls` over the Pipeline's own accessory fields, until the filter state that owns
// them (with their undo and per-kind fits) is connected in its place. Main thread.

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
    facetta::AccessoryKind accKind() const override { return accKind_; }
    void setAccKind(facetta::AccessoryKind kind) override { accKind_ = kind; }
    void restoreAccessoryFit() override {}  // the Pipeline keeps no per-kind fits
    facetta::Wig wig() const override;
    void setWig(facetta::Wig wig) override;
    void applyWig() override {}  // the Pipeline hands the style on as it is set
    std::map<facetta::AccessoryKind, std::string> worn() const override;
    void setWorn(std::map<facetta::AccessoryKind, std::string> worn) override;
    void applyWorn() override {}

signals:
    // The effect or something worn changed: the tab builds its blocks again.
    void changed();

private:
    pipeline::Pipeline& pipeline_;
    facetta::AccessoryKind accKind_ = facetta::AccessoryKind::wig;
};

}  // namespace app
