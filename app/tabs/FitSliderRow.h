#pragma once
// One fit slider of the setup tabs: a line with the row's symbol, its title and, while the shown
// value is not exactly the row's default, a "Reset" link; under it a continuous slider over the
// row's range between its low and high words. A drag is one undo step: `began` when it starts,
// `ended` when it stops; "Reset" is one step too. Main thread.

#include "app/tabs/TabControls.h"

#include <QIcon>
#include <QWidget>

#include <functional>

class QLabel;
class QSlider;
class QToolButton;

namespace app {

class FitSliderRow : public QWidget {
    Q_OBJECT
public:
    struct Spec {
        QIcon symbol;
        QString title;
        double low = 0, high = 1;
        QString lowLabel, highLabel;
        double usual = 0;  // "Reset" is hidden at it and puts it back
    };
    // `get` and `set` work on the shown value (a row's sign rule sits inside them).
    struct Binding {
        std::function<double()> get;
        std::function<void(double)> set;
        tabs::UndoHooks undo;  // a mark when a drag or "Reset" begins, a refresh when it ends
    };
    FitSliderRow(Spec spec, Binding binding, QWidget* parent = nullptr);

    // Reads the bound value again.
    void refresh();
    // Whether "Reset" shows for a shown value: anything but exactly the default (NaN included).
    static bool showsReset(double shown, double usual) { return !(shown == usual); }

    QSlider* slider() const { return slider_; }
    QToolButton* resetButton() const { return reset_; }
    const QString& title() const { return spec_.title; }
    // The slider's position as a shown value, and back.
    double valueAt(int position) const;
    int positionOf(double value) const;

private:
    Spec spec_;
    Binding binding_;
    QSlider* slider_;
    QToolButton* reset_;
    bool updating_ = false;
};

}  // namespace app
