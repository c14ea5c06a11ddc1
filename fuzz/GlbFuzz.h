#pragma once
// One hostile or damaged GLB file through the head-model reader and, when a model comes out of it, the
// checks and drawing the app would give it. The libFuzzer target and the corpus replay in the normal
// build share this, so a crash found by fuzzing stays checked on every test run.

#include <cstdint>
#include <span>

namespace quillora::fuzz {

void readGlbOnce(std::span<const std::uint8_t> data);

}  // namespace quillora::fuzz
