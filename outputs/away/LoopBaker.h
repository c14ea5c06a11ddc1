#pragma once
// Finds where a recorded loop clip can repeat without a visible jump: a start picture and up to four
// end pictures ("cuts") that look most like it, each scored (lower is cleaner). The result is kept as
// a small JSON file beside the clip ("loop.mp4" → "loop.json").
//
// Stateless; bake reads the whole clip and may take a few seconds: call it off the main thread.

#include "platform/PixelBuffer.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace outputs::LoopBaker {

struct Cut {
    double t = 0;      // the cut picture's time on the clip's own time line, seconds
    double score = 0;  // mean difference around the cut and around the start; lower is cleaner
    bool operator==(const Cut&) const = default;
};

struct Meta {
    double start = 0;       // where every pass begins, seconds
    std::vector<Cut> cuts;  // the cleanest first
    // The largest cut time less the start; 0 without cuts.
    double length() const;
    bool operator==(const Meta&) const = default;
};

enum class Failure { unreadable, tooShort, writeFailed };

class Error : public std::runtime_error {
public:
    Error(Failure failure, const std::string& what)
        : std::runtime_error(what)
        , failure_(failure)
    {
    }
    Failure failure() const { return failure_; }

private:
    Failure failure_;
};

// 576 green values (18 rows × 32 columns of sample points) of one picture.
using Signature = std::vector<float>;
Signature signature(const platform::PixelBuffer& picture);

// The loop in a clip of pictures with these signatures and times (seconds). Throws tooShort.
Meta findLoop(const std::vector<Signature>& signatures, const std::vector<double>& times);

// The cut choice alone, from (score, picture index) candidates: up to four, in order of rising score,
// stopping at a score above the larger of 1.25 × the best and the best + 0.5, each at least `minGap`
// pictures from those chosen. Returns the chosen candidates, cleanest first.
std::vector<std::pair<double, int>> chooseCuts(std::vector<std::pair<double, int>> candidates, int minGap);

// The signature and time of every picture of a clip, in order. Read in `parts` stretches side by side
// (0: as many as the machine and the clip's length suit; 1: in one pass); the result is the same as
// one pass gives. Throws unreadable.
struct Pictures {
    std::vector<Signature> signatures;
    std::vector<double> times;
    std::string damage;  // why the pictures end before the file does (ClipReader::damage); empty if not
};
Pictures readPictures(const std::filesystem::path& clip, int parts = 0);

// Reads the clip and finds its loop. Throws unreadable or tooShort; writes nothing. A clip whose
// pictures end early (cut short or damaged) is baked from the pictures before that, and `damage`
// (when given) says so; it is emptied otherwise.
Meta bake(const std::filesystem::path& clip, std::string* damage = nullptr);

// The description file of a clip: its path with the extension replaced by "json".
std::filesystem::path metaPath(const std::filesystem::path& clip);

// The description as stored: {"cuts":[{"score":…,"t":…}],"start":…}.
std::string encode(const Meta& meta);
// Writes the description to `file` atomically. Throws writeFailed with the system's reason.
void writeMetaTo(const Meta& meta, const std::filesystem::path& file);
// Writes the description beside the clip.
void writeMeta(const Meta& meta, const std::filesystem::path& clip);

// The description of `file` when it is a small JSON object with all four keys, a finite start of 0 or
// more and one to a few cuts each after the start (and, when `clipSeconds` is given, not past the
// clip's end); none otherwise, so that the caller treats the description as missing.
std::optional<Meta> readMeta(const std::filesystem::path& file, std::optional<double> clipSeconds = std::nullopt);

}  // namespace outputs::LoopBaker
