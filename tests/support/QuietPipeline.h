#pragma once
// Options for a Pipeline that touches no real camera, sleep inhibit or sound output: settings in
// `store`, data under `dir`/data, no cameras and a counting sink; tests replace what they need.

#include "pipeline/Pipeline.h"
#include "platform/Defaults.h"
#include "tests/support/FakeCameras.h"

#include <filesystem>
#include <memory>

namespace quillora::test {

inline pipeline::Pipeline::Options quietOptions(platform::Defaults& store, const std::filesystem::path& dir)
{
    pipeline::Pipeline::Options o;
    o.defaults = &store;
    o.appData = dir / "data";
    o.inhibitSleep = false;
    o.playSound = false;
    o.cameras = std::make_unique<FakeCameraSystem>();
    o.sink = std::make_unique<CountingSink>();
    return o;
}

}  // namespace quillora::test
