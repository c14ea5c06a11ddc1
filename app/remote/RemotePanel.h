#pragma once
// The phone remote's panel, a popup under the top bar's button: the QR code a phone scans to pair,
// the link's state, the relay address, and the paired phones with a "Forget" button each. Showing
// it starts a pairing, hiding it ends the pairing. It only reads the remote's published fields and
// calls its operations; it stores nothing. Main thread.

#include <QIcon>
#include <QWidget>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace remote {
class RemoteControl;
}

namespace app::remote {

class RemotePanel : public QWidget {
    Q_OBJECT
public:
    RemotePanel(::remote::RemoteControl& remote, QIcon phoneIcon = {}, QWidget* parent = nullptr);

    // The status row's text and colour for the remote's link as it is now.
    static QString statusText(const ::remote::RemoteControl& remote);
    static QColor statusColour(const ::remote::RemoteControl& remote);
    // "yesterday", "5 minutes ago": how long ago `then` was at `now` (seconds since 2001).
    static QString relativeDate(double then, double now);

    // For tests: the parts on show.
    QLabel* qrLabel() const { return qr_; }
    QLabel* statusLabel() const { return status_; }
    QLineEdit* relayField() const { return relay_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshQr();
    void refreshStatus();
    void refreshPhones();
    void refreshRelay();

    ::remote::RemoteControl& remote_;
    QIcon phoneIcon_;
    QLabel* qr_;
    QLabel* dot_;
    QLabel* status_;
    QLineEdit* relay_;
    QLabel* relayProblem_;
    QLabel* keyringNote_;
    QWidget* phonesBox_;
    QVBoxLayout* phonesLayout_;
};

}  // namespace app::remote
