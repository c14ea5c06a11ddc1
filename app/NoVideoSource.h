#pragma once
// The black cover over the preview while nothing feeds the picture: says so and offers the camera
// (a button for one, a menu for several) and "Play a video file…".
// Main thread.

#include <QWidget>

class QHBoxLayout;

namespace pipeline {
class Pipeline;
}

namespace app {

class NoVideoSource : public QWidget {
    Q_OBJECT
public:
    explicit NoVideoSource(pipeline::Pipeline& pipeline, QWidget* parent = nullptr);

    // Shown when there is no source and Unattended mode is off.
    static bool shouldShow(bool sourceIsNone, bool unattended) { return sourceIsNone && !unattended; }
    void setUnattended(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void rebuildChoices();

    pipeline::Pipeline& pipeline_;
    QHBoxLayout* choices_;
    bool unattended_ = false;
};

}  // namespace app
