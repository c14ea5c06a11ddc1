#pragma once
// The first-run set-up sheet: four step cards that walk a new user through installing the camera
// module, enabling the virtual camera, putting the virtual microphone in place and picking both in a
// call app. Each card says whether its step is done, what to do next and offers the button that does
// it. It keeps only "the microphone was skipped"; everything else is read live from the camera
// installer, the microphone install and the system (os-release, /proc), so the sheet follows along
// while the password dialog is up or a terminal installs the module.
// Main thread.

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class QDialog;
class QLabel;
class QPushButton;
class QScrollArea;

namespace outputs {
class ExtensionInstaller;
}

namespace app {

class MicrophoneInstall;
class WelcomeGate;

class WelcomeView : public QWidget {
    Q_OBJECT
public:
    struct Services {
        QString osRelease = QStringLiteral("/etc/os-release");
        QString procRoot = QStringLiteral("/proc");
        int recheckMs = 3000;  // the module and the running call apps are looked at again this often
    };
    WelcomeView(outputs::ExtensionInstaller& installer, MicrophoneInstall& mic, std::function<void()> close,
                QWidget* parent = nullptr);
    WelcomeView(outputs::ExtensionInstaller& installer, MicrophoneInstall& mic, std::function<void()> close,
                Services services, QWidget* parent = nullptr);

    // Reads everything again and redraws.
    void refresh();

    bool moduleInstalled() const { return moduleInstalled_; }
    bool micSkipped() const { return micSkipped_; }
    // Step 1..4: done (its mark shows a check).
    bool stepDone(int step) const;
    double stepOpacity(int step) const;
    QString stepText(int step) const;  // the step's main sentence
    QLabel* installCommand() const { return command_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* enableButton() const { return enable_; }
    QLabel* messageLine() const { return message_; }
    QPushButton* installMicButton() const { return installMic_; }
    QPushButton* skipButton() const { return skip_; }
    QLabel* micProblemLine() const { return micProblem_; }
    QLabel* hintLine() const { return hint_; }
    QPushButton* closeButton() const { return close_; }
    // Room the window manager's title bar takes above the sheet.
    static constexpr int kTitleBarAllowance = 48;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Card {
        QWidget* box = nullptr;
        QLabel* mark = nullptr;
        QLabel* text = nullptr;
        bool done = false;
    };
    QWidget* makeCard(int step, const QString& title, QWidget* content);
    void fitHeight();
    QWidget* makeModuleStep();
    QWidget* makeEnableStep();
    QWidget* makeMicrophoneStep();
    QWidget* makeCallAppStep();
    bool showModuleStep(bool enabled);
    void showEnableStep(bool enabled, bool waiting, bool module);
    void showMicrophoneStep();
    void showCallAppStep(bool enabled);
    void setDone(int step, bool done);
    void recheck();

    outputs::ExtensionInstaller& installer_;
    MicrophoneInstall& mic_;
    std::function<void()> close_action_;
    Services services_;
    QString moduleCommand_;  // this distribution's install command, read once
    bool micSkipped_ = false;
    bool moduleInstalled_ = false;
    Card cards_[4];
    QLabel* command_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* enable_ = nullptr;
    QLabel* message_ = nullptr;
    QWidget* micButtons_ = nullptr;
    QPushButton* installMic_ = nullptr;
    QPushButton* skip_ = nullptr;
    QLabel* micProblem_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* close_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* body_ = nullptr;
    QTimer recheck_;
};

// Puts the gate's offers on screen: a dialog over `window` holding a WelcomeView; the
// gate's close hides it, and a sheet that came on screen counts as shown.
void mountWelcomeSheet(QWidget& window, WelcomeGate& gate, outputs::ExtensionInstaller& installer,
                       MicrophoneInstall& mic);

}  // namespace app
