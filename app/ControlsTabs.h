#pragma once
// The controls card's two tabs: "Video" (output settings and the cut-out edge) and "Presenter" (the
// presenter mode's controls, whose content comes from the Presenter tab's own builder). Every control
// writes a Pipeline setting or a parameter of the filter state.
// Main thread.

#include "facetta/core/FaceChoices.h"

#include <QComboBox>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QBoxLayout;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;

namespace pipeline {
class Pipeline;
}
namespace platform {
class Defaults;
}

namespace app {

class GreenSwitch;
class SettingSliderRow;

// ------------------------------------------------------------------ the tables, as pure functions

// The stored "controlsTab" as shown: "Presenter" when it says so, else "Video" (any other text or type).
QString controlsTabChoice(const platform::Defaults& defaults);

// The text of one camera-quality choice for a capture width.
QString qualityName(int width);

// Which output settings are locked while the picture is in use.
struct VideoLocks {
    bool shape = false;          // while recording, live or connecting
    bool recordingSize = false;  // while recording
};
VideoLocks videoLocks(bool recording, bool live, bool connecting);

// The Presenter tab's arm inputs.
struct PresenterArms {
    bool available = false;
    bool own = false;
    bool operator==(const PresenterArms&) const = default;
};
PresenterArms presenterArms(facetta::Effect effect, const std::optional<std::string>& selectedAnimal, bool bodyless,
                            const std::string& torso);

// The slide whose id is the selected background, or none.
std::optional<std::string> currentSlide(const std::vector<std::string>& slides,
                                        const std::string& selectedBackground);

// The Video tab puts its two blocks side by side when the card is at least this wide.
inline constexpr int kVideoTabGap = 28;
inline constexpr int kCutoutMinWidth = 240;
bool videoTabWide(int available, int settingsWidth);

// ------------------------------------------------------------------ widgets

// "Camera quality": Auto, then one choice per capture width the camera offers; writes through
// Pipeline::setCameraQuality. Without a camera source (or without widths) it is a disabled "Auto".
class CameraQualityPicker : public QComboBox {
    Q_OBJECT
public:
    explicit CameraQualityPicker(pipeline::Pipeline& pipeline, QWidget* parent = nullptr);
    void refresh();

private:
    pipeline::Pipeline& pipeline_;
    bool updating_ = false;
};

// The grid of Shape, Camera quality, Recording size and Mirror, and the cut-out column.
class VideoTab : public QWidget {
    Q_OBJECT
public:
    // `setMirrored` sets the filter state's mirror and tells the preview (the window's own setter).
    VideoTab(pipeline::Pipeline& pipeline, platform::Defaults& defaults, std::function<void(bool)> setMirrored,
             QWidget* parent = nullptr);

    bool wide() const { return wide_; }
    QComboBox* shapePicker() const { return shape_; }
    CameraQualityPicker* qualityPicker() const { return quality_; }
    QComboBox* recordingSizePicker() const { return size_; }
    GreenSwitch* mirrorSwitch() const { return mirror_; }
    QLabel* cutoutHint() const { return hint_; }
    SettingSliderRow* edgeRow() const { return edge_; }
    SettingSliderRow* blendRow() const { return blend_; }
    SettingSliderRow* strengthRow() const { return strength_; }
    QCheckBox* greenScreenToggle() const { return green_; }
    QWidget* screenColourPicker() const { return colours_; }
    QButtonGroup* screenColourGroup() const { return colourGroup_; }

    // Reads every control's state from the Pipeline again.
    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeSettings();
    QWidget* makeCutout();
    void arrange(int width);

    pipeline::Pipeline& pipeline_;
    platform::Defaults& defaults_;
    std::function<void(bool)> setMirrored_;
    QBoxLayout* blocks_ = nullptr;
    QWidget* settings_ = nullptr;
    QWidget* cutout_ = nullptr;
    bool wide_ = true;
    QComboBox* shape_ = nullptr;
    CameraQualityPicker* quality_ = nullptr;
    QComboBox* size_ = nullptr;
    GreenSwitch* mirror_ = nullptr;
    QLabel* hint_ = nullptr;
    QWidget* sliders_ = nullptr;
    SettingSliderRow* edge_ = nullptr;
    SettingSliderRow* blend_ = nullptr;
    SettingSliderRow* strength_ = nullptr;
    QCheckBox* green_ = nullptr;
    QWidget* colours_ = nullptr;
    QButtonGroup* colourGroup_ = nullptr;
    bool updating_ = false;
};

// The segmented "Video" / "Presenter" switch and the chosen tab, remembered as "controlsTab".
class ControlsTabs : public QWidget {
    Q_OBJECT
public:
    // What the Presenter side needs of parts that come with other features; each may be left empty.
    struct PresenterHooks {
        std::function<std::optional<std::string>()> selectedAnimal;
        // Builds the Presenter tab's content from its inputs (none yet: the side stays empty).
        std::function<QWidget*(PresenterArms arms, std::vector<std::string> slides,
                               std::optional<std::string> current, QWidget* parent)>
            presenterTab;
    };

    ControlsTabs(pipeline::Pipeline& pipeline, platform::Defaults& defaults, std::function<void(bool)> setMirrored,
                 PresenterHooks hooks = {}, QWidget* parent = nullptr);

    QString current() const;
    void select(const QString& tab);
    QPushButton* tabButton(const QString& tab) const;
    VideoTab* videoTab() const { return video_; }
    QWidget* presenterSide() const { return presenter_; }
    PresenterArms arms() const;

private:
    void showTab(const QString& tab);
    void rebuildPresenter();

    pipeline::Pipeline& pipeline_;
    platform::Defaults& defaults_;
    PresenterHooks hooks_;
    QPushButton* videoButton_;
    QPushButton* presenterButton_;
    VideoTab* video_;
    QWidget* presenter_;
    QWidget* presenterContent_ = nullptr;
};

}  // namespace app
