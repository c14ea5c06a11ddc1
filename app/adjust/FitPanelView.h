#pragma once
// The content of the Adjust panel: a hint line, the figure, and under it, scrolling, the picked piece's
// title with Reset, the Size and Tilt sliders over the selected piece's ranges, and the extra rows the
// window supplies. No state of its own: it shows the filter state's selection and fits and sends every
// change to its fit operations. Main thread.

#include "facetta/core/ThingBoxes.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QSlider;
class QScrollArea;

namespace pipeline {
class FilterState;
}

namespace app {

class AdjustArt;
class AdjustDiagram;

class FitPanelView : public QWidget {
    Q_OBJECT
public:
    FitPanelView(pipeline::FilterState& filters, const AdjustArt& art, QWidget* extras, QWidget* parent = nullptr);

    // A worn item, the face or the body when selected; none otherwise.
    static std::optional<facetta::Thing> picked(const pipeline::FilterState& filters);
    // Something on the preview to adjust: a face effect, a head model, a body or anything worn.
    static bool hasAdjustable(const pipeline::FilterState& filters);
    static QString hint(const pipeline::FilterState& filters);

    QLabel* hintLine() const { return hint_; }
    AdjustDiagram* figure() const { return figure_; }
    QLabel* title() const { return title_; }
    QPushButton* resetButton() const { return reset_; }
    QSlider* sizeSlider() const { return size_; }
    QSlider* tiltSlider() const { return tilt_; }
    QWidget* sliderGrid() const { return grid_; }
    // A slider's position as a value of its current range.
    double sizeValue() const;
    double tiltValue() const;
    // Reads the filter state again.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setSize(double v);
    void setTilt(double v);

    pipeline::FilterState& filters_;
    QLabel* hint_;
    AdjustDiagram* figure_;
    QScrollArea* scroll_;
    QLabel* title_;
    QPushButton* reset_;
    QWidget* grid_;
    QSlider* size_;
    QSlider* tilt_;
    double sizeLow_ = 0.5, sizeHigh_ = 1.5, tiltLimit_ = 45;
    bool updating_ = false;
    bool pressed_ = false;  // a mouse press on a slider, until its release
};

}  // namespace app
