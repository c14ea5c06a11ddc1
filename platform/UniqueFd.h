#pragma once

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace platform {

// Owns one file descriptor and closes it exactly once; moved, never copied (after libcamera's
// UniqueFD). Closing keeps errno, so an error path may let the descriptor go and still report why it
// failed.
class UniqueFD {
public:
    UniqueFD() = default;
    explicit UniqueFD(int fd) noexcept
        : fd_(fd)
    {
    }
    UniqueFD(UniqueFD&& other) noexcept
        : fd_(other.release())
    {
    }
    UniqueFD& operator=(UniqueFD&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~UniqueFD() { reset(); }

    UniqueFD(const UniqueFD&) = delete;
    UniqueFD& operator=(const UniqueFD&) = delete;

    int get() const noexcept { return fd_; }
    bool isValid() const noexcept { return fd_ >= 0; }

    // Gives the descriptor up without closing it.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

    // Closes the held descriptor (unless it is `fd` itself) and holds `fd` instead.
    void reset(int fd = -1) noexcept
    {
        const int old = std::exchange(fd_, fd);
        if (old >= 0 && old != fd) {
            const int saved = errno;
            ::close(old);
            errno = saved;
        }
    }

    void swap(UniqueFD& other) noexcept { std::swap(fd_, other.fd_); }

private:
    int fd_ = -1;
};

}  // namespace platform
