#pragma once
// "Background": on while any background other than "none" is chosen. Off chooses "none"; on brings
// back the last background in use (`Pipeline::lastBackground`),
// "blur" when there was none. Main thread.

#include "app/tabs/GreenSwitch.h"

namespace pipeline {
class Pipeline;
}
namespace platform {
class Defaults;
}

namespace app {

class BackgroundSwitch : public GreenSwitch {
    Q_OBJECT
public:
    BackgroundSwitch(pipeline::Pipeline& pipeline, platform::Defaults& defaults, QWidget* parent = nullptr);

private:
    void refresh();
    pipeline::Pipeline& pipeline_;
    platform::Defaults& defaults_;
};

}  // namespace app
