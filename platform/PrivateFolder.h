#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// A folder in a place others can write (the temporary folder) that only this user can change: made
// 0700 when missing; one already there is used only when it is a real folder (not a link) owned by
// us that neither group nor others can write. None otherwise, with `problem` (if given) set to a
// clause such as "/tmp/quillora-1000 belongs to another user".
std::optional<std::filesystem::path> privateFolder(const std::filesystem::path& folder,
                                                   std::string* problem = nullptr);

}  // namespace platform
