#pragma once
// Showing the user without their body: the "Floating head" switch with its note, the head cut-out
// section (its slider and the empty-room buttons or the countdown), and the preview's empty-room
// overlay (the "Step out of frame…" countdown, or the prompt that offers the capture). They follow
// the Pipeline's filter state and its Backgrounds. Main thread.

#include "app/tabs/GreenSwitch.h"

#include <QIcon>
#include <QWidget>

class QLabel;
class QPushButton;

namespace pipeline {
class Pipeline;
}

namespace app {

class FitSliderRow;

// "Floating head": bodyless mode, with its note below.
class FloatingHeadToggle : public QWidget {
    Q_OBJECT
public:
    FloatingHeadToggle(pipeline::Pipeline& pipeline, QWidget* parent = nullptr);
    GreenSwitch* toggle() const { return switch_; }

private:
    pipeline::Pipeline& pipeline_;
    GreenSwitch* switch_;
};

// The head cut-out section: shown while bodyless mode is on or a torso is worn.
class HeadCutoutSection : public QWidget {
    Q_OBJECT
public:
    HeadCutoutSection(pipeline::Pipeline& pipeline, QIcon symbol, QWidget* parent = nullptr);
    FitSliderRow* slider() const { return slider_; }
    QPushButton* captureButton() const { return capture_; }
    QPushButton* secondButton() const { return second_; }  // "Clear" or "Forget learned room"
    QLabel* countdown() const { return countdown_; }
    QLabel* note() const { return note_; }
    void refresh();

private:
    pipeline::Pipeline& pipeline_;
    FitSliderRow* slider_;
    QWidget* buttons_;
    QPushButton* capture_;
    QPushButton* second_;
    QLabel* countdown_;
    QLabel* note_;
};

// Over the whole preview: the countdown while the empty room is being captured (clicks pass through),
// or the prompt that offers the capture while the Pipeline says to.
class EmptyRoomOverlay : public QWidget {
    Q_OBJECT
public:
    explicit EmptyRoomOverlay(pipeline::Pipeline& pipeline, QWidget* parent = nullptr);
    QLabel* countdown() const { return countdown_; }
    QWidget* prompt() const { return prompt_; }
    QPushButton* captureButton() const { return capture_; }
    QPushButton* notNowButton() const { return notNow_; }
    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    pipeline::Pipeline& pipeline_;
    QLabel* countdown_;
    QWidget* prompt_;
    QPushButton* capture_;
    QPushButton* notNow_;
};

}  // namespace app
