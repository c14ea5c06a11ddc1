#pragma once
// The Presenter tab: the Presenter switch with its On/Off word and the "Mini window" button, the
// pointing-arms row, the hint line, the slide strip and the live slide's block. Also the presenter's
// keys (1-9, + - 0, arrows), seen by an application-wide event filter. Main thread.

#include <QObject>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace pipeline {
class Pipeline;
}

namespace app {
class GreenSwitch;
}

namespace app::tabs {

class LiveSlideControls;
class SlideStrip;
class WindowSheets;

class PresenterTab : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        bool armsPossible = false;  // a face, Floating head or a body pack that draws arms
        bool animalArms = false;    // the animal face draws its own arms
    };
    // What the tab can reach of parts that come with other features; empty: left out.
    struct Actions {
        std::function<void()> openMiniWindow;
        // The window sheets for slides; they outlive the tab, which is made anew as slides change.
        // None: the tab keeps its own.
        std::function<WindowSheets*()> windowSheets;
    };
    PresenterTab(pipeline::Pipeline& pipeline, Inputs inputs, Actions actions = {}, QWidget* parent = nullptr);

    GreenSwitch* presenterSwitch() const { return switch_; }
    QLabel* onOff() const { return onOff_; }
    QPushButton* miniWindow() const { return mini_; }
    QWidget* armsRow() const { return armsRow_; }
    GreenSwitch* pointingArms() const { return arms_; }
    QPushButton* flexButton() const { return flex_; }
    QLabel* hint() const { return hint_; }
    SlideStrip* strip() const { return strip_; }
    LiveSlideControls* liveSlide() const { return live_; }
    WindowSheets* windowSheets() const { return windowSheets_; }

    void refresh();

private:
    pipeline::Pipeline& pipeline_;
    Inputs inputs_;
    Actions actions_;
    GreenSwitch* switch_;
    QLabel* onOff_;
    QPushButton* mini_;
    QWidget* armsRow_;
    GreenSwitch* arms_;
    QPushButton* flex_;
    QLabel* hint_;
    QScrollArea* scroll_;
    SlideStrip* strip_;
    LiveSlideControls* live_;
    WindowSheets* windowSheets_;
};

// The hint under the header for these inputs.
QString presenterHint(bool presenter, bool armsOn, PresenterTab::Inputs inputs);

// The presenter's keys for the whole application: while presenter mode is on, a key the slides use
// reaches no widget. A widget that takes typed text keeps its keys.
class SlideKeyFilter : public QObject {
    Q_OBJECT
public:
    explicit SlideKeyFilter(pipeline::Pipeline& pipeline, QObject* parent = nullptr);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // True when `widget` takes typed text (a line edit, a text edit, an editable box).
    static bool takesText(const QWidget* widget);

private:
    pipeline::Pipeline& pipeline_;
};

}  // namespace app::tabs
