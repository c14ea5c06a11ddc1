#pragma once
// The phone remote's button in the main window's top bar: "Phone remote", or "Phone connected" with
// a green dot while a phone is connected; pressing it opens or closes the remote panel. Main thread.

#include <QIcon>
#include <QPushButton>

class QLabel;

namespace remote {
class RemoteControl;
}

namespace app::remote {

class RemotePanel;

class RemoteButton : public QPushButton {
    Q_OBJECT
public:
    RemoteButton(::remote::RemoteControl& remote, QIcon phoneIcon = {}, QWidget* parent = nullptr);
    ~RemoteButton() override;

    RemotePanel* panel() const { return panel_; }
    QString labelText() const;
    bool dotShown() const;
    QSize sizeHint() const override;

private:
    void refresh();
    void toggle();

    ::remote::RemoteControl& remote_;
    QLabel* icon_;
    QLabel* text_;
    QLabel* dot_;
    RemotePanel* panel_;
};

}  // namespace app::remote
