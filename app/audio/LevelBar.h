#pragma once
// A 6-point level bar that polls its reader 15 times a second while it is shown: a grey track and
// a green fill (red above 0.92), the whole bar at 40 % while the reader gives nothing. Main thread.

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

namespace app {

class LevelBar : public QWidget {
    Q_OBJECT
public:
    using Reader = std::function<std::optional<double>()>;
    LevelBar(Reader read, int width, QWidget* parent = nullptr);

    // Taken by the next tick.
    void setReader(Reader read) { read_ = std::move(read); }
    QSize sizeHint() const override { return {w_, 6}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

    // What the last tick drew.
    int fillWidth() const;
    bool fillRed() const { return level_ && *level_ > 0.92; }
    bool dimmed() const { return !level_; }
    bool polling() const { return timer_.isActive(); }
    void tick();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Reader read_;
    int w_;
    QTimer timer_;
    std::optional<double> level_ = 0.0;
};

}  // namespace app
