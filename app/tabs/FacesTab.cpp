#include "app/tabs/FacesTab.h"

#include <QVBoxLayout>

namespace app::tabs {

FacesTab::FacesTab(TouchUpBinding touchUp, QIcon wand, QWidget* parent)
    : QWidget(parent)
    , touchUp_(new TouchUpSection(std::move(touchUp), TouchUpFlags::fromProcess(), std::move(wand), this))
{
    auto* column = new QVBoxLayout(this);
    column->addWidget(touchUp_);
    column->addStretch(1);
}

}  // namespace app::tabs
