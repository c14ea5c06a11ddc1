#pragma once
// Small widgets several windows share: the green switch, the video transport under the preview, the
// googly eyes, the import ring and the download badge.
// Main thread.

#include <QAbstractButton>
#include <QPointF>
#include <QRectF>
#include <QTimer>
#include <QWidget>

#include <optional>

class QLabel;
class QSlider;
class QToolButton;

namespace pipeline {
class Pipeline;
class ImportProgress;
}  // namespace pipeline

namespace app {

// A pill switch (38 by 22) after its label; only the pill takes clicks.
class GreenSwitch : public QWidget {
    Q_OBJECT
public:
    explicit GreenSwitch(const QString& label, QWidget* parent = nullptr);
    bool isOn() const { return on_; }
    void setOn(bool on);
    QWidget* pill() const { return pill_; }

signals:
    void toggled(bool on);

private:
    QLabel* label_;
    QWidget* pill_;
    bool on_ = false;
};

// The time text of the transport: "position / duration", the scrub value standing in for the position
// while the knob is dragged.
QString transportTimeText(std::optional<double> scrub, double position, double duration);

// Play or pause, time, scrub slider, speaker sign and volume of a video-file source. Redrawn every
// quarter second.
class VideoTransport : public QWidget {
    Q_OBJECT
public:
    explicit VideoTransport(pipeline::Pipeline& pipeline, QWidget* parent = nullptr);
    QString timeText() const;
    std::optional<double> scrub() const { return scrub_; }

private:
    void refresh();

    pipeline::Pipeline& pipeline_;
    std::optional<double> scrub_;
    QToolButton* play_;
    QLabel* time_;
    QSlider* position_;
    QLabel* speaker_;
    QSlider* volume_;
    QTimer tick_;
    bool updating_ = false;
};

// Two googly eyes drawn into what the widget is given.
struct GooglyGeometry {
    qreal diameter;          // of each eye
    qreal gap;               // between the eyes
    QPointF centre;          // of the pair
    QRectF eyes[2];
    QRectF pupils[2];
};
GooglyGeometry googlyGeometry(QSizeF size);

class GooglyEyes : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The share of the circle the import ring draws for a fraction (a short arc at least).
double importRingArc(double fraction);

// Darkens what it lies over and shows a progress ring while an import runs.
class ImportRing : public QWidget {
    Q_OBJECT
public:
    explicit ImportRing(pipeline::ImportProgress& progress, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    pipeline::ImportProgress& progress_;
};

}  // namespace app
