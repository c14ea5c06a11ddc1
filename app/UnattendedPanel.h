#pragma once
// The content of the main window's Unattended popover: what the mode does, the stored loop, the
// length of the next loop, and the buttons that record a loop or step away. Main thread.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QButtonGroup;
class QLabel;
class QPushButton;

namespace pipeline {
class Pipeline;
}

namespace app {

class UnattendedPanel : public QWidget {
    Q_OBJECT
public:
    // `close` puts the popover away (before a recording or the mode starts, so the banners take over).
    UnattendedPanel(pipeline::Pipeline& pipeline, std::function<void()> close, QWidget* parent = nullptr);

    static constexpr double lengths[] = {10, 20, 30, 60};
    // The option's label: "10 sec", "20 sec", "30 sec", "1 min".
    static QString lengthLabel(double seconds);

    // The loop status line and, for a loop of another day, the hint under it (empty otherwise).
    struct LoopStatus {
        QString line;
        QString otherDay;
    };
    static LoopStatus loopStatus(const std::optional<QDateTime>& recorded, double seconds, const QDateTime& now,
                                 const QLocale& locale = QLocale());

private:
    void refresh();

    pipeline::Pipeline& pipeline_;
    std::function<void()> close_;
    QLabel* status_ = nullptr;
    QLabel* otherDay_ = nullptr;
    QButtonGroup* length_ = nullptr;
    QPushButton* record_ = nullptr;
    QPushButton* away_ = nullptr;
};

}  // namespace app
