#pragma once
// Makes a prop from one picture, or one short video, of a single thing on a flat, strongly coloured
// background: the background keyed out, the thing cropped with a margin and scaled to at most 600
// pixels high, written into `folder` as "prop_<name>.png" (a picture) or "prop_<name>.mp4" (a looping
// H.264 video with the colour above its alpha), "prop_<name>.json" and "prop_<name>_thumb.jpg".
//
// No state: every call is independent and runs wholly on the calling thread.

#include "pipeline/PropCutout.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace pipeline::PropImport {

struct Result {
    std::string name;                 // the new prop's name ("yours_…")
    std::optional<std::string> note;  // a warning; the prop is made all the same
};

// Throws Failure with a sentence for the user, or a filesystem error. `progress` gets fractions from 0
// to 1 that never fall, 1 last on success. A failure leaves nothing of this prop behind.
Result make(const std::filesystem::path& source, const std::filesystem::path& folder,
            const std::function<void(double)>& progress);

// "My Dragon-final.png" → "My Dragon final"; → "yours_my_dragon_final".
std::string titleFor(const std::string& base);
std::string nameFor(const std::string& base);

}  // namespace pipeline::PropImport
