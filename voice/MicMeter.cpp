/*
 * Turns microphone blocks into a held loudness and passes it on in two ways: a mutex-guarded value
 * readable at once, and a throttled queued call that updates the published level on the object's
 * thread. The watchdog relies on being called regularly; it compares block arrival times with the
 * start time to reopen a microphone that failed to open or fell silent.
 */
#include "voice/MicMeter.h"

#include "platform/HostClock.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace voice {

MicMeter::MicMeter(Opener open, QObject* parent)
    : QObject(parent)
    , open_(std::move(open))
{
    if (!open_)
        open_ = [](const std::string& id) { return outputs::openMicrophone(id, "quillora.meter"); };
}

// Stopping the capture first matters because its callback holds a bare pointer to this object.
MicMeter::~MicMeter()
{
    if (capture_)
        capture_->stop();
}

MicMeter& MicMeter::shared()
{
    static MicMeter* meter = [] {
        auto* m = new MicMeter();
        // The frame queue may be first to ask: the meter still belongs to the main thread.
        if (auto* app = QCoreApplication::instance(); app && m->thread() != app->thread())
            m->moveToThread(app->thread());
        return m;
    }();
    return *meter;
}

// A peak of 1 gives 1, 0.1 (-20 dB) gives about 0.67, and 0.001 (-60 dB) or less gives 0. The
// floor keeps the logarithm finite for silence.
double MicMeter::levelOf(float peak)
{
    const double p = std::max(double(peak), 1e-5);
    return std::clamp((20 * std::log10(p) + 60) / 60, 0.0, 1.0);
}

void MicMeter::setLevel(double level)
{
    if (level == level_)
        return;
    level_ = level;
    emit levelChanged();
}

// Clearing the wish is what keeps the watchdog from reopening the microphone.
void MicMeter::stop()
{
    wanted_ = false;
    stopCapture();
}

void MicMeter::stopCapture()
{
    if (!capture_)
        return;
    auto capture = std::move(capture_);
    capture->stop();
    if (listening_) {
        listening_ = false;
        emit listeningChanged();
    }
    setLevel(0);
    // Cleared after the capture has been stopped, so that readers get 0 and not the last block's
    // loudness.
    std::lock_guard g(liveLock_);
    loudNow_ = 0;
}

void MicMeter::start(const std::string& micID)
{
    stopCapture();
    wanted_ = true;
    micID_ = micID;
    // Taken before opening, so a failed try also counts and the next one waits out the grace
    // period.
    startedAt_ = platform::HostClock::now();
    // Linux has no microphone permission: the device opens or it does not.
    auto capture = open_(micID);
    const bool ok = capture && capture->start([this](float* samples, int count, double) {
        handleSamples(samples, count, platform::HostClock::now());
    });
    if (!ok) {
        if (!retrying_)
            platform::log(platform::Category::audio, platform::Level::warning,
                          "[meter] the microphone did not open: trying again every 3 s");
        retrying_ = true;
        return;
    }
    retrying_ = false;
    capture_ = std::move(capture);
    listening_ = true;
    emit listeningChanged();
}

void MicMeter::handleSamples(const float* samples, int count, double now)
{
    {
        std::lock_guard g(liveLock_);
        lastAt_ = now;
    }
    float peak = 1e-5f;
    for (int i = 0; samples && i < count; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    // Rises at once and falls by a fifth per block: after 1.0, silence gives 0.8, then 0.64.
    held_ = std::max(levelOf(peak), 0.8 * held_);
    {
        std::lock_guard g(liveLock_);
        loudNow_ = held_;
    }
    if (now - sent_ > publishInterval) {
        sent_ = now;
        const double value = held_;
        QPointer<MicMeter> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, value] {
                // A call queued before a stop may run after it; this check keeps it from raising
                // the level again.
                if (self && self->listening_)
                    self->setLevel(value);
            },
            Qt::QueuedConnection);
    }
}

double MicMeter::loudNow() const
{
    std::lock_guard g(liveLock_);
    return loudNow_;
}

bool MicMeter::watchdog()
{
    return watchdog(platform::HostClock::now());
}

bool MicMeter::watchdog(double now)
{
    if (!listening_) {
        // A start that failed while the sound server was away would otherwise leave the meter off for good.
        if (wanted_ && now - startedAt_ > restartGrace)
            start(micID_);
        return false;
    }
    double last;
    {
        std::lock_guard g(liveLock_);
        last = lastAt_;
    }
    // Counting from the later of the two times gives a new capture its full allowance. Started at
    // 10 s with no block, it is reported silent after 11.5 s but restarted only after 13 s.
    const double silent = now - std::max(last, startedAt_);
    if (silent <= silenceLimit)
        return false;
    if (now - startedAt_ > restartGrace) {
        char line[160];
        std::snprintf(line, sizeof line, "[meter] mic sent nothing for %.1f s: restarting it (running %d)", silent,
                      capture_ ? 1 : 0);
        platform::log(platform::Category::audio, platform::Level::warning, line);
        start(micID_);
    }
    return true;
}

}  // namespace voice
