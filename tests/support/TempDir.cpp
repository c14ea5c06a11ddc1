/*
 * Creates a uniquely named folder under the system's temporary directory for each TempDir and
 * deletes it with its contents on destruction.
 */
#include "TempDir.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <stdlib.h>

namespace fs = std::filesystem;

namespace quillora::test {

namespace {

fs::path makeFolder(const std::string& prefix)
{
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    return pattern;
}

}  // namespace

TempDir::TempDir(const std::string& prefix)
    : path(makeFolder(prefix))
{
}

TempDir::~TempDir()
{
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
}

}  // namespace quillora::test
