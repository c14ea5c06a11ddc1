#pragma once
// The extra rows of the Adjust panel while the face is picked: for a worn 3D head model a "3D" group
// (forward and back, turn, tip) and a "Colour" group (brightness, warmth, tan, colour); for a photo face
// one "Colour" group (brightness, warmth, tan). Each group opens and closes; its open state belongs to
// the window (it also sets the panel's height). Every row is one undo step per drag or Reset.
// Main thread.

#include <QIcon>
#include <QWidget>

#include <functional>
#include <string_view>
#include <vector>

class QToolButton;

namespace pipeline {
class FilterState;
}

namespace app {

class FitSliderRow;

// Which groups the panel shows for the state of the filters.
enum class AdjustGroups { none, model, photoFace };
AdjustGroups adjustGroups(const pipeline::FilterState& filters);

// The three row groups, each a column of slider rows.
std::vector<FitSliderRow*> model3DSliders(pipeline::FilterState& filters,
                                          const std::function<QIcon(std::string_view)>& symbol, QWidget* parent);
std::vector<FitSliderRow*> modelColourSliders(pipeline::FilterState& filters,
                                              const std::function<QIcon(std::string_view)>& symbol, QWidget* parent);
std::vector<FitSliderRow*> faceColourSliders(pipeline::FilterState& filters,
                                             const std::function<QIcon(std::string_view)>& symbol, QWidget* parent);

class AdjustExtras : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        std::function<QIcon(std::string_view)> symbol;
        std::function<bool()> open3D, openColour;
        std::function<void(bool)> setOpen3D, setOpenColour;
    };
    AdjustExtras(pipeline::FilterState& filters, Hooks hooks, QWidget* parent = nullptr);

    AdjustGroups groups() const { return groups_; }
    QToolButton* groupButton(const QString& title) const;
    const std::vector<FitSliderRow*>& rows() const { return rows_; }
    FitSliderRow* row(const QString& title, int group = 0) const;

private:
    void rebuild();
    void refreshRows();
    QWidget* group(const QString& title, bool open, const std::function<void(bool)>& setOpen,
                   const std::vector<FitSliderRow*>& rows);

    pipeline::FilterState& filters_;
    Hooks hooks_;
    AdjustGroups groups_ = AdjustGroups::none;
    QWidget* content_ = nullptr;
    std::vector<FitSliderRow*> rows_;
    std::vector<std::vector<FitSliderRow*>> byGroup_;
    std::vector<QToolButton*> groupButtons_;
};

}  // namespace app
