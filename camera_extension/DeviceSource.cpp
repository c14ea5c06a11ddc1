/*
 * Feeds one output with YUYV pictures from two origins. A picture from the sink is converted and
 * written as soon as its turn on the queue comes; a timer, alive while there is a source client,
 * writes the placeholder when the sink is inactive or silent. Both paths end in sendOut and share
 * the converter, which needs no lock because the work runs on one serial queue. The time of the
 * last sink picture is what keeps the two from mixing.
 */
#include "camera_extension/DeviceSource.h"

#include "camera_extension/Placeholder.h"
#include "camera_extension/protocol/SinkProtocol.h"
#include "platform/HostClock.h"

namespace camera {

Q_LOGGING_CATEGORY(lcExtension, "quillora.camera.extension", QtInfoMsg)

namespace {
// Half a second is 15 timer periods at 30 a second, so a short hiccup does not flash the
// placeholder.
constexpr std::uint64_t kStarvedAfterNs = 500'000'000;
constexpr double kFrameInterval = 1.0 / 30.0;
}  // namespace

std::uint64_t hostTimeNs()
{
    return std::uint64_t(platform::HostClock::now() * 1'000'000'000.0);
}

DeviceSource::DeviceSource(std::unique_ptr<FrameWriter> output)
    : output_(std::move(output))
    , converted_(YuyvConverter::kFrameBytes)
{
}

DeviceSource::~DeviceSource()
{
    // Waits for the work already queued and drops the timer on its own queue, so no tick is
    // running while the members are destroyed.
    queue_.sync([this] { timer_.reset(); });
}

void DeviceSource::flush()
{
    queue_.sync([] {});
}

void DeviceSource::startSource()
{
    queue_.async([this] {
        ++sourceClients_;
        if (timer_)
            return;
        timer_ = std::make_unique<platform::TimerSource>(queue_, [this] { tick(); });
        // First deadline now: a reader sees a picture at once.
        timer_->start(kFrameInterval, 0.002, 0.0);
    });
}

void DeviceSource::stopSource()
{
    queue_.async([this] {
        // Stops at zero: after a stray stop, a count of -1 would make the next start reach only 0,
        // and relayToSource would drop the pictures.
        sourceClients_ = sourceClients_ > 0 ? sourceClients_ - 1 : 0;
        if (sourceClients_ == 0 && timer_) {
            timer_->cancel();
            timer_.reset();
        }
    });
}

void DeviceSource::startSink()
{
    queue_.async([this] { sinkActive_ = true; });
}

void DeviceSource::stopSink()
{
    queue_.async([this] { sinkActive_ = false; });
}

void DeviceSource::sinkBufferArrived(const std::uint8_t* pixels, std::size_t stride, Done done)
{
    // The receipt time, not the sender's stamp.
    const std::uint64_t nowNs = hostTimeNs();
    queue_.async(
        [this, pixels, stride, nowNs, done = std::move(done)] { relayToSource(pixels, stride, nowNs, done); });
}

void DeviceSource::tick()
{
    const std::uint64_t nowNs = hostTimeNs();
    // A picture 499 ms old still holds the placeholder back; at 500 ms it is sent.
    if (sinkActive_ && nowNs - lastSinkFrameNs_ < kStarvedAfterNs)
        return;  // the application's pictures are flowing
    if (const auto* picture = placeholderBuffer())
        sendOut(picture->data());
}

const std::vector<std::uint8_t>* DeviceSource::placeholderBuffer()
{
    if (!placeholder_.empty())
        return &placeholder_;
    const std::size_t stride = sinkproto::kStride;
    std::vector<std::uint8_t> bgra(stride * sinkproto::kHeight);
    drawPlaceholder(bgra.data(), int(sinkproto::kWidth), int(sinkproto::kHeight), stride);
    std::vector<std::uint8_t> yuyv(YuyvConverter::kFrameBytes);
    converter_.convert(bgra.data(), stride, yuyv.data());
    placeholder_ = std::move(yuyv);
    return &placeholder_;
}

void DeviceSource::relayToSource(const std::uint8_t* pixels, std::size_t stride, std::uint64_t nowNs,
                                 const Done& done)
{
    // Stamped even without a reader, so one that joins later finds the sink already counted as
    // fed.
    lastSinkFrameNs_ = nowNs;
    if (sourceClients_ < 1) {
        done();
        return;
    }
    // Conversion must finish before done, since the pixels may be overwritten from then on; the
    // write uses our own copy.
    converter_.convert(pixels, stride, converted_.data());
    done();  // the slot is free again: the application may fill it while we write
    sendOut(converted_.data());
}

void DeviceSource::sendOut(const std::uint8_t* yuyv)
{
    if (!output_)
        return;
    std::string error;
    if (output_->write(yuyv, YuyvConverter::kFrameBytes, error)) {
        lastWriteError_.clear();
        return;
    }
    // Logs a failure once, not 30 times a second. A success clears the text, so the same failure
    // is reported again if it returns.
    if (error != lastWriteError_) {
        lastWriteError_ = error;
        qCWarning(lcExtension).noquote() << "writing to" << QString::fromStdString(output_->describe())
                                         << "failed:" << QString::fromStdString(error);
    }
}

}  // namespace camera
