#pragma once

#include <filesystem>
#include <string>

// Where the program's own read-only data lives (the prepared models, the rendered art). A build reads
// the folders its configuration baked in, wherever the build folder is; an installed copy reads the
// share folder beside its bin folder, wherever it was installed to.
namespace platform {

struct DataFolder {
    const char* variable = nullptr;  // environment variable that names the folder outright, if any
    std::string name;                // its name below the installed data folder: "models", "art"
    std::filesystem::path built;     // the build's own folder (configure time)
    std::filesystem::path installed; // where `cmake --install` puts it for the configured prefix
    std::string marker;              // a file that shows the folder is filled; empty: the folder itself
};

// The folder to read, the first of:
//   1. the folder the variable names, when it is set and not empty, taken as it is;
//   2. <prefix>/share/quillora/<name> beside <prefix>/bin/<the running program>, when filled;
//   3. `built`, when filled;
//   4. `installed`, whether or not it exists (so a missing-file message names where it should be).
// `program` is the running program's own file; empty skips step 2.
std::filesystem::path findDataFolder(const DataFolder& folder, const std::filesystem::path& program);
std::filesystem::path findDataFolder(const DataFolder& folder);

// <prefix>/share/quillora/<name> for a program in <prefix>/bin (the install layout of this build).
std::filesystem::path installedBeside(const std::filesystem::path& program, const std::string& name);

// The running program's own file (/proc/self/exe), empty when unknown.
std::filesystem::path runningProgram();

} // namespace platform
