// The main of every test binary. Before any test runs, HOME and every XDG folder point at a fresh
// folder in the build tree, so no way of running a test (ctest, a binary run by hand with a filter,
// a death test's child) reads or writes the person's own settings, data or caches. Qt, Mesa and
// fontconfig keep their caches there too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Set by the first process; its children (death tests, programs a test starts) share its folder.
constexpr const char* ownerVariable = "QUILLORA_TEST_HOME";

fs::path makeHome()
{
    const fs::path parent = fs::path(QUILLORA_BINARY_DIR) / "test-homes";
    std::error_code ec;
    fs::create_directories(parent, ec);
    std::string pattern = (parent / (std::string(program_invocation_short_name) + "-XXXXXX")).string();
    if (ec || !::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "tests: can't make a private home under %s: %s\n", parent.c_str(),
                     ec ? ec.message().c_str() : std::strerror(errno));
        std::exit(2);
    }
    return pattern;
}

void point(const char* variable, const fs::path& folder, fs::perms perms = fs::perms::owner_all)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::permissions(folder, perms, ec);
    ::setenv(variable, folder.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv)
{
    fs::path home;
    bool owner = false;
    if (const char* shared = std::getenv(ownerVariable); shared && *shared && fs::is_directory(shared)) {
        home = shared;
    } else {
        home = makeHome();
        owner = true;
        ::setenv(ownerVariable, home.c_str(), 1);
    }
    point("HOME", home);
    point("XDG_CONFIG_HOME", home / ".config");
    point("XDG_DATA_HOME", home / ".local/share");
    point("XDG_CACHE_HOME", home / ".cache");
    point("XDG_STATE_HOME", home / ".local/state");
    // The person's session services (PipeWire, the keyring) live in the runtime folder: tests start
    // their own.
    point("XDG_RUNTIME_DIR", home / "runtime");

    testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (owner && !std::getenv("QUILLORA_KEEP_TEST_HOME")) {
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    return result;
}
