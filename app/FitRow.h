#pragma once
// Three small pieces the main window's rows share: a row that flows its controls into lines and, under
// the developer switch QV_FIT, steps down to smaller controls until they fit on one line; the label
// style of the bar buttons (icon alone, or icon and title); and the frame-time label of the status line.
// Main thread.

#include <QWidget>

#include <map>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;

namespace pipeline {
class FrameStats;
}

namespace app {

class FlowRowLayout;

// How big a control is drawn, and the text styles the rows use.
enum class ControlSize { large, regular, small };
enum class TextStyle { body, callout, subheadline };

// One table from the sizes above to what Qt draws: a font size in points and a control height.
struct ControlMetrics {
    qreal pointSize;
    int controlHeight;
};
qreal pointSize(TextStyle style);
int controlHeight(ControlSize size);

namespace fit {

struct Step {
    ControlSize size;
    TextStyle font;
};

// What a fitting row remembers: the step in use, the one-line width each shown step took, the width
// the row has (whole points).
struct State {
    int step = 0;
    std::map<int, qreal> widths;
    qreal given = 0;
};

// A reported one-line width `w` measured at step `tag`. Reports of another step are ignored; a width
// of the current step that moved more than half a point means the content changed, so every stored
// width scales with it. True when the table changed.
bool recordWidth(State& state, qreal w, int tag);

// The step the row should use: the first whose width fits (never shown counts as fitting), else the
// last. `log` (when not null) receives the developer trace line.
int chooseStep(const State& state, int stepCount);
std::string logLine(const State& state, int stepCount, int next);

}  // namespace fit

// A row of controls over a FlowRowLayout. Without QV_FIT it keeps its first step and wraps; with it,
// it steps down (QV_FITLOG traces each pass on standard error). Both switches are read at every pass.
class FitRow : public QWidget {
    Q_OBJECT
public:
    FitRow(std::vector<fit::Step> steps, qreal spacing, qreal lineSpacing, QWidget* parent = nullptr);

    void addWidget(QWidget* widget);
    FlowRowLayout* flow() const { return flow_; }
    const fit::State& state() const { return state_; }
    const fit::Step& currentStep() const { return steps_[std::size_t(state_.step)]; }

    // The two inputs of a pass (public for tests that play the layout's reports).
    void recordWidth(qreal w, int tag);
    void setGiven(qreal width);

signals:
    void stepChanged(int step);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitPass();
    void applyStep();

    std::vector<fit::Step> steps_;
    FlowRowLayout* flow_;
    fit::State state_;
};

// The bar buttons' label: the icon alone while icon-only, else icon and title.
void applyBarLabelStyle(QAbstractButton* button, bool iconOnly);

// How long the last frame took, coloured against the 33 ms of a 30-a-second call; hidden at 0.
class FrameTimeLabel : public QWidget {
    Q_OBJECT
public:
    enum class Level { smooth, close, slow };
    static Level level(double ms);
    static QColor colour(Level level);
    static QString tooltipFor(Level level);

    explicit FrameTimeLabel(pipeline::FrameStats& stats, QWidget* parent = nullptr);
    void setMs(double ms);
    QString text() const;
    QColor dotColour() const { return dot_; }
    QColor textColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    QSize sizeHint() const override;

private:
    double ms_ = 0;
    QColor dot_;
    QLabel* label_;
};

}  // namespace app
