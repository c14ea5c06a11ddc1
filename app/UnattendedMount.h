#pragma once
// Unattended mode in the main window: the Unattended button with its popover (the Unattended panel),
// I'm back in its place while the mode runs, the mode banner in the top bar, and over the preview the
// red frame and the LOOP PLAYING badge. Main thread.

#include <QColor>
#include <QWidget>

namespace pipeline {
class Pipeline;
}
namespace voice {
class VoiceStore;
class CallVoice;
}  // namespace voice

namespace app {

class ContentView;

// The red frame over the preview while the loop plays: a rounded inner stroke, 6 wide, radius 10.
class UnattendedBorder : public QWidget {
public:
    explicit UnattendedBorder(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Builds the window's Unattended pieces and mounts them in the places the rows left for them.
void mountUnattended(ContentView& view, pipeline::Pipeline& pipeline, voice::VoiceStore& voice,
                     voice::CallVoice& callVoice);

}  // namespace app
