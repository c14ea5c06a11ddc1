/*
 * Makes the folder if it can and then judges whatever stands at that path, so a new folder and an
 * old one pass the same checks.
 */
#include "platform/PrivateFolder.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::optional<std::filesystem::path> privateFolder(const std::filesystem::path& folder, std::string* problem)
{
    auto refuse = [&](const std::string& clause) -> std::optional<std::filesystem::path> {
        if (problem)
            *problem = folder.string() + " " + clause;
        return std::nullopt;
    };
    // EEXIST is no failure: the checks below decide whether what is already there will do.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return refuse(std::string("cannot be made (") + std::strerror(errno) + ")");
    struct stat st {};
    // stat would follow a link and describe its target, so the link check could never match.
    if (::lstat(folder.c_str(), &st) != 0)
        return refuse(std::string("cannot be checked (") + std::strerror(errno) + ")");
    if (S_ISLNK(st.st_mode))
        return refuse("is a link, not a folder");
    if (!S_ISDIR(st.st_mode))
        return refuse("is not a folder");
    if (st.st_uid != ::geteuid())
        return refuse("belongs to another user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refuse("can be changed by other users");
    return folder;
}

}  // namespace platform
