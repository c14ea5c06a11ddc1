/*
 * Reads the scenes file through a size-limited JSON reader and the scene codec, and writes it back
 * through the encoder and an atomic replace, with a failed parse and a failed decode sharing one
 * path that sets the file aside.
 */
#include "pipeline/ScenesFile.h"

#include "platform/AtomicFile.h"
#include "platform/JsonReader.h"

namespace fs = std::filesystem;

namespace pipeline {

ScenesFileRead readScenesFile(const fs::path& file)
{
    ScenesFileRead out;
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling link goes on to the reader
    // instead of passing for an empty list.
    if (!fs::exists(fs::symlink_status(file, ec)))
        return out;  // no scenes saved yet

    platform::JsonLimits limits;
    limits.maxBytes = scenesFileMaxBytes;
    std::string problem;
    if (auto json = platform::readJsonFile(file, &problem, limits)) {
        if (auto scenes = decodeScenesFile(*json, &problem)) {
            out.scenes = std::move(*scenes);
            return out;
        }
    }
    out.failed = true;
    out.problem = problem;
    std::string why;
    out.keptAs = platform::setAsideUnreadable(file, &why);
    if (!out.keptAs) {
        out.writable = false;
        out.problem += "; it could not be set aside (" + why + ")";
    }
    return out;
}

bool writeScenesFile(const fs::path& file, const std::vector<SavedScene>& scenes, std::string* problem)
{
    auto text = encodeScenesFile(scenes, problem);
    if (!text)
        return false;
    return platform::writeFileAtomically(file, *text, problem, 0644);
}

}  // namespace pipeline
