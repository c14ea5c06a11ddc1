#pragma once
// The room's company in the main window: the props and room-visitor sections for the Background tab,
// and the "Loading props…" badge over the preview while placed props' art or video is still loading.
// Main thread.

#include <QWidget>

namespace pipeline {
class Pipeline;
}

namespace app {

class ContentView;

// The props section above the room-visitors section, in one column.
QWidget* roomSections(pipeline::Pipeline& pipeline, QWidget* parent);

// The capsule "Loading props…" mounted over the preview, shown while props load.
void mountPropsLoading(ContentView& view, pipeline::Pipeline& pipeline);

}  // namespace app
