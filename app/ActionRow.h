#pragma once
// The row under the preview: the place for I'm back, Record with its running clock, Go Live, the
// place for the Unattended button and, at the trailing end, the devices pill (camera and microphone
// menus, the microphone level). It flows into more lines in a narrow window. Main thread.

#include <QDateTime>
#include <QPushButton>
#include <QWidget>

#include <functional>

class QTimer;

namespace pipeline {
class Pipeline;
}
namespace platform {
class Defaults;
}
namespace outputs {
class StreamKeyStore;
}

namespace app {

class DevicesMenu;
class FitRow;
class FramedBox;
class GoLiveButton;
class MountPoint;

// Record, or "Stop  m:ss" while a recording runs, ticking on whole seconds from its start.
class RecordButton : public QPushButton {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    explicit RecordButton(pipeline::Pipeline& pipeline, QWidget* parent = nullptr);

    static constexpr const char* helpText = "Record what the camera sends, with your microphone, to Videos/Quillora";
    // The label while recording: "Stop  m:ss" for the whole seconds since `since` (0 below 1 s).
    static QString stopLabel(const QDateTime& since, const QDateTime& now);

    void setClock(Clock clock);
    void refresh();
    bool ticking() const;

private:
    void tick();

    pipeline::Pipeline& pipeline_;
    QTimer* tick_;
    Clock clock_;
};

class ActionRow : public QWidget {
    Q_OBJECT
public:
    // `devices` goes into the trailing pill (the row takes it).
    ActionRow(pipeline::Pipeline& pipeline, platform::Defaults& defaults, outputs::StreamKeyStore& keys,
              DevicesMenu* devices, QWidget* parent = nullptr);

    // Places for widgets other features build; each stays hidden until something is mounted, and then
    // shows while its widget does (I'm back and Unattended hide and show themselves by mode).
    void mountImBack(QWidget* button);      // leading, before Record
    void mountUnattended(QWidget* button);  // leading, after Go Live

    FitRow* fitRow() const { return fit_; }
    RecordButton* recordButton() const { return record_; }
    GoLiveButton* goLiveButton() const { return goLive_; }
    FramedBox* devicesPill() const { return pill_; }
    DevicesMenu* devices() const { return devices_; }

private:
    FitRow* fit_ = nullptr;
    MountPoint* imBack_ = nullptr;
    RecordButton* record_ = nullptr;
    GoLiveButton* goLive_ = nullptr;
    MountPoint* unattended_ = nullptr;
    FramedBox* pill_ = nullptr;
    DevicesMenu* devices_ = nullptr;
};

}  // namespace app
