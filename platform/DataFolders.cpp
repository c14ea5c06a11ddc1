/*
 * Picks the folder to read data from by trying candidates in a fixed order, with file system
 * errors counting as not found.
 */
#include "platform/DataFolders.h"

#include <cstdlib>

namespace platform {

namespace {

bool filled(const std::filesystem::path& dir, const std::string& marker)
{
    std::error_code ec;
    if (dir.empty())
        return false;
    // An empty marker accepts a folder with nothing in it; otherwise the marker must be a regular
    // file or a link to one.
    return marker.empty() ? std::filesystem::is_directory(dir, ec)
                          : std::filesystem::is_regular_file(dir / marker, ec);
}

}  // namespace

std::filesystem::path findDataFolder(const DataFolder& folder, const std::filesystem::path& program)
{
    if (folder.variable)
        if (const char* chosen = std::getenv(folder.variable); chosen && *chosen)
            return chosen;
    if (!program.empty())
        if (auto beside = installedBeside(program, folder.name); filled(beside, folder.marker))
            return beside;
    if (filled(folder.built, folder.marker))
        return folder.built;
    return folder.installed;
}

std::filesystem::path findDataFolder(const DataFolder& folder)
{
    return findDataFolder(folder, runningProgram());
}

std::filesystem::path installedBeside(const std::filesystem::path& program, const std::string& name)
{
    // Removes any ".." steps as text, without asking the disk, so the path need not exist.
    return (program.parent_path() / QUILLORA_DATA_FROM_BIN / name).lexically_normal();
}

std::filesystem::path runningProgram()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

}  // namespace platform
