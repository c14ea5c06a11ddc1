#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace platform {

// Replaces `file` as a whole: the bytes go to "<name>.tmp-<pid>" beside it, reach the disk (fsync)
// and are renamed over it, and the rename itself is flushed, so a reader never sees half a file and
// a crash leaves the old one. On failure the old file is untouched, the temp file is removed and
// `problem` (if given) holds the system's reason in lower case ("no space left on device").
// `durable` off skips both flushes: still whole or old for readers, but a crash right after may leave
// an empty file (for files that can be made again, such as pictures made from others).
bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, std::string* problem = nullptr,
                         mode_t mode = 0600, bool durable = true);

// The temp-file prefix a writer of `file` uses ("<name>.tmp-"), for cleaning up after killed writers.
std::string atomicTempPrefix(const std::filesystem::path& file);

// Keeps a file that could not be read: renames it to "<name>.unreadable-<yyyyMMdd-HHmmss>" (with
// "-2", "-3", ... when that name is taken) in the same folder, so the next write cannot overwrite
// what the user had. The new path, or none with the reason in `problem` when the rename failed.
std::optional<std::filesystem::path> setAsideUnreadable(const std::filesystem::path& file,
                                                        std::string* problem = nullptr);

}  // namespace platform
