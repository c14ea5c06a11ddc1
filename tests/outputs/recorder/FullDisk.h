#pragma once
// A full disk under a movie being written, and the file a recording leaves when it is killed before
// its first fragment.

#include "outputs/recorder/Recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace fulldisk {

// Points the descriptor this process holds on `file` at /dev/full: from then on every write to it
// fails as on a full disk, and what was written stays in the file.
inline bool fill(const std::filesystem::path& file)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target = fs::canonical(file, ec);
    if (ec)
        return false;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (fs::read_symlink(entry.path(), linkError) != target)
            continue;
        const int fd = std::stoi(entry.path().filename().string());
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        const bool done = full >= 0 && ::dup2(full, fd) == fd;
        if (full >= 0)
            ::close(full);
        return done;
    }
    return false;
}

// Writes to `file` what a recording has on the disk before its first picture is written: the movie's
// header alone.
inline bool headerOnlyMovie(const std::filesystem::path& file)
{
    namespace fs = std::filesystem;
    const fs::path scratch = file.parent_path() / ("scratch-" + std::to_string(::getpid()) + ".mp4");
    outputs::RecorderOptions options;
    options.preset = "ultrafast";
    auto recorder = outputs::Recorder::create(scratch, 320, 180, false, 1'000'000, std::move(options));
    std::error_code ec;
    fs::copy_file(scratch, file, ec);
    recorder->finish(nullptr);  // no picture: its own file goes
    return !ec && fs::file_size(file, ec) > 0;
}

}  // namespace fulldisk
