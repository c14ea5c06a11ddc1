/*
 * Listens on a Unix socket and hands a sink's pictures to the device through shared memory.
 * listen() must succeed before start() has any effect; start() then runs a single poll loop which
 * accepts peers, reads their messages and closes connections. A Hello turns a connection into the
 * current sink and gives it a slot, after which its Frame messages pass to the device and a
 * Release answers when the device is done. The client list and current sink belong to that loop,
 * while stop() reaches it through a flag and an eventfd.
 */
#include "camera_extension/SinkServer.h"

#include "camera_extension/protocol/SinkProtocol.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace camera {

namespace {
constexpr std::size_t kMaxClients = 16;
}  // namespace

// One shared picture slot: the helper maps it read-only; its size is sealed so nobody can shrink it
// under our mapping.
struct Slot {
    platform::UniqueFD fd;
    // Null until mmap succeeds, which is how the destructor knows whether there is anything to
    // unmap.
    const std::uint8_t* pixels = nullptr;
    std::size_t size = 0;

    ~Slot()
    {
        if (pixels)
            ::munmap(const_cast<std::uint8_t*>(pixels), size);
    }

    static std::unique_ptr<Slot> make(std::size_t size)
    {
        auto slot = std::make_unique<Slot>();
        slot->fd.reset(::memfd_create("quillora-camera-slot", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        const int fd = slot->fd.get();
        // The size must be set before the seals, since F_SEAL_GROW would refuse the ftruncate.
        // F_SEAL_SEAL then fixes the set of seals. Writing stays unsealed because the application
        // fills the slot through the same descriptor.
        if (fd < 0 || ::ftruncate(fd, off_t(size)) != 0 ||
            ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
            return nullptr;
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED)
            return nullptr;
        slot->pixels = static_cast<const std::uint8_t*>(map);
        slot->size = size;
        return slot;
    }
};

// Held by shared_ptr: the client list, sink_ and a pending release callback can each keep a client
// alive, and with it the descriptor and the slot's mapping.
struct SinkServer::Client {
    platform::UniqueFD fd;
    pid_t pid = 0;
    bool greeted = false;
    std::chrono::steady_clock::time_point helloDue;  // closed when no Hello came by then
    // Null until a Hello with the sink role is accepted.
    std::unique_ptr<Slot> slot;
    // True from an accepted Frame until the device's release callback. Atomic, so the callback may
    // run outside the I/O thread.
    std::atomic<bool> inFlight{false};
    bool refusalLogged = false;
    // Marks a connection for removal after the current pass over the poll results; erasing it
    // during the pass would shift the indices.
    bool doomed = false;
};

SinkServer::SinkServer(DeviceSource& device, std::string socketPath, std::string version)
    : device_(device)
    , path_(std::move(socketPath))
    , version_(std::move(version))
    , allowedUid_(::geteuid())
{
}

SinkServer::~SinkServer()
{
    // A second stop() finds no listening socket and no joinable thread, so calling it earlier by
    // hand is fine.
    stop();
}

bool SinkServer::serving(const std::string& socketPath)
{
    sockaddr_un addr{};
    if (!sinkproto::makeAddress(socketPath, addr))
        return false;
    const platform::UniqueFD probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    // Connecting to a socket file whose listener is gone fails, so success means a live process.
    // No Hello is sent; the other side just sees the connection close.
    return probe.isValid() && ::connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool SinkServer::listen(std::string& error)
{
    sockaddr_un addr{};
    if (!sinkproto::makeAddress(path_, addr)) {
        // sun_path is 108 bytes on Linux, so with the closing NUL a path of 107 bytes fits and one
        // of 108 does not.
        if (path_.empty())
            error = "no socket path: XDG_RUNTIME_DIR is not set (give --socket PATH)";
        else
            error = path_ + " is too long for a socket (at most " + std::to_string(sizeof addr.sun_path - 1) +
                    " bytes; choose a shorter --socket path)";
        return false;
    }
    // A live socket means another helper serves it; a dead one of ours is left over and goes.
    // Anything else at the path is not ours to remove.
    if (serving(path_)) {
        error = "another quillora-camera already serves " + path_;
        return false;
    }
    struct stat st {};
    // lstat looks at the entry itself: a symbolic link, even one to a socket, is not a socket here
    // and is left alone.
    if (::lstat(path_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path_ + " is not a socket; it is left alone (choose another --socket path)";
            return false;
        }
        if (st.st_uid != ::geteuid()) {
            error = path_ + " is another user's socket; it is left alone (choose another --socket path)";
            return false;
        }
        // ENOENT means the file vanished since the check, which is just as good.
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
            error = "cannot remove the old socket " + path_ + ": " + std::strerror(errno);
            return false;
        }
    } else if (errno != ENOENT) {
        error = "cannot check " + path_ + ": " + std::strerror(errno);
        return false;
    }

    // Non-blocking because accept() loops until accept4 fails; a blocking socket would hold up the
    // I/O thread there.
    listenFd_.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listenFd_.isValid()) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Created owner-only from the start, not chmod-ed after a window.
    const mode_t old = ::umask(0177);
    // With this mask the new file gets at most 0777 & ~0177 = 0600. The mask is shared by the
    // whole process, so it is restored right after the bind.
    const int bound = ::bind(listenFd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int bindErr = errno;
    ::umask(old);
    if (bound != 0 || ::chmod(path_.c_str(), 0600) != 0 || ::listen(listenFd_.get(), 8) != 0) {
        error = "cannot listen on " + path_ + ": " + std::strerror(bound != 0 ? bindErr : errno);
        listenFd_.reset();
        return false;
    }
    // Device and inode identify the file itself, so stop() can tell it from a later one at the
    // same path.
    if (::lstat(path_.c_str(), &st) == 0)
        bound_ = {st.st_dev, st.st_ino};
    wakeFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return wakeFd_.isValid();
}

void SinkServer::start()
{
    if (!listenFd_.isValid() || thread_.joinable())
        return;
    thread_ = std::thread([this] { run(); });
}

void SinkServer::stop()
{
    // Gone from the folder before it stops answering: whoever sees no helper sees no socket. Only
    // the socket we made goes; whatever replaced it meanwhile stays.
    struct stat st {};
    if (listenFd_.isValid() && ::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        std::pair(st.st_dev, st.st_ino) == bound_)
        ::unlink(path_.c_str());
    if (thread_.joinable()) {
        // Set before the write, so the woken loop sees it. The eventfd stays readable, so a wake
        // that lands just before poll() is not lost.
        stopping_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd_.get(), &one, sizeof one);
        thread_.join();
    }
    // Closed only after the join, because run() polls both descriptors. By then run() has also
    // dropped its clients and stopped the device's sink.
    listenFd_.reset();
    wakeFd_.reset();
}

void SinkServer::run()
{
    std::vector<pollfd> fds;
    while (!stopping_) {
        const int timeout = dropSilent();  // before the list is polled: it may shorten it
        fds.clear();
        // Entry 0 is the wake descriptor, entry 1 the listener, and client i sits at entry i + 2.
        fds.push_back({wakeFd_.get(), POLLIN, 0});
        fds.push_back({listenFd_.get(), POLLIN, 0});
        for (const auto& c : clients_)
            fds.push_back({c->fd.get(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            qCCritical(lcExtension) << "poll failed:" << std::strerror(errno);
            break;
        }
        if (stopping_)
            break;
        // Clients first (indices match `fds` before any accept changes the list), from the back so
        // dropping one keeps the others' indices.
        const std::size_t polled = clients_.size();
        for (std::size_t i = 0; i < polled; ++i) {
            const short ev = fds[i + 2].revents;
            // Pending input is read even when the peer has hung up; a hang-up or error without
            // input dooms the client directly. One message is taken per pass, and poll reports the
            // rest next time. A sink replaced earlier in this pass is skipped.
            if (ev != 0 && !clients_[i]->doomed && ((ev & POLLIN) ? !handle(clients_[i]) : true))
                clients_[i]->doomed = true;
        }
        for (std::size_t i = clients_.size(); i-- > 0;)
            if (clients_[i]->doomed)
                drop(i);
        if (fds[1].revents & POLLIN)
            accept();
    }
    while (!clients_.empty())
        drop(clients_.size() - 1);
}

void SinkServer::accept()
{
    for (;;) {
        platform::UniqueFD fd(::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.isValid())
            return;
        const auto cred = sinkproto::peerCred(fd.get());
        if (!cred || cred->uid != allowedUid_) {
            qCWarning(lcExtension) << "refused a client of uid" << (cred ? int(cred->uid) : -1) << "pid"
                                   << (cred ? cred->pid : 0) << ": only uid" << allowedUid_ << "is served";
            continue;
        }
        if (clients_.size() >= kMaxClients) {
            // Connections that never said Hello must not lock the application out: the oldest goes.
            std::size_t oldest = clients_.size();
            for (std::size_t i = 0; i < clients_.size(); ++i)
                if (!clients_[i]->greeted &&
                    (oldest == clients_.size() || clients_[i]->helloDue < clients_[oldest]->helloDue))
                    oldest = i;
            if (oldest == clients_.size()) {
                qCWarning(lcExtension) << "too many connections; refused pid" << cred->pid;
                continue;
            }
            qCWarning(lcExtension) << "too many connections; closed the oldest idle one, of pid"
                                   << clients_[oldest]->pid;
            // Leaves 15 clients, so the new one brings the list back to 16.
            drop(oldest);
        }
        auto client = std::make_shared<Client>();
        client->fd = std::move(fd);
        client->pid = cred->pid;
        client->helloDue = std::chrono::steady_clock::now() + helloTimeout_;
        clients_.push_back(std::move(client));
    }
}

bool SinkServer::handle(const std::shared_ptr<Client>& self)
{
    Client& client = *self;
    // Larger than any message of the protocol. A longer one is cut off, comes back as -EMSGSIZE
    // and closes the connection.
    alignas(8) std::uint8_t buffer[256];
    platform::UniqueFD passedFd;  // clients never pass descriptors: closed unread
    const ssize_t n = sinkproto::receiveMessage(client.fd.get(), buffer, sizeof buffer, passedFd, MSG_DONTWAIT);
    if (n == -EAGAIN)
        return true;
    if (n <= 0)
        return false;
    const auto type = sinkproto::messageType(buffer, std::size_t(n));
    if (!type) {
        qCWarning(lcExtension) << "malformed message from pid" << client.pid << "; closing";
        return false;
    }

    if (!client.greeted) {
        if (*type != sinkproto::Type::hello)
            return false;
        sinkproto::Hello hello;
        // messageType() has already checked that the message is exactly as long as the struct for
        // its type; the Frame copy below relies on this too.
        std::memcpy(&hello, buffer, sizeof hello);
        // From here the Hello deadline no longer applies, and a second Hello ends the connection.
        client.greeted = true;
        sinkproto::Welcome welcome;
        // Copies at most 31 bytes into the zeroed 32-byte field, so the last byte stays NUL.
        std::strncpy(welcome.helperVersion, version_.c_str(), sizeof welcome.helperVersion - 1);
        if (sinkproto::Role(hello.role) == sinkproto::Role::probe) {
            sinkproto::sendMessage(client.fd.get(), &welcome, sizeof welcome, -1, MSG_DONTWAIT);
            return false;  // a probe is answered once
        }
        if (sinkproto::Role(hello.role) != sinkproto::Role::sink)
            return false;
        client.slot = Slot::make(sinkproto::kSlotSize);
        if (!client.slot) {
            qCCritical(lcExtension) << "cannot make a frame slot:" << std::strerror(errno);
            return false;
        }
        welcome.slotSize = sinkproto::kSlotSize;
        // Sent before sink_ changes: if the Welcome fails, the earlier sink carries on
        // undisturbed.
        if (sinkproto::sendMessage(client.fd.get(), &welcome, sizeof welcome, client.slot->fd.get(), MSG_DONTWAIT) !=
            0)
            return false;
        // The newest sink replaces an earlier one.
        if (sink_) {
            qCInfo(lcExtension) << "sink of pid" << sink_->pid << "replaced";
            // Only marked here. By the time drop() removes it, sink_ is the new client, so the
            // device's sink is not stopped.
            sink_->doomed = true;
        }
        sink_ = self;
        qCInfo(lcExtension) << "sink started by pid" << client.pid;
        device_.startSink();
        return true;
    }

    if (*type != sinkproto::Type::frame || !client.slot)
        return false;
    sinkproto::Frame frame;
    std::memcpy(&frame, buffer, sizeof frame);
    sinkproto::Release release;
    release.seq = frame.seq;
    // The slot is 7680 * 1080 = 8294400 bytes, so a stride of 7680 just fits, while 7684 needs
    // 8298720 and is refused.
    const bool fits = sinkproto::frameFits(frame, client.slot->size);
    // A picture that does not fit never reaches the exchange and leaves the flag alone. If the
    // flag was already set, it stays set for the earlier picture's callback to clear.
    if (!fits || client.inFlight.exchange(true)) {
        if (!client.refusalLogged) {
            client.refusalLogged = true;
            qCWarning(lcExtension) << "refused a picture from pid" << client.pid << ":"
                                   << (fits ? QString("the slot was still in use")
                                            : QString("%1x%2, %3 bytes a row, format %4")
                                                  .arg(frame.width)
                                                  .arg(frame.height)
                                                  .arg(frame.stride)
                                                  .arg(frame.format, 8, 16, QChar('0')));
        }
        release.status = std::uint16_t(sinkproto::ReleaseStatus::refused);
        sinkproto::sendMessage(client.fd.get(), &release, sizeof release, -1, MSG_DONTWAIT);
        return true;
    }
    device_.sinkBufferArrived(client.slot->pixels, frame.stride, [self, release] {
        // Cleared before the Release goes out: the application may answer at once with its next
        // Frame, which would be refused if the flag were still set.
        self->inFlight = false;
        sinkproto::sendMessage(self->fd.get(), &release, sizeof release, -1, MSG_DONTWAIT);
    });
    return true;
}

int SinkServer::dropSilent()
{
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> next;
    for (std::size_t i = clients_.size(); i-- > 0;) {
        const auto& client = clients_[i];
        if (client->greeted)
            continue;
        // Whatever passes this test is due strictly later than now, so the returned wait is at
        // least 1 ms: 0.4 ms left gives 1, not a busy 0.
        if (client->helloDue <= now) {
            qCWarning(lcExtension) << "pid" << client->pid << "sent no Hello in time; closing";
            drop(i);
        } else if (!next || client->helloDue < *next) {
            next = client->helloDue;
        }
    }
    if (!next)
        return -1;
    // Rounded up, so the wake comes after the deadline rather than just before it.
    return int(std::chrono::ceil<std::chrono::milliseconds>(*next - now).count());
}

void SinkServer::drop(std::size_t index)
{
    // This copy keeps the client alive past the erase. The shutdown tells the peer at once, even
    // if a pending callback still holds the descriptor open.
    auto client = clients_[index];
    clients_.erase(clients_.begin() + std::ptrdiff_t(index));
    ::shutdown(client->fd.get(), SHUT_RDWR);
    if (client == sink_) {
        sink_.reset();
        qCInfo(lcExtension) << "sink of pid" << client->pid << "stopped";
        device_.stopSink();
    }
    // A relay still reading the slot keeps the client (and its mapping) alive until it is done.
}

}  // namespace camera
