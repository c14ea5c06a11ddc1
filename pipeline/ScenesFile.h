#pragma once
// The scenes file on disk: read whole at start, replaced whole on every change. A file that exists
// but does not read is set aside at once ("scenes.json.unreadable-<time>") so that no later save can
// overwrite the user's scenes; when even that fails the file must not be written this run.
// Plain file work, no Qt; any thread.

#include "pipeline/SavedScene.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pipeline {

inline constexpr std::size_t scenesFileMaxBytes = std::size_t(16) << 20;

struct ScenesFileRead {
    std::vector<SavedScene> scenes;               // the saved scenes in file order, built-in ids dropped
    bool failed = false;                          // the file is there but did not read as a whole
    std::string problem;                          // why, as a clause ("it is not valid JSON (at byte 12)")
    std::optional<std::filesystem::path> keptAs;  // where the unreadable file now is
    bool writable = true;                         // false: unreadable and still in place; never write it
};

ScenesFileRead readScenesFile(const std::filesystem::path& file);

// Writes `scenes` (built-in ones left out) atomically; false with the reason in `problem`, the old
// file intact.
bool writeScenesFile(const std::filesystem::path& file, const std::vector<SavedScene>& scenes,
                     std::string* problem = nullptr);

}  // namespace pipeline
