#pragma once
// Small widgets several windows share: the green switch (with the setup tabs, which use it too), the
// video transport under the preview, the googly eyes, the import ring and the download badge.
// Main thread.

#include "app/tabs/GreenSwitch.h"

#include <QAbstractButton>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QSlider;
class QToolButton;

namespace pipeline {
class Pipeline;
class ImportProgress;
}  // namespace pipeline

namespace app {

// One line of text that ends with "…" when it does not fit; the full text is its tooltip then.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    // What is drawn at the current width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString text_;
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

// A square picture tile with an optional caption, outlined in the accent colour while on.
class FaceTile : public QAbstractButton {
    Q_OBJECT
public:
    FaceTile(std::optional<QString> title, QWidget* picture, QWidget* parent = nullptr);
    bool isOn() const { return on_; }
    void setOn(bool on);
    QWidget* picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect square() const;
    std::optional<QString> title_;
    QWidget* picture_;
    QWidget* ring_;  // the outline while on, over the picture (a picture filling the square hid it)
    bool on_ = false;
};

// A small dark capsule in the bottom-trailing corner: a download sign with the size, or a progress
// circle while downloading.
class DownloadBadge : public QWidget {
    Q_OBJECT
public:
    DownloadBadge(std::optional<double> progress, std::optional<QString> size, QWidget* parent = nullptr);
    void set(std::optional<double> progress, std::optional<QString> size);
    bool showsSign() const { return !progress_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<double> progress_;
    std::optional<QString> size_;
};

// The banner of a running model import or download, with Cancel.
class ImportBanner : public QWidget {
    Q_OBJECT
public:
    ImportBanner(pipeline::ImportProgress& progress, QString label, QPixmap thumb, bool downloading,
                 std::function<void()> cancel, QWidget* parent = nullptr);
    static QString title(const QString& label, bool downloading);
    // Whole seconds since `since` (0 below one).
    static QString elapsedText(double seconds);
    QString elapsedLine() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    pipeline::ImportProgress& progress_;
    bool downloading_;
    QWidget* bar_;
    QLabel* elapsed_;
    QWidget* elapsedRow_;
    QLabel* text_;
    QTimer tick_;
};

// Sliders take the mouse wheel only while they have the keyboard focus (a click gives it); otherwise the
// wheel goes on to what holds them, so a panel full of sliders scrolls. Installed once on the
// application; later calls do nothing.
void keepWheelForScrolling();

}  // namespace app
