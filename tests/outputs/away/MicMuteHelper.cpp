// Mutes the microphones into the settings file given, says so, and waits to be killed: the test
// kills it with SIGKILL to leave the microphones muted as a crashed app would.
#include "outputs/away/MicMute.h"
#include "platform/Defaults.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    platform::Defaults store{std::filesystem::path(argv[1])};
    const auto result = outputs::MicMute::muteAll(store);
    std::printf("muted %zu\n", result.muted.size());
    std::fflush(stdout);
    while (true)
        pause();
}
