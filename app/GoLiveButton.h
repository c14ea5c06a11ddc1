#pragma once
// The one control for live streaming, in the window's action row. While no stream runs it opens a
// popup where the user picks a service, pastes the server address and stream key and starts the
// stream; while the stream connects or runs the same button ends it and shows the time on air.
// It reads the live session (Pipeline::live) and calls its goLive; it never talks to the network.
// Main thread.

#include <QDateTime>
#include <QFrame>
#include <QPushButton>

#include <functional>
#include <memory>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;

namespace pipeline {
class Pipeline;
}
namespace platform {
class Defaults;
}
namespace outputs {
class LiveSettings;
class StreamKeyStore;
}  // namespace outputs

namespace app {

class GoLivePopover;

class GoLiveButton : public QPushButton {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // The settings come from `defaults` and the keyring `keys`; both must outlive the button.
    GoLiveButton(pipeline::Pipeline& pipeline, platform::Defaults& defaults, outputs::StreamKeyStore& keys,
                 QWidget* parent = nullptr);
    ~GoLiveButton() override;

    static QColor idleTint();  // the purple shown while not live
    static QColor liveRed();   // shared with Record and the live badges

    static constexpr const char* helpText =
        "Stream what the camera sends, with your microphone, to TikTok, YouTube, Twitch or any stream key";

    // The label while live: "End  m:ss" for the time since `since` (never below 0:00).
    static QString endLabel(const QDateTime& since, const QDateTime& now);

    // The time source of the End label; tests move it by hand.
    void setClock(Clock clock);

    // The settings popup is shown. Opening reloads the settings, so stored values win over edits
    // left unsaved from an earlier opening.
    bool asking() const { return asking_; }
    void setAsking(bool on);

    outputs::LiveSettings& settings() { return *settings_; }
    GoLivePopover* popover() const { return popover_; }

    // Redraws the label and tint from the Pipeline's live fields.
    void refresh();

signals:
    void askingChanged(bool asking);

private:
    void pressed();
    void place();

    pipeline::Pipeline& pipeline_;
    std::unique_ptr<outputs::LiveSettings> settings_;
    GoLivePopover* popover_ = nullptr;
    QTimer* tick_ = nullptr;
    Clock clock_;
    bool asking_ = false;
    int shownState_ = -1;  // which look the button has now (idle, connecting, live)
};

// The popup of the Go Live button: service, server, key, the Vertical toggle, Cancel and Go Live.
// Escape closes it without saving, Return presses Go Live.
class GoLivePopover : public QFrame {
    Q_OBJECT
public:
    GoLivePopover(pipeline::Pipeline& pipeline, outputs::LiveSettings& settings, QWidget* parent = nullptr);

    static constexpr int popupWidth = 400;

    // The help sentence under the picker for a service.
    static QString serviceHelp(int service);
    // Whether the server text is enough to start: not empty once spaces and tabs are cut from both
    // ends (line breaks count as text).
    static bool serverReady(const QString& server);

    // Fills every row from the settings and the Pipeline.
    void sync();

    QButtonGroup* servicePicker() const { return picker_; }
    QLabel* help() const { return help_; }
    QLineEdit* serverField() const { return server_; }
    QLineEdit* keyField() const { return key_; }
    QLabel* keyProblem() const { return problem_; }
    QToolButton* verticalToggle() const { return vertical_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* goLiveButton() const { return go_; }

signals:
    void cancelled();
    void goLiveClicked();
    void closed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void syncVertical();

    pipeline::Pipeline& pipeline_;
    outputs::LiveSettings& settings_;
    QButtonGroup* picker_ = nullptr;
    QLabel* help_ = nullptr;
    QLineEdit* server_ = nullptr;
    QLineEdit* key_ = nullptr;
    QLabel* problem_ = nullptr;
    QToolButton* vertical_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* go_ = nullptr;
};

}  // namespace app
