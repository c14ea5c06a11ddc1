#pragma once

#include "camera_extension/FrameWriter.h"
#include "camera_extension/YuyvConverter.h"
#include "platform/DispatchQueue.h"

#include <QLoggingCategory>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace camera {

Q_DECLARE_LOGGING_CATEGORY(lcExtension)

// The virtual camera device: relays the application's pictures from the sink to the source stream
// (the output device) and sends the placeholder at 30 pictures a second while none arrive for 500 ms.
//
// All mutable state lives on the serial queue "vantrel.ext.timer"; the public calls post onto it and
// return at once. Two independent sides meet in the tick:
//   source: idle (no reader, no timer) / streaming (at least one started source, timer running)
//   sink:   inactive / active and fed (a picture under 500 ms ago) / active and starved
class DeviceSource {
public:
    explicit DeviceSource(std::unique_ptr<FrameWriter> output);
    // The sink server must be stopped first: nothing may post here any more.
    ~DeviceSource();

    DeviceSource(const DeviceSource&) = delete;
    DeviceSource& operator=(const DeviceSource&) = delete;

    // A reader of the source stream starts or stops. The output device always has us as its writer,
    // so the program starts one source for as long as it runs.
    void startSource();
    void stopSource();

    // The application's sink connection comes and goes.
    void startSink();
    void stopSink();

    // A picture arrived from the sink (any thread). `pixels` (BGRA, 1920 by 1080, `stride` bytes a row)
    // stays valid until `done` runs on the device queue; `done` always runs exactly once.
    using Done = std::function<void()>;
    void sinkBufferArrived(const std::uint8_t* pixels, std::size_t stride, Done done);

    // Waits until every call posted so far has been handled (tests, shutdown).
    void flush();

private:
    void tick();
    const std::vector<std::uint8_t>* placeholderBuffer();
    void relayToSource(const std::uint8_t* pixels, std::size_t stride, std::uint64_t nowNs, const Done& done);
    void sendOut(const std::uint8_t* yuyv);

    platform::DispatchQueue queue_{"vantrel.ext.timer", platform::QoS::userInteractive};

    // Device queue only.
    std::unique_ptr<FrameWriter> output_;
    std::unique_ptr<platform::TimerSource> timer_;
    int sourceClients_ = 0;
    bool sinkActive_ = false;
    std::uint64_t lastSinkFrameNs_ = 0;
    std::vector<std::uint8_t> placeholder_;  // YUYV, drawn once
    std::vector<std::uint8_t> converted_;    // YUYV of the last relayed picture
    YuyvConverter converter_;
    std::string lastWriteError_;
};

// Host time in nanoseconds, as the relay stamps it.
std::uint64_t hostTimeNs();

}  // namespace camera
