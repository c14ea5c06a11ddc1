/*
 * Runs the camera helper as a child process and checks it from both ends. A reader thread takes
 * whole YUYV pictures from a FIFO, names each by its colour and logs it with its time, while a raw
 * socket client says hello, paints the shared slot it is given and sends frames by hand. The log,
 * the kept placeholder and the end flag are shared between the reader thread and the test under
 * one mutex, with a condition variable to wake waiters. The helper has to close the FIFO before
 * the reader can be joined.
 */
#include "HelperHarness.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace harness {

namespace {
constexpr std::size_t kYuyvBytes = std::size_t(1920) * 2 * 1080;

struct Yuv {
    int y, u, v;
};

// BT.601 limited range, as the helper converts.
Yuv toYuv(Colour c)
{
    // Worked example: pure red gives y = 16 + 65.481 + 0.5, cut to 81, u = 90 and v = 240. The
    // added 0.5 makes the cut to int round to nearest.
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    return {int(16 + 65.481 * r + 128.553 * g + 24.966 * b + 0.5),
            int(128 - 37.797 * r - 74.203 * g + 112.0 * b + 0.5),
            int(128 + 112.0 * r - 93.786 * g - 18.214 * b + 0.5)};
}

}  // namespace

// Judges the picture by its first pixel alone: bytes 0, 1 and 3 of YUYV are that pixel's Y, U and
// V. A test picture therefore has to show its colour in the top left corner.
Shown classify(const std::uint8_t* yuyv)
{
    const Yuv got{yuyv[0], yuyv[1], yuyv[3]};
    Shown best = Shown::other;
    // The three channel differences are summed and must stay below this, so a total of 11 still
    // matches and 12 leaves the answer at `other`.
    int bestDistance = 12;  // a little slack for rounding
    for (Shown s : {Shown::placeholder, Shown::red, Shown::green, Shown::blue}) {
        const Yuv want = toYuv(colourOf(s));
        const int d = std::abs(got.y - want.y) + std::abs(got.u - want.u) + std::abs(got.v - want.v);
        if (d < bestDistance) {
            bestDistance = d;
            best = s;
        }
    }
    return best;
}

const char* name(Shown s)
{
    switch (s) {
    case Shown::placeholder: return "placeholder";
    case Shown::red: return "red";
    case Shown::green: return "green";
    case Shown::blue: return "blue";
    case Shown::other: return "other";
    }
    return "?";
}

// The initialisers run blue, green, red: {0, 0, 255} is red.
Colour colourOf(Shown s)
{
    switch (s) {
    case Shown::placeholder: return {38, 31, 28};  // (0.11, 0.12, 0.15) as bytes
    case Shown::red: return {0, 0, 255};
    case Shown::green: return {0, 255, 0};
    case Shown::blue: return {255, 0, 0};
    case Shown::other: break;
    }
    return {128, 128, 128};
}

FrameReader::FrameReader(std::string fifoPath)
    : path_(std::move(fifoPath))
{
    // A FIFO that already exists at this path is reused.
    if (::mkfifo(path_.c_str(), 0600) != 0 && errno != EEXIST)
        throw std::runtime_error("mkfifo failed");
    thread_ = std::thread([this] { run(); });
}

FrameReader::~FrameReader()
{
    join();
}

// Blocks until run() returns, which takes a writer that has opened the FIFO and then closed it.
// Stop the helper before joining or destroying the reader.
void FrameReader::join()
{
    if (thread_.joinable())
        thread_.join();
}

void FrameReader::run()
{
    // Opening a FIFO for reading blocks until someone opens it for writing, which is why this
    // happens on the thread and not in the constructor.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    std::vector<std::uint8_t> frame(kYuyvBytes);
    for (;;) {
        std::size_t got = 0;
        // One read returns at most what the pipe holds, far less than the 4,147,200 bytes of a
        // picture, so the pieces are gathered until the frame is full.
        while (got < frame.size()) {
            const ssize_t n = ::read(fd, frame.data() + got, frame.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
        // End of stream in mid-picture: the partial frame is dropped, not classified.
        if (got < frame.size())
            break;
        const Shown s = classify(frame.data());
        std::lock_guard<std::mutex> hold(mutex_);
        seen_.push_back({s, Clock::now()});
        if (s == Shown::placeholder && placeholder_.empty())
            placeholder_ = frame;
        changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard<std::mutex> hold(mutex_);
    // Wakes waiters at once when no more pictures can come, instead of leaving them to their
    // timeout.
    ended_ = true;
    changed_.notify_all();
}

// `pred` runs with the mutex held, so it must look only at its argument; calling seen() or
// firstPlaceholder() from it would deadlock. The wait also stops at the end of the stream, and
// `pred` is then asked again so that an ended stream alone does not count as success.
bool FrameReader::waitFor(const std::function<bool(const std::vector<Seen>&)>& pred,
                          std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, timeout, [&] { return pred(seen_) || ended_; }) && pred(seen_);
}

std::vector<FrameReader::Seen> FrameReader::seen()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return seen_;
}

std::vector<std::uint8_t> FrameReader::firstPlaceholder()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return placeholder_;
}

