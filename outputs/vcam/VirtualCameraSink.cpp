/*
 * Passes pictures to the camera helper through one shared memory slot, with small socket messages
 * saying whose turn it is. connect sends a Hello, finishHandshake checks the Welcome, maps the
 * slot and puts the connection in connection_, and from then on send copies pictures into it. Each
 * Frame message hands the slot over and the matching Release gives it back. When send finds the
 * connection broken, it marks it dead and check, on the main thread, drops it and connects again.
 * lock_ guards just the pointer; shared ownership keeps the slot mapped for a send still running.
 */
#include "outputs/vcam/VirtualCameraSink.h"

#include "camera_extension/protocol/SinkProtocol.h"
#include "platform/HostClock.h"
#include "platform/Log.h"
#include "platform/UniqueFd.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace outputs {

// One live connection to the helper: the socket and the mapped slot. Shared between the main thread
// (which replaces it) and the frame queue (which alone uses it for sending).
struct VirtualCameraSink::Connection {
    platform::UniqueFD fd;
    pid_t helperPid = 0;
    std::uint8_t* slot = nullptr;
    std::size_t slotSize = 0;
    // Set on the frame queue and read on both threads, hence atomic.
    std::atomic<bool> dead{false};
    // Frame queue only.
    bool inFlight = false;
    // The number of the picture the helper holds; it has meaning while inFlight is true.
    std::uint64_t inFlightSeq = 0;
    std::uint64_t nextSeq = 1;
    bool refusalLogged = false;
    bool sizeLogged = false;

    // Runs when the last owner lets go, which may be the frame queue if check dropped the
    // connection during a send. The slot is null when the handshake failed before mapping.
    ~Connection()
    {
        if (slot)
            ::munmap(slot, slotSize);
    }
};

namespace {

std::string errnoText(int err)
{
    return std::to_string(err) + " (" + std::strerror(err) + ")";
}

}  // namespace

VirtualCameraSink::VirtualCameraSink(QObject* parent)
    : VirtualCameraSink(sinkproto::socketPath(), parent)
{
}

VirtualCameraSink::VirtualCameraSink(std::string socketPath, QObject* parent)
    : QObject(parent)
    , path_(std::move(socketPath))
{
    // The helper coming up creates its socket: try at once rather than at the next tick.
    if (!path_.empty()) {
        // The folder is watched rather than the socket, which may not exist yet and is replaced
        // when the helper restarts. If the folder is missing too, the 3 s timer finds the helper.
        const QString dir = QFileInfo(QString::fromStdString(path_)).absolutePath();
        if (QDir(dir).exists())
            watcher_.addPath(dir);
    }
    // A helper restarting replaces its socket: check the old connection, then connect anew.
    QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (linked())
            check();
        else
            connect();
    });
    retry_.setInterval(3000);
    QObject::connect(&retry_, &QTimer::timeout, this, [this] {
        if (linked())
            check();
        else
            connect();
    });
    retry_.start();
    // The Welcome is read from the event loop, so connectedChanged cannot fire before the
    // constructor has returned.
    connect();
}

VirtualCameraSink::~VirtualCameraSink()
{
    endHandshake();
}

VirtualCameraSink::Counters VirtualCameraSink::counters() const
{
    return {sent_.load(), dropped_.load()};
}

// Logs a failure once while it repeats: a helper that is away for a minute causes some 20 tries
// but one line. A successful connection clears the memory, so the same failure is logged again
// afterwards.
void VirtualCameraSink::note(const std::string& text)
{
    if (lastNote_ == text)
        return;
    lastNote_ = text;
    qCCritical(platform::lcSink).noquote() << "connect:" << QString::fromStdString(text);
}

void VirtualCameraSink::setConnected(bool value)
{
    if (connected_ == value)
        return;
    connected_ = value;
    emit connectedChanged(value);
}

bool VirtualCameraSink::linked() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return connection_ != nullptr;
}

