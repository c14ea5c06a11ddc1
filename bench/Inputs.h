#pragma once
// Benchmarks measure the real thing or nothing: each checks up front that the prepared models and the
// sample media it reads are there, and otherwise ends before printing a single figure.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// A file of the sample media made by scripts/setup (resources/media/generated).
inline std::filesystem::path mediaFile(const char* name)
{
    return std::filesystem::path(QUILLORA_MEDIA_DIR) / name;
}

// Ends the program with status 2 when any of `files` is missing, naming each one and what makes it.
inline void requireInputs(const char* program, const std::vector<std::filesystem::path>& files)
{
    std::string missing;
    for (const auto& file : files) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec))
            missing += "\n  " + file.string();
    }
    if (missing.empty())
        return;
    std::fprintf(stderr,
                 "%s: nothing measured, these inputs are missing:%s\n"
                 "Run scripts/setup to prepare the models and the sample media, then run it again.\n",
                 program, missing.c_str());
    std::exit(2);
}

}  // namespace bench
