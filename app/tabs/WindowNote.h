#pragma once
// The status line's note while another application's window is the background: a red dot, "Showing "
// with the application's name, and "Stop", which makes the background none. Main thread.

#include <QWidget>

class QLabel;
class QPushButton;

namespace pipeline {
class Pipeline;
}

namespace app::tabs {

class WindowNote : public QWidget {
    Q_OBJECT
public:
    explicit WindowNote(pipeline::Pipeline& pipeline, QWidget* parent = nullptr);

    QLabel* text() const { return text_; }
    QPushButton* stopButton() const { return stop_; }
    void refresh();

private:
    pipeline::Pipeline& pipeline_;
    QLabel* text_;
    QPushButton* stop_;
};

}  // namespace app::tabs
