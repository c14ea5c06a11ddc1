#pragma once

#include <filesystem>
#include <string>

// Where the program's own read-only data lives (the prepared models, the rendered art). A build reads
// the folders its configuration baked in, wherever the build folder is; an installed copy reads the
// share folder beside its bin folder, wherever it was installed to.
namespace platform {

struct DataFolder {
    const char* variable = nullptr;   // environment variable that names the folder outright, if any
    std::string name;                 // its name below the installed data folder: "models", "art"
    std::filesystem::path built;      // the build's own folder (configure time)
    std::filesystem::path installed;  // where `cmake --install` puts it for the configured prefix
    std::string marker;               // a file that shows the folder is filled; empty: the folder itself
};

// The folder to read. The environment variable, when set and not empty, wins as it is; then an
// install beside the running program (<prefix>/share/quillora/<name> for <prefix>/bin/<program>) and
// then the build's own folder, each only when filled; otherwise `installed`, existing or not, so a
// missing-file message names where it should be. An empty `program` skips the install beside it.
std::filesystem::path findDataFolder(const DataFolder& folder, const std::filesystem::path& program);
std::filesystem::path findDataFolder(const DataFolder& folder);

// <prefix>/share/quillora/<name> for a program in <prefix>/bin (the install layout of this build).
std::filesystem::path installedBeside(const std::filesystem::path& program, const std::string& name);

// The running program's own file (/proc/self/exe), empty when unknown.
std::filesystem::path runningProgram();

}  // namespace platform
