#pragma once
// The setup panel's Faces tab: the "Touch up" section at its top. Main thread.

#include "app/tabs/TouchUpSection.h"

#include <QWidget>

namespace app::tabs {

class FacesTab : public QWidget {
    Q_OBJECT
public:
    FacesTab(TouchUpBinding touchUp, QIcon wand = {}, QWidget* parent = nullptr);
    TouchUpSection* touchUp() const { return touchUp_; }

private:
    TouchUpSection* touchUp_;
};

}  // namespace app::tabs
