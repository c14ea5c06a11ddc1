#pragma once
// The block under the slide strip that belongs to the live slide: for a video the transport (back to
// the start, play/pause, scrub slider with its clock), Loop, Advance and the slide's sound; for a
// picture which number is showing; with no slides an invitation to add some. Main thread.

#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QSlider;
class QTimer;
class QToolButton;

namespace pipeline {
class Pipeline;
}

namespace app {
class GreenSwitch;
}

namespace app::tabs {

class WindowSheets;

// "m:ss" of whole seconds (0:00 for anything not a finite number from 0 up).
QString slideClock(double seconds);

class LiveSlideControls : public QWidget {
    Q_OBJECT
public:
    explicit LiveSlideControls(pipeline::Pipeline& pipeline, QWidget* parent = nullptr);

    enum class Mode { none, video, window, picture, empty };
    Mode mode() const { return mode_; }

    QLabel* line() const { return line_; }
    QWidget* transport() const { return transport_; }
    QToolButton* backToStart() const { return back_; }
    QPushButton* playPause() const { return play_; }
    QSlider* scrubber() const { return scrub_; }
    QLabel* clock() const { return clock_; }
    GreenSwitch* loop() const { return loop_; }
    GreenSwitch* advance() const { return advance_; }
    QWidget* soundRow() const { return sound_; }
    QSlider* soundSlider() const { return volume_; }
    // The live window slide's row: its line and "Crop…".
    QWidget* windowRow() const { return windowRow_; }
    QLabel* windowLine() const { return windowLine_; }
    QPushButton* cropButton() const { return crop_; }
    // The slide sheets "Crop…" opens.
    void setWindowSheets(WindowSheets* sheets) { sheets_ = sheets; }

    // Follows the Pipeline: which block shows, and the transport's position (also every 0.25 s).
    void refresh();

private:
    void tick();
    // The slider works in hundredths of a second.
    static constexpr double kScale = 100;

    pipeline::Pipeline& pipeline_;
    Mode mode_ = Mode::none;
    QLabel* line_;
    QWidget* transport_;
    QToolButton* back_;
    QPushButton* play_;
    QSlider* scrub_;
    QLabel* clock_;
    GreenSwitch* loop_;
    GreenSwitch* advance_;
    QWidget* sound_;
    QLabel* speaker_;
    QSlider* volume_;
    QTimer* timer_;
    QWidget* windowRow_;
    QLabel* windowLine_;
    QPushButton* crop_;
    WindowSheets* sheets_ = nullptr;
    std::string liveID_;
    std::optional<double> scrubbing_;  // the dragged time while the slider is held
};

}  // namespace app::tabs