// Does nothing while a connection or a handshake exists, so the timer and the folder watcher may
// both call it freely. An early return lets go of the new socket and leaves handshake_ empty for
// the next try.
void VirtualCameraSink::connect()
{
    if (linked() || handshake_)
        return;
    sockaddr_un addr{};
    if (!sinkproto::makeAddress(path_, addr)) {
        note("no virtual camera (XDG_RUNTIME_DIR is not set, so its helper cannot be reached)");
        return;
    }
    auto conn = std::make_shared<Connection>();
    // SEQPACKET keeps message borders, so one receive gives one whole message and no partial ones
    // have to be joined.
    conn->fd.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!conn->fd.isValid()) {
        note("socket failed: " + errnoText(errno));
        return;
    }
    // On a local socket a non-blocking connect succeeds or fails at once, so there is no pending
    // state to wait for.
    if (::connect(conn->fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // ENOENT means there is no socket file, ECONNREFUSED that the file is there but nobody
        // listens. Both are the ordinary case of a helper that is not running.
        if (errno == ENOENT || errno == ECONNREFUSED)
            note("no virtual camera (the quillora-camera helper is not running)");
        else
            note("connecting to " + path_ + " failed: " + errnoText(errno));
        return;
    }
    // Whoever listens there must be us: only then is its shared memory trusted.
    const auto cred = sinkproto::peerCred(conn->fd.get());
    if (!cred || cred->uid != ::geteuid()) {
        note("the camera helper at " + path_ + " runs as another user; not connecting");
        return;
    }
    conn->helperPid = cred->pid;

    sinkproto::Hello hello;
    hello.role = std::uint16_t(sinkproto::Role::sink);
    if (const int err = sinkproto::sendMessage(conn->fd.get(), &hello, sizeof hello, -1, MSG_DONTWAIT)) {
        note("handshake failed: " + errnoText(err));
        return;
    }
    // The Welcome is read when it comes; the main loop goes on meanwhile.
    Handshake& h = handshake_.emplace();
    h.conn = std::move(conn);
    h.answer = new QSocketNotifier(h.conn->fd.get(), QSocketNotifier::Read, this);
    QObject::connect(h.answer, &QSocketNotifier::activated, this, [this] { finishHandshake(); });
    h.deadline = new QTimer(this);
    h.deadline->setSingleShot(true);
    QObject::connect(h.deadline, &QTimer::timeout, this, [this] {
        endHandshake();
        note("handshake failed: the camera helper did not answer");
    });
    // With the default 1000 ms a silent helper is given up before the next 3 s tick, which then
    // finds handshake_ empty and tries again.
    h.deadline->start(handshakeTimeoutMs);
}

// Ends the wait and hands the connection to the caller; a caller that ignores the result thereby
// closes it. handshake_ is emptied first, so connect may begin anew.
std::shared_ptr<VirtualCameraSink::Connection> VirtualCameraSink::endHandshake()
{
    if (!handshake_)
        return nullptr;
    Handshake h = std::move(*handshake_);
    handshake_.reset();
    h.answer->setEnabled(false);  // before its socket may close
    h.answer->deleteLater();
    h.deadline->stop();
    h.deadline->deleteLater();
    return std::move(h.conn);
}

void VirtualCameraSink::finishHandshake()
{
    if (!handshake_)
        return;
    sinkproto::Welcome welcome;
    platform::UniqueFD slotFd;
    // A negative result is the error number with its sign turned, and 0 means the helper hung up.
    const ssize_t n = sinkproto::receiveMessage(handshake_->conn->fd.get(), &welcome, sizeof welcome, slotFd,
                                                MSG_DONTWAIT);
    if (n == -EAGAIN)
        return;  // woken early: wait on
    // One answer ends the handshake, whatever it holds.
    std::shared_ptr<Connection> conn = endHandshake();
    if (n <= 0 || sinkproto::messageType(&welcome, std::size_t(n)) != sinkproto::Type::welcome) {
        note("handshake failed: unexpected answer from the camera helper");
        return;
    }
    // send copies kSlotSize bytes with fixed measures, so a smaller slot or another layout has to
    // be turned down here.
    if (welcome.width != sinkproto::kWidth || welcome.height != sinkproto::kHeight ||
        welcome.format != sinkproto::kFormatBGRA || welcome.stride != sinkproto::kStride ||
        welcome.slotSize < sinkproto::kSlotSize || !slotFd.isValid()) {
        note("handshake failed: the camera helper offers another picture format");
        return;
    }
    // The slot must be as big as announced and unable to shrink under our mapping.
    struct stat st {};
    // Without the shrink seal the helper could cut the buffer short, and our next write past its
    // new end would kill the application with SIGBUS. A descriptor that has no seals to ask about
    // gives a negative value.
    const int seals = ::fcntl(slotFd.get(), F_GET_SEALS);
    if (::fstat(slotFd.get(), &st) != 0 || std::uint64_t(st.st_size) < welcome.slotSize || seals < 0 ||
        !(seals & F_SEAL_SHRINK)) {
        note("map frame slot failed: the slot is not a sealed buffer of the announced size");
        return;
    }
    // The mapping outlives slotFd, which is closed when this method returns. It is shared so that
    // the helper sees what is written.
    void* map = ::mmap(nullptr, welcome.slotSize, PROT_READ | PROT_WRITE, MAP_SHARED, slotFd.get(), 0);
    if (map == MAP_FAILED) {
        note("map frame slot failed: " + errnoText(errno));
        return;
    }
    conn->slot = static_cast<std::uint8_t*>(map);
    conn->slotSize = welcome.slotSize;

    qCInfo(platform::lcSink) << "connected to sink stream of pid" << conn->helperPid;
    lastNote_.reset();
    {
        // The connection becomes visible to the frame queue once its slot is complete, and the
        // lock makes those fields visible along with it.
        std::lock_guard<std::mutex> hold(lock_);
        connection_ = std::move(conn);
    }
    // Called after the lock is released, because a listener that calls back into the sink would
    // otherwise wait for it forever.
    setConnected(true);
}

