/*
 * Puts the recording, live and device controls in one wrapping row and keeps the record button's
 * text in step with the recording. The button holds no recording state of its own: a click asks
 * the pipeline's Recording to toggle, and that object's change signal comes back through
 * refresh(), which picks the icon and text. While a recording runs, tick() writes the elapsed time
 * and arms a one-shot timer for the next change. The row builds its parts once; the two mount
 * points are filled later from outside.
 */
#include "app/ActionRow.h"

#include "app/DevicesMenu.h"
#include "app/FitRow.h"
#include "app/GoLiveButton.h"
#include "app/Icons.h"
#include "app/RowParts.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Recording.h"

#include <QHBoxLayout>
#include <QTimer>

#include <cmath>

namespace app {

// ------------------------------------------------------------------------------------------ Record

RecordButton::RecordButton(pipeline::Pipeline& pipeline, QWidget* parent)
    : QPushButton(parent)
    , pipeline_(pipeline)
    , tick_(new QTimer(this))
    , clock_([] { return QDateTime::currentDateTime(); })
{
    setObjectName(QStringLiteral("recordButton"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(QString::fromLatin1(helpText));
    // The style sheet is built from the object name, so the name has to be set before this line.
    setStyleSheet(prominentButtonStyle(objectName(), GoLiveButton::liveRed()));
    tick_->setTimerType(Qt::PreciseTimer);
    tick_->setSingleShot(true);
    connect(tick_, &QTimer::timeout, this, &RecordButton::tick);
    connect(this, &QPushButton::clicked, &pipeline_.recording(), &pipeline::Recording::toggleRecording);
    connect(&pipeline_.recording(), &pipeline::Recording::recordingSinceChanged, this, &RecordButton::refresh);
    refresh();
}

QString RecordButton::stopLabel(const QDateTime& since, const QDateTime& now)
{
    const double elapsed = double(since.msecsTo(now)) / 1000.0;
    // Anything under one second, or a clock that stands before the start, gives 0. Example: 65900
    // ms is 65.9 s, floored to 65, and reads "Stop  1:05".
    const long s = elapsed >= 1 ? long(std::floor(elapsed)) : 0;
    return QString::asprintf("Stop  %ld:%02ld", s / 60, s % 60);
}

void RecordButton::setClock(Clock clock)
{
    clock_ = std::move(clock);
    // A running label, and the wait until its next change, are worked out again from the new clock
    // at once.
    refresh();
}

bool RecordButton::ticking() const
{
    return tick_->isActive();
}

void RecordButton::refresh()
{
    const auto& since = pipeline_.recording().recordingSince();
    if (!since) {
        tick_->stop();
        setIcon(icons::icon("record.circle.fill"));
        setText(QStringLiteral("Record"));
        return;
    }
    setIcon(icons::icon("stop.fill"));
    tick();
}

void RecordButton::tick()
{
    const auto& since = pipeline_.recording().recordingSince();
    // A timeout that finds no recording leaves the timer unarmed, which ends the chain of ticks.
    if (!since)
        return;
    const QDateTime now = clock_();
    setText(stopLabel(*since, now));
    // The next whole second counted from the start.
    const qint64 ms = std::max<qint64>(0, since->msecsTo(now));
    // Example: 3400 ms in, the wait is 1000 - 400 + 1 = 601 ms, so the next tick is due at 4001
    // ms. The extra millisecond lands it past the boundary, where the floored second has changed.
    // Each wait is measured from the start, so delays don't add up.
    tick_->start(int(1000 - ms % 1000) + 1);
}

// -------------------------------------------------------------------------------------- ActionRow

ActionRow::ActionRow(pipeline::Pipeline& pipeline, platform::Defaults& defaults, outputs::StreamKeyStore& keys,
                     DevicesMenu* devices, QWidget* parent)
    : QWidget(parent)
    , devices_(devices)
{
    setObjectName(QStringLiteral("actionRowContent"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    // Large controls first; smaller ones (under QV_FIT) when the row would wrap.
    fit_ = new FitRow({{ControlSize::large, TextStyle::callout},
                       {ControlSize::regular, TextStyle::callout},
                       {ControlSize::small, TextStyle::subheadline}},
                      10, 8, this);
    fit_->setObjectName(QStringLiteral("actionFitRow"));
    line->addWidget(fit_);

    imBack_ = new MountPoint(QStringLiteral("imBackPlace"), fit_);
    fit_->addWidget(imBack_);
    record_ = new RecordButton(pipeline, fit_);
    fit_->addWidget(record_);
    goLive_ = new GoLiveButton(pipeline, defaults, keys, fit_);
    fit_->addWidget(goLive_);
    unattended_ = new MountPoint(QStringLiteral("unattendedPlace"), fit_);
    fit_->addWidget(unattended_);

    pill_ = new FramedBox(10, {10, 4, 10, 4}, 8, fit_);
    pill_->setObjectName(QStringLiteral("devicesPill"));
    pill_->setProperty("flowPlace", QStringLiteral("trailing"));
    // The pill keeps the body's own font: the menus' names elide at their own width.
    pill_->line()->addWidget(devices_);
    fit_->addWidget(pill_);
}

void ActionRow::mountImBack(QWidget* button)
{
    imBack_->mount(button);
}

void ActionRow::mountUnattended(QWidget* button)
{
    unattended_->mount(button);
}

}  // namespace app
