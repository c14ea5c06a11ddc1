// turvelmic: publishes "Quillora Microphone" and its hidden "Quillora Voice Feed" on PipeWire.

#include "audio_driver/MicDriver.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* kUsage =
    "Usage: turvelmic\n"
    "Publishes the virtual microphone \"Quillora Microphone\" and its hidden feed \"Quillora Voice Feed\"\n"
    "on this session's PipeWire server until stopped (SIGINT or SIGTERM).\n";

// Where the lock lives: the session's runtime folder, or without one a folder of this user's own in
// the temporary folder, made owner-only and checked, so that nobody else can hold the lock. False
// with `error` set when that folder can't be trusted.
bool lockFolder(std::string& folder, std::string& error)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] != '\0') {
        folder = runtime;
        return true;
    }
    const char* temporary = std::getenv("TMPDIR");
    folder = std::string(temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp") + "/turvelmic-" +
             std::to_string(geteuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "Could not make the folder " + folder + " for its lock: " + std::strerror(errno) + ".";
        return false;
    }
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
        error = "XDG_RUNTIME_DIR is not set, and " + folder +
                " is not a private folder of this user (another user may have made it). Not starting: "
                "remove it, or run turvelmic in a session that sets XDG_RUNTIME_DIR.";
        return false;
    }
    return true;
}

// Two copies would publish two nodes of the same name; the second one leaves quietly.
// Returns the held descriptor, -1 when another copy runs, -2 when no lock can be taken, -3 when
// something else is in the lock's place.
int takeInstanceLock(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        return errno == ELOOP ? -3 : -2;
    }
    // Only a file of ours counts as our lock.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -3;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return err == EWOULDBLOCK ? -1 : -2;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "turvelmic: unknown option \"%s\".\n%s", argv[i], kUsage);
        return 2;
    }

    std::string folder, error;
    if (!lockFolder(folder, error)) {
        std::fprintf(stderr, "turvelmic: %s\n", error.c_str());
        return 1;
    }
    const std::string lockPath = folder + "/turvelmic.lock";
    const int lock = takeInstanceLock(lockPath);
    if (lock == -1) {
        std::fputs("turvelmic: the Quillora Microphone is already running in this session.\n", stderr);
        return 0;
    }
    if (lock == -3) {
        std::fprintf(stderr, "turvelmic: %s is not a lock file of this user; not starting.\n", lockPath.c_str());
        return 1;
    }
    if (lock == -2) {
        std::fprintf(stderr, "turvelmic: could not open %s: %s.\n", lockPath.c_str(), std::strerror(errno));
        return 1;
    }

    turvelmic::MicDriver driver;
    if (!driver.start(error)) {
        std::fprintf(stderr, "turvelmic: %s\n", error.c_str());
        return 1;
    }
    return driver.run();
}