void VirtualCameraSink::check()
{
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard<std::mutex> hold(lock_);
        conn = connection_;
    }
    if (!conn)
        return;
    // A poll with no wait reads nothing, so Release messages still in the socket are left for
    // send.
    pollfd p{conn->fd.get(), POLLRDHUP, 0};
    const bool hungUp = ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL));
    // dead covers a helper whose socket is still open but which sent something unexpected or made
    // a send fail.
    if (!hungUp && !conn->dead)
        return;
    qCInfo(platform::lcSink) << "the virtual camera went away; reconnecting";
    {
        std::lock_guard<std::mutex> hold(lock_);
        connection_.reset();
    }
    setConnected(false);
    connect();
}

// The work is queued because dropping and reconnecting belong to the main thread. If the
// connection has been replaced by then, check looks at the new one and leaves it alone when it is
// well.
void VirtualCameraSink::markDead(Connection& conn)
{
    // Once per connection: the main thread notices at once instead of at the next 3 s tick.
    if (!conn.dead.exchange(true))
        QMetaObject::invokeMethod(
            this, [this] { check(); }, Qt::QueuedConnection);
}

// Each call adds one to either sent_ or dropped_. If picture 1 is out and picture 2 comes before
// its Release, picture 2 is dropped; once the Release is in, the next picture goes out with number
// 2, since a drop for a busy slot uses up no number.
void VirtualCameraSink::send(const platform::PixelBufferRef& buffer)
{
    std::shared_ptr<Connection> conn;
    {
        // Held just for copying the pointer, so the main thread does not wait while a picture is
        // copied.
        std::lock_guard<std::mutex> hold(lock_);
        conn = connection_;
    }
    auto drop = [this] { dropped_.fetch_add(1, std::memory_order_relaxed); };
    if (!conn || conn->dead || !buffer) {
        drop();
        return;
    }

    // Collect the helper's answers: each frees the slot.
    for (;;) {
        sinkproto::Release release;
        platform::UniqueFD stray;  // the helper passes none here: closed unread
        const ssize_t n = sinkproto::receiveMessage(conn->fd.get(), &release, sizeof release, stray, MSG_DONTWAIT);
        if (n == -EAGAIN)
            break;
        if (n <= 0 || sinkproto::messageType(&release, std::size_t(n)) != sinkproto::Type::release) {
            markDead(*conn);
            drop();
            return;
        }
        // A Release with another number leaves the slot busy. A refused picture frees it like a
        // shown one and stays counted as sent.
        if (conn->inFlight && release.seq == conn->inFlightSeq) {
            conn->inFlight = false;
            if (release.status != std::uint16_t(sinkproto::ReleaseStatus::shown) && !conn->refusalLogged) {
                conn->refusalLogged = true;
                qCWarning(platform::lcSink) << "the camera helper refused picture" << release.seq;
            }
        }
    }
    if (conn->inFlight) {
        drop();  // the helper still works on the last one
        return;
    }
    // Checked before copying, because the copies below rely on the full width and height.
    if (buffer->width() != int(sinkproto::kWidth) || buffer->height() != int(sinkproto::kHeight)) {
        if (!conn->sizeLogged) {
            conn->sizeLogged = true;
            qCWarning(platform::lcSink) << "picture of" << buffer->width() << "x" << buffer->height()
                                        << "not sent: the virtual camera takes 1920x1080";
        }
        drop();
        return;
    }

    const std::size_t rowBytes = sinkproto::kWidth * 4;
    if (buffer->bytesPerRow() == sinkproto::kStride) {
        std::memcpy(conn->slot, buffer->data(), sinkproto::kSlotSize);
    } else {
        // Rows are copied one by one when the padding differs. A buffer with 7744 bytes per row
        // gives 7680 picture bytes (1920 × 4) each time and its last 64 are skipped.
        for (int y = 0; y < buffer->height(); ++y)
            std::memcpy(conn->slot + sinkproto::kStride * std::size_t(y), buffer->row(y), rowBytes);
    }

    sinkproto::Frame frame;
    frame.width = sinkproto::kWidth;
    frame.height = sinkproto::kHeight;
    frame.format = sinkproto::kFormatBGRA;
    frame.stride = sinkproto::kStride;
    frame.seq = conn->nextSeq++;
    // Seconds become whole nanoseconds: 2.5 gives 2500000000.
    frame.hostTimeNs = std::int64_t(platform::HostClock::now() * 1e9);
    const int err = sinkproto::sendMessage(conn->fd.get(), &frame, sizeof frame, -1, MSG_DONTWAIT);
    if (err != 0) {
        // Nothing was handed over: the slot stays ours and no picture is held.
        if (err != EAGAIN && err != ENOBUFS)
            markDead(*conn);
        drop();
        return;
    }
    // Set after the send has succeeded. Set earlier, a failed send would leave the slot waiting
    // for a Release that never comes, and all later pictures would be dropped.
    conn->inFlight = true;
    conn->inFlightSeq = frame.seq;
    sent_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace outputs
