#pragma once
// Connects presenter mode to the main window: the Presenter tab's builder for the controls card,
// pointing, slide pan and wheel zoom on the preview, and the presenter's keys for the whole
// application. Main thread.

#include "app/ControlsTabs.h"

namespace pipeline {
class Pipeline;
}

namespace app {

class PreviewPress;

// The controls card's Presenter side, built by the Presenter tab.
ControlsTabs::PresenterHooks presenterHooks(pipeline::Pipeline& pipeline);
// The preview's presenter presses (point, pan, wheel zoom) go to the Pipeline.
void connectPresenterPresses(PreviewPress& press, pipeline::Pipeline& pipeline);
// Installs the presenter's keys on the application once; they live as long as `owner`.
void installSlideKeys(pipeline::Pipeline& pipeline, QObject* owner);

}  // namespace app