std::size_t count(const std::vector<FrameReader::Seen>& seen, Shown s)
{
    std::size_t n = 0;
    for (const auto& f : seen)
        n += f.shown == s;
    return n;
}

static pid_t spawnHelper(const std::vector<std::string>& args)
{
    std::vector<std::string> all{QUILLORA_CAMERA_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `all`, which must not change or go away before
    // posix_spawn returns.
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// Returns the exit code, or 128 plus the signal number if a signal ended the child: 143 for
// SIGTERM.
static int waitExit(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Returns as soon as the process is spawned, without waiting for its socket to accept connections.
HelperProcess::HelperProcess(const std::string& socketPath, const std::string& outputPath)
{
    pid_ = spawnHelper({"--output", outputPath, "--socket", socketPath});
    if (pid_ < 0)
        throw std::runtime_error("cannot start quillora-camera");
}

HelperProcess::~HelperProcess()
{
    stop();
}

int HelperProcess::stop()
{
    if (pid_ < 0)
        return -1;
    ::kill(pid_, SIGTERM);
    const int status = waitExit(pid_);
    // Forgetting the reaped PID makes a second stop(), such as the destructor's, return -1 instead
    // of signalling a PID that may belong to another process.
    pid_ = -1;
    return status;
}

int runHelper(const std::vector<std::string>& args)
{
    const pid_t pid = spawnHelper(args);
    return pid < 0 ? -1 : waitExit(pid);
}

// Tries to connect once and does not throw; after a failed connect, hello() returns false.
RawClient::RawClient(const std::string& socketPath)
{
    sockaddr_un addr{};
    if (!sinkproto::makeAddress(socketPath, addr))
        return;
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawClient::~RawClient()
{
    if (slot_)
        ::munmap(slot_, slotSize_);
    if (fd_ >= 0)
        ::close(fd_);
}

bool RawClient::hello(sinkproto::Role role)
{
    sinkproto::Hello h;
    h.role = std::uint16_t(role);
    if (fd_ < 0 || sinkproto::sendMessage(fd_, &h, sizeof h) != 0)
        return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 3000) != 1)
        return false;
    platform::UniqueFD slotFd;
    const ssize_t n = sinkproto::receiveMessage(fd_, &welcome_, sizeof welcome_, slotFd);
    if (n <= 0 || sinkproto::messageType(&welcome_, std::size_t(n)) != sinkproto::Type::welcome)
        return false;
    // The slot is optional: hello() succeeds on the welcome message alone. The mapping outlives
    // the descriptor it was made from.
    if (slotFd.isValid()) {
        void* map = ::mmap(nullptr, welcome_.slotSize, PROT_READ | PROT_WRITE, MAP_SHARED, slotFd.get(), 0);
        if (map != MAP_FAILED) {
            slot_ = static_cast<std::uint8_t*>(map);
            slotSize_ = welcome_.slotSize;
        }
    }
    return true;
}

void RawClient::fill(Colour c)
{
    for (std::size_t i = 0; i + 4 <= slotSize_; i += 4) {
        slot_[i] = c.b;
        slot_[i + 1] = c.g;
        slot_[i + 2] = c.r;
        slot_[i + 3] = 255;
    }
}

bool RawClient::sendFrame(const sinkproto::Frame& frame)
{
    return sinkproto::sendMessage(fd_, &frame, sizeof frame) == 0;
}

// Takes one message off the socket; if it is of another type it is consumed and the result is
// false.
bool RawClient::awaitRelease(sinkproto::Release& out, int timeoutMs)
{
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return false;
    platform::UniqueFD stray;
    const ssize_t n = sinkproto::receiveMessage(fd_, &out, sizeof out, stray);
    return n > 0 && sinkproto::messageType(&out, std::size_t(n)) == sinkproto::Type::release;
}

// Reads and discards whatever is still queued until the end of the stream or a socket error shows
// up, so collect any expected release first.
bool RawClient::closedByPeer(int timeoutMs)
{
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < until) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) == 1) {
            char buffer[256];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN))
                return true;
        }
    }
    return false;
}

}  // namespace harness
