#pragma once

#include "platform/PixelBuffer.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace outputs {

// The application's end of the virtual camera: a connection to quillora-camera's sink socket and the
// one-picture shared slot it hands us. Every finished output picture goes into the slot; while the
// helper still works on the last one, the new picture is dropped (a queue of one).
//
// Reconnects by itself: every 3 s it checks the connection (or retries when disconnected), and it
// tries at once when something appears in the socket's folder (the helper starting). The handshake
// never waits on the main thread: the helper's Welcome is read when it arrives, and a helper that
// does not answer within a second is given up until the next try.
//
// Threads: construction, connect, check and `connected` on the main thread; send on the frame queue.
// The owner stops calling send before it destroys the sink.
class VirtualCameraSink : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
public:
    // Uses the helper's socket in $XDG_RUNTIME_DIR.
    explicit VirtualCameraSink(QObject* parent = nullptr);
    // Uses the socket at `socketPath`.
    explicit VirtualCameraSink(std::string socketPath, QObject* parent = nullptr);
    ~VirtualCameraSink() override;

    bool connected() const { return connected_; }

    // Frame queue: hands one BGRA 1920x1080 picture to the helper, or drops it (not connected, slot
    // busy, wrong size, failed send). Never blocks on the helper; the buffer is not kept.
    void send(const platform::PixelBufferRef& buffer);

    // Main thread. Connect when not connected (the handshake then completes on the main loop);
    // check that the helper is still there when connected.
    void connect();
    void check();

    // Milliseconds the helper has to answer the Hello; tests shorten it.
    int handshakeTimeoutMs = 1000;

    struct Counters {
        std::uint64_t sent = 0;
        std::uint64_t dropped = 0;
    };
    // Any thread.
    Counters counters() const;

signals:
    void connectedChanged(bool connected);

private:
    struct Connection;

    void note(const std::string& text);
    void setConnected(bool value);
    bool linked() const;
    void markDead(Connection& conn);  // frame queue
    void finishHandshake();           // main thread, once the helper's answer is there
    std::shared_ptr<Connection> endHandshake();

    std::string path_;
    bool connected_ = false;               // main thread
    std::optional<std::string> lastNote_;  // main thread
    QTimer retry_;
    QFileSystemWatcher watcher_;
    // A connection waiting for the helper's Welcome (main thread). The notifier and the timer are
    // let go with deleteLater: the handshake ends from inside their own signals.
    struct Handshake {
        std::shared_ptr<Connection> conn;
        QSocketNotifier* answer = nullptr;
        QTimer* deadline = nullptr;
    };
    std::optional<Handshake> handshake_;

    mutable std::mutex lock_;
    std::shared_ptr<Connection> connection_;  // guarded by lock_

    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace outputs
