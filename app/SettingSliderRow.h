#pragma once
// One 0-to-1 setting as a row: icon, name, the word of the low end, a slider, the word of the high
// end, and a small button back to the usual value while the setting is moved away from it.
// Main thread.

#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QSlider;
class QToolButton;

namespace app {

// The cut-out edge matters once a background is chosen ("blur" counts) or the floating head is on.
bool cutoutMatters(const std::string& selectedBackground, bool bodyless);

// Whether the reset button shows: the value is more than 0.01 away from the usual one.
bool showsReset(double value, double usual);

// The slider's integer steps over 0..1.
inline constexpr int kSliderSteps = 1000;

class SettingSliderRow : public QWidget {
    Q_OBJECT
public:
    struct Binding {
        std::function<double()> get;
        std::function<void(double)> set;
    };
    SettingSliderRow(const char* icon, const QString& title, const QString& low, Binding value, double usual,
                     const QString& high, QWidget* parent = nullptr);

    // Reads the bound value again (the owner calls it when the setting changed elsewhere).
    void refresh();

    QSlider* slider() const { return slider_; }
    QToolButton* resetButton() const { return reset_; }
    const QString& title() const { return title_; }

private:
    Binding value_;
    double usual_;
    QString title_;
    QSlider* slider_;
    QToolButton* reset_;
    bool updating_ = false;
};

}  // namespace app
