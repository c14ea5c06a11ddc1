#include "app/SharedWidgets.h"

#include "app/Clock.h"
#include "app/Icons.h"
#include "app/Theme.h"
#include "pipeline/Pipeline.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QToolButton>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace app {

// ---------------------------------------------------------------------------- GreenSwitch

namespace {

class Pill : public QWidget {
public:
    Pill(GreenSwitch* owner) : QWidget(owner), owner_(owner) {
        setFixedSize(38, 22);
        setCursor(Qt::PointingHandCursor);
        anim_.setDuration(150);
        anim_.setEasingCurve(QEasingCurve::OutCubic);
        connect(&anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            knob_ = v.toDouble();
            update();
        });
    }
    void follow(bool on, bool animate) {
        anim_.stop();
        if (!animate) {
            knob_ = on ? 1 : 0;
            update();
            return;
        }
        anim_.setStartValue(knob_);
        anim_.setEndValue(on ? 1.0 : 0.0);
        anim_.start();
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            owner_->setOn(!owner_->isOn());
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(owner_->isOn() ? theme::switchGreen() : QColor(255, 255, 255, 46));
        p.drawRoundedRect(QRectF(rect()), 11, 11);
        const qreal x = 2 + knob_ * (width() - 22);
        p.setBrush(QColor(0, 0, 0, 64));
        p.drawEllipse(QRectF(x, 3, 18, 18));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(x, 2, 18, 18));
    }

private:
    GreenSwitch* owner_;
    QVariantAnimation anim_;
    qreal knob_ = 0;
};

}  // namespace

GreenSwitch::GreenSwitch(const QString& label, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    label_ = new QLabel(label, this);
    pill_ = new Pill(this);
    pill_->setAccessibleName(label);
    pill_->setAccessibleDescription(QStringLiteral("Off"));
    row->addWidget(label_);
    row->addWidget(pill_);
}

void GreenSwitch::setOn(bool on) {
    if (on_ == on)
        return;
    on_ = on;
    static_cast<Pill*>(pill_)->follow(on, isVisible());
    pill_->setAccessibleDescription(on ? QStringLiteral("On") : QStringLiteral("Off"));
    emit toggled(on);
}

// ---------------------------------------------------------------------------- VideoTransport

QString transportTimeText(std::optional<double> scrub, double position, double duration) {
    return formatClock(scrub ? *scrub : position) + QStringLiteral(" / ") + formatClock(duration);
}

namespace {
constexpr int kSliderSteps = 1000;  // slider units per second
}

