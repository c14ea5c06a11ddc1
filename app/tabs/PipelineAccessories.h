#pragma once
// `AccessoryControls` over the Pipeline's filter state, which owns what is worn and each kind's fit.
// Main thread.

#include "app/tabs/AccessoryChoices.h"

#include <QObject>

#include <functional>

namespace pipeline {
class Pipeline;
}

namespace app {

class PipelineAccessories : public QObject, public AccessoryControls {
    Q_OBJECT
public:
    // `adjust` opens the Adjust panel on a worn kind; without it the tab offers no "Adjust".
    explicit PipelineAccessories(pipeline::Pipeline& pipeline,
                                 std::function<void(facetta::AccessoryKind)> adjust = {}, QObject* parent = nullptr);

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
    bool canAdjust() const override { return bool(adjust_); }
    void adjust(facetta::AccessoryKind kind) override;

signals:
    // The effect or something worn changed: the tab builds its blocks again.
    void changed();

private:
    pipeline::Pipeline& pipeline_;
    std::function<void(facetta::AccessoryKind)> adjust_;
};

}  // namespace app
