#pragma once
// The green pill switch the windows and the setup tabs share. Main thread.

#include <QColor>
#include <QWidget>

class QLabel;

namespace app {

// A pill switch (38 by 22) after its label; only the pill takes clicks.
class GreenSwitch : public QWidget {
    Q_OBJECT
public:
    explicit GreenSwitch(const QString& label, QWidget* parent = nullptr);
    bool isOn() const { return on_; }
    void setOn(bool on);
    QWidget* pill() const { return pill_; }
    // The pill's colour while on.
    static QColor onColour() { return QColor::fromRgbF(0.2f, 0.78f, 0.35f); }

signals:
    void toggled(bool on);

private:
    QLabel* label_;
    QWidget* pill_;
    bool on_ = false;
};

}  // namespace app