VideoTransport::VideoTransport(pipeline::Pipeline& pipeline, QWidget* parent) : QWidget(parent), pipeline_(pipeline) {
    setObjectName(QStringLiteral("videoTransport"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    play_ = new QToolButton(this);
    play_->setAutoRaise(true);
    play_->setFixedWidth(18 + 8);
    time_ = new QLabel(this);
    QFont mono = time_->font();
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
    time_->setFont(mono);
    time_->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    position_ = new QSlider(Qt::Horizontal, this);
    speaker_ = new QLabel(this);
    volume_ = new QSlider(Qt::Horizontal, this);
    volume_->setRange(0, 100);
    volume_->setFixedWidth(110);
    volume_->setToolTip(QStringLiteral("The video's sound, on this computer. A call only hears it through your microphone."));
    row->addWidget(play_);
    row->addWidget(time_);
    row->addWidget(position_, 1);
    row->addWidget(speaker_);
    row->addWidget(volume_);

    connect(play_, &QToolButton::clicked, this, [this] { pipeline_.toggleVideoPause(); });
    connect(position_, &QSlider::valueChanged, this, [this](int value) {
        if (updating_ || !position_->isSliderDown())
            return;
        scrub_ = value / double(kSliderSteps);
        pipeline_.seekVideo(*scrub_);
        refresh();
    });
    connect(position_, &QSlider::sliderReleased, this, [this] {
        scrub_.reset();
        refresh();
    });
    connect(volume_, &QSlider::valueChanged, this, [this](int value) {
        if (!updating_)
            pipeline_.setVideoVolume(value / 100.0);
    });
    connect(&pipeline_, &pipeline::Pipeline::videoPausedChanged, this, &VideoTransport::refresh);
    connect(&pipeline_, &pipeline::Pipeline::videoVolumeChanged, this, &VideoTransport::refresh);
    tick_.setInterval(250);
    connect(&tick_, &QTimer::timeout, this, &VideoTransport::refresh);
    tick_.start();
    refresh();
}

QString VideoTransport::timeText() const { return time_->text(); }

void VideoTransport::refresh() {
    updating_ = true;
    double position = 0, duration = 0;
    if (auto playback = pipeline_.videoPlayback()) {
        duration = playback->first;
        position = playback->second;
    }
    const bool paused = pipeline_.videoPaused();
    play_->setIcon(icons::icon(paused ? "play.fill" : "pause.fill"));
    play_->setToolTip(paused ? QStringLiteral("Play (the call keeps seeing the paused picture until then)")
                             : QStringLiteral("Pause"));
    time_->setText(transportTimeText(scrub_, position, duration));
    position_->setRange(0, int(std::lround(std::max(0.1, duration) * kSliderSteps)));
    if (!position_->isSliderDown())
        position_->setValue(int(std::lround((scrub_ ? *scrub_ : position) * kSliderSteps)));
    const double volume = pipeline_.videoVolume();
    speaker_->setPixmap(icons::icon(volume == 0 ? "speaker.slash" : "speaker.wave.2", QColor(160, 160, 165))
                            .pixmap(16, 16));
    volume_->setValue(int(std::lround(volume * 100)));
    updating_ = false;
}

// ---------------------------------------------------------------------------- GooglyEyes

GooglyGeometry googlyGeometry(QSizeF size) {
    GooglyGeometry g;
    const qreal w = size.width(), h = size.height();
    g.diameter = 0.2 * w;
    g.gap = 0.25 * g.diameter;
    g.centre = QPointF(0.5 * w, 0.4 * h);
    const qreal d = g.diameter;
    const qreal left = g.centre.x() - (2 * d + g.gap) / 2;
    const qreal top = g.centre.y() - d / 2;
    const QPointF offsets[2] = {{0.12 * d, 0.15 * d}, {-0.08 * d, 0.15 * d}};
    for (int i = 0; i < 2; ++i) {
        g.eyes[i] = QRectF(left + i * (d + g.gap), top, d, d);
        const QPointF c = g.eyes[i].center() + offsets[i];
        g.pupils[i] = QRectF(c.x() - d / 4, c.y() - d / 4, d / 2, d / 2);
    }
    return g;
}

void GooglyEyes::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const GooglyGeometry g = googlyGeometry(size());
    for (int i = 0; i < 2; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(g.eyes[i]);
        p.setBrush(Qt::black);
        p.drawEllipse(g.pupils[i]);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0, 0, 0, 128), 1));
        p.drawEllipse(g.eyes[i]);
    }
}

// ---------------------------------------------------------------------------- ImportRing

double importRingArc(double fraction) {
    if (!std::isfinite(fraction))
        return 0.03;
    return std::clamp(fraction, 0.03, 1.0);
}

ImportRing::ImportRing(pipeline::ImportProgress& progress, QWidget* parent) : QWidget(parent), progress_(progress) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&progress_, &pipeline::ImportProgress::changed, this, [this] {
        setVisible(progress_.since().has_value());
        update();
    });
    setVisible(progress_.since().has_value());
}

void ImportRing::paintEvent(QPaintEvent*) {
    if (!progress_.since())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0, 0, 0, 115));
    const QRectF ring(width() / 2.0 - 17, height() / 2.0 - 17, 34, 34);
    p.setPen(QPen(QColor(255, 255, 255, 64), 4));
    p.drawEllipse(ring);
    p.setPen(QPen(theme::accent(), 4, Qt::SolidLine, Qt::RoundCap));
    // Starts at the top and grows clockwise.
    p.drawArc(ring, 90 * 16, -int(std::lround(importRingArc(progress_.fraction()) * 360 * 16)));
}

}  // namespace app
