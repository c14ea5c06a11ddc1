// turvelmic: publishes "Quillora Microphone" and its hidden "Quillora Voice Feed" on PipeWire.

#include "audio_driver/MicDriver.h"

#include <fcntl.h>
#include <sys/file.h>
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

// Two copies would publish two nodes of the same name; the second one leaves quietly.
// Returns the held descriptor, -1 when another copy runs, -2 when no lock can be taken.
int takeInstanceLock(std::string& path)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    path = (runtime != nullptr && runtime[0] != '\0')
               ? std::string(runtime) + "/turvelmic.lock"
               : "/tmp/turvelmic-" + std::to_string(getuid()) + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -2;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(fd);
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

    std::string lockPath;
    const int lock = takeInstanceLock(lockPath);
    if (lock == -1) {
        std::fputs("turvelmic: the Quillora Microphone is already running in this session.\n", stderr);
        return 0;
    }
    if (lock == -2) {
        std::fprintf(stderr, "turvelmic: could not open %s: %s.\n", lockPath.c_str(), std::strerror(errno));
        return 1;
    }

    turvelmic::MicDriver driver;
    std::string error;
    if (!driver.start(error)) {
        std::fprintf(stderr, "turvelmic: %s\n", error.c_str());
        return 1;
    }
    return driver.run();
}
