#pragma once

#include "outputs/live/LiveEncoders.h"
#include "outputs/live/RtmpChunkStream.h"
#include "platform/PixelBuffer.h"

#include <QtGlobal>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QAbstractSocket;
class QObject;

namespace platform {
class DispatchQueue;
}

namespace outputs {

namespace Amf0 {
struct Value;
}

// One attempt to publish to an RTMP or RTMPS server: connecting → live → ended. Never reused.
//
// Needs the process's QCoreApplication (create() refuses without one).
// Threads: all connection and protocol work runs on the stream's own queue "quillora.live" (a thread
// with a Qt event loop that owns the socket); onState and onCongested are called there. encode runs on
// the caller's frame queue (pictures are encoded on "quillora.live.video"), appendAudio on the
// microphone's queue; stop from any thread. The stream key never goes to a log line or a status text.
class LiveStream : public std::enable_shared_from_this<LiveStream> {
public:
    struct State {
        enum class Kind { ended, connecting, live };
        Kind kind = Kind::connecting;
        std::optional<std::string> sentence;  // ended only; none when the user stopped

        static State ended(std::optional<std::string> s = std::nullopt) { return {Kind::ended, std::move(s)}; }
        bool operator==(const State& o) const { return kind == o.kind && sentence == o.sentence; }
    };

    // A construction failure; text() is the sentence to show.
    class Problem : public std::runtime_error {
    public:
        explicit Problem(const std::string& text)
            : std::runtime_error(text)
        {
        }
        std::string text() const { return what(); }
    };

    // Where the address leads. Throws Problem with the user's sentence.
    struct Address {
        bool tls = false;
        std::string host;
        std::uint16_t port = 1935;
        std::string app;
        std::string tcUrl;
        std::string key;
        static Address parse(const std::string& server, const std::string& key);
    };

    // Parses the address and makes the encoders; connects nothing yet. Throws Problem.
    static std::shared_ptr<LiveStream> create(const std::string& server, const std::string& key, int width,
                                              int height, int videoBitrate, bool hasAudio);
    ~LiveStream();
    LiveStream(const LiveStream&) = delete;
    LiveStream& operator=(const LiveStream&) = delete;

    // Set before start.
    std::function<void(const State&)> onState;
    std::function<void(bool)> onCongested;

    // Connects, with a 12-second answer time-out. Call once.
    void start();
    // Offers one picture of exactly width × height (frame queue).
    void encode(const platform::PixelBufferRef& picture);
    void encode(const platform::PixelBufferRef& picture, double hostTime);
    // Offers mono 48 kHz samples whose first was taken at `hostTime`; copied at once.
    void appendAudio(const float* samples, int count, double hostTime);
    // Ends politely; later calls do nothing.
    void stop();

    int width() const { return width_; }
    int height() const { return height_; }
    bool hasAudio() const { return hasAudio_; }
    std::uint64_t dropped() const;
    // Bytes handed to the connection that the server has not acknowledged yet, as last seen on the
    // stream's queue (any thread).
    std::int64_t unsent() const { return unsent_.load(); }
    const Address& address() const { return address_; }
    // The state as last set on the stream's queue (any thread).
    State state() const;

    // Seconds before a silent server is given up, also once live when nothing more can be sent to
    // it; tests shorten it.
    double answerTimeout = 12.0;
    double connectTimeout = 8.0;

    class Loop;

private:
    LiveStream(Address address, int width, int height, int videoBitrate, bool hasAudio);

    // ---- on the queue
    void connectNow();
    void onReady();
    void onReadable();
    void onSocketError();
    void consume();
    void handleMessage(const RtmpMessage& m);
    void handleCommand(const std::uint8_t* data, std::size_t size);
    void publishStarted();
    void end(const std::string& sentence);
    void stopNow();
    void closeConnection();
    bool sendMessage(int csid, std::uint8_t type, std::uint32_t msid, std::uint32_t ts, const LiveBytes& payload);
    void sendCommand(int csid, std::uint32_t msid, std::initializer_list<LiveBytes> values);
    void sendControl(std::uint8_t type, std::uint32_t value);
    void sendMetadata();
    void sendVideo(const CodedPicture& picture);
    void sendAudio(std::vector<float> samples, double time);
    std::uint32_t msSinceStart(double time) const;
    void setState(State s);
    std::int64_t queuedBytes() const;
    std::int64_t unsentBytes() const;  // waiting here, in TLS, and in the system unacknowledged
    std::int64_t systemQueued() const;
    void handedToSystem(qint64 bytes);
    void watchSending();

    const Address address_;
    const int width_;
    const int height_;
    const int videoBitrate_;
    bool hasAudio_;

    std::unique_ptr<Loop> q_;
    QAbstractSocket* conn_ = nullptr;  // lives on q_
    bool ready_ = false;

    // on q_
    bool stopping_ = false;
    bool shaken_ = false;
    std::int64_t received_ = 0;
    std::int64_t acked_ = 0;
    std::int64_t ackWindow_ = 0;
    std::uint32_t sid_ = 1;
    double t0_ = NAN;
    RtmpChunkReader reader_;
    bool sentVideoHead_ = false;
    std::uint32_t lastVideoMs_ = 0;
    CongestionGate congestion_;
    std::unique_ptr<LiveAudioEncoder> converter_;
    std::vector<float> fifo_;
    bool sentAudioHead_ = false;
    double audioBase_ = -1.0;
    std::int64_t fedSamples_ = 0;
    std::uint32_t lastAudioMs_ = 0;
    std::int64_t handed_ = 0;     // bytes the connection gave the system
    std::int64_t delivered_ = 0;  // of those, acknowledged by the server when last looked at
    double lastProgress_ = 0;     // host time the server last acknowledged bytes, or none waited
    std::atomic<std::int64_t> unsent_{0};

    mutable std::mutex stateLock_;
    State state_;  // written on q_, read anywhere
    std::uint64_t droppedCopy_ = 0;

    std::mutex lock_;
    // guarded by lock_
    bool accepting_ = false;
    bool forceKey_ = false;
    PicturePacer pacer_;
    std::shared_ptr<LiveVideoEncoder> encoder_;
    int pendingPictures_ = 0;

    std::unique_ptr<platform::DispatchQueue> videoQueue_;
};

// Text a server sent, fit to show in a sentence: escape sequences and other control characters left
// out, white space collapsed, at most `limit` characters (the rest elided with "…").
std::string presentableServerText(const std::string& text, int limit = 120);

}  // namespace outputs
