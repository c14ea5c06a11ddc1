#pragma once
// The "Touch up" section of the Faces tab: the look picker, its feminine or masculine style and its
// strength. It keeps no state of its own: everything comes from the model through `TouchUpBinding`,
// and `refresh()` rebuilds it from there (the window calls it when the look fields or the face change).
// Main thread.

#include "app/tabs/TabControls.h"
#include "facetta/core/Look.h"
#include "pipeline/Parameters.h"

#include <QIcon>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QSlider;

namespace app::tabs {

// What the section reads and writes of the Pipeline: the look's parameters by their `Param`.
struct TouchUpBinding {
    std::function<pipeline::ParamValue(pipeline::Param)> value;
    std::function<void(pipeline::Param, pipeline::ParamValue)> set;
    std::function<bool()> faceOn;  // an effect other than none, or a 3D head model, is on
    UndoHooks undo;
};

// Which look controls are offered. `fromProcess()` works them out once per process: QV_ALL_LOOKS is
// exactly "1"; the glamour network's description names a "masculine" input; the old-age network is
// in the model folder.
struct TouchUpFlags {
    bool allLooksEnabled = false;
    bool glamourStyleAvailable = false;
    bool oldNetworkPresent = false;
    static const TouchUpFlags& fromProcess();
    static TouchUpFlags fromFolder(const std::filesystem::path& models, bool allLooks);
};

// The looks the picker offers while `current` is chosen.
std::vector<facetta::Look> lookChoices(facetta::Look current, bool allLooksEnabled);

class TouchUpSection : public QWidget {
    Q_OBJECT
public:
    TouchUpSection(TouchUpBinding binding, const TouchUpFlags& flags = TouchUpFlags::fromProcess(), QIcon wand = {},
                   QWidget* parent = nullptr);

    void refresh();

    // The parts, for the window's tests.
    SegmentedPicker* lookPicker() const { return lookPicker_; }
    SegmentedPicker* stylePicker() const { return stylePicker_; }
    QSlider* strengthSlider() const { return slider_; }
    QPushButton* resetButton() const { return reset_; }
    QLabel* faceOnNote() const { return note_; }
    QWidget* strengthRow() const { return strengthRow_; }

private:
    TouchUpBinding binding_;
    TouchUpFlags flags_;
    SegmentedPicker* lookPicker_;
    QLabel* note_;
    SegmentedPicker* stylePicker_;
    QWidget* strengthRow_;
    QPushButton* reset_;
    QSlider* slider_;
    QWidget* sliderRow_;
    bool refreshing_ = false;
};

}  // namespace app::tabs
