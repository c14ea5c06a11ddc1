// turvelmic: publishes "Quillora Microphone" and its hidden "Quillora Voice Feed" on PipeWire.

#include "audio_driver/MicDriver.h"
#include "platform/UniqueFd.h"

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

enum class InstanceLock { held, otherCopyRuns, unavailable };

// Two copies would publish two nodes of the same name; the second one leaves quietly. The lock lasts
// as long as `lock` stays open.
InstanceLock takeInstanceLock(std::string& path, platform::UniqueFD& lock)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    path = (runtime != nullptr && runtime[0] != '\0')
               ? std::string(runtime) + "/turvelmic.lock"
               : "/tmp/turvelmic-" + std::to_string(getuid()) + ".lock";
    lock.reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.isValid())
        return InstanceLock::unavailable;
    if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        const bool taken = errno == EWOULDBLOCK;
        lock.reset();
        return taken ? InstanceLock::otherCopyRuns : InstanceLock::unavailable;
    }
    return InstanceLock::held;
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
    platform::UniqueFD lockFile;
    const InstanceLock lock = takeInstanceLock(lockPath, lockFile);
    if (lock == InstanceLock::otherCopyRuns) {
        std::fputs("turvelmic: the Quillora Microphone is already running in this session.\n", stderr);
        return 0;
    }
    if (lock == InstanceLock::unavailable) {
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
