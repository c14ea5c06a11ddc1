/*
 * Replaces a file in one step by filling a temp file next to it and renaming that over the target,
 * and moves a file that could not be read to a free name. The write's order matters: all bytes,
 * the flush, the close, the rename, then the folder's flush. Both paths turn errno into text for
 * the caller's optional `problem`.
 */
#include "platform/AtomicFile.h"

#include "platform/UniqueFd.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

std::string reason(int error)
{
    std::string text = std::strerror(error);
    if (!text.empty())
        text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

void say(std::string* problem, std::string text)
{
    if (problem)
        *problem = std::move(text);
}

std::string timestamp()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
    return text;
}

}  // namespace

std::string atomicTempPrefix(const fs::path& file)
{
    return file.filename().string() + ".tmp-";
}

bool writeFileAtomically(const fs::path& file, std::string_view bytes, std::string* problem, mode_t mode,
                         bool durable)
{
    fs::path temp = file;
    // Beside the target, because rename works only within one file system. Threads of one process
    // get the same name, so writes to one file must take turns.
    temp += ".tmp-" + std::to_string(::getpid());
    UniqueFD out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!out.isValid()) {
        say(problem, reason(errno));
        return false;
    }
    // Takes the error as a value, before the close and unlink can change errno.
    auto fail = [&](int error) {
        out.reset();
        ::unlink(temp.c_str());
        say(problem, reason(error));
        return false;
    };
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(out.get(), p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        // A write may take part of the bytes: 4096 of 10000 leaves 5904 for the next turn.
        p += n;
        left -= std::size_t(n);
    }
    if (durable && ::fsync(out.get()) != 0)
        return fail(errno);
    out.reset();
    if (::rename(temp.c_str(), file.c_str()) != 0)
        return fail(errno);
    if (!durable)
        return true;
    // Make the rename itself durable.
    fs::path folder = file.parent_path();
    if (folder.empty())
        folder = ".";
    if (const UniqueFD dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.isValid())
        ::fsync(dir.get());
    return true;
}

std::optional<fs::path> setAsideUnreadable(const fs::path& file, std::string* problem)
{
    std::error_code ec;
    const std::string stamp = timestamp();
    fs::path aside = file;
    aside += ".unreadable-" + stamp;
    // symlink_status doesn't follow links, so a dangling link counts as a taken name too.
    for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n) {
        aside = file;
        aside += ".unreadable-" + stamp + "-" + std::to_string(n);
    }
    if (::rename(file.c_str(), aside.c_str()) != 0) {
        say(problem, reason(errno));
        return std::nullopt;
    }
    return aside;
}

}  // namespace platform
