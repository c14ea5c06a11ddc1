#pragma once
// What the call receives, at a glance (the badges over the preview's corner), and the row of chips
// under the preview that switches between the camera and the videos played in this run.
// Main thread.

#include "pipeline/PipelineTypes.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;

namespace pipeline {
class Pipeline;
}

namespace app {

// The call-status badge for a source.
struct CallStatus {
    enum class Mark { greenDot, film, greyDot };
    QString label;
    QString tooltip;
    Mark mark;
};
CallStatus callStatusBadge(const pipeline::Source& source);

// The camera the camera chip stands for: the one last chosen in this run when it is listed, else the
// first listed; none without cameras.
std::optional<pipeline::CameraInfo> chipCamera(const std::vector<pipeline::CameraInfo>& cameras,
                                               const std::optional<std::string>& lastCameraID);

// A video chip's name: the file name without its (last) extension.
QString videoChipName(const std::string& path);

// The file chooser for a video; plays the chosen file. Cancelling changes nothing.
void chooseVideoFile(pipeline::Pipeline& pipeline, QWidget* parent);

// A capsule with a mark and a heavy caption, as the preview's badges draw it.
class Badge : public QWidget {
    Q_OBJECT
public:
    explicit Badge(QWidget* parent = nullptr);
    void set(const QString& label, const QString& tooltip, const QColor& background, CallStatus::Mark mark,
             bool iconMark);
    QString label() const { return label_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
    QColor background_;
    CallStatus::Mark mark_ = CallStatus::Mark::greyDot;
    QString icon_;  // symbol drawn instead of a dot
};

// The row of badges at the preview's top-left corner: the call status (and the STREAMING badge
// while a stream is live).
class StatusBadges : public QWidget {
    Q_OBJECT
public:
    explicit StatusBadges(pipeline::Pipeline& pipeline, QWidget* parent = nullptr);
    Badge* callBadge() const { return call_; }
    Badge* streamingBadge() const { return streaming_; }
    // Live streaming: the badge shows while a stream is up (not while it connects).
    void setStreaming(bool live);

private:
    void refresh();
    pipeline::Pipeline& pipeline_;
    Badge* call_;
    Badge* streaming_;
};

// "Sources" and its chips; the content view shows it only while videos were played.
class SourcesStrip : public QWidget {
    Q_OBJECT
public:
    explicit SourcesStrip(pipeline::Pipeline& pipeline, QWidget* parent = nullptr);
    // For tests: the chips' names in order ("Add video" not included).
    QStringList chipNames() const;

private:
    void rebuild();
    void addChip(QWidget* chip);
    QWidget* chip(const QString& name, const char* symbol, bool current, std::function<void()> action,
                  std::function<void()> remove);

    pipeline::Pipeline& pipeline_;
    QHBoxLayout* row_;
    QWidget* scroll_ = nullptr;
    QStringList names_;
};

}  // namespace app
