#pragma once
// The mini window's presenter row: previous and next number, zoom out, zoom in, the whole slide, the
// Presenter switch, one numbered button per slide and a one-line hint. Built for the mini window,
// which mounts it while presenter mode is on. Main thread.

#include <QWidget>

class QHBoxLayout;
class QToolButton;

namespace pipeline {
class Pipeline;
}

namespace app {
class GreenSwitch;
}

namespace app::tabs {

class MiniPresenterControls : public QWidget {
    Q_OBJECT
public:
    explicit MiniPresenterControls(pipeline::Pipeline& pipeline, QWidget* parent = nullptr);

    QToolButton* previous() const { return previous_; }
    QToolButton* next() const { return next_; }
    QToolButton* zoomOut() const { return zoomOut_; }
    QToolButton* zoomIn() const { return zoomIn_; }
    QToolButton* whole() const { return whole_; }
    GreenSwitch* presenterSwitch() const { return switch_; }
    std::vector<QToolButton*> numbers() const;

    void refresh();

private:
    // The live slide's position, or none.
    std::optional<int> current() const;

    pipeline::Pipeline& pipeline_;
    QToolButton *previous_, *next_, *zoomOut_, *zoomIn_, *whole_;
    GreenSwitch* switch_;
    QWidget* numbersRow_;
    QHBoxLayout* numbersLine_;
};

// The mini window's "whole background": lets the pointer go and shows the whole slide.
void wholeBackground(pipeline::Pipeline& pipeline);

}  // namespace app::tabs
