#pragma once

// The sink stream between the application and quillora-camera: one wire format, compiled into both
// programs from this header alone (neither links the other).
//
// Transport: a SOCK_SEQPACKET Unix socket at $XDG_RUNTIME_DIR/quillora-camera.sock, mode 0600. The
// helper refuses any peer whose uid differs from its own (SO_PEERCRED), and the application checks the
// helper's uid the same way before it trusts the shared memory it is given.
//
//   app    -> helper  Hello    {role}                       first message of every connection
//   helper -> app     Welcome  {format, slot size, version} + the frame slot (a sealed memfd) for Sink
//   app    -> helper  Frame    {seq, size, stride, stamp}   the slot now holds one picture
//   helper -> app     Release  {seq, status}                the slot is free again
//
// The slot holds one picture: while a Frame is unanswered the application drops further pictures
// (a queue of one, drop when full). The helper checks every Frame's size, stride and format against
// the slot before touching the pixels.

#include "platform/UniqueFd.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

namespace sinkproto {

inline constexpr std::uint32_t kMagic = 0x5156434du;  // "MCVQ" little-endian
inline constexpr std::uint16_t kVersion = 1;

inline constexpr std::uint32_t kWidth = 1920;
inline constexpr std::uint32_t kHeight = 1080;
inline constexpr std::uint32_t kFormatBGRA = 0x42475241u;  // 'BGRA'
inline constexpr std::uint32_t kStride = kWidth * 4;
inline constexpr std::uint64_t kSlotSize = std::uint64_t(kStride) * kHeight;
// Every picture lasts 1/30 s.
inline constexpr std::int32_t kFrameDurationValue = 1;
inline constexpr std::int32_t kFrameDurationTimescale = 30;

// The v4l2loopback card label of our device, and the helper's socket file name.
inline constexpr const char* kDeviceLabel = "Quillora";
inline constexpr const char* kSocketName = "quillora-camera.sock";

enum class Type : std::uint16_t { hello = 1, welcome = 2, frame = 3, release = 4 };
// A sink feeds pictures; a probe only asks who is serving (the installer's check).
enum class Role : std::uint16_t { sink = 1, probe = 2 };
enum class ReleaseStatus : std::uint16_t { shown = 0, refused = 1 };

struct Header {
    std::uint32_t magic = kMagic;
    std::uint16_t version = kVersion;
    std::uint16_t type = 0;
};

struct Hello {
    Header header{kMagic, kVersion, std::uint16_t(Type::hello)};
    std::uint16_t role = std::uint16_t(Role::sink);
    std::uint16_t reserved = 0;
};

struct Welcome {
    Header header{kMagic, kVersion, std::uint16_t(Type::welcome)};
    std::uint32_t width = kWidth;
    std::uint32_t height = kHeight;
    std::uint32_t format = kFormatBGRA;
    std::uint32_t stride = kStride;
    std::uint64_t slotSize = 0;   // 0 for a probe (no slot attached)
    char helperVersion[32] = {};  // NUL-terminated
};

struct Frame {
    Header header{kMagic, kVersion, std::uint16_t(Type::frame)};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t format = 0;
    std::uint32_t stride = 0;
    std::uint64_t seq = 0;
    std::int64_t hostTimeNs = 0;  // the sender's clock at sending (CLOCK_MONOTONIC)
    std::int32_t durationValue = kFrameDurationValue;
    std::int32_t durationTimescale = kFrameDurationTimescale;
};

struct Release {
    Header header{kMagic, kVersion, std::uint16_t(Type::release)};
    std::uint64_t seq = 0;
    std::uint16_t status = std::uint16_t(ReleaseStatus::shown);
    std::uint16_t reserved[3] = {};
};

// The message's header, when `size` bytes at `data` are exactly one message of a known type.
inline std::optional<Type> messageType(const void* data, std::size_t size)
{
    if (size < sizeof(Header))
        return std::nullopt;
    Header h;
    std::memcpy(&h, data, sizeof h);
    if (h.magic != kMagic || h.version != kVersion)
        return std::nullopt;
    const auto t = Type(h.type);
    const std::size_t want = t == Type::hello     ? sizeof(Hello)
                             : t == Type::welcome ? sizeof(Welcome)
                             : t == Type::frame   ? sizeof(Frame)
                             : t == Type::release ? sizeof(Release)
                                                  : 0;
    if (want == 0 || size != want)
        return std::nullopt;
    return t;
}

// Where the helper listens: $XDG_RUNTIME_DIR (a private per-user directory) only. Without it there is
// no safe place for the socket and the text is empty.
inline std::string socketPath()
{
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || !*dir)
        return {};
    std::string path = std::string(dir) + "/" + kSocketName;
    if (path.size() >= sizeof(sockaddr_un{}.sun_path))
        return {};
    return path;
}

inline bool makeAddress(const std::string& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// The peer's uid and pid as the kernel saw them at connect time.
struct PeerCred {
    uid_t uid = uid_t(-1);
    pid_t pid = 0;
};
inline std::optional<PeerCred> peerCred(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return PeerCred{cred.uid, cred.pid};
}

// One message, optionally carrying one file descriptor. Never raises SIGPIPE. Returns 0 or an errno.
inline int sendMessage(int fd, const void* data, std::size_t size, int passFd = -1, int flags = 0)
{
    iovec iov{const_cast<void*>(data), size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passFd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
    }
    for (;;) {
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | flags);
        if (n == ssize_t(size))
            return 0;
        if (n >= 0)
            return EMSGSIZE;
        if (errno != EINTR)
            return errno;
    }
}

// One message into `buffer`; a passed descriptor lands in `receivedFd` (else it is left empty), always
// close-on-exec; any further ones are closed. Returns the message size, 0 at orderly shutdown, or -errno.
inline ssize_t receiveMessage(int fd, void* buffer, std::size_t capacity, platform::UniqueFD& receivedFd,
                              int flags = 0)
{
    receivedFd.reset();
    iovec iov{buffer, capacity};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | flags);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return -errno;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int got;
            std::memcpy(&got, CMSG_DATA(c), sizeof(int));
            platform::UniqueFD passed(got);
            if (!receivedFd.isValid())
                receivedFd = std::move(passed);
        }
    }
    if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
        receivedFd.reset();
        return -EMSGSIZE;
    }
    return n;
}

// Whether a frame header describes exactly a picture the slot can hold.
inline bool frameFits(const Frame& f, std::uint64_t slotSize)
{
    return f.width == kWidth && f.height == kHeight && f.format == kFormatBGRA && f.stride >= f.width * 4 &&
           f.stride % 4 == 0 && std::uint64_t(f.stride) * f.height <= slotSize;
}

}  // namespace sinkproto
